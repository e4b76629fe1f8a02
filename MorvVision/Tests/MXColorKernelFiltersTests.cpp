/*
 * Checks pixel kernels that binarize, divide a page by its background, apply the sRGB transfer
 * curves and take differences, together with the filters built on them. Formulas are tested by
 * handing a kernel bare samples and numbers through run, so the expected values can be worked out
 * by hand. The filter tests set properties, ask for outputImage and look at its extent or its
 * rendered bytes. With an image unset, the normalize filter throws, while the binarize and
 * difference filters give an empty image.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "MXColorKernelFilters.h"
#include "MXFilterTestSupport.h"

namespace {

// The kernel receives bare pointers without lengths, so a caller must list as many samples and
// numbers as the kernel reads, in the kernel's order.
cv::Vec4f run(const MXColorKernel& kernel, std::vector<cv::Vec4f> samples, std::vector<double> numbers = {}) {
    return kernel.apply(samples.data(), numbers.data());
}

cv::Vec4f grey(float v, float a = 1) {
    return {v, v, v, a};
}

} // namespace

TEST(MXColorKernelFilters, BinarizeComparesLumaStrictlyAboveTheThreshold) {
    struct Case {
        cv::Vec4f pixel;
        double threshold;
        float expected;
    } cases[] = {
        {grey(0.5f), 0.5, 0},        {grey(0.51f), 0.5, 1},  {{1, 0, 0, 1}, 0.29, 1}, // red alone weighs 0.3
        {{1, 0, 0, 1}, 0.31, 0},     {{0, 0, 1, 1}, 0.1, 1},                          // blue alone weighs 0.11
        {grey(0.05f, 0.5f), 0.1, 0},
    };
    // The colour channels come out as exactly 0 or 1, so plain equality is enough. Alpha passes
    // through: the last case keeps its 0.5.
    for (const auto& c : cases) {
        const cv::Vec4f out = run(EXBinarizeFilter::kernel(), {c.pixel}, {c.threshold});
        EXPECT_EQ(out[0], c.expected) << c.pixel << " at " << c.threshold;
        EXPECT_EQ(out[1], c.expected);
        EXPECT_EQ(out[2], c.expected);
        EXPECT_EQ(out[3], c.pixel[3]);
    }
}

TEST(MXColorKernelFilters, BinarizeFilterThresholdDefaultsAndNilValue) {
    EXBinarizeFilter filter;
    EXPECT_DOUBLE_EQ(filter.inputThreshold(), 0.1);
    filter.setNilValueForKey("inputImage");
    EXPECT_DOUBLE_EQ(filter.inputThreshold(), 0.1);
    // A nil number becomes 0, not the default 0.1; nil for the image key above left the threshold
    // alone.
    filter.setNilValueForKey("inputThreshold");
    EXPECT_DOUBLE_EQ(filter.inputThreshold(), 0.0);
    EXPECT_TRUE(filter.outputImage().extent().isNull()); // no input, no image
}

// Rendered end to end without colour management: values 127 and 131 of 255 fall on either side of 0.5.
TEST(MXColorKernelFilters, BinarizeFilterRendersBlackAndWhiteOverTheInputExtent) {
    EXBinarizeFilter filter;
    filter.setInputThreshold(0.5);
    filter.setInputImage(mxtest::greyImage(2, 1, [](int x, int) { return x == 0 ? 127 : 131; }));
    const cif::Image out = filter.outputImage();
    EXPECT_EQ(out.extent(), gfx::Rect(0, 0, 2, 1));
    const auto bytes = mxtest::renderRGBA(out, false);
    // Four bytes per pixel: 0 is the red of the left pixel, 4 the red and 7 the alpha of the right
    // one.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4], 255);
    EXPECT_EQ(bytes[7], 255);
}

TEST(MXColorKernelFilters, NormalizeDividesThePageByItsBackground) {
    const MXColorKernel& k = MXNormalizeFilter::kernel();
    // A page divided by itself is 1, whatever its colour.
    for (const cv::Vec4f& page : {grey(0.005f), grey(0.3f), grey(1), cv::Vec4f(0.9f, 0.2f, 0.05f, 1)}) {
        // The samples are page, then background; the numbers are noise level, then black
        // adjustment. grey(0.005f) sits exactly on the divisor's floor, so it still gives 1.
        const cv::Vec4f out = run(k, {page, page}, {0, 0});
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out[i], 1, 1e-5) << page;
        }
    }
    // With no noise the result is the plain quotient, hue included.
    cv::Vec4f out = run(k, {{0.4f, 0.2f, 0.1f, 1}, grey(0.8f)}, {0, 0});
    EXPECT_NEAR(out[0], 0.5, 1e-5);
    EXPECT_NEAR(out[1], 0.25, 1e-5);
    EXPECT_NEAR(out[2], 0.125, 1e-5);
    // A background below noise + 0.005 divides the brightness by 0.005; the hue stays the page's.
    out = run(k, {grey(0.004f, 0.5f), grey(0.001f)}, {0, 0});
    // 0.004 / 0.005 = 0.8. Alpha is the page's 0.5, not the background's 1.
    EXPECT_NEAR(out[0], 0.8, 1e-5);
    EXPECT_EQ(out[3], 0.5f);
    out = run(k, {grey(0.1f), grey(0.2f)}, {0.15, 0});
    EXPECT_NEAR(out[1], 2, 1e-5); // 0.1 / max(0.2 - 0.15, 0.005)
    // The black adjustment blends the brightness towards 1.
    out = run(k, {grey(0.1f), grey(0.2f)}, {0, 0.5});
    // The quotient 0.1 / 0.2 = 0.5 goes half of the way to 1: 0.5 + 0.5 * 0.5 = 0.75.
    EXPECT_NEAR(out[2], 0.75, 1e-5);
    // A background of exactly 0 still gives finite values.
    out = run(k, {{0.3f, 0.1f, 0, 1}, grey(0)}, {0, 0});
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(out[i]));
    }
}

TEST(MXColorKernelFilters, NormalizeFilterNeedsBothImagesAndRendersAPageByItselfWhite) {
    MXNormalizeFilter filter;
    EXPECT_EQ(filter.noiseLevel(), 0.0f);
    EXPECT_EQ(filter.blackAdjustment(), 0.0f);
    const cif::Image page = mxtest::rgbImage(16, 8, [](int x, int y) {
        return std::array<std::uint8_t, 3>{uint8_t(40 + 13 * x), uint8_t(30 + 20 * y), 90};
    });
    filter.setInputImage(page);
    try {
        (void)filter.outputImage();
        FAIL() << "expected an exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
        EXPECT_EQ(e.reason(), "self.inputImage == nil || self.inputReferenceImage == nil");
    }
    // The inputs are checked when outputImage is called, so the same filter works once the second
    // image is set.
    filter.setInputReferenceImage(page);
    const cif::Image out = filter.outputImage();
    EXPECT_EQ(out.extent(), page.extent());
    const auto bytes = mxtest::renderRGBA(out);
    // 254 leaves one step for rounding; the loop covers the alpha bytes as well.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_GE(bytes[i], 254) << i;
    }
}

TEST(MXColorKernelFilters, TransferCurvesAndDifference) {
    cv::Vec4f out = run(MXLinearTosRGBFilter::kernel(), {grey(0.5f, 0.7f)});
    EXPECT_NEAR(out[0], 0.7354, 1e-4);
    EXPECT_EQ(out[3], 0.7f);
    // So small an input falls on the straight part of the curve near black, where it is only
    // scaled: 0.002 becomes 0.02584.
    EXPECT_NEAR(run(MXLinearTosRGBFilter::kernel(), {grey(0.002f)})[1], 12.92 * 0.002, 1e-7);
    out = run(MXsRGBToLinearFilter::kernel(), {grey(0.5f, 0.7f)});
    EXPECT_NEAR(out[2], 0.2140, 1e-4);
    EXPECT_EQ(out[3], 0.7f);
    EXPECT_NEAR(run(MXsRGBToLinearFilter::kernel(), {grey(0.04f)})[0], 0.0774 * 0.04, 1e-7);

    out = run(MXDifferenceFilter::_differenceKernel(), {{0.2f, 0.5f, 0.9f, 0.6f}, {0.2f, 0.5f, 0.9f, 1}});
    // Equal colours cancel to exactly 0; alpha is the first sample's 0.6.
    EXPECT_EQ(out, cv::Vec4f(0, 0, 0, 0.6f));
    out = run(MXDifferenceFilter::_differenceKernel(), {grey(0.2f), grey(0.5f)});
    EXPECT_NEAR(out[0], -0.3, 1e-6); // not clamped

    MXDifferenceFilter difference;
    const cif::Image a = mxtest::greyImage(4, 3, [](int, int) { return 100; });
    difference.setInputImageA(a);
    EXPECT_TRUE(difference.outputImage().extent().isNull());
    difference.setInputImageB(mxtest::greyImage(8, 8, [](int, int) { return 100; }));
    EXPECT_EQ(difference.outputImage().extent(), a.extent());
    // The kernel reads two samples, so a list with one image is refused.
    EXPECT_THROW(MXNormalizeFilter::kernel().applyWithExtent(a.extent(), {a}, {0, 0}), fnd::Exception);
}
