// The annotation strip and its fitting text view: the heights the text view keeps between its line limits, when
// it works them out again, the placeholder that follows the text, centring of a short text, and the strip's
// hairline, bottom edge and growth with what is typed.
#include <gtest/gtest.h>

#include <cmath>

#include "MorvUI/UITextAdditions.h"
#include "UI/Font.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDAnnotationView.h"

using namespace ui;

namespace {

double lineHeightOf(const FontRef& font) {
    TextAttributes attributes;
    attributes.font = font;
    return ex_lineHeightForTextWithAttributes(attributes);
}

// A system font whose line of text is exactly 20 points high: sizes go in steps of pango's 1/1024 point, around the
// size that the line height's proportion to the size suggests.
FontRef fontWithTwentyPointLine() {
    const int estimate = int(20 * 17 / lineHeightOf(Font::systemFontOfSize(17)) * 1024);
    for (int units = estimate - 64; units <= estimate + 64; ++units) {
        auto font = Font::systemFontOfSize(units / 1024.0);
        if (lineHeightOf(font) == 20) {
            return font;
        }
    }
    return nullptr;
}

// A fit text view alone with a height constraint of its own, as the strip gives it.
std::shared_ptr<VDFitTextView> constrainedTextView(const Rect& frame) {
    auto view = View::make<VDFitTextView>(frame);
    // Below the frame the view keeps (it is not placed by constraints), so that it only records the constant.
    auto height = view->heightAnchor().constraintEqualToConstant(frame.height());
    height->setPriority(kLayoutPriorityDefaultHigh);
    height->setActive(true);
    return view;
}

// The annotation strip pinned to the bottom of a window, the way the note details panel holds it.
struct StripFixture {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<VDAnnotationView> strip = View::make<VDAnnotationView>();
    StripFixture(std::size_t maximumLines = 5) {
        window->makeKeyAndVisible();
        strip->setTranslatesAutoresizingMaskIntoConstraints(false);
        window->addSubview(strip);
        LayoutConstraint::activateConstraints({strip->leftAnchor().constraintEqualToAnchor(window->leftAnchor()),
                                               strip->rightAnchor().constraintEqualToAnchor(window->rightAnchor()),
                                               strip->bottomAnchor().constraintEqualToAnchor(window->bottomAnchor())});
        strip->textView()->setFont(Font::systemFontOfSize(13));
        strip->textView()->setMaximumNumberOfLines(maximumLines);
        window->layoutIfNeeded();
    }
    void settle() {
        // The text view sets its height constraint while it lays out, which asks for one more pass.
        window->layoutIfNeeded();
        window->layoutIfNeeded();
    }
};

} // namespace

TEST(FitTextView, HeightsFollowTheLineLimitsAndTheHuggingBound) {
    const auto font = fontWithTwentyPointLine();
    ASSERT_TRUE(font) << "no system font size gives a 20-point line";
    // An empty text takes one line and the text view's insets (8 points above and below): 36 points, held between
    // the two heights.
    struct Case {
        double bound;
        double minimum, maximum, constant;
    } cases[] = {{std::numeric_limits<double>::max(), 28, 108, 36}, {50, 28, 50, 36}, {20, 20, 20, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        auto view = constrainedTextView(Rect(0, 0, 200, 60));
        view->setFont(font);
        view->setMinimumNumberOfLines(1);
        view->setMaximumNumberOfLines(5);
        view->setMaximumHuggingHeight(c.bound);
        view->layoutIfNeeded();
        EXPECT_EQ(view->minimumHeight(), c.minimum);
        EXPECT_EQ(view->maximumHeight(), c.maximum);
        EXPECT_EQ(view->heightConstraint()->constant(), c.constant);
    }
}

TEST(FitTextView, OnlyAChangedFontOrLimitWorksTheHeightsOutAgain) {
    auto view = constrainedTextView(Rect(0, 0, 200, 60));
    // Never configured: both heights are 0 and so is the constraint after a layout.
    view->layoutIfNeeded();
    EXPECT_EQ(view->minimumHeight(), 0);
    EXPECT_EQ(view->heightConstraint()->constant(), 0);

    const auto font = Font::systemFontOfSize(15);
    view->setFont(font);
    view->setMaximumNumberOfLines(3);
    view->layoutIfNeeded();
    const auto computed = view->metricsComputationCount();
    ASSERT_EQ(computed, 1u);
    view->setFont(Font::systemFontOfSize(15)); // an equal font, another object
    view->setMaximumNumberOfLines(3);
    view->setMinimumNumberOfLines(1);
    EXPECT_FALSE(view->needsInvalidateMetrics());
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(view->metricsComputationCount(), computed);

    view->setFont(Font::boldSystemFontOfSize(15));
    view->layoutIfNeeded();
    EXPECT_EQ(view->metricsComputationCount(), computed + 1);
}

TEST(FitTextView, PlaceholderShowsExactlyWhileTheTextIsEmpty) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 200));
    window->makeKeyAndVisible();
    auto view = View::make<VDFitTextView>(Rect(0, 0, 300, 40));
    window->addSubview(view);
    view->setAttributedPlaceholder(AttributedString("Add a note", TextAttributes{}));
    const auto& label = view->placeholderLabel();
    EXPECT_EQ(label->attributedText().string(), "Add a note");
    EXPECT_GT(label->frame().height(), 0);
    window->layoutIfNeeded();
    EXPECT_EQ(label->frame().origin, (Point{5, 8}));
    EXPECT_EQ(label->frame().width(), 295);
    EXPECT_EQ(label->alpha(), 1);

    // Typed and deleted by the user, without any call from the owner.
    TestDriver driver(window);
    driver.tap({100, 20});
    ASSERT_TRUE(view->isEditing());
    driver.typeText("x");
    EXPECT_EQ(label->alpha(), 0);
    driver.pressKey("Backspace");
    EXPECT_EQ(view->text(), "");
    EXPECT_EQ(label->alpha(), 1);
    // Set from code.
    view->setText("from code");
    EXPECT_EQ(label->alpha(), 0);
    view->setAttributedText(AttributedString());
    EXPECT_EQ(label->alpha(), 1);
}

TEST(FitTextView, AShortTextIsCentredAndATallOneIsLeftToScrolling) {
    auto view = View::make<VDFitTextView>(Rect(0, 0, 200, 100));
    view->setFont(Font::systemFontOfSize(13));
    view->setText("short");
    view->layoutIfNeeded();
    const double content = view->contentSize().height;
    ASSERT_LT(content, 100);
    EXPECT_DOUBLE_EQ(view->contentOffset().y, -(100 - content) / 2);

    std::string tall;
    for (int i = 0; i < 30; ++i) {
        tall += "line " + std::to_string(i) + "\n";
    }
    view->setText(tall);
    view->setContentOffset({0, 40});
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(view->contentOffset().y, 40);
}

TEST(AnnotationView, HairlineAndBottomEdgeSitOutsideTheStrip) {
    for (double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        Screen::setMainScreenForTesting(Rect(0, 0, 768, 1024), scale);
        auto strip = View::make<VDAnnotationView>(Rect(0, 100, 300, 40));
        strip->layoutIfNeeded();
        EXPECT_EQ(strip->separatorView()->frame(), Rect(0, -1 / scale, 300, 1 / scale));
        EXPECT_EQ(strip->bottomEdgeView()->frame(), Rect(0, 40, 300, 44));
        EXPECT_TRUE(strip->bottomEdgeView()->isHidden());
        strip->setBottomEdgeViewVisible(true);
        EXPECT_FALSE(strip->bottomEdgeView()->isHidden());
        strip->setBottomEdgeViewVisible(false);
        EXPECT_TRUE(strip->bottomEdgeView()->isHidden());
        EXPECT_EQ(strip->backgroundView()->frame(), strip->bounds());
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(AnnotationView, GrowsWithTheTextUpToItsLinesAndThenScrolls) {
    StripFixture f(5);
    const auto& text = f.strip->textView();
    const double line = lineHeightOf(text->font());
    f.settle();
    const double oneLine = f.strip->frame().height();
    EXPECT_EQ(oneLine, text->frame().height() + 2);
    EXPECT_EQ(text->frame().height(), std::ceil(line) + 16);

    TestDriver driver(f.window);
    driver.tap({100, f.strip->frame().midY()});
    ASSERT_TRUE(text->isEditing());
    double previous = oneLine;
    for (int i = 2; i <= 8; ++i) {
        driver.typeText("\nline " + std::to_string(i));
        f.settle();
        const double height = f.strip->frame().height();
        EXPECT_EQ(height, text->frame().height() + 2);
        EXPECT_EQ(f.strip->frame().maxY(), 480) << "the strip stays on the bottom edge";
        if (i <= 5) {
            EXPECT_GT(height, previous) << "line " << i;
        } else {
            EXPECT_EQ(height, previous) << "line " << i;
            // Past its five lines the text scrolls, with the caret's line in view.
            const Rect caret = text->caretRectForPosition(text->selectedRange().location);
            EXPECT_GE(caret.minY(), text->bounds().minY());
            EXPECT_LE(caret.maxY(), text->bounds().maxY());
            EXPECT_GT(text->contentOffset().y, 0);
        }
        previous = height;
    }
    EXPECT_EQ(text->frame().height(), text->maximumHeight());
}
