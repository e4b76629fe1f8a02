/*
 * Splits a grey image into a bright and a dark mask, runs the same two-pass chamfer transform on
 * each and subtracts the results straight into the destination's memory. A transform gives 0 at
 * the zero pixels of its mask, so at each pixel one of the two terms is 0 and the subtraction only
 * sets the sign. Both adapter headers are built first, so an unsupported layout throws before a
 * pixel is written. The header and warning helpers also serve the anti-aliased method.
 */
#include "MXDistanceMapMethodApprox.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "EXDebug.h"
#include "MXAdapterSupport.h"
#include "MXDistanceMapSupport.h"

namespace mxdistance {

void warnUnusedOptions(const fnd::Dictionary& options) {
    for (const char* key : {kMXDistanceMapOptionGammaTransform, kMXDistanceMapOptionReferenceThreshold}) {
        if (options.count(key)) {
            EXLogWarning("%s not implemented", key);
        }
    }
}

cv::Mat sharedSource(const MXImageAdapter& a) {
    MX_RAISE_ARG_IF(a.bitsPerComponent() != 8 || a.componentsPerPixel() != 1, "1");
    return cv::Mat(int(a.height()), int(a.width()), CV_8UC1, a.imageData(), a.bytesPerRow());
}

// Shares the adapter's pixels and row stride, so an OpenCV call that writes a result of the same
// size and type fills the adapter directly.
cv::Mat sharedDestination(const MXImageAdapter& a) {
    MX_RAISE_IF(fnd::kInternalInconsistencyException, a.bitsPerComponent() != 32 || a.componentsPerPixel() != 1, "1");
    return cv::Mat(int(a.height()), int(a.width()), CV_32FC1, a.imageData(), a.bytesPerRow());
}

} // namespace mxdistance

// The forward pass takes the cheapest path through the eight neighbours already visited, above and
// to the left; the backward pass adds the eight mirrored ones and writes the output. With a = 1,
// the single row 1 1 0 1 becomes FLT_MAX FLT_MAX 0 1 going forward and 2 1 0 1 coming back.
void MXDistanceMapChamfer5x5(const std::uint8_t* mask, std::size_t maskStride, std::int32_t width, std::int32_t height,
                             float* distances, std::size_t distanceStride, float a, float b, float c) {
    if (width <= 0 || height <= 0) {
        return;
    }
    // A working copy with a border of two pixels that no path crosses.
    constexpr int kBorder = 2;
    const std::size_t stride = std::size_t(width) + 2 * kBorder;
    // FLT_MAX plus a cost of ordinary size rounds back to FLT_MAX, so border and unreached pixels
    // do not turn infinite. The border also lets the reads two rows or columns away go without
    // bounds checks.
    std::vector<float> work(stride * (std::size_t(height) + 2 * kBorder), FLT_MAX);
    auto row = [&](std::int32_t y) { return work.data() + (std::size_t(y) + kBorder) * stride + kBorder; };

    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* m = mask + std::size_t(y) * maskStride;
        float* t = row(y);
        const float* u1 = t - stride;
        const float* u2 = t - 2 * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            if (!m[x]) {
                t[x] = 0;
                continue;
            }
            float d = u2[x - 1] + c;
            d = std::min(d, u2[x + 1] + c);
            d = std::min(d, u1[x - 2] + c);
            d = std::min(d, u1[x - 1] + b);
            d = std::min(d, u1[x] + a);
            d = std::min(d, u1[x + 1] + b);
            d = std::min(d, u1[x + 2] + c);
            d = std::min(d, t[x - 1] + a);
            t[x] = d;
        }
    }
    for (std::int32_t y = height - 1; y >= 0; --y) {
        float* t = row(y);
        const float* d1 = t + stride;
        const float* d2 = t + 2 * stride;
        float* out = distances + std::size_t(y) * distanceStride;
        for (std::int32_t x = width - 1; x >= 0; --x) {
            float d = t[x];
            // A value up to a is 0 or one straight step, the smallest non-zero distance, so no
            // neighbour can lower it.
            if (d > a) {
                d = std::min(d, d2[x + 1] + c);
                d = std::min(d, d2[x - 1] + c);
                d = std::min(d, d1[x + 2] + c);
                d = std::min(d, d1[x + 1] + b);
                d = std::min(d, d1[x] + a);
                d = std::min(d, d1[x - 1] + b);
                d = std::min(d, d1[x - 2] + c);
                d = std::min(d, t[x + 1] + a);
                t[x] = d;
            }
            out[x] = d;
        }
    }
}

void MXDistanceMapMethodApprox::processSourceAdapter(const MXImageAdapter& source, MXImageAdapter& destination,
                                                     std::int32_t width, std::int32_t height, float step,
                                                     const fnd::Dictionary& options) {
    cv::Mat src = mxdistance::sharedSource(source);
    cv::Mat dst = mxdistance::sharedDestination(destination);
    mxdistance::warnUnusedOptions(options);

    cv::Mat bright, dark;
    // The comparison is strictly greater, so grey 128 is dark and 129 bright; the two masks are
    // exact complements.
    cv::threshold(src, bright, 128.0, 255.0, cv::THRESH_BINARY);
    cv::threshold(src, dark, 128.0, 255.0, cv::THRESH_BINARY_INV);
    cv::Mat distBright(height, width, CV_32FC1), distDark(height, width, CV_32FC1);
    const float a = step, b = step * 1.4142135f, c = step * 2.236068f;
    // Mat steps are in bytes, while the distance stride is counted in floats, hence the division.
    MXDistanceMapChamfer5x5(bright.ptr<std::uint8_t>(), bright.step, width, height, distBright.ptr<float>(),
                            distBright.step / sizeof(float), a, b, c);
    MXDistanceMapChamfer5x5(dark.ptr<std::uint8_t>(), dark.step, width, height, distDark.ptr<float>(),
                            distDark.step / sizeof(float), a, b, c);
    // A uniform image has no contour: all bright gives FLT_MAX everywhere, all dark gives
    // -FLT_MAX.
    cv::subtract(distBright, distDark, dst);
}
