// The canvas view's arithmetic without views: zoom limits, centring, zoom to a rectangle, the retina view's
// bottom-left offset and the viewer offset of the tilt probe.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VDCanvasViewGeometry.h"

namespace geometry = vd::canvasview;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Portrait area that the expected numbers below are worked out from, so a change here shifts
// nearly all of them.
const gfx::Size kTablet{768, 1024};

// The minimum is the smaller of the width and height ratios, capped at 1. For A4, 768 / 2480 is
// about 0.310 and 1024 / 3508 about 0.292, so the height decides.
TEST(CanvasViewGeometry, ZoomLimitsFitThePageNeverEnlargingPastOne) {
    struct Case {
        const char* name;
        gfx::Size page, area;
        double minimum, maximum;
    } cases[] = {
        {"small page shows at zoom 1", {500, 400}, kTablet, 1.0, 4.0},
        {"A4 fits by height", {2480, 3508}, kTablet, double(float(1024.0 / 3508.0)), 4.0},
        {"wide page fits by width", {4000, 1000}, kTablet, double(float(768.0 / 4000.0)), 4.0},
        {"page 8 times smaller", {96, 128}, kTablet, 1.0, 4.0},
        {"page of the area's own shape", {1536, 2048}, kTablet, 0.5, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto limits = geometry::zoomLimitsForPage(c.page, c.area);
        ASSERT_TRUE(limits);
        // The expected ratios go through float because the limit has float precision; the plain
        // double quotient would miss the few-ulp tolerance of this check.
        EXPECT_DOUBLE_EQ(limits->minimum, c.minimum);
        EXPECT_DOUBLE_EQ(limits->maximum, c.maximum);
    }
    EXPECT_NEAR(geometry::zoomLimitsForPage({2480, 3508}, kTablet)->minimum, 0.2919, 5e-5);
}

// Without a usable page or area the result is empty rather than zero or NaN, so a caller has
// nothing to overwrite its limits with. Insets of 600 + 600 exceed the height of 1024, and 400 +
// 400 the width of 768.
TEST(CanvasViewGeometry, NoRoomKeepsThePreviousLimits) {
    struct Case {
        const char* name;
        gfx::Size page, area;
    } cases[] = {
        {"0 x 0 canvas", {0, 0}, kTablet},
        {"zero view", {500, 400}, {0, 0}},
        {"insets larger than the view", {500, 400}, geometry::freeAreaSize(kTablet, {600, 0, 600, 0})},
        {"insets wider than the view", {500, 400}, geometry::freeAreaSize(kTablet, {0, 400, 0, 400})},
        {"NaN page", {kNaN, 400}, kTablet},
        {"infinite area", {500, 400}, {std::numeric_limits<double>::infinity(), 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(geometry::zoomLimitsForPage(c.page, c.area));
        // Each case spoils just one of the two sizes, hence the test on both together.
        EXPECT_FALSE(geometry::hasRoom(c.page) && geometry::hasRoom(c.area));
    }
}

TEST(CanvasViewGeometry, CentringInsetsAddTheViewsOwnAndRound) {
    struct Case {
        const char* name;
        gfx::Size content;
        ui::EdgeInsets own, expected;
    } cases[] = {
        {"small page centred both ways", {500, 400}, {}, {312, 134, 312, 134}},
        {"A4 at its minimum zoom: 22 at the sides", {2480 * double(float(1024.0 / 3508.0)), 1024}, {}, {0, 22, 0, 22}},
        {"page larger than the view is not moved", {2000, 3000}, {}, {0, 0, 0, 0}},
        {"own insets stay added", {500, 400}, {64, 0, 44, 0}, {64 + 258, 134, 44 + 258, 134}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view's own insets count twice: they shrink the free area, then are added back to the
        // centring share. With 64 and 44 the free height is 916, (916 - 400) / 2 = 258, so the top
        // is 322 and the bottom 302. The comparison is exact, so A4's side share of about 22.04
        // must come out as 22.
        EXPECT_EQ(geometry::centeringContentInset(geometry::freeAreaSize(kTablet, c.own), c.content, c.own),
                  c.expected);
    }
}

TEST(CanvasViewGeometry, ZoomTargetKeepsMarginsAndInsetsFree) {
    // A square in a portrait area fills its width: scale 7.68, 10 % margins on every side.
    auto target = geometry::zoomTargetRect(gfx::Rect(100, 100, 100, 100), kTablet, {});
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, gfx::Rect(90, 90, 120, 120));

    // Insets in view points become insets of the page at the zoom reached.
    const ui::EdgeInsets insets{64, 0, 0, 0};
    // The scale is taken before the margins: min(768 / 768, 960 / 100) = 1, so the 64 points stay
    // 64 on the page, on top of the 10 % margin of 10.
    target = geometry::zoomTargetRect(gfx::Rect(0, 0, 768, 100), geometry::freeAreaSize(kTablet, insets), insets);
    ASSERT_TRUE(target);
    EXPECT_DOUBLE_EQ(target->y(), -10 - 64.0);
    EXPECT_DOUBLE_EQ(target->height(), 120 + 64.0);

    // An empty rectangle or an empty area gives no scale to work with, so no target is returned.
    EXPECT_FALSE(geometry::zoomTargetRect(gfx::Rect(5, 5, 0, 0), kTablet, {}));
    EXPECT_FALSE(geometry::zoomTargetRect(gfx::Rect(5, 5, 10, 10), {0, 0}, {}));
}

TEST(CanvasViewGeometry, BottomLeftOffsetAndViewerOffset) {
    // The y result is page height times zoom, less view height and scroll offset: 1024 * 1 - 768 -
    // 0 = 256. The x offset passes through.
    EXPECT_EQ(geometry::bottomLeftRenderingOffset({0, 0}, 768, 1024, 1), gfx::Point(0, 256));
    // Scrolled down by 100 points at zoom 2: the view's bottom is 100 points further down the page.
    EXPECT_EQ(geometry::bottomLeftRenderingOffset({30, 100}, 1024, 1024, 2), gfx::Point(30, 1024 * 2 - 1024 - 100));
    // The offset comes from the difference between the two points: 25 across gives 0.5, and equal
    // y values give 0.
    EXPECT_EQ(geometry::viewerOffsetFromProbe({-75, -100}, {-100, -100}), gfx::Point(0.5, 0));
    // The comparison has a tolerance: about 1 % above the minimum still counts as being there,
    // about 6 % does not.
    EXPECT_TRUE(geometry::isAtMinimumZoom(0.295, 0.2919));
    EXPECT_FALSE(geometry::isAtMinimumZoom(0.31, 0.2919));
}

} // namespace
