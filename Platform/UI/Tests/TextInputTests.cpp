/*
 * Drives text fields and text views mostly as a user would, with a TestDriver sending taps and
 * keys to a window, and checks what comes out: text, selection, scroll offset, control events,
 * notifications and rendered pixels. The recording delegates append each logged callback to a
 * list, so one comparison covers both which calls came and in what order. FieldFixture sets up the
 * window, field, delegate and event list that many of the field tests share, while the text view
 * tests build their own window. The pasteboard tests swap the store of the process-wide general
 * pasteboard, so a TestPasteboard has to live for the whole test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "UI/Pasteboard.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/TextField.h"
#include "UI/TextView.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A delegate that records what it was asked and refuses what it is told to.
struct RecordingFieldDelegate : TextFieldDelegate {
    // Calls in the order they came. A question is logged before it is answered, so refused
    // requests show up here too.
    std::vector<std::string> log;
    bool allowBegin = true, allowReturn = true;
    // The one replacement string the delegate turns down. It is compared with the whole
    // replacement, so the default only blocks an edit that inserts exactly "none".
    std::string forbidden = "none";
    bool textFieldShouldBeginEditing(TextField&) override {
        log.push_back("should-begin");
        return allowBegin;
    }
    void textFieldDidBeginEditing(TextField&) override { log.push_back("did-begin"); }
    void textFieldDidEndEditing(TextField&) override { log.push_back("did-end"); }
    bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, Range r, const std::string& s) override {
        // Written as location+length and the replacement in quotes: Backspace with the caret at 2
        // asks to replace one unit at 1 with nothing and logs "change 1+1 ''".
        log.push_back("change " + std::to_string(r.location) + "+" + std::to_string(r.length) + " '" + s + "'");
        return s != forbidden;
    }
    bool textFieldShouldReturn(TextField&) override {
        log.push_back("return");
        return allowReturn;
    }
};

// A key window with one field in it, and a delegate and event list that the test can reach. The
// event handlers keep the fixture's address, so it must not be copied or moved once built.
struct FieldFixture {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 100));
    std::shared_ptr<TextField> field = View::make<TextField>(Rect(10, 10, 200, 30));
    std::shared_ptr<RecordingFieldDelegate> delegate = std::make_shared<RecordingFieldDelegate>();
    std::vector<std::string> events;
    FieldFixture() {
        window->makeKeyAndVisible();
        window->addSubview(field);
        field->setDelegate(delegate);
        // Only the first entry spells out std::pair, and the other two take their type from it. A
        // further event needs just a constant and the name to log.
        for (auto [event, name] : {std::pair{kControlEventEditingDidBegin, "begin"},
                                   {kControlEventEditingChanged, "changed"},
                                   {kControlEventEditingDidEnd, "end"}}) {
            // The handler owns a copy of the name, because the loop's variables are gone by the
            // time an event arrives.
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
    // The point is in window coordinates and falls inside the field, which covers x 10 to 210 and
    // y 10 to 40.
    driver.tap({50, 25});
    EXPECT_FALSE(f.field->isEditing());
    f.delegate->allowBegin = true;
    driver.tap({50, 25});
    // An assertion that stops the test, since without a first responder the key presses below
    // would have nothing to edit.
    ASSERT_TRUE(f.field->isFirstResponder());
    EXPECT_TRUE(f.field->isEditing());

    for (const char* c : {"a", "b", "c"}) {
        driver.pressKey(c, c);
    }
    // The caret goes from 3 to 2, so the Backspace that follows takes the unit at 1 and leaves the
    // caret there, between a and c.
    driver.pressKey("Left");
    driver.pressKey("Backspace"); // removes the b
    f.delegate->forbidden = "x";
    driver.pressKey("x", "x"); // refused by the delegate
    EXPECT_EQ(f.field->text(), "ac");
    EXPECT_EQ(f.field->selectedRange(), (Range{1, 0}));
    // Three typed letters and one Backspace. The refused x changed nothing and so is not
    // announced.
    EXPECT_EQ(notifications, 4);
    // The first "should-begin" is the refused tap, which has no "did-begin" after it. The last
    // entry is the x, which was asked about but not inserted.
    EXPECT_EQ(f.delegate->log,
              (std::vector<std::string>{"should-begin", "should-begin", "did-begin", "change 0+0 'a'", "change 1+0 'b'",
                                        "change 2+0 'c'", "change 1+1 ''", "change 1+0 'x'"}));
    EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "changed", "changed", "changed", "changed"}));

    // Setting the text from code announces nothing but the observable text.
    std::vector<std::string> observed;
    auto textToken = f.field->textProperty().observe(
        {}, nullptr, [&](const fnd::Change<std::string>& c) { observed.push_back(*c.newValue); });
    // This goes past the delegate and the notification: the observer sees the new value, while the
    // count stays at four.
    f.field->setText("code");
    EXPECT_EQ(observed, (std::vector<std::string>{"code"}));
    EXPECT_EQ(notifications, 4);

    // Resigning ends editing once.
    EXPECT_TRUE(f.field->resignFirstResponder());
    EXPECT_FALSE(f.field->isEditing());
    EXPECT_EQ(f.events.back(), "end");
    EXPECT_EQ(f.delegate->log.back(), "did-end");
}

// Return ends editing only if three things hold: a target is registered for the end-on-exit event,
// the delegate agrees, and the field is not empty while enablesReturnKeyAutomatically is on. The
// steps below fail these one at a time before the last Return meets them all.
TEST(TextField, ReturnEndsEditingOnlyWhenSomeoneListensForIt) {
    FieldFixture f;
    TestDriver driver(f.window);
    ASSERT_TRUE(f.field->becomeFirstResponder());
    driver.pressKey("Return");
    EXPECT_TRUE(f.field->isEditing());
    int exits = 0;
    f.field->addTarget(
        nullptr, [&](Control&, Event*) { ++exits; }, kControlEventEditingDidEndOnExit);
    // The target is registered by now, so the delegate's refusal alone has to hold the event back.
    f.delegate->allowReturn = false;
    driver.pressKey("Return");
    EXPECT_EQ(exits, 0);
    // With enablesReturnKeyAutomatically an empty field ignores Return without asking.
    f.field->setEnablesReturnKeyAutomatically(true);
    f.delegate->allowReturn = true;
    // Emptied so that an empty log after the next Return proves the delegate was not even asked.
    f.delegate->log.clear();
    driver.pressKey("Return");
    EXPECT_TRUE(f.delegate->log.empty());
    // One character is enough to make Return count again. The delegate now allows it, so the event
    // fires once and editing ends.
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
    // Units are a at 0, the emoji at 1 and 2, and b at 3, so the caret stands just after the
    // emoji. Deleting backward must take both of its units and leave the caret at 1; taking one
    // would leave half a pair.
    field.setSelectedRange({3, 0});
    field.deleteBackward();
    EXPECT_EQ(field.text(), "ab");
    EXPECT_EQ(field.selectedRange(), (Range{1, 0}));
    // A range reaching past the end is cut to the text: nine units asked for, two there.
    field.setSelectedRange({0, 9});
    EXPECT_EQ(field.selectedRange(), (Range{0, 2}));
    // Inserting replaces the selected "ab". The new text is five bytes but three units, and the
    // caret lands at 3, which shows that positions do not count bytes.
    field.insertText("\xC3\xA9t\xC3\xA9"); // "été"
    EXPECT_EQ(field.text(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(field.selectedRange(), (Range{3, 0}));

    // The same rule on the editing state alone, without a view. The last member of the command
    // says whether the move extends the selection: Right from 1 takes in the whole emoji and gives
    // a length of 2.
    TextEditState state{"x\xF0\x9F\x98\x80", {1, 0}};
    EXPECT_TRUE(state.move({TextCommand::Kind::Right, "", true}));
    EXPECT_EQ(state.selection, (Range{1, 2}));
    // Without extending, Left on a selection collapses it to its start. The caret ends at 1 and
    // does not go on to 0.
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
    // A hidden side view still has its place at the right edge: 200 - 40 = 160.
    EXPECT_EQ(right->frame(), Rect(160, 0, 40, 30));
    // The text starts at 30, where the left view ends, and stops at 193, 7 short of the field's
    // edge. The hidden right view takes no room, otherwise the text would have to end by 160.
    EXPECT_EQ(field->textRectForBounds(field->bounds()), Rect(30, 0, 163, 30));

    // The placeholder shows in light grey while the text is empty.
    field->setPlaceholder("Search");
    auto image = renderView(*field, 1);
    bool grey = false;
    // The search starts to the right of the left view and keeps 5 away from the top and bottom
    // edges, so that the border there is not taken for the text. Any opaque pixel with equal
    // channels below 220 counts as grey.
    for (std::size_t x = 30; x < 100 && !grey; ++x) {
        for (std::size_t y = 5; y < 25 && !grey; ++y) {
            Pixel p = pixelAt(image, x, y);
            grey = p.r < 220 && p.r == p.g && p.g == p.b && p.a == 255;
        }
    }
    EXPECT_TRUE(grey);
}

namespace {

// Entries carry the text as it was at the time of the call, so the log shows that a change is
// reported after the text has been updated. The should-change question is answered with yes and
// not logged.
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
    // Content heights are built from the line height rounded up, so the expected values have to
    // round in the same way.
    const double line = std::ceil(Font::systemFontOfSize(17)->lineHeight());
    // An empty view still has room for one line, so that the caret has a place. The 16 is the
    // height the view adds around its text, and it stays the same for two lines below.
    EXPECT_EQ(view->contentSize(), (Size{200, line + 16}));

    int notifications = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kTextViewTextDidChangeNotification, view.get(), nullptr, [&](const fnd::Notification&) { ++notifications; });
    TestDriver driver(window);
    driver.tap({50, 20});
    ASSERT_TRUE(view->isEditing());
    TextAttributes red;
    red.foregroundColor = gfx::Color::colorWithRed(1, 0, 0, 1);
    // Only the colour is set in red. Merging it into the current typing attributes keeps the font,
    // which the content height checked below depends on.
    view->setTypingAttributes(view->typingAttributes().mergedWith(red));
    driver.pressKey("h", "h");
    driver.pressKey("Return");
    driver.pressKey("i", "i");
    EXPECT_EQ(view->text(), "h\ni");
    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(view->contentSize().height, 2 * line + 16);
    // Index 2 is the i, after the h and the line break, so the typing colour has outlasted the
    // Return.
    EXPECT_EQ(view->attributedText().attributesAtIndex(2).foregroundColor, red.foregroundColor);

    // A tap before the first character puts the caret there; an uneditable view resigns and ends editing.
    driver.tap({6, 12});
    EXPECT_EQ(view->selectedRange(), (Range{0, 0}));
    view->setEditable(false);
    EXPECT_FALSE(view->isEditing());
    // Moving the caret by a tap adds no entry, and making the view uneditable adds a single "end"
    // with the final text.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"begin", "change h", "change h\n", "change h\ni", "end h\ni"}));
    driver.tap({50, 20});
    EXPECT_FALSE(view->isFirstResponder());
}

// The view itself is not touched: an ancestor leaves the window and takes it along. Editing has to
// end just as it does on resigning, with one call to the delegate, and the old window must not
// keep the view as its first responder.
TEST(TextView, EditingEndsThroughTheDelegateWhenTheViewLeavesTheWindow) {
    struct Case {
        const char* way;
        // Gets the container and a second window. A way of leaving that needs no other window
        // ignores the second argument.
        std::function<void(const std::shared_ptr<View>& container, const std::shared_ptr<Window>& other)> leave;
    };
    const Case cases[] = {
        {"its container removed", [](const auto& container, const auto&) { container->removeFromSuperview(); }},
        {"its container moved to another window",
         [](const auto& container, const auto& other) { other->addSubview(container); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        auto window = std::make_shared<Window>(Rect(0, 0, 320, 200));
        auto other = std::make_shared<Window>(Rect(0, 0, 320, 200));
        window->makeKeyAndVisible();
        auto container = View::make<View>(Rect(0, 0, 320, 200));
        window->addSubview(container);
        auto view = View::make<TextView>(Rect(0, 0, 200, 100));
        container->addSubview(view);
        auto delegate = std::make_shared<RecordingViewDelegate>();
        view->setDelegate(delegate);
        TestDriver driver(window);
        driver.tap({50, 20});
        // Typing one letter first makes the "end h" entry prove that the text was still there when
        // the delegate was told.
        driver.pressKey("h", "h");
        c.leave(container, other);
        EXPECT_FALSE(view->isEditing());
        EXPECT_EQ(window->firstResponder(), nullptr);
        EXPECT_EQ(delegate->log, (std::vector<std::string>{"begin", "change h", "end h"}));
    }
}

// ---- Copy, cut and paste ---------------------------------------------------------------------------------------

namespace {

// The general pasteboard kept in a string of the test's for the test's life, as the window host keeps it in the
// desktop's clipboard.
struct TestPasteboard {
    // No value stands for an empty pasteboard, which is not the same as one holding an empty
    // string.
    std::optional<std::string> clipboard;
    Pasteboard::Store previous;
    TestPasteboard() {
        // setStore hands back the store it replaces. The two new functions capture this, so the
        // object must stay where it is until the destructor has taken them out again.
        previous = Pasteboard::generalPasteboard().setStore(
            {[this] { return clipboard; }, [this](const std::string& text) { clipboard = text; }});
    }
    ~TestPasteboard() { Pasteboard::generalPasteboard().setStore(std::move(previous)); }
};

} // namespace

TEST(TextField, ControlCXAndVCopyCutAndPasteThroughThePasteboardAndOtherControlKeysGoOn) {
    TestPasteboard pasteboard;
    // Declared after the pasteboard and so destroyed before it: the test's store is in place for
    // as long as the field exists.
    FieldFixture f;
    TestDriver driver(f.window);
    ASSERT_TRUE(f.field->becomeFirstResponder());
    driver.typeText("one two");

    // Copy takes the selection and leaves the text; an empty selection copies nothing.
    driver.pressKey("C", "", kKeyModifierControl);
    EXPECT_EQ(pasteboard.clipboard, std::nullopt);
    // Home puts the caret at 0, and three extending moves to the right then select "one".
    driver.pressKey("Home");
    for (int i = 0; i < 3; ++i) {
        driver.pressKey("Right", "", kKeyModifierShift);
    }
    driver.pressKey("C", "", kKeyModifierControl);
    EXPECT_EQ(pasteboard.clipboard, "one");
    EXPECT_EQ(f.field->text(), "one two");

    // Cut takes it away through the delegate, as typing over it would; paste puts it back at the caret.
    f.delegate->log.clear();
    // The copy above already left "one" on the clipboard. Another value here makes sure that the
    // "one" checked next was written by the cut.
    pasteboard.clipboard = "ten";
    driver.pressKey("X", "", kKeyModifierControl);
    EXPECT_EQ(pasteboard.clipboard, "one");
    EXPECT_EQ(f.field->text(), " two");
    driver.pressKey("End");
    driver.pressKey("V", "", kKeyModifierControl);
    EXPECT_EQ(f.field->text(), " twoone");
    EXPECT_EQ(f.field->selectedRange(), (Range{7, 0}));
    // The cut asks to replace the three selected units with nothing. The paste asks to insert at
    // 4, the end of " two", and the caret then stands at 4 + 3 = 7.
    EXPECT_EQ(f.delegate->log, (std::vector<std::string>{"change 0+3 ''", "change 4+0 'one'"}));

    // One line: pasted line breaks are spaces. Select all, then paste over everything.
    pasteboard.clipboard = "a\nb\r\nc";
    driver.pressKey("A", "", kKeyModifierControl);
    driver.pressKey("V", "", kKeyModifierControl);
    // Each line break character becomes a space of its own, so "\r\n" leaves two spaces between b
    // and c.
    EXPECT_EQ(f.field->text(), "a b  c");

    // A secure entry's text never leaves it.
    f.field->setSecureTextEntry(true);
    // With everything selected, a cut would empty the field and overwrite the clipboard if secure
    // entry did not stop it, so both are checked.
    driver.pressKey("A", "", kKeyModifierControl);
    driver.pressKey("X", "", kKeyModifierControl);
    EXPECT_EQ(pasteboard.clipboard, "a\nb\r\nc");
    EXPECT_EQ(f.field->text(), "a b  c");

    // Other control keys type nothing and go on along the chain.
    struct ChainEnd : ViewController {
        std::vector<std::string> keys;
        // Records the keys and does not pass them on, so what arrives here is exactly what the
        // field left unhandled.
        void pressesBegan(const std::vector<Press>& presses, Event*) override {
            for (const auto& p : presses) {
                keys.push_back(p.key);
            }
        }
    };
    auto end = std::make_shared<ChainEnd>();
    f.window->setRootViewController(end);
    // The field moves into the controller's view, which puts the controller on the path that
    // unhandled presses take. It is made first responder again before the keys are sent.
    end->view()->addSubview(f.field);
    ASSERT_TRUE(f.field->becomeFirstResponder());
    driver.pressKey("Q", "", kKeyModifierControl);
    driver.pressKey("Escape");
    EXPECT_EQ(end->keys, (std::vector<std::string>{"Q", "Escape"}));
    EXPECT_EQ(f.field->text(), "a b  c");
    f.window->setRootViewController(nullptr);
}

TEST(TextView, ControlCXAndVCopyCutAndPasteWholeLines) {
    TestPasteboard pasteboard;
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 200));
    window->makeKeyAndVisible();
    auto view = View::make<TextView>(Rect(0, 0, 200, 100));
    window->addSubview(view);
    TestDriver driver(window);
    ASSERT_TRUE(view->becomeFirstResponder());
    driver.typeText("first\nsecond");
    driver.pressKey("A", "", kKeyModifierControl);
    driver.pressKey("C", "", kKeyModifierControl);
    EXPECT_EQ(pasteboard.clipboard, "first\nsecond");
    // End drops the selection left by Ctrl+A. Without it the paste would replace the text with
    // itself and the result would still be "first\nsecond".
    driver.pressKey("End");
    driver.pressKey("V", "", kKeyModifierControl);
    EXPECT_EQ(view->text(), "first\nsecondfirst\nsecond") << "a text view keeps the pasted line breaks";
    driver.pressKey("A", "", kKeyModifierControl);
    driver.pressKey("X", "", kKeyModifierControl);
    EXPECT_EQ(view->text(), "");
    EXPECT_EQ(pasteboard.clipboard, "first\nsecondfirst\nsecond");
    // An empty pasteboard pastes nothing.
    pasteboard.clipboard.reset();
    driver.pressKey("V", "", kKeyModifierControl);
    EXPECT_EQ(view->text(), "");
}

// ---- Keeping the caret in view ---------------------------------------------------------------------------------

namespace {

// Whether the rendered window shows the caret's blue (the default tint) somewhere in a window rectangle.
bool showsTintIn(TestDriver& driver, const Rect& windowRect) {
    const auto image = driver.render();
    // Pixels per window unit, taken from the image itself so that the search works at whatever
    // scale the driver renders.
    const double scale = double(image->width()) / driver.window()->bounds().width();
    // The rectangle has to be in window coordinates and inside the window: its edges become
    // unsigned pixel indices with no clamping.
    for (auto y = std::size_t(windowRect.minY() * scale); y < std::size_t(windowRect.maxY() * scale); ++y) {
        for (auto x = std::size_t(windowRect.minX() * scale); x < std::size_t(windowRect.maxX() * scale); ++x) {
            const Pixel p = pixelAt(image, x, y);
            // Strong blue, hardly any red and a middling green. White fails on red and black fails
            // on blue, so neither background nor plain text can pass for the caret.
            if (p.b > 200 && p.r < 60 && p.g > 90 && p.g < 150) {
                return true;
            }
        }
    }
    return false;
}

// Edges that touch count as inside, so a caret flush with the field's border passes.
bool contains(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

} // namespace

TEST(TextField, TheCaretStaysInsideTheFieldWhileTypingPastItsWidth) {
    struct Case {
        TextAlignment alignment;
        TextBorderStyle border;
    };
    // Alignment decides where short text and its caret start, and the border narrows the room for
    // text, so scrolling is tried with combinations of both.
    for (const auto& c :
         {Case{TextAlignment::Natural, TextBorderStyle::None}, Case{TextAlignment::Right, TextBorderStyle::None},
          Case{TextAlignment::Center, TextBorderStyle::RoundedRect},
          Case{TextAlignment::Right, TextBorderStyle::RoundedRect}}) {
        SCOPED_TRACE(testing::Message() << "alignment " << int(c.alignment) << " border " << int(c.border));
        FieldFixture f;
        f.field->setTextAlignment(c.alignment);
        f.field->setBorderStyle(c.border);
        TestDriver driver(f.window);
        driver.tap({50, 25});
        ASSERT_TRUE(f.field->isEditing());
        // From the first character on (a right-aligned caret at the end included) to the eightieth.
        for (int i = 0; i < 80; ++i) {
            driver.typeText(std::string(1, char('a' + i % 26)));
            const Rect caret = f.field->caretRectForPosition(f.field->selectedRange().location);
            // Checked after each character, because the step where the text first outgrows the
            // field is the likeliest to lose the caret.
            ASSERT_TRUE(contains(f.field->bounds(), caret)) << "after " << i + 1 << " characters";
        }
        EXPECT_EQ(f.field->text().size(), 80u);
        EXPECT_GT(f.field->horizontalScrollOffset(), 0);
        const Rect caret = f.field->caretRectForPosition(80);
        // The caret's rectangle is in the field's coordinates and the pixel search wants the
        // window's, hence the conversion to a null view.
        EXPECT_TRUE(showsTintIn(driver, f.field->convertRectToView(caret, nullptr)));

        // Back to the start, the text scrolls back; forward to the end, it scrolls again.
        driver.pressKey("Home");
        EXPECT_EQ(f.field->horizontalScrollOffset(), 0);
        EXPECT_TRUE(contains(f.field->bounds(), f.field->caretRectForPosition(0)));
        driver.pressKey("End");
        EXPECT_TRUE(contains(f.field->bounds(), f.field->caretRectForPosition(80)));
        // Deleting until the text fits leaves no blank after it; out of editing it shows from its start.
        for (int i = 0; i < 70; ++i) {
            // Ten of the eighty characters are left, few enough to fit, so the offset has to
            // return to 0.
            driver.pressKey("Backspace");
        }
        EXPECT_EQ(f.field->horizontalScrollOffset(), 0);
        // Makes the text overflow once more. Otherwise the offset would already be 0 and resigning
        // would prove nothing.
        driver.typeText(std::string(40, 'x'));
        EXPECT_GT(f.field->horizontalScrollOffset(), 0);
        f.field->resignFirstResponder();
        EXPECT_EQ(f.field->horizontalScrollOffset(), 0);
    }
}

TEST(TextView, TypingLinesScrollsSoThatTheCaretLineIsVisible) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 300));
    window->makeKeyAndVisible();
    auto view = View::make<TextView>(Rect(10, 10, 200, 120));
    view->setFont(Font::systemFontOfSize(17));
    window->addSubview(view);
    TestDriver driver(window);
    driver.tap({50, 30});
    ASSERT_TRUE(view->isEditing());
    for (int i = 1; i <= 40; ++i) {
        // The line break goes before each line but the first, so the caret is at the end of the
        // newest line when it is checked and no empty line follows it.
        driver.typeText((i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i));
        const Rect caret = view->caretRectForPosition(view->selectedRange().location);
        ASSERT_TRUE(contains(view->bounds(), caret))
            << "line " << i << " caret " << caret.y() << " offset " << view->contentOffset().y;
    }
    EXPECT_GT(view->contentOffset().y, 0);
    EXPECT_LE(view->contentOffset().y, view->maximumContentOffset().y);
    // The last line with its bottom inset ends the view.
    EXPECT_DOUBLE_EQ(view->contentOffset().y + view->bounds().height(), view->contentSize().height);
    const Rect caret = view->caretRectForPosition(view->selectedRange().location);
    EXPECT_TRUE(showsTintIn(driver, view->convertRectToView(caret, nullptr)));

    // The caret back at the start brings the top back; a view that does not scroll stays where it is.
    view->setSelectedRange({0, 0});
    EXPECT_EQ(view->contentOffset().y, 0);
    EXPECT_TRUE(showsTintIn(driver, view->convertRectToView(view->caretRectForPosition(0), nullptr)));
    view->setScrollEnabled(false);
    driver.pressKey("End");
    EXPECT_EQ(view->contentOffset().y, 0);

    // Scrolled to the end, a shorter text set from code brings the view back within it.
    view->setScrollEnabled(true);
    // Starts from the furthest offset, which the one-line text no longer allows: its content is
    // shorter than the view, leaving 0 as the only valid offset.
    view->setContentOffset(view->maximumContentOffset());
    view->setText("one line");
    EXPECT_EQ(view->contentOffset().y, 0);
}
