// The yardstick of the picture road: what a user would otherwise write with OpenCV to get a page from a photo (the
// usual scanner script), and the test photos the comparisons run on, composed from testdata/compose.
//
// The pipeline: decode, a grey copy reduced to 500 rows for the search, 5 x 5 Gaussian blur, Canny 50/150 and one
// 3 x 3 dilation (which closes the one-pixel gaps Canny leaves in a soft edge, so that the page's outline is one
// contour; at 75/200 the soft lower-left edge of a white page on light wood is lost altogether), the largest
// contour that approximates to four points (2 % of its perimeter; the whole photo when there is none or it covers
// under a twentieth of the picture), its corners ordered by their angle about their centre (top-left, top-right,
// bottom-right, bottom-left), perspective warp of the colour photo, grey, adaptive threshold (Gaussian, 31, 10), PNG
// of the page and a JPEG of it reduced to 512 pixels on its longer side (quality 90).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace bench {

// The corners of the largest contour that approximates to a quadrilateral, in the grey picture's pixels; false
// when there is none.
inline bool largestQuadrilateral(const cv::Mat& grey, std::vector<cv::Point>& quad) {
    cv::Mat blurred, edges;
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::Canny(blurred, edges, 50, 150);
    cv::dilate(edges, edges, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::sort(contours.begin(), contours.end(),
              [](const auto& a, const auto& b) { return cv::contourArea(a) > cv::contourArea(b); });
    for (const auto& contour : contours) {
        std::vector<cv::Point> approx;
        cv::approxPolyDP(contour, approx, 0.02 * cv::arcLength(contour, true), true);
        if (approx.size() == 4) {
            quad = approx;
            return true;
        }
    }
    return false;
}

// The four corners ordered clockwise as seen (y down) by their angle about their centre, starting with the one
// whose angle is nearest the top-left diagonal. Sums and differences of coordinates (the other usual ordering)
// give one point two roles once a page is turned by more than about 20 degrees.
inline std::array<cv::Point2f, 4> orderedCorners(const std::array<cv::Point2f, 4>& corners) {
    cv::Point2f centre(0, 0);
    for (const auto& p : corners) {
        centre += p * 0.25f;
    }
    auto angle = [&](const cv::Point2f& p) { return std::atan2(p.y - centre.y, p.x - centre.x); };
    std::array<cv::Point2f, 4> ordered = corners;
    std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) { return angle(a) < angle(b); });
    // atan2 runs from -pi (left) through -pi/2 (up); the top-left diagonal lies at -3pi/4.
    const double topLeft = -0.75 * CV_PI;
    auto distance = [&](const cv::Point2f& p) {
        const double d = std::fabs(angle(p) - topLeft);
        return std::min(d, 2 * CV_PI - d);
    };
    const auto first = std::min_element(ordered.begin(), ordered.end(),
                                        [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
    std::rotate(ordered.begin(), first, ordered.end());
    return ordered;
}

// The page's corners in the decoded photo's pixels, ordered as orderedCorners does; false when no quadrilateral
// of at least a twentieth of the picture is found.
inline bool findPageCorners(const cv::Mat& image, std::array<cv::Point2f, 4>& corners) {
    const double ratio = image.rows / 500.0;
    cv::Mat small, grey;
    cv::resize(image, small, cv::Size(static_cast<int>(std::lround(image.cols / ratio)), 500), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point> found;
    if (!largestQuadrilateral(grey, found) || cv::contourArea(found) <= grey.total() / 20.0) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        corners[i] = {static_cast<float>(found[i].x * ratio), static_cast<float>(found[i].y * ratio)};
    }
    corners = orderedCorners(corners);
    return true;
}

struct OpenCVPage {
    std::vector<std::uint8_t> png, jpeg;
};

// The yardstick's stages, each as the whole pipeline runs it, so that the stage benchmarks time the same calls.

// The decoded photo, BGR; empty when it cannot be decoded.
inline cv::Mat decodeOpenCVPhoto(const std::vector<std::uint8_t>& photo) {
    const cv::Mat data(1, static_cast<int>(photo.size()), CV_8UC1, const_cast<std::uint8_t*>(photo.data()));
    return cv::imdecode(data, cv::IMREAD_COLOR);
}

// The page of the photo inside the ordered corners, warped upright and thresholded into ink; empty when the
// corners enclose less than two pixels either way.
inline cv::Mat renderOpenCVPage(const cv::Mat& image, const std::array<cv::Point2f, 4>& ordered) {
    const auto width =
        static_cast<float>(std::max(cv::norm(ordered[2] - ordered[3]), cv::norm(ordered[1] - ordered[0])));
    const auto height =
        static_cast<float>(std::max(cv::norm(ordered[1] - ordered[2]), cv::norm(ordered[0] - ordered[3])));
    if (width < 2 || height < 2) {
        return {};
    }
    const std::array<cv::Point2f, 4> target = {cv::Point2f(0, 0), cv::Point2f(width - 1, 0),
                                               cv::Point2f(width - 1, height - 1), cv::Point2f(0, height - 1)};
    cv::Mat warped, warpedGrey, ink;
    cv::warpPerspective(image, warped, cv::getPerspectiveTransform(ordered.data(), target.data()),
                        cv::Size(static_cast<int>(width), static_cast<int>(height)));
    cv::cvtColor(warped, warpedGrey, cv::COLOR_BGR2GRAY);
    cv::adaptiveThreshold(warpedGrey, ink, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 31, 10);
    return ink;
}

// The page as PNG and its 512-pixel thumbnail as JPEG; false when either is empty.
inline bool encodeOpenCVPage(const cv::Mat& ink, OpenCVPage& page) {
    cv::imencode(".png", ink, page.png);
    const double shrink = 512.0 / std::max(ink.cols, ink.rows);
    cv::Mat thumbnail;
    cv::resize(ink, thumbnail, cv::Size(), shrink, shrink, cv::INTER_AREA);
    cv::imencode(".jpg", thumbnail, page.jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
    return !page.png.empty() && !page.jpeg.empty();
}

// The pipeline on encoded photo data; false when the photo cannot be decoded or a page cannot be encoded.
inline bool runOpenCVPageRoad(const std::vector<std::uint8_t>& photo, OpenCVPage& page) {
    const cv::Mat image = decodeOpenCVPhoto(photo);
    if (image.empty()) {
        return false;
    }
    // Without a page the whole photo is used.
    std::array<cv::Point2f, 4> ordered;
    if (!findPageCorners(image, ordered)) {
        ordered = {cv::Point2f(0, 0), cv::Point2f(float(image.cols), 0),
                   cv::Point2f(float(image.cols), float(image.rows)), cv::Point2f(0, float(image.rows))};
    }
    const cv::Mat ink = renderOpenCVPage(image, ordered);
    return !ink.empty() && encodeOpenCVPage(ink, page);
}

// A photo of testdata/compose turned by `degrees` (counterclockwise as seen, about its centre, the desk mirrored
// into the corners), scaled by `scale` and stretched to width x height, as JPEG data (quality 92); `quad` (corners
// in the composed photo's pixels, top-left origin, as truth.json gives them) is mapped the same way. Empty data
// when the photo cannot be read.
inline std::vector<std::uint8_t> composedPhoto(const std::string& path, std::array<cv::Point2f, 4>& quad,
                                               double degrees, double scale, int width, int height) {
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    if (photo.empty()) {
        return {};
    }
    const double sx = double(width) / photo.cols, sy = double(height) / photo.rows;
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(photo.cols / 2.0f, photo.rows / 2.0f), degrees, scale);
    m.row(0) *= sx;
    m.row(1) *= sy;
    cv::Mat large;
    cv::warpAffine(photo, large, m, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
    for (auto& p : quad) {
        p = {static_cast<float>(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2)),
             static_cast<float>(m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2))};
    }
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", large, bytes, {cv::IMWRITE_JPEG_QUALITY, 92});
    return bytes;
}

// The two photos of the comparisons, by name: "upright" (jscanify-test8 composed: the page nearly fills the frame)
// and "turned30" (jscanify-test6 composed, whose page stands at about 10 degrees, turned 20 more and made a little
// smaller so that every corner stays inside). Their corners are those of truth.json.
struct PhotoRecipe {
    const char* name;
    const char* file;
    std::array<cv::Point2f, 4> quad;
    double degrees, scale;
};
inline const PhotoRecipe* photoRecipe(const std::string& name) {
    static const PhotoRecipe recipes[] = {
        {"upright", "jscanify-test8-composed.jpg", {{{46, 106}, {1921, 114}, {1920, 2566}, {12, 2555}}}, 0, 1},
        {"turned30", "jscanify-test6-composed.jpg", {{{82, 646}, {1538, 398}, {2355, 2103}, {806, 2792}}}, 20, 0.85},
    };
    for (const auto& recipe : recipes) {
        if (name == recipe.name) {
            return &recipe;
        }
    }
    return nullptr;
}

} // namespace bench
