/*
 * Judges how four page corners sit in a frame and brings them into a repeatable order. The
 * functions share no state and either read the caller's array or rewrite it in place. Ordering has
 * to come before rotation: the hull may start at a different corner, while rotation keeps whatever
 * cycle it is given.
 */
#include "MXPageDetectionResult.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

// The tests run in order of priority, so a corner near both left and bottom reports left, and size
// is judged only when no corner is near a border.
std::int32_t MXPageDetectionHint(const std::array<gfx::Point, 4>& corners, double width, double height) {
    const double margin = 0.1 * std::min(width, height);
    bool nearLeft = false, nearRight = false, nearBottom = false, nearTop = false;
    double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const gfx::Point& p : corners) {
        nearLeft = nearLeft || p.x < margin;
        nearRight = nearRight || p.x > width - margin;
        nearBottom = nearBottom || p.y < margin;
        nearTop = nearTop || p.y > height - margin;
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    if ((nearLeft && nearRight) || (nearBottom && nearTop)) {
        return kMXPageHintOppositeSides;
    }
    if (nearLeft) {
        return kMXPageHintNearLeft;
    }
    if (nearBottom) {
        return kMXPageHintNearBottom;
    }
    if (nearRight) {
        return kMXPageHintNearRight;
    }
    if (nearTop) {
        return kMXPageHintNearTop;
    }
    if (std::max((maxX - minX) / width, (maxY - minY) / height) < 0.4) {
        return kMXPageHintTooSmall;
    }
    return kMXPageHintNone;
}

void MXOrderCornersConvex(std::array<gfx::Point, 4>& corners) {
    std::vector<cv::Point2f> points;
    for (const gfx::Point& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            return;
        }
        points.emplace_back(float(p.x), float(p.y));
    }
    std::vector<int> hull;
    // Counter-clockwise with x to the right and y up, the axes of the corners.
    cv::convexHull(points, hull, /*clockwise=*/false, /*returnPoints=*/false);
    // Coincident corners, or one inside the triangle of the others, give a shorter hull, and the
    // order stays as it was.
    if (hull.size() != 4) {
        return;
    }
    const std::array<gfx::Point, 4> original = corners;
    for (std::size_t k = 0; k < 4; ++k) {
        corners[k] = original[std::size_t(hull[k])];
    }
}

void MXRotateCornersToOrigin(std::array<gfx::Point, 4>& corners) {
    std::size_t nearest = 0;
    double best = FLT_MAX;
    for (std::size_t k = 0; k < 4; ++k) {
        const double d = std::sqrt(corners[k].x * corners[k].x + corners[k].y * corners[k].y);
        // NaN fails this comparison, so without a usable distance the array stays unrotated.
        if (d < best) {
            best = d;
            nearest = k;
        }
    }
    std::rotate(corners.begin(), corners.begin() + std::ptrdiff_t(nearest), corners.end());
}
