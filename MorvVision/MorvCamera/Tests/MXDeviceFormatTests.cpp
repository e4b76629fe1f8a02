/*
 * Checks how camera formats are rated for high-resolution capture and how the best is picked from
 * a list. Pixel type, size and frame rates are first taken out of a format, then scored, and a
 * score of zero rules the format out.
 */
#include <gtest/gtest.h>

#include "MXDeviceFormat.h"

namespace {

// The array reference accepts only a four-character literal plus its terminator. The frame rates
// run from 2 to maxFps.
capture::DeviceFormat format(const char (&code)[5], int w, int h, double maxFps, float fov = 60) {
    return {gfx::fourCharCode(code), w, h, {{2, maxFps}}, fov};
}

TEST(MXDeviceFormat, HighResolutionScore) {
    struct Case {
        capture::DeviceFormat format;
        float score;
    } cases[] = {
        {format("420f", 3264, 2448, 30), 1.2f},
        {format("420f", 1920, 1080, 30), float(1080.0 / 2448 * 60 / 50)},
        {format("420f", 1920, 1080, 60), float(1080.0 / 2448 * 60 / 50 / 2)},
        {format("420v", 3264, 2448, 30), 0.0f},
        {format("420f", 1280, 719, 30), 0.0f},
    };
    for (const auto& c : cases) {
        gfx::PixelFormatType type;
        gfx::Size size;
        double lo, hi;
        mx_getPixelType(c.format, &type, &size, &lo, &hi);
        EXPECT_NEAR(MXHighResolutionFormatScore(type, size, c.format.videoFieldOfView, float(lo), float(hi)), c.score,
                    1e-6)
            << c.format.description();
    }
}

TEST(MXDeviceFormat, BestFormatIsTheHighestScoreAndNoneWhenNothingQualifies) {
    const std::vector<capture::DeviceFormat> formats{format("420f", 1920, 1080, 60), format("420v", 3264, 2448, 30),
                                                     format("420f", 1920, 1080, 30)};
    auto best = MXBestDeviceFormat(formats, MXHighResolutionFormatScore);
    ASSERT_TRUE(best);
    EXPECT_EQ(*best, formats[2]);
    // The 420v format scores zero and is dropped, leaving two of three.
    EXPECT_EQ(MXSortedFormats(formats, MXSimpleFormatScore(MXHighResolutionFormatScore)).size(), 2u);
    EXPECT_FALSE(MXBestDeviceFormat({format("420v", 1920, 1080, 30)}, MXHighResolutionFormatScore));

    capture::DeviceFormat bare{gfx::fourCharCode("420f"), 640, 480, {}, 60};
    // Starting values that differ from the results expected for a format without frame rates, so
    // both must have been written.
    double lo = 0, hi = -1;
    mx_getPixelType(bare, nullptr, nullptr, &lo, &hi);
    EXPECT_EQ(lo, double(std::numeric_limits<float>::max()));
    EXPECT_EQ(hi, 0.0);
}

} // namespace
