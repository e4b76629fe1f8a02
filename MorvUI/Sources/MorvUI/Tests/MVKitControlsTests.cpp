/*
 * Checks the MorvUI buttons, badge and expandable segmented control against worked-out sizes,
 * colours and hit areas. The button and badge tests mostly run tables of cases and build a new
 * view for each row, so no state carries over. One badge test renders to pixels and another
 * watches the layer's redisplay flag. The segmented control tests share a scene that puts the
 * control in a window and logs the actions it sends; a driver taps on it and then moves time
 * forward, so that animations end before frames are read.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "Colors.h"
#include "MorvUI/MVBadge.h"
#include "MorvUI/MVExpandableSegmentedControl.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/TextLayout.h"

using namespace ui;

namespace {

const gfx::Color kWhite = gfx::Color::colorWithWhite(1, 1);
const gfx::Color kKitRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kKitBlue = gfx::Color::colorWithRed(0, 0, 1, 1);
const gfx::Color kGreen = gfx::Color::colorWithRed(0, 1, 0, 1);
const gfx::Color kClear = gfx::Color::colorWithWhite(0, 0);

// The 10-point width is part of the x sum in OpenLayoutSeparatorsAndBackground, and the tap at x
// 15 relies on it too, so a different size breaks both.
ImagePtr glyph() {
    return Image::imageWithSize({10, 10}, false, 1, [](gfx::Context& c) {
        c.setFillColor(kKitRed);
        c.fillRect(Rect(0, 0, 10, 10));
    });
}

} // namespace

// ---- Small and flat buttons ---------------------------------------------------------------------------------------

TEST(MVSmallButton, TouchAreaGrowsEvenlyToTheMinimum) {
    struct Case {
        double w, h;
        bool extends;
        Point p;
        bool inside;
    };
    // The minimum is 44 points a side, shared evenly. A 20-point side grows by (44 - 20) / 2 = 12
    // at each end and accepts -12 up to, but not including, 32. For 60 x 30 only the height grows,
    // by 7, to -7 up to 37, while x keeps its 0 to 60.
    const Case cases[] = {
        {20, 20, true, {-12, -12}, true},  {20, 20, true, {-12.01, 5}, false}, {20, 20, true, {31.99, 31.99}, true},
        {20, 20, true, {32, 5}, false},    {60, 30, true, {30, -7}, true},     {60, 30, true, {30, -7.01}, false},
        {60, 30, true, {30, 36.99}, true}, {60, 30, true, {-0.01, 10}, false}, {60, 30, true, {60, 10}, false},
        {20, 20, false, {-1, 5}, false},   {20, 20, false, {0, 0}, true},
    };
    for (const auto& c : cases) {
        // The origin is off zero because pointInside takes points in the button's own coordinates;
        // mixing in the frame's origin would fail these cases.
        auto button = View::make<MVSmallButton>(Rect(100, 100, c.w, c.h));
        button->setExtendsTouchArea(c.extends);
        EXPECT_EQ(button->pointInside(c.p, nullptr), c.inside) << c.w << "x" << c.h << " at " << c.p.x << "," << c.p.y;
    }
    // A flat button that was never told to extend keeps its plain bounds, even at 20 points.
    EXPECT_FALSE(View::make<MVFlatButton>(Rect(0, 0, 20, 20))->pointInside({-1, 5}, nullptr));
}

TEST(MVSmallButton, NaturalSizeIncludesTitleInsets) {
    auto button = View::make<MVSmallButton>();
    button->setTitle("Cancel", kControlStateNormal);
    const Size plain = button->intrinsicContentSize();
    // Four different insets show which sides are added: left 2 and right 4 give the 6 in width,
    // top 1 and bottom 3 the 4 in height.
    button->setTitleEdgeInsets({1, 2, 3, 4});
    const Size inset = button->intrinsicContentSize();
    EXPECT_DOUBLE_EQ(inset.width, plain.width + 6);
    EXPECT_DOUBLE_EQ(inset.height, plain.height + 4);
}

TEST(MVFlatButton, ColoursFollowStateAndStyles) {
    struct Case {
        const char* name;
        unsigned highlightedStyle, selectedStyle;
        std::optional<gfx::Color> inverted, selectedColor, tint;
        bool highlighted, selected, enabled;
        gfx::Color fill, border, image;
        // The state whose title colour is looked up, which need not be the state the button is in:
        // "clear inverted" asks a normal button for its highlighted title.
        std::uint32_t titleState;
        gfx::Color title;
    };
    // With highlighted style 1 a press keeps the inverted colour as fill but darkens it by 0.1,
    // where style 2 swaps fill and tint.
    const gfx::Color darkRed = ex_colorByDarkenBy(kKitRed, 0.1);
    // Without states the inverted colour (white unless set) fills, and the tint colours border,
    // image and title. Style 2 fills with the tint, or with the selected colour if there is one,
    // and turns the image white. Disabling greys border, image and title to 2/3 white but leaves
    // the selected fill. A clear inverted colour gives a black highlighted title, since a clear
    // one could not be seen.
    const Case cases[] = {
        {"default", 0, 0, {}, {}, {}, false, false, true, kWhite, kKitBlue, kKitBlue, kControlStateNormal, kKitBlue},
        {"invert highlight",
         2,
         0,
         {},
         {},
         {},
         true,
         false,
         true,
         kKitBlue,
         kKitBlue,
         kWhite,
         kControlStateHighlighted,
         kWhite},
        {"invert selection",
         0,
         2,
         {},
         kGreen,
         {},
         false,
         true,
         true,
         kGreen,
         kGreen,
         kWhite,
         kControlStateSelected,
         kGreen},
        {"swipe action",
         1,
         0,
         kKitRed,
         {},
         kWhite,
         false,
         false,
         true,
         kKitRed,
         kWhite,
         kWhite,
         kControlStateNormal,
         kWhite},
        {"swipe action pressed",
         1,
         0,
         kKitRed,
         {},
         kWhite,
         true,
         false,
         true,
         darkRed,
         kWhite,
         kWhite,
         kControlStateHighlighted,
         kKitRed},
        {"disabled",
         0,
         2,
         {},
         {},
         {},
         false,
         true,
         false,
         kKitBlue,
         gfx::Color::colorWithWhite(2.0 / 3.0, 1),
         gfx::Color::colorWithWhite(2.0 / 3.0, 1),
         kControlStateDisabled,
         gfx::Color::colorWithWhite(2.0 / 3.0, 1)},
        {"clear inverted",
         0,
         0,
         kClear,
         {},
         {},
         false,
         false,
         true,
         kClear,
         kKitBlue,
         kKitBlue,
         kControlStateHighlighted,
         gfx::Color::colorWithWhite(0, 1)},
        // An inverted colour equal to the tint still counts as the inverted colour when choosing the image tint.
        {"equal colours",
         2,
         0,
         kKitBlue,
         {},
         {},
         true,
         false,
         true,
         kKitBlue,
         kKitBlue,
         kKitBlue,
         kControlStateNormal,
         kKitBlue},
    };
    for (const auto& c : cases) {
        auto button = View::make<MVFlatButton>(Rect(0, 0, 60, 30));
        button->setTintColor(c.tint.value_or(kKitBlue));
        button->setHighlightedStyle(c.highlightedStyle);
        button->setSelectedStyle(c.selectedStyle);
        button->setSelectedColor(c.selectedColor);
        // Rows without an inverted colour skip the setter, so they test the button's own default
        // and not an explicit white.
        if (c.inverted) {
            button->setInvertedTintColor(*c.inverted);
        }
        // States go in after colours and styles, so this table does not cover a colour or style
        // changed while a state is already on.
        button->setSelected(c.selected);
        button->setHighlighted(c.highlighted);
        button->setEnabled(c.enabled);
        EXPECT_EQ(button->backgroundColor(), c.fill) << c.name;
        EXPECT_EQ(button->layer()->borderColor(), c.border) << c.name;
        EXPECT_EQ(button->imageView()->tintColor(), c.image) << c.name;
        EXPECT_EQ(button->titleColorForState(c.titleState), c.title) << c.name;
    }
}

TEST(MVFlatButton, AttributedTitlesAreRecolouredAndRoundCornersFollowTheBounds) {
    auto button = View::make<MVFlatButton>(Rect(0, 0, 30, 50));
    button->setTintColor(kKitBlue);
    TextAttributes attributes;
    attributes.font = Font::boldSystemFontOfSize(20);
    // Only the normal title is set; the disabled one read below is derived from it by the button.
    button->setAttributedTitle(AttributedString("Done", attributes), kControlStateNormal);
    auto normal = button->attributedTitleForState(kControlStateNormal);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->attributesAtIndex(0).foregroundColor, kKitBlue);
    // The button drops the font passed in with the title, so a caller's bold 20 does not survive;
    // only the text and the button's own colour are checked to remain.
    EXPECT_FALSE(normal->attributesAtIndex(0).font);
    EXPECT_EQ(button->attributedTitleForState(kControlStateDisabled)->attributesAtIndex(0).foregroundColor,
              gfx::Color::colorWithWhite(2.0 / 3.0, 1));

    // A huge radius asks for fully round ends. Layout limits it to half the shorter side: 30 / 2 =
    // 15 here, then 24 / 2 = 12 after the resize.
    button->setCornerRadius(DBL_MAX);
    button->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(button->layer()->cornerRadius(), 15);
    button->setFrame(Rect(0, 0, 80, 24));
    // The radius is worked out during layout, so a pass is requested explicitly before the new
    // value is read.
    button->setNeedsLayout();
    button->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(button->layer()->cornerRadius(), 12);
}

// ---- Badge ----------------------------------------------------------------------------------------------------------

TEST(MVBadge, SizesAroundItsTextAtTheInnerOrigin) {
    TextAttributes bold;
    bold.font = Font::boldSystemFontOfSize(18);
    // Measured with bold 18, which has to match the font a new badge starts with, as the rows with
    // font set to true leave it alone.
    const Size text = sizeWithAttributes("12", bold);
    struct Case {
        double inset;
        bool font, emptyAttributed;
        Rect frame;
    };
    // Padding is 16 across and 6 down. The inset moves the origin but adds nothing to the size.
    // Without a font, or with an empty attributed string, the text counts as zero and the padding
    // alone is left.
    const Case cases[] = {
        {0, true, false, Rect(0, 0, text.width + 16, text.height + 6)},
        {4, true, false, Rect(4, 4, text.width + 16, text.height + 6)},
        {0, false, false, Rect(0, 0, 16, 6)},
        {0, true, true, Rect(0, 0, 16, 6)},
    };
    for (const auto& c : cases) {
        // Both the origin and the size given here must be gone after sizeToFit: the new origin
        // comes from the inset, not from 30, 30.
        auto badge = View::make<MVBadge>(Rect(30, 30, 100, 100));
        badge->setText("12");
        badge->setInset(c.inset);
        if (!c.font) {
            badge->setFont(nullptr);
        }
        // Set after the plain text, so the empty attributed string has to win over "12".
        if (c.emptyAttributed) {
            badge->setAttributedString(AttributedString());
        }
        badge->sizeToFit();
        EXPECT_TRUE(rectsNearlyEqual(badge->frame(), c.frame)) << c.inset << c.font << c.emptyAttributed;
    }
}

TEST(MVBadge, LettersAreCutOutUnlessColoured) {
    auto count = [](const gfx::ImageRef& image, auto predicate) {
        int n = 0;
        for (std::size_t y = 0; y < image->height(); ++y) {
            for (std::size_t x = 0; x < image->width(); ++x) {
                n += predicate(pixelAt(image, x, y)) ? 1 : 0;
            }
        }
        return n;
    };
    auto badge = View::make<MVBadge>(Rect(0, 0, 60, 40));
    EXPECT_DOUBLE_EQ(badge->layer()->cornerRadius(), 8);
    badge->setText("12");
    auto image = renderView(*badge, 1);
    // Inside the rounded corners: white fill, and transparent holes where the letters are.
    EXPECT_EQ(pixelAt(image, 30, 2), (Pixel{255, 255, 255, 255}));
    // Only fully transparent pixels count; the partly covered ones along the letter edges are left
    // out.
    const int holes = count(image, [](Pixel p) { return p.a == 0; });
    // An upper bound for what the rounding can clear: four squares of 8 x 8, the corner radius,
    // make 256 pixels.
    const int corners = 4 * 8 * 8;
    EXPECT_GT(holes, 30);
    // The limit of 856 out of 60 x 40 = 2400 pixels fails if the fill itself goes missing.
    EXPECT_LT(holes, corners + 600);

    badge->setTextColor(kKitRed);
    image = renderView(*badge, 1);
    // Coloured letters are painted over the fill, so nothing beyond the corners may stay
    // transparent.
    EXPECT_LE(count(image, [](Pixel p) { return p.a == 0; }), corners);
    EXPECT_GT(count(image, [](Pixel p) { return p.r == 255 && p.g == 0 && p.a == 255; }), 30);

    // An inset leaves a transparent band around a smaller fill.
    badge->setInset(4);
    image = renderView(*badge, 1);
    // With an inset of 4, x = 1 lies in the band and x = 5 just inside the fill. Row 20 is half
    // way down, clear of the rounded corners.
    EXPECT_EQ(pixelAt(image, 1, 20).a, 0);
    EXPECT_EQ(pixelAt(image, 5, 20), (Pixel{255, 255, 255, 255}));
}

TEST(MVBadge, EqualValuesCauseNoRedisplay) {
    auto badge = View::make<MVBadge>(Rect(0, 0, 60, 40));
    badge->setText("12");
    // Clears whatever request the new view and its first text left behind, so that the flag shows
    // only what the setters below do.
    badge->layer()->clearNeedsDisplay();
    // Built at run time, so the comparison has to go by content and not by a shared literal.
    badge->setText(std::string("1") + "2");
    // White and 8 are what a new badge already has, so neither setter changes anything.
    badge->setColor(kWhite);
    badge->setCornerRadius(8);
    EXPECT_FALSE(badge->layer()->needsDisplay());
    badge->setText("13");
    EXPECT_TRUE(badge->layer()->needsDisplay());
}

// ---- Expandable segmented control -----------------------------------------------------------------------------------

namespace {

// The action blocks capture the scene's address, so a scene must stay where it was built; copying
// or moving it would leave them writing to the old log.
struct SegmentedScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 200));
    std::shared_ptr<MVExpandableSegmentedControl> control =
        View::make<MVExpandableSegmentedControl>(Rect(10, 10, 200, 40));
    // Kept as the shared array itself, because the control compares arrays by identity and one
    // test hands the same one in again.
    MVTitleArray titles = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Auto", "On", "Off"});
    std::vector<std::string> log;
    SegmentedScene() {
        window->makeKeyAndVisible();
        window->addSubview(control);
        control->setImage(glyph());
        control->setSegmentTitles(titles);
        control->addTarget(
            nullptr, [this](Control&, Event*) { log.push_back("value"); }, kControlEventValueChanged);
        control->addTarget(
            nullptr, [this](Control&, Event*) { log.push_back("up-in"); }, kControlEventTouchUpInside);
        // Gives the segments their closed frames before a test reads or taps them.
        control->layoutIfNeeded();
    }
    // Gives the middle of a segment in window coordinates, which the driver's taps use. It reads
    // the frame at the time of the call, so call it again after the control opens or closes.
    Point windowPointOf(const ViewRef& v) const {
        Rect f = v->frame();
        return control->convertPointToView({f.x() + f.width() / 2, f.y() + f.height() / 2}, nullptr);
    }
};

} // namespace

TEST(MVExpandableSegmentedControl, TapsOpenSelectAndSendActions) {
    SegmentedScene s;
    TestDriver driver(s.window);
    const auto& segments = s.control->segments();
    ASSERT_EQ(segments.size(), 3u);

    // Closed: a tap on the glyph opens and sends only touch-up-inside.
    driver.tap({15, 30});
    // Lets the opening finish, so that the next tap meets the open layout.
    driver.advance(0.5);
    EXPECT_TRUE(s.control->expanded());
    EXPECT_EQ(s.log, (std::vector<std::string>{"up-in"}));

    // Open: a tap on the glyph selects the first segment, even when it is already selected.
    s.log.clear();
    driver.tap({15, 30});
    driver.advance(0.5);
    EXPECT_FALSE(s.control->expanded());
    EXPECT_EQ(s.control->selectedIndex(), 0u);
    // Value-changed is sent before touch-up-inside, and also when the index stays at 0.
    EXPECT_EQ(s.log, (std::vector<std::string>{"value", "up-in"}));

    // Open again and pick the last segment.
    s.log.clear();
    // While closed, the selected segment opens the control just as the glyph does, which logs only
    // "up-in".
    driver.tap(s.windowPointOf(segments[0]));
    driver.advance(0.5);
    driver.tap(s.windowPointOf(segments[2]));
    driver.advance(0.5);
    EXPECT_EQ(s.control->selectedIndex(), 2u);
    EXPECT_EQ(s.control->selectedSegmentTitle(), "Off");
    EXPECT_EQ(s.log, (std::vector<std::string>{"up-in", "value", "up-in"}));
    // The chosen segment slides to directly behind the 10-point glyph, and the others fade out.
    EXPECT_EQ(segments[2]->frame().x(), 10);
    EXPECT_EQ(segments[0]->alpha(), 0);

    // Past the selected segment's right edge nothing happens.
    s.log.clear();
    // The leading 10 is the control's own x in the window; the 5 steps past the segment's edge.
    driver.tap({10 + segments[2]->frame().maxX() + 5, 30});
    EXPECT_TRUE(s.log.empty());
    EXPECT_FALSE(s.control->expanded());
}

TEST(MVExpandableSegmentedControl, OpenLayoutSeparatorsAndBackground) {
    SegmentedScene s;
    s.control->setContentInsets({3, 2, 1, 4});
    s.control->setImageInsets({0, 1, 0, 5});
    s.control->setSelectedIndex(1);
    // Settles the closed layout on segment 1 first; expanding without animation then leaves final
    // frames at once.
    s.control->layoutIfNeeded();
    s.control->expandAnimated(false);
    const auto& seg = s.control->segments();
    // Content inset left 2, image inset left 1, glyph 10 and image inset right 5, so the first
    // segment starts at 18.
    double x = 2 + 1 + 10 + 5;
    for (std::size_t i = 0; i < 3; ++i) {
        TextAttributes a;
        a.font = Font::systemFontOfSize(14);
        const double w = sizeWithAttributes((*s.titles)[i], a).width + 30;
        // A segment is its title at system size 14 plus 30 points. The vertical insets 3 and 1 put
        // it at y 2 and do not reduce its height of 40.
        EXPECT_TRUE(rectsNearlyEqual(seg[i]->frame(), Rect(x, 2, w, 40))) << i;
        EXPECT_EQ(seg[i]->drawSeparator(), i > 0);
        x += w;
    }
    // After the loop x is the last segment's right edge; the 4 is the right content inset.
    EXPECT_NEAR(s.control->backgroundView()->frame().width(), x + 4, 1e-9);
    EXPECT_FALSE(s.control->isAccessibilityElementNow());

    // Closing on segment 1 folds the others into its edges.
    s.control->closeAnimated(false);
    EXPECT_FALSE(seg[1]->drawSeparator());
    // Segments before the selected one collapse to its left edge, those after it to its right
    // edge.
    EXPECT_EQ(seg[0]->frame().x(), seg[1]->frame().minX());
    EXPECT_EQ(seg[2]->frame().x(), seg[1]->frame().maxX());
    EXPECT_EQ(seg[0]->frame().width(), 0);
    EXPECT_EQ(s.control->accessibilityValue(), "On");
}

TEST(MVExpandableSegmentedControl, PropertySettersAndHitArea) {
    SegmentedScene s;
    // setSelectedIndex sends nothing and moves nothing until the next layout pass.
    const Rect before = s.control->segments()[0]->frame();
    s.control->setSelectedIndex(2);
    EXPECT_TRUE(rectsNearlyEqual(s.control->segments()[0]->frame(), before));
    EXPECT_TRUE(s.log.empty());
    s.control->layoutIfNeeded();
    // A second, forced pass must keep the selected segment showing as well.
    s.control->setNeedsLayout();
    s.control->layoutIfNeeded();
    EXPECT_EQ(s.control->segments()[2]->alpha(), 1);

    // The same array object changes nothing; an equal copy rebuilds and closes on segment 0.
    auto first = s.control->segments();
    s.control->expandAnimated(false);
    s.control->setSegmentTitles(s.titles);
    EXPECT_EQ(s.control->segments(), first);
    EXPECT_TRUE(s.control->expanded());
    s.control->setSegmentTitles(std::make_shared<std::vector<std::string>>(*s.titles));
    EXPECT_NE(s.control->segments()[0], first[0]);
    EXPECT_FALSE(s.control->expanded());
    EXPECT_EQ(s.control->selectedIndex(), 0u);

    // As many images as segments is not enough to use them.
    auto other = glyph();
    s.control->setImages(std::make_shared<std::vector<ImagePtr>>(std::vector<ImagePtr>{other, other, other}));
    s.control->layoutIfNeeded();
    EXPECT_EQ(s.control->imageView()->image(), s.control->image());
    // Three segments need four images. All four are the same object, so this shows that the array
    // is used, not which entry belongs to which segment.
    s.control->setImages(std::make_shared<std::vector<ImagePtr>>(std::vector<ImagePtr>{other, other, other, other}));
    s.control->layoutIfNeeded();
    EXPECT_EQ(s.control->imageView()->image(), other);

    // The tint has to reach segments that already exist, not just those built later.
    s.control->setTintColor(kGreen);
    for (const auto& segment : s.control->segments()) {
        EXPECT_EQ(segment->titleColor(), kGreen);
    }

    auto small = View::make<MVExpandableSegmentedControl>(Rect(0, 0, 30, 20));
    struct Case {
        Point p;
        bool inside;
    };
    // The area does not grow evenly here. Left and top move out by half of what is lacking, (44 -
    // 30) / 2 = 7 and (44 - 20) / 2 = 12, while right and bottom end at 44 counted from the
    // origin.
    for (auto c : {Case{{-7, -12}, true}, Case{{-7.01, 0}, false}, Case{{43.99, 43.99}, true}, Case{{44, 0}, false},
                   Case{{0, 44}, false}, Case{{0, -12.01}, false}}) {
        EXPECT_EQ(small->pointInside(c.p, nullptr), c.inside) << c.p.x << "," << c.p.y;
    }
}
