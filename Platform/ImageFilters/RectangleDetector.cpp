#include "ImageFilters/RectangleDetector.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ImageFilters/Context.h"

namespace cif {

std::vector<cv::Point2f> findLargestConvexQuadrilateral(const cv::Mat& grey) {
    cv::Mat blurred, edges;
    cv::GaussianBlur(grey, blurred, {5, 5}, 0);
    cv::Canny(blurred, edges, 75, 200);
    cv::dilate(edges, edges, cv::Mat());
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    double bestArea = 0.02 * grey.cols * grey.rows;
    std::vector<cv::Point2f> best;
    for (const auto& contour : contours) {
        std::vector<cv::Point> polygon;
        cv::approxPolyDP(contour, polygon, 0.02 * cv::arcLength(contour, true), true);
        if (polygon.size() == 4 && cv::isContourConvex(polygon)) {
            const double area = std::fabs(cv::contourArea(polygon));
            if (area > bestArea) {
                bestArea = area;
                best.assign(polygon.begin(), polygon.end());
            }
        }
    }
    return best;
}

std::optional<RectangleFeature> detectRectangle(const Image& image, RectangleDetectorAccuracy accuracy) {
    const gfx::Rect extent = image.extent().integral();
    if (extent.isNull() || extent.isInfinite() || extent.width() < 1 || extent.height() < 1) {
        return std::nullopt;
    }
    const double longSide = accuracy == RectangleDetectorAccuracy::Low ? 512 : 1024;
    const double scale = longSide / std::max(extent.width(), extent.height());
    const int w = std::max(1, int(std::lround(extent.width() * scale)));
    const int h = std::max(1, int(std::lround(extent.height() * scale)));
    // The picture is rendered once at its own size, without colour management (edges need none, and the values then
    // pass through), and reduced by area averaging, which keeps thin edges that a bilinear reduction would skip.
    cv::Mat rgba(int(extent.height()), int(extent.width()), CV_8UC4);
    Context(Context::Options{false, false}).render(image, rgba.data, rgba.step, extent, kFormatRGBA8, nullptr);
    cv::Mat full, grey;
    cv::cvtColor(rgba, full, cv::COLOR_RGBA2GRAY);
    cv::resize(full, grey, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    std::vector<cv::Point2f> quad = findLargestConvexQuadrilateral(grey);
    if (quad.size() != 4) {
        return std::nullopt;
    }
    // Clockwise on screen (y down), starting at the corner nearest the top-left: top-left, top-right,
    // bottom-right, bottom-left.
    if (cv::contourArea(quad, true) < 0) {
        std::reverse(quad.begin(), quad.end());
    }
    std::size_t first = 0;
    for (std::size_t i = 1; i < 4; ++i) {
        if (quad[i].x + quad[i].y < quad[first].x + quad[first].y) {
            first = i;
        }
    }
    std::rotate(quad.begin(), quad.begin() + long(first), quad.end());
    // Pixel centres of the scaled rendering to recipe coordinates, y up.
    auto toRecipe = [&](const cv::Point2f& p) {
        return gfx::Point{extent.x() + (double(p.x) + 0.5) * extent.width() / w,
                          extent.y() + (h - double(p.y) - 0.5) * extent.height() / h};
    };
    return RectangleFeature{toRecipe(quad[3]), toRecipe(quad[2]), toRecipe(quad[1]), toRecipe(quad[0])};
}

} // namespace cif
