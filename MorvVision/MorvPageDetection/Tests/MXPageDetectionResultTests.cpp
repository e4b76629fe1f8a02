/*
 * Feeds tables of four-corner outlines through the page result's two corner-ordering steps and its
 * framing hint and compares exact values, with each ordering case worked on a copy because both
 * steps change the corners in place.
 */
#include <gtest/gtest.h>

#include "MXPageDetectionResult.h"

using Corners = std::array<gfx::Point, 4>;

TEST(MXPageDetectionResult, CornersComeBackCounterClockwiseFromTheOneNearestTheOrigin) {
    struct Case {
        Corners in, out;
    } cases[] = {
        {{{{100, 80}, {20, 20}, {120, 10}, {10, 90}}}, {{{20, 20}, {120, 10}, {100, 80}, {10, 90}}}},
        // Already clockwise: reversed.
        {{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
        // Not convex: the order stays, only rotated to the corner nearest the origin.
        {{{{50, 50}, {10, 10}, {100, 0}, {0, 100}}}, {{{10, 10}, {100, 0}, {0, 100}, {50, 50}}}},
        // No page stays no page.
        {{}, {}},
    };
    for (const Case& c : cases) {
        Corners p = c.in;
        MXOrderCornersConvex(p);
        MXRotateCornersToOrigin(p);
        EXPECT_EQ(p, c.out);
    }
}

// The right margin begins at x = 604 and the lower one at y = 324, so 630 and 330 fall inside
// them. Two opposite sides together give 3, while the top wins over the right: corners at y = 10
// and x = 630 give 4.
TEST(MXPageDetectionResult, HintsFollowTheMarginsInTheirOrder) {
    // 640 × 360: margin 36.
    struct Case {
        Corners corners;
        int hint;
    } cases[] = {
        {{{{100, 80}, {500, 80}, {500, 300}, {100, 300}}}, 0}, {{{{5, 80}, {500, 80}, {500, 300}, {100, 300}}}, 1},
        {{{{5, 80}, {630, 80}, {500, 300}, {100, 300}}}, 3},   {{{{100, 10}, {500, 80}, {500, 350}, {100, 300}}}, 3},
        {{{{100, 10}, {630, 80}, {500, 300}, {100, 300}}}, 4}, {{{{100, 80}, {630, 80}, {500, 300}, {100, 300}}}, 2},
        {{{{100, 80}, {500, 80}, {500, 330}, {100, 300}}}, 6}, {{{{100, 80}, {300, 80}, {300, 200}, {100, 200}}}, 5},
        {{{{100, 80}, {357, 80}, {357, 200}, {100, 200}}}, 0}, // 257 / 640 is just above 0.4
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MXPageDetectionHint(c.corners, 640, 360), c.hint) << c.corners[0].x << "," << c.corners[1].x;
    }
}
