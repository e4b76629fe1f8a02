/*
 * Tests a text control in which one tagged stretch of a template becomes a tappable link.
 * Templates are turned into displayed text, a link range and accessibility values, and the tests
 * read the colours and fonts back from the text view. For touches, a separate TextLayout of the
 * same text and width predicts where the link lies, and points around it are tried directly or
 * tapped through a window. The last test covers measuring with insets and the header/footer view
 * that wraps the control.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "Colors.h"
#include "MorvUI/MVTextLinkControl.h"
#include "UI/TestDriver.h"
#include "UI/TextLayout.h"
#include "UI/Window.h"

using namespace ui;

namespace {

const gfx::Color kLinkRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kBlack = gfx::Color::colorWithWhite(0, 1);

// The colour the text shows at a character.
gfx::Color colorAt(const MVTextLinkControl& control, std::size_t index) {
    // Dereferences the colour without a check, so the character must exist and carry an explicit
    // foreground colour.
    return *control.textView()->attributedText().attributesAtIndex(index).foregroundColor;
}

// Layout is forced before returning so that tests can hit-test and measure without a window.
std::shared_ptr<MVTextLinkControl> control(const std::string& text, Rect frame = Rect(0, 0, 320, 60)) {
    auto c = View::make<MVTextLinkControl>(frame);
    c->setTemplateText(text);
    c->layoutIfNeeded();
    return c;
}

} // namespace

TEST(MVTextLinkControl, TemplatesGiveTheDisplayedTextAndTheLink) {
    struct Case {
        const char* templ;
        const char* shown;
        std::optional<Range> link;
        const char* linkText;
    };
    // Only the first well-formed pair of tags is removed, in either letter case; later pairs stay
    // as literal text, as do empty or reversed ones. Ranges count characters, not bytes: "Café — "
    // is 7 characters but 10 bytes in UTF-8, so the last link starts at 7.
    const Case cases[] = {
        {"Read more <b>about</b>.", "Read more about.", Range{10, 5}, "about"},
        {"Read our <B>terms</B>.", "Read our terms.", Range{9, 5}, "terms"},
        {"No link here", "No link here", std::nullopt, nullptr},
        {"Empty <b></b> link", "Empty <b></b> link", std::nullopt, nullptr},
        {"Wrong </b>order<b>", "Wrong </b>order<b>", std::nullopt, nullptr},
        {"<b>one</b> and <b>two</b>", "one and <b>two</b>", Range{0, 3}, "one"},
        {"Café — <b>voilà</b>!", "Café — voilà!", Range{7, 5}, "voilà"},
    };
    for (const auto& c : cases) {
        auto link = control(c.templ);
        EXPECT_EQ(link->textView()->attributedText().string(), c.shown) << c.templ;
        EXPECT_EQ(link->accessibilityLabel(), c.shown);
        EXPECT_TRUE(link->isAccessibilityElement());
        if (c.link) {
            EXPECT_EQ(link->linkRange(), *c.link) << c.templ;
            EXPECT_EQ(link->linkText(), c.linkText);
            EXPECT_EQ(link->accessibilityTraits(), kMVAccessibilityTraitLink);
        } else {
            EXPECT_EQ(link->linkRange().location, kMVNotFound) << c.templ;
            EXPECT_EQ(link->linkText(), std::nullopt);
            EXPECT_EQ(link->accessibilityTraits(), 0u);
            // Without a link no point belongs to the control, even one over its text.
            EXPECT_FALSE(link->pointInside({10, 5}, nullptr));
        }
    }
}

TEST(MVTextLinkControl, TheLinkTakesTheTintAndLightensWhileTouched) {
    // Nine characters, the tagged five-letter word and a full stop.
    auto link = control("Read the <b>terms</b>.");
    // 9 + 5 + 1 = 15, so the link covers indexes 9 to 13 and index 14 is the full stop.
    EXPECT_EQ(link->textView()->attributedText().length(), 15u);
    EXPECT_EQ(link->linkRange(), (Range{9, 5}));
    EXPECT_EQ(link->linkText(), "terms");
    EXPECT_EQ(colorAt(*link, 0), kBlack);
    EXPECT_EQ(colorAt(*link, 9), link->tintColor());
    EXPECT_EQ(colorAt(*link, 14), kBlack);

    // A new tint must recolour the existing link without the template being set again.
    link->setTintColor(kLinkRed);
    EXPECT_EQ(colorAt(*link, 12), kLinkRed);
    link->setHighlighted(true);
    // The highlight colour is derived from the current tint, and ending the highlight must restore
    // the tint itself, not a colour lightened twice.
    EXPECT_EQ(colorAt(*link, 12), ex_colorByLightenBy(kLinkRed, 0.3));
    link->setHighlighted(false);
    EXPECT_EQ(colorAt(*link, 12), kLinkRed);

    const auto font = Font::boldSystemFontOfSize(20);
    link->setFont(font);
    link->setTextColor(kLinkRed);
    // Index 10 lies inside the link, so the font reaches the linked text as well as the plain
    // text.
    EXPECT_EQ(link->textView()->attributedText().attributesAtIndex(10).font, font);
    EXPECT_EQ(colorAt(*link, 0), kLinkRed);
    // A range set by hand is stored as given.
    link->setLinkRange({0, 4});
    EXPECT_EQ(link->linkText(), "Read");
}

TEST(MVTextLinkControl, OnlyTheLinkTakesTouchesOnAtLeastFortyFourPoints) {
    auto link = control("Read the <b>terms</b>.", Rect(0, 0, 320, 60));
    // The layout uses the control's full width of 320, so its rectangles match the displayed text
    // as long as there are no insets.
    const TextLayout layout(link->textView()->attributedText(), 320);
    const Rect word = layout.boundingRectForCharacterRange({9, 5});
    // The word must be smaller than 44 points both ways, or its own size and not the minimum would
    // set the touch area.
    ASSERT_LT(word.width(), 44);
    ASSERT_LT(word.height(), 44);
    const Point centre{word.x() + word.width() / 2, word.y() + word.height() / 2};
    EXPECT_TRUE(link->pointInside(centre, nullptr));
    // Half of 44 is 22, so an offset of 21.9 from the centre is still inside and 22.1 is outside.
    EXPECT_TRUE(link->pointInside({centre.x - 21.9, centre.y + 21.9}, nullptr));
    EXPECT_FALSE(link->pointInside({centre.x - 22.1, centre.y}, nullptr));
    EXPECT_FALSE(link->pointInside({centre.x, centre.y + 22.1}, nullptr));
    EXPECT_FALSE(link->pointInside({2, centre.y}, nullptr)); // "Read", outside the link

    // Insets move the text, and the touch area with it.
    link->setContentInsets({10, 100, 0, 0});
    link->layoutIfNeeded();
    EXPECT_FALSE(link->pointInside(centre, nullptr));
    EXPECT_TRUE(link->pointInside({centre.x + 100, centre.y + 10}, nullptr));

    // A link wrapped over two lines is touchable on both.
    auto wrapped = control("Go <b>to the end of this sentence</b>", Rect(0, 0, 90, 80));
    const TextLayout lines(wrapped->textView()->attributedText(), 90);
    // Needed for the wrapped case to mean anything, and for rects[1] below to exist.
    ASSERT_GE(lines.numberOfLines(), 2u);
    const auto rects = lines.lineFragmentRects();
    const Rect last = lines.boundingRectForCharacterRange({wrapped->textView()->attributedText().length() - 1, 1});
    EXPECT_TRUE(wrapped->pointInside({last.x() + 1, last.y() + last.height() / 2}, nullptr));
    // "Go " takes indexes 0 to 2, so index 3 is the link's first character, on the first line.
    const Rect first = lines.boundingRectForCharacterRange({3, 1});
    EXPECT_TRUE(wrapped->pointInside({first.x() + 1, first.y() + first.height() / 2}, nullptr));
    // Past the end of the last line's link, and of the line above grown down over it.
    EXPECT_FALSE(wrapped->pointInside({std::max(rects[1].maxX(), rects.back().maxX()) + 2, last.midY()}, nullptr));
}

TEST(MVTextLinkControl, ATapOnTheLinkActivatesItAndTouchesElsewhereGoBehind) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TestDriver driver(window);
    window->makeKeyAndVisible();
    auto behind = View::make<Control>(Rect(0, 0, 320, 480));
    int behindTaps = 0, activations = 0;
    behind->addTarget(
        nullptr, [&](Control&, Event*) { ++behindTaps; }, kControlEventTouchUpInside);
    // Added before the link control, so it lies beneath and receives only what the link refuses.
    window->addSubview(behind);
    auto link = control("Read the <b>terms</b>.", Rect(0, 100, 320, 40));
    link->addTarget(
        nullptr, [&](Control&, Event*) { ++activations; }, kControlEventTouchUpInside);
    window->addSubview(link);
    window->layoutIfNeeded();

    const TextLayout layout(link->textView()->attributedText(), 320);
    const Rect word = layout.boundingRectForCharacterRange({9, 5});
    // The layout's coordinates start at the control's top, which is 100 points down the window.
    driver.tap({word.x() + word.width() / 2, 100 + word.y() + word.height() / 2});
    // x = 3 falls on "Read". The control's frame covers the point, but its hit test refuses it, so
    // the tap reaches the control behind.
    driver.tap({3, 100 + word.y() + word.height() / 2});
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(behindTaps, 1);
    // Accessibility gets the frame of the whole control, not just that of the link.
    EXPECT_EQ(link->accessibilityFrame(), Rect(0, 100, 320, 40));
}

TEST(MVTextLinkControl, FittingSizeMeasuresInsideTheInsets) {
    auto link = control("A sentence long enough to wrap at a narrow width, with a <b>link</b> at its end.");
    link->setContentInsets({8, 15, 8, 15});
    const Size size = link->sizeThatFits({320, 1000});
    EXPECT_EQ(size.width, 320);
    // The text gets 320 - 15 - 15 = 290 points of width and practically unlimited height; the top
    // and bottom insets then add 8 + 8 = 16 to the rounded-up height.
    const Size text = link->textView()->sizeThatFits({290, 1e9});
    EXPECT_EQ(size.height, std::ceil(text.height) + 16);
    // The offered height of 0 does not limit the result. At width 120 only 90 points remain for
    // the text, so it wraps onto more lines and grows taller.
    EXPECT_GT(link->sizeThatFits({120, 0}).height, size.height);

    auto footer = View::make<MVTextLinkHeaderFooterView>(std::string("Footer"));
    footer->setFrame(Rect(0, 0, 320, 50));
    footer->textLinkControl()->setTemplateText("See <b>help</b>");
    footer->layoutIfNeeded();
    // The control must fill the content view, which is why the footer's fitting size can simply
    // equal the control's.
    EXPECT_EQ(footer->textLinkControl()->frame(), footer->contentView()->bounds());
    EXPECT_EQ(footer->sizeThatFits({320, 0}), footer->textLinkControl()->sizeThatFits({320, 0}));
}
