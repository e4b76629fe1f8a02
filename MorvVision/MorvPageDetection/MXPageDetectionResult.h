// MXPageDetectionResult: what page detection returns: the four page corners (pixels of the input frame,
// origin at the bottom-left corner, y up, counter-clockwise from the corner nearest the origin), the share of
// the page outline backed by detected edges, and a framing hint. Also the corner ordering and the framing hint
// rules the detector applies. Plain values and free functions; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "Graphics/Geometry.h"

struct MXPageDetectionResult {
    std::array<gfx::Point, 4> points{};
    float confidence = 0.0f;
    std::int32_t hint = 0;
};

// Framing hints.
enum : std::int32_t {
    kMXPageHintNone = 0,
    kMXPageHintNearLeft = 1,      // a corner within the margin of x = 0
    kMXPageHintNearRight = 2,     // a corner within the margin of x = width
    kMXPageHintOppositeSides = 3, // near both sides of one axis
    kMXPageHintNearBottom = 4,    // a corner within the margin of y = 0
    kMXPageHintTooSmall = 5,      // both extents below 0.4 of the frame
    kMXPageHintNearTop = 6,       // a corner within the margin of y = height
};

// The result with no page: four (0, 0), confidence 0, hint 0.
inline MXPageDetectionResult MXPageDetectionResultNone() {
    return {};
}

// The framing hint of corners in a frame of width × height (margin 0.1 of the smaller side).
std::int32_t MXPageDetectionHint(const std::array<gfx::Point, 4>& corners, double width, double height);

// Puts the corners in counter-clockwise order (y up) when all four are on their convex hull; else leaves them.
void MXOrderCornersConvex(std::array<gfx::Point, 4>& corners);
// Rotates the corners so that the one nearest (0, 0) comes first (the first of equals), keeping the cyclic order.
void MXRotateCornersToOrigin(std::array<gfx::Point, 4>& corners);
