// cif rectangle detection: finds the largest convex quadrilateral of a picture, the platform's rectangle detector
// for still pictures. The classic contour method does the work: grey, a 5 x 5 Gaussian blur, Canny edges (75, 200)
// thickened by one pixel, external and inner contours simplified to polygons (2 % of their length), and the largest
// convex four-sided one that covers more than 2 % of the picture. Plain functions; any thread.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "Graphics/Geometry.h"
#include "ImageFilters/Image.h"

namespace cif {

// Low accuracy looks at the picture with its long side at 512 pixels, high accuracy at 1024.
enum class RectangleDetectorAccuracy { Low, High };

// A rectangle found in a recipe, in recipe coordinates (origin bottom-left, y up).
struct RectangleFeature {
    gfx::Point bottomLeft, bottomRight, topRight, topLeft;
};

// The largest convex quadrilateral of the recipe's extent, or nullopt when there is none (or the extent is empty or
// infinite).
std::optional<RectangleFeature> detectRectangle(const Image& image, RectangleDetectorAccuracy accuracy);

// The contour method on an 8-bit grey picture: the quadrilateral's corners in pixel coordinates (origin top-left,
// y down) in the order the contour gives them, or an empty list.
std::vector<cv::Point2f> findLargestConvexQuadrilateral(const cv::Mat& grey);

} // namespace cif
