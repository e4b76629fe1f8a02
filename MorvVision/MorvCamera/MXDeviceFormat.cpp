/*
 * Reads a format's type, size and frame-rate bounds, and ranks formats by a score. The best format
 * is the front of the sorted list, and a five-value score is adapted to a whole-format score, so
 * filtering and ordering happen in one place. The last function is a ready-made score to pass in.
 */
#include "MXDeviceFormat.h"

#include <algorithm>
#include <limits>

void mx_getPixelType(const capture::DeviceFormat& format, gfx::PixelFormatType* pixelType, gfx::Size* size,
                     double* minFps, double* maxFps) {
    if (pixelType)
        *pixelType = format.pixelFormat;
    if (size)
        *size = mx_size(format);
    // Starting at the largest float, not the largest double, keeps the value finite when the
    // simple-score overload narrows it to float.
    double lo = std::numeric_limits<float>::max(), hi = 0;
    for (const auto& range : format.frameRateRanges)
        lo = std::min(lo, range.minFrameRate), hi = std::max(hi, range.maxFrameRate);
    if (minFps)
        *minFps = lo;
    if (maxFps)
        *maxFps = hi;
}

gfx::Size mx_size(const capture::DeviceFormat& format) {
    return {double(format.width), double(format.height)};
}

std::vector<capture::DeviceFormat> MXSortedFormats(const std::vector<capture::DeviceFormat>& formats,
                                                   const MXFormatScore& score) {
    std::vector<std::pair<float, capture::DeviceFormat>> scored;
    // Scores of 0 or below drop out, and so does NaN, whose comparison with 0 is false.
    for (const auto& format : formats)
        if (float s = score(format); s > 0)
            scored.emplace_back(s, format);
    // The sort is stable, so equal scores keep their input order and the best format is the
    // earliest of them.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<capture::DeviceFormat> sorted;
    for (auto& entry : scored)
        sorted.push_back(std::move(entry.second));
    return sorted;
}

std::vector<capture::DeviceFormat> MXSortedFormats(const std::vector<capture::DeviceFormat>& formats,
                                                   const MXSimpleFormatScore& score) {
    return MXSortedFormats(formats, MXFormatScore([&](const capture::DeviceFormat& format) {
                               gfx::PixelFormatType type;
                               gfx::Size size;
                               double lo, hi;
                               mx_getPixelType(format, &type, &size, &lo, &hi);
                               return score(type, size, format.videoFieldOfView, float(lo), float(hi));
                           }));
}

std::optional<capture::DeviceFormat> MXBestDeviceFormat(const std::vector<capture::DeviceFormat>& formats,
                                                        const MXSimpleFormatScore& score) {
    auto sorted = MXSortedFormats(formats, score);
    if (sorted.empty())
        return std::nullopt;
    return sorted.front();
}

float MXHighResolutionFormatScore(gfx::PixelFormatType type, gfx::Size size, float fieldOfView, float minFps,
                                  float maxFps) {
    (void)minFps;
    const double fullRange = type == gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange ? 1.0 : 0.0;
    const double tallEnough = size.height >= 720 ? 1.0 : 0.0;
    // This also keeps the division below away from 0, as a format without frame-rate ranges
    // arrives with a maximum of 0.
    if (fullRange * tallEnough == 0 || maxFps <= 0)
        return 0;
    // Height 1080, field of view 60 and 30 fps give 0.441 x 1.2 x 1, about 0.53; at 60 fps the
    // score halves.
    return float(fullRange * tallEnough * size.height / 2448.0 * double(fieldOfView) / 50.0 * 30.0 / double(maxFps));
}
