#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/TextField.h"
#include "UI/TextView.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A delegate that records what it was asked and refuses what it is told to.
struct RecordingFieldDelegate : TextFieldDelegate {
    std::vector<std::string> log;
    bool allowBegin = true, allowReturn = true;
    std::string forbidden = "none";
    bool textFieldShouldBeginEditing(TextField&) override {
        log.push_back("should-begin");
        return allowBegin;
    }
    void textFieldDidBeginEditing(TextField&) override { log.push_back("did-begin"); }
    void textFieldDidEndEditing(TextField&) override { log.push_back("did-end"); }
    bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, Range r, const std::string& s) override {
        log.push_back("change " + std::to_string(r.location) + "+" + std::to_string(r.length) + " '" + s + "'");
        return s != forbidden;
    }
    bool textFieldShouldReturn(TextField&) override {
        log.push_back("return");
        return allowReturn;
    }
};

struct FieldFixture {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 100));
    std::shared_ptr<TextField> field = View::make<TextField>(Rect(10, 10, 200, 30));
    std::shared_ptr<RecordingFieldDelegate> delegate = std::make_shared<RecordingFieldDelegate>();
    std::vector<std::string> events;
    FieldFixture() {
        window->makeKeyAndVisible();
        window->addSubview(field);
        field->setDelegate(delegate);
        for (auto [event, name] : {std::pair{kControlEventEditingDidBegin, "begin"},
                                   {kControlEventEditingChanged, "changed"},
                                   {kControlEventEditingDidEnd, "end"}}) {
            field->addTarget(
                nullptr, [this, n = std::string(name)](Control&, Event*) { events.push_back(n); }, event);
        }
    }
};

} // namespace

TEST(TextField, TapBeginsEditingAndKeysEditThroughTheDelegate) {
    FieldFixture f;
    TestDriver driver(f.window);
    int notifications = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kTextFieldTextDidChangeNotification, f.field.get(), nullptr,
        [&](const fnd::Notification&) { ++notifications; });

    // A delegate that refuses keeps the field from editing.
    f.delegate->allowBegin = false;
    driver.tap({50, 25});
    EXPECT_FALSE(f.field->isEditing());
    f.delegate->allowBegin = true;
    driver.tap({50, 25});
    ASSERT_TRUE(f.field->isFirstResponder());
    EXPECT_TRUE(f.field->isEditing());

    for (const char* c : {"a", "b", "c"}) {
        driver.pressKey(c, c);
    }
    driver.pressKey("Left");
    driver.pressKey("Backspace"); // removes the b
    f.delegate->forbidden = "x";
    driver.pressKey("x", "x"); // refused by the delegate
    EXPECT_EQ(f.field->text(), "ac");
    EXPECT_EQ(f.field->selectedRange(), (Range{1, 0}));
    EXPECT_EQ(notifications, 4);
    EXPECT_EQ(f.delegate->log,
              (std::vector<std::string>{"should-begin", "should-begin", "did-begin", "change 0+0 'a'", "change 1+0 'b'",
                                        "change 2+0 'c'", "change 1+1 ''", "change 1+0 'x'"}));
    EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "changed", "changed", "changed", "changed"}));

    // Setting the text from code announces nothing but the observable text.
    std::vector<std::string> observed;
    auto textToken = f.field->textProperty().observe(
        {}, nullptr, [&](const fnd::Change<std::string>& c) { observed.push_back(*c.newValue); });
    f.field->setText("code");
    EXPECT_EQ(observed, (std::vector<std::string>{"code"}));
    EXPECT_EQ(notifications, 4);

    // Resigning ends editing once.
    EXPECT_TRUE(f.field->resignFirstResponder());
    EXPECT_FALSE(f.field->isEditing());
    EXPECT_EQ(f.events.back(), "end");
    EXPECT_EQ(f.delegate->log.back(), "did-end");
}

TEST(TextField, ReturnEndsEditingOnlyWhenSomeoneListensForIt) {
    FieldFixture f;
    TestDriver driver(f.window);
    ASSERT_TRUE(f.field->becomeFirstResponder());
    driver.pressKey("Return");
    EXPECT_TRUE(f.field->isEditing());
    int exits = 0;
    f.field->addTarget(
        nullptr, [&](Control&, Event*) { ++exits; }, kControlEventEditingDidEndOnExit);
    f.delegate->allowReturn = false;
    driver.pressKey("Return");
    EXPECT_EQ(exits, 0);
    // With enablesReturnKeyAutomatically an empty field ignores Return without asking.
    f.field->setEnablesReturnKeyAutomatically(true);
    f.delegate->allowReturn = true;
    f.delegate->log.clear();
    driver.pressKey("Return");
    EXPECT_TRUE(f.delegate->log.empty());
    driver.pressKey("a", "a");
    driver.pressKey("Return");
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(f.field->isEditing());
}

TEST(TextField, EditsCountUTF16UnitsAndNeverSplitAPair) {
    auto shared = View::make<TextField>();
    TextField& field = *shared;
    field.setText("a\xF0\x9F\x98\x80"
                  "b"); // a, one emoji (two units), b
    field.setSelectedRange({3, 0});
    field.deleteBackward();
    EXPECT_EQ(field.text(), "ab");
    EXPECT_EQ(field.selectedRange(), (Range{1, 0}));
    field.setSelectedRange({0, 9});
    EXPECT_EQ(field.selectedRange(), (Range{0, 2}));
    field.insertText("\xC3\xA9t\xC3\xA9"); // "été"
    EXPECT_EQ(field.text(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(field.selectedRange(), (Range{3, 0}));

    TextEditState state{"x\xF0\x9F\x98\x80", {1, 0}};
    EXPECT_TRUE(state.move({TextCommand::Kind::Right, "", true}));
    EXPECT_EQ(state.selection, (Range{1, 2}));
    EXPECT_TRUE(state.move({TextCommand::Kind::Left, "", false}));
    EXPECT_EQ(state.selection, (Range{1, 0}));
}

TEST(TextField, LeftAndRightViewsFollowTheirModesAndNarrowTheText) {
    auto field = View::make<TextField>(Rect(0, 0, 200, 30));
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    auto left = View::make(Rect(0, 0, 30, 30));
    auto right = View::make(Rect(0, 0, 40, 30));
    field->setLeftView(left);
    field->setLeftViewMode(TextFieldViewMode::Always);
    field->setRightView(right);
    field->setRightViewMode(TextFieldViewMode::WhileEditing);
    field->layoutIfNeeded();
    EXPECT_FALSE(left->isHidden());
    EXPECT_TRUE(right->isHidden());
    EXPECT_EQ(right->frame(), Rect(160, 0, 40, 30));
    EXPECT_EQ(field->textRectForBounds(field->bounds()), Rect(30, 0, 163, 30));

    // The placeholder shows in light grey while the text is empty.
    field->setPlaceholder("Search");
    auto image = renderView(*field, 1);
    bool grey = false;
    for (std::size_t x = 30; x < 100 && !grey; ++x) {
        for (std::size_t y = 5; y < 25 && !grey; ++y) {
            Pixel p = pixelAt(image, x, y);
            grey = p.r < 220 && p.r == p.g && p.g == p.b && p.a == 255;
        }
    }
    EXPECT_TRUE(grey);
}

namespace {

struct RecordingViewDelegate : TextViewDelegate {
    std::vector<std::string> log;
    void textViewDidBeginEditing(TextView&) override { log.push_back("begin"); }
    void textViewDidEndEditing(TextView& v) override { log.push_back("end " + v.text()); }
    bool textViewShouldChangeTextInRangeReplacementText(TextView&, Range, const std::string&) override { return true; }
    void textViewDidChange(TextView& v) override { log.push_back("change " + v.text()); }
};

} // namespace

TEST(TextView, TypesLinesWithTypingAttributesAndGrowsItsContent) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 200));
    window->makeKeyAndVisible();
    auto view = View::make<TextView>(Rect(0, 0, 200, 100));
    window->addSubview(view);
    auto delegate = std::make_shared<RecordingViewDelegate>();
    view->setDelegate(delegate);
    view->setFont(Font::systemFontOfSize(17));
    const double line = std::ceil(Font::systemFontOfSize(17)->lineHeight());
    EXPECT_EQ(view->contentSize(), (Size{200, line + 16}));

    int notifications = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kTextViewTextDidChangeNotification, view.get(), nullptr, [&](const fnd::Notification&) { ++notifications; });
    TestDriver driver(window);
    driver.tap({50, 20});
    ASSERT_TRUE(view->isEditing());
    TextAttributes red;
    red.foregroundColor = gfx::Color::colorWithRed(1, 0, 0, 1);
    view->setTypingAttributes(view->typingAttributes().mergedWith(red));
    driver.pressKey("h", "h");
    driver.pressKey("Return");
    driver.pressKey("i", "i");
    EXPECT_EQ(view->text(), "h\ni");
    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(view->contentSize().height, 2 * line + 16);
    EXPECT_EQ(view->attributedText().attributesAtIndex(2).foregroundColor, red.foregroundColor);

    // A tap before the first character puts the caret there; an uneditable view resigns and ends editing.
    driver.tap({6, 12});
    EXPECT_EQ(view->selectedRange(), (Range{0, 0}));
    view->setEditable(false);
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"begin", "change h", "change h\n", "change h\ni", "end h\ni"}));
    driver.tap({50, 20});
    EXPECT_FALSE(view->isFirstResponder());
}
