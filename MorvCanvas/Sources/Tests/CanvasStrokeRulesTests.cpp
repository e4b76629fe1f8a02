// The rules of live strokes that need no view: the outline options of each tool, the tool widths at a zoom, the
// overlay colours, when a lasso closes and when a stroke misses the page.
#include <gtest/gtest.h>

#include <cfloat>

#include "VDCanvasView+Drawing.h"

namespace {

using namespace vindel::strokes;

TEST(CanvasStrokeRules, OptionsFollowTheDrawingIntentAndTheStylus) {
    struct Case {
        long mode;
        unsigned long style;
        bool stylus;
        double speed, pressure, angle, inflection;
        bool reverse, thinning;
    };
    const Case cases[] = {
        {2, 0, false, 0.05, 0.4, 0.0, 200, false, true},   // pen, style 0, finger
        {2, 0, true, 0.05, 0.4, 0.0, 70, false, true},     // pen, style 0, stylus
        {2, 1, false, 0.65, 0.85, 0.95, 200, false, true}, // pen, style 1
        {2, 1, true, 0.65, 0.85, 0.95, 70, false, true},
        {3, 1, false, 0.05, 0.1, 1.0, 600, true, false}, // eraser ignores the pen style
        {3, 0, true, 0.05, 0.1, 1.0, 210, true, false},
        {1, 0, false, 0.05, 0.4, 0.0, 200, false, true}, // lasso and pan read as pen style 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " style " << c.style << " stylus " << c.stylus);
        const long intent = drawingIntentFor(c.mode, c.style);
        const auto options = strokeOptions(intent, 8, 2, c.stylus, true);
        EXPECT_DOUBLE_EQ(options.speedSensitivity, c.speed);
        EXPECT_DOUBLE_EQ(options.pressureSensitivity, c.pressure);
        EXPECT_DOUBLE_EQ(options.angleSensitivity, c.angle);
        EXPECT_FLOAT_EQ(options.inflectionSpeed, float(c.inflection));
        EXPECT_EQ(options.reverseSpeedEffect, c.reverse);
        EXPECT_EQ(options.enableTipThinning, c.thinning);
        EXPECT_FLOAT_EQ(options.strokeWidth, 8);
        EXPECT_FLOAT_EQ(options.minimumStrokeWidth, 2);
        ASSERT_TRUE(options.maximumStrokeWidth.has_value());
        EXPECT_EQ(*options.maximumStrokeWidth, FLT_MAX);
        EXPECT_TRUE(options.generateDelta);
    }
    EXPECT_EQ(drawingIntentFor(3, 0), 2);
    EXPECT_EQ(drawingIntentFor(2, 1), 1);
}

TEST(CanvasStrokeRules, ToolWidthsAtAZoom) {
    struct Case {
        double size;
        bool relative;
        double zoom;
        double width, minimum, overlay;
    };
    const Case cases[] = {
        {8, false, 0.5, 4, 2, 8},     // fixed on the page: 8 page pixels at any zoom
        {8, false, 2, 16, 8, 8},      //
        {32, true, 0.5, 32, 2, 64},   // relative: 32 screen points, the overlay line grows with zoom out
        {16, false, 0.1, 1.6, 1, 16}, // the minimum never falls under one point
        {8, false, 0, 0.008, 1, 8},   // a zero zoom is floored, never divides by zero
        {8, true, -1, 8, 1, 8000},    //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.relative ? " relative" : " fixed") << " at zoom " << c.zoom);
        const ToolWidths w = toolWidths(c.size, c.relative, c.zoom);
        EXPECT_NEAR(w.pathWidth, c.width, 1e-12);
        EXPECT_NEAR(w.minimumPathWidth, c.minimum, 1e-12);
        EXPECT_NEAR(w.overlayWidth, c.overlay, 1e-9);
    }
}

TEST(CanvasStrokeRules, OverlayColours) {
    auto rgb = [](const gfx::Color& c) { return c.components(); };
    EXPECT_EQ(rgb(pathColorForMode(3)), (std::vector<double>{0.349, 0.847, 0.408, 1.0}));
    EXPECT_EQ(rgb(pathColorForMode(1)), (std::vector<double>{0.098, 0.494, 0.984, 1.0}));
    EXPECT_EQ(pathColorForMode(2), gfx::Color::colorWithWhite(0.3, 1.0));
    EXPECT_EQ(pathColorForMode(0), gfx::Color::colorWithWhite(0.3, 1.0));
}

TEST(CanvasStrokeRules, LassoClosesWithinFifteenPercentOfItsLength) {
    struct Case {
        gfx::Point first, last;
        double length;
        bool closes;
    };
    const Case cases[] = {
        {{0, 0}, {14, 0}, 100, true},  {{0, 0}, {15, 0}, 100, false}, // exactly 15 % stays open
        {{0, 0}, {0, 30}, 100, false}, {{5, 5}, {5, 5}, 0, false},    // a single point never closes
        {{0, 0}, {0, 0}, 400, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lassoClosesAutomatically(c.first, c.last, c.length), c.closes)
            << c.last.x << "," << c.last.y << " of " << c.length;
    }
}

TEST(CanvasStrokeRules, StrokesOffThePageOrWithoutAreaAreInvalid) {
    const gfx::Rect page(0, 0, 1000, 1400);
    auto line = [](gfx::Point a, gfx::Point b, double width) {
        gfx::Path p;
        p.moveTo(a);
        p.lineTo(b);
        p.setLineWidth(width);
        return p;
    };
    EXPECT_TRUE(pathIntersectsBounds(line({10, 10}, {100, 100}, 4), page));
    EXPECT_TRUE(pathIntersectsBounds(line({-10, 50}, {-2, 60}, 4), page)); // the line width reaches the page
    EXPECT_FALSE(pathIntersectsBounds(line({-10, 50}, {-5, 60}, 4), page));
    EXPECT_FALSE(pathIntersectsBounds(line({2000, 50}, {2100, 60}, 4), page));
    EXPECT_FALSE(pathIntersectsBounds(gfx::Path(), page));                 // empty
    EXPECT_FALSE(pathIntersectsBounds(line({50, 50}, {50, 50}, 0), page)); // no area
    EXPECT_TRUE(pathIntersectsBounds(line({50, 50}, {50, 50}, 1), page));
}

} // namespace
