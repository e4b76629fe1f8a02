#include <gtest/gtest.h>

#include "ImageOperations.h"
#include "MXBlurDetector.h"
#include "MXFilterTestSupport.h"

namespace {

cif::Image stripes(int w, int h) {
    return mxtest::greyImage(std::size_t(w), std::size_t(h), [](int x, int) { return x % 2 ? 0 : 255; });
}

} // namespace

TEST(MXBlurDetector, UniformImagesScoreZeroAndCountAsBlurred) {
    MXBlurDetector detector;
    const cif::Image flat = mxtest::greyImage(40, 30, [](int, int) { return 128; });
    EXPECT_EQ(detector.sharpnessLevelOfImage(flat), 0.0);
    EXPECT_TRUE(detector.isImageBlurry(flat));
    // Nothing to read back counts as blurred too.
    EXPECT_EQ(detector.sharpnessLevelOfImage(cif::Image()), 0.0);
    EXPECT_TRUE(detector.isImageBlurry(cif::Image()));
}

TEST(MXBlurDetector, FineStripesScoreFarAboveTheirBlur) {
    MXBlurDetector detector;
    const cif::Image sharp = stripes(64, 48);
    const double sharpScore = detector.sharpnessLevelOfImage(sharp);
    const double blurredScore = detector.sharpnessLevelOfImage(ex_blurredImageWithRadius(sharp, 3.0f));
    EXPECT_GT(sharpScore, 0.9);
    EXPECT_LT(blurredScore, 0.05);
    EXPECT_FALSE(detector.isImageBlurry(sharp));
}

// The score is the share of edge pixels, read back in steps of 1/255: stripes over a quarter of the width
// score a little above a quarter (their strong blur reaches a few pixels into the plain part).
TEST(MXBlurDetector, ScoreIsTheShareOfEdgePixels) {
    MXBlurDetector detector;
    const cif::Image quarter = mxtest::greyImage(128, 32, [](int x, int) { return x < 32 && x % 2 ? 0 : 255; });
    const double score = detector.sharpnessLevelOfImage(quarter);
    EXPECT_GT(score, 0.24);
    EXPECT_LT(score, 0.33);
    EXPECT_NEAR(score * 255, std::round(score * 255), 1e-9);
}

TEST(MXBlurDetector, ColourPlaysNoPart) {
    MXBlurDetector detector;
    const cif::Image colourful = mxtest::rgbImage(48, 48, [](int x, int y) {
        return std::array<std::uint8_t, 3>{uint8_t((x / 3) % 2 ? 220 : 20), uint8_t(y * 5), uint8_t((x * y) % 256)};
    });
    EXPECT_EQ(detector.sharpnessLevelOfImage(colourful),
              detector.sharpnessLevelOfImage(ex_imageWithSaturation(colourful, 0.0f)));
}
