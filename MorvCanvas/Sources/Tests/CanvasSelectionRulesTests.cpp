// The rules of selection editing that need no view: where moved, turned and scaled ink lies on the page, pixel
// alignment, the grab rectangle and the rounding of drags.
#include <gtest/gtest.h>

#include <cmath>

#include "VDCanvasView+Selection.h"

namespace {

using namespace vindel::selection;
using gfx::Point;
using gfx::Rect;

void expectRect(const Rect& actual, const Rect& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

TEST(CanvasSelectionRules, SelectionRectOnThePage) {
    const Rect extraction(100, 200, 40, 20); // bitmap coordinates, y up
    struct Case {
        const char* name;
        Point translation;
        double rotation, scale;
        Rect expected; // page coordinates, y down, page 1000 high
    };
    const Case cases[] = {
        {"at rest", {0, 0}, 0, 1, {100, 780, 40, 20}},
        {"moved right and up", {30, 10}, 0, 1, {130, 770, 40, 20}},
        {"scaled about its centre", {0, 0}, 0, 2, {80, 770, 80, 40}},
        {"turned a quarter", {0, 0}, M_PI / 2, 1, {110, 770, 20, 40}},
        {"all three", {-20, 5}, M_PI / 2, 0.5, {95, 775, 10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(pageRectOfSelection(extraction, c.translation, c.rotation, c.scale, 1000), c.expected);
    }
}

TEST(CanvasSelectionRules, AlignmentGrowsToDevicePixels) {
    expectRect(rectAlignedToDevicePixels(Rect(10.2, 20.3, 5.1, 5.1), 2), Rect(10, 20, 5.5, 5.5));
    expectRect(rectAlignedToDevicePixels(Rect(10.2, 20.3, 5.1, 5.1), 1), Rect(10, 20, 6, 6));
    expectRect(rectAlignedToDevicePixels(Rect(-0.7, 3, 1, 1), 2), Rect(-1, 3, 1.5, 1));
    // Single precision: a product a hair above a whole number after rounding to float stays that number.
    expectRect(rectAlignedToDevicePixels(Rect(1.0000000001, 0, 1, 1), 2), Rect(1, 0, 1, 1));
}

TEST(CanvasSelectionRules, GrabRectIsAtLeastOneHundredPointsAndCentred) {
    struct Case {
        Rect target, expected;
    };
    const Case cases[] = {
        {{45, 45, 10, 10}, {0, 0, 100, 100}},
        {{200, 300, 150, 40}, {200, 270, 150, 100}},            // only the short side grows
        {{10.25, 20.25, 120.1, 130.2}, {10, 20, 120.5, 130.5}}, // large: itself, aligned
        {{0, 0, 0, 0}, {0, 0, 0, 0}},                           // no selection, no grab area
    };
    for (const auto& c : cases) {
        expectRect(grabRectForTargetRect(c.target, 2), c.expected);
    }
    // A finger 40 points from the centre of a 10 x 10 selection is inside its grab area.
    EXPECT_TRUE(grabRectForTargetRect(Rect(45, 45, 10, 10), 2).containsPoint({90, 50}));
}

TEST(CanvasSelectionRules, DragsMoveWholePixelsWithYUp) {
    struct Case {
        Point drag, expected;
    };
    const Case cases[] = {
        {{5, 0}, {15, 20}},                         // at zoom 2 a 10-point drag is 5 page pixels
        {{0.4, 0}, {10, 20}},                       // under half a pixel: nothing
        {{0.5, 0}, {11, 20}},                       // a half rounds away from zero
        {{-0.5, 0}, {9, 20}},  {{0, 10}, {10, 10}}, // dragging down lowers y
        {{0, -2.6}, {10, 23}},
    };
    for (const auto& c : cases) {
        const Point t = translationForDrag({10, 20}, c.drag);
        EXPECT_EQ(t, c.expected) << c.drag.x << "," << c.drag.y;
    }
}

} // namespace
