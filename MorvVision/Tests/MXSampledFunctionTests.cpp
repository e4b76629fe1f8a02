/*
 * Checks MXSampledFunction, a table of samples over 0 to 1 with one or more components, and
 * MXCameraResponseCalculator, which builds such tables from camera frames. The first group covers
 * arithmetic on tables: integrals, inverses, composition, histograms and polynomial fits. The
 * second feeds flat frames with exposure values to a calculator, whose histograms lead to
 * cumulative and transfer functions and then to a text report. The calculator tests share a
 * fixture that sets the sandbox root before they start.
 */
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "Foundation/Sandbox.h"
#include "MXCameraResponseCalculator.h"
#include "MXSampledFunction.h"

namespace {

MXSampledFunction function(std::initializer_list<float> values) {
    MXSampledFunction f(values.size(), 1);
    std::copy(values.begin(), values.end(), f.sampleValues());
    return f;
}

// Components are interleaved, so the list runs through the components of sample 0, then those of
// sample 1.
std::vector<float> samples(const MXSampledFunction& f) {
    return {f.sampleValues(), f.sampleValues() + f.sampleCount() * f.componentCount()};
}

// Compares the reason but not the exception's name. An exception of another type is not caught
// here and reaches GoogleTest.
void expectSampledRaise(const std::function<void()>& f, const std::string& reason) {
    try {
        f();
        ADD_FAILURE() << "expected " << reason;
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), reason);
    }
}

MXImageAdapter::Ref greyAdapter(std::size_t w, std::size_t h, std::vector<std::uint8_t> values) {
    // The bytes sit in a shared vector that is handed over along with the pointer into it, because
    // the local reference ends on return.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(values));
    return MXImageAdapter::imageAdapterWithData(bytes->data(), bytes, w, h, w, 8, 1, kMXImageFormat_8LUM);
}

// A 4 x 8-bit adapter of one colour.
MXImageAdapter::Ref flatRGBA(std::uint8_t level) {
    auto adapter = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(8, 4, 0, 8, 4, kMXImageFormat_32ARGB);
    std::fill_n(static_cast<std::uint8_t*>(adapter->imageData()), adapter->totalBytes(), level);
    return adapter;
}

} // namespace

TEST(MXSampledFunction, LinearValuesIntegralAndDifferences) {
    // Sample i is i / (n - 1) in both components, here steps of 1 / 4. A single sample would
    // divide 0 by 0 and is expected to be 1 instead.
    MXSampledFunction five(5, 2);
    five.setLinearValues();
    EXPECT_EQ(samples(five), (std::vector<float>{0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1}));
    MXSampledFunction one(1, 1);
    one.setLinearValues();
    EXPECT_EQ(samples(one), std::vector<float>{1});

    // The integral has one sample more than its source: a leading 0, then the running sums 1, 1 +
    // 2 and 1 + 2 + 3. The derivative keeps the count, so it starts with 0 before the differences.
    const auto integral = function({1, 2, 3}).integralFunction();
    EXPECT_EQ(samples(*integral), (std::vector<float>{0, 1, 3, 6}));
    EXPECT_EQ(samples(*integral->derivativeFunction()), (std::vector<float>{0, 1, 2, 3}));

    // Dips are lifted to the largest value so far, so 1 and 2 become 3 while the later 5 stays.
    MXSampledFunction bumpy = function({0, 3, 1, 2, 5});
    bumpy.makeMonotonic();
    EXPECT_EQ(samples(bumpy), (std::vector<float>{0, 3, 3, 3, 5}));
}

TEST(MXSampledFunction, InterpolationInverseAndComposition) {
    const MXSampledFunction ramp = function({0, 10});
    struct Case {
        double x, expected;
    } cases[] = {{0.3, 3}, {-1, 0}, {2, 10}, {1, 10}, {0, 0}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        // Starting from -1, a value outside the ramp's range, reveals a call that writes nothing.
        // Abscissas beyond 0 to 1 take the end samples, and NaN is expected to act like 0.
        double v = -1;
        ramp.evaluateAtAbscissaValues(c.x, &v);
        EXPECT_NEAR(v, c.expected, 1e-12) << c.x;
    }
    EXPECT_NEAR(ramp.evaluateAtAbscissaComponent(0.75f, 0), 7.5f, 1e-6);

    EXPECT_EQ(samples(*function({0, 0.5f, 1}).inverseFunction()), (std::vector<float>{0, 0.5f, 1}));
    // A function that never reaches a target gives 1 there; a flat stretch gives its start.
    EXPECT_EQ(samples(*function({0, 0.2f, 0.4f}).inverseFunction()), (std::vector<float>{0, 1, 1}));
    // The middle target 0.5 lies between samples 1 and 2, a third of the way from 0.25 to 1, so
    // the inverse there is (1 + 1/3) / 2 = 0.667.
    const auto inverse = function({0, 0.25f, 1}).inverseFunction();
    EXPECT_NEAR(samples(*inverse)[1], (1 + (0.5 - 0.25) / 0.75) / 2, 1e-6);

    // Composition is another(self(x)): the square then the square root at the sample x = 0.5 goes through
    // 0.25 (a sample of the root, 0.5) and back; the square of the square there is the sample 0.0625.
    MXSampledFunction square(9, 1), root(9, 1);
    for (std::size_t i = 0; i < 9; ++i) {
        const float x = float(i) / 8;
        square.sampleValues()[i] = x * x;
        root.sampleValues()[i] = std::sqrt(x);
    }
    EXPECT_NEAR(samples(*square.functionByConcatenatingWith(root))[4], 0.5f, 1e-6);
    EXPECT_NEAR(samples(*square.functionByConcatenatingWith(square))[4], 0.0625f, 1e-6);
    EXPECT_NEAR(samples(*root.functionByConcatenatingWith(square))[8], 1, 1e-6);
    expectSampledRaise([&] { (void)square.functionByConcatenatingWith(MXSampledFunction(9, 2)); },
                       "another.componentCount != self.componentCount");
}

TEST(MXSampledFunction, HistogramOfAnAdapterAndItsMoments) {
    MXSampledFunction histogram(4, 1);
    // The 256 levels are shared by 4 bins, 64 to a bin, so 0 falls in the first and 255 in the
    // last. Values are fractions of the 4 pixels.
    histogram.setWithImageAdapterHistogram(*greyAdapter(2, 2, {0, 0, 255, 255}));
    EXPECT_EQ(samples(histogram), (std::vector<float>{0.5f, 0, 0, 0.5f}));
    float mean = -1, deviation = -1;
    // Bins sit at i / (n - 1), so half the weight is at 0 and half at 1: the mean is 0.5 and both
    // halves lie 0.5 away from it.
    histogram.getHistogramMean(&mean, &deviation, 0);
    EXPECT_FLOAT_EQ(mean, 0.5f);
    EXPECT_FLOAT_EQ(deviation, 0.5f);
    // A histogram without counts must give the mean 0, and a null pointer is accepted for the
    // deviation.
    MXSampledFunction(3, 1).getHistogramMean(&mean, nullptr, 0);
    EXPECT_EQ(mean, 0.0f);

    const auto rgba = MXSampledFunction::sampleFunctionWithImageAdapterHistogram(*flatRGBA(7));
    EXPECT_EQ(rgba->sampleCount(), 256u);
    EXPECT_EQ(rgba->componentCount(), 4u);
    EXPECT_EQ(rgba->sampleValues()[7 * 4 + 3], 1.0f);
    EXPECT_EQ(rgba->middleValueForComponent(2), 0.0f);

    auto wide = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 2, 0, 8, 2, kMXImageFormat_16BR);
    auto deep = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 2, 0, 32, 1, kMXImageFormat_32FLUM);
    expectSampledRaise([&] { (void)MXSampledFunction::sampleFunctionWithImageAdapterHistogram(*wide); },
                       "!(src.componentsPerPixel == 1 || src.componentsPerPixel == 4)");
    expectSampledRaise([&] { (void)MXSampledFunction::sampleFunctionWithImageAdapterHistogram(*deep); },
                       "src.bitsPerComponent != 8");
    // One side of 0 leaves no pixel to share out.
    expectSampledRaise([&] { histogram.setWithImageAdapterHistogram(*greyAdapter(0, 3, {})); },
                       "src.width == 0 || src.height == 0");
    expectSampledRaise([&] { MXSampledFunction(300, 1).setWithImageAdapterHistogram(*greyAdapter(1, 1, {0})); },
                       "self.sampleCount > 256");
    expectSampledRaise([&] { MXSampledFunction(4, 4).setWithImageAdapterHistogram(*greyAdapter(1, 1, {0})); },
                       "src.componentsPerPixel != self.componentCount || src.bitsPerComponent != 8");
}

TEST(MXSampledFunction, MinimumMaximumAndPolynomialFits) {
    const MXSampledFunction f = function({4, -1, 7, 2});
    float lo = 0, hi = 0;
    f.getMinMaxComponent(&lo, &hi, 0);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 7);
    // The range is a location and a length, cut to the samples there are: {2, 10} covers samples 2
    // and 3, with the values 7 and 2.
    f.getMinMaxRangeComponent(&lo, &hi, {2, 10}, 0);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 7);
    // A range past the end covers no sample and leaves the starting limits, so the minimum comes
    // out above the maximum.
    f.getMinMaxRangeComponent(&lo, &hi, {5, 2}, 0);
    EXPECT_EQ(lo, FLT_MAX);
    EXPECT_EQ(hi, -FLT_MAX);

    MXSampledFunction linear(11, 1);
    linear.setLinearValues();
    double line[2] = {9, 9};
    ASSERT_TRUE(linear.fitSampleRange({0, 11}, 0, 1, line));
    EXPECT_NEAR(line[0], 0, 1e-6);
    EXPECT_NEAR(line[1], 1, 1e-6);
    MXSampledFunction parabola(11, 1);
    for (std::size_t i = 0; i < 11; ++i) {
        // With 11 samples x is i / 10, so this is 1 + 2x², and the fit must return 1, 0, 2,
        // constant term first.
        parabola.sampleValues()[i] = 1 + 2 * float(i * i) / 100;
    }
    double quadratic[3];
    // The range covers samples 3 to 8. Coefficients still refer to x over the whole function;
    // measured from the start of the range they would differ.
    ASSERT_TRUE(parabola.fitSampleRange({3, 6}, 0, 2, quadratic)); // a sub-range is enough
    EXPECT_NEAR(quadratic[0], 1, 1e-5);
    EXPECT_NEAR(quadratic[1], 0, 1e-4);
    EXPECT_NEAR(quadratic[2], 2, 1e-4);

    expectSampledRaise([&] { (void)linear.fitSampleRange({0, 11}, 0, 0, line); }, "degree < 1");
    expectSampledRaise(
        [&] {
            (void)linear.fitSampleRange({5, 7}, 0, 1, line);
        },
        "range.location + range.length > self.sampleCount");
    // Two samples cannot determine the three coefficients of a parabola.
    expectSampledRaise([&] { (void)linear.fitSampleRange({0, 2}, 0, 2, quadratic); }, "m<n");
    expectSampledRaise([&] { (void)linear.fitSampleRange({0, 11}, 0, 1, nullptr); }, "coefs == NULL");
}

TEST(MXSampledFunction, ArgumentChecksAndDescriptions) {
    expectSampledRaise([] { MXSampledFunction(0, 1); }, "samples < 1");
    MXSampledFunction f(2, 2);
    expectSampledRaise([&] { f.setSampleValue(1, 2); }, "index >= self.sampleCount");
    expectSampledRaise([&] { (void)f.middleValueForComponent(2); }, "comp >= self.componentCount");
    expectSampledRaise([] { (void)MXSampledFunction(1, 1).inverseFunction(); }, "self.sampleCount < 2");
    double v;
    expectSampledRaise([&] { MXSampledFunction(1, 1).evaluateAtAbscissaValues(0.5, &v); }, "self.sampleCount < 2");
    // The exception's name is what matters here, so the test catches it itself instead of using
    // the helper, which looks at the reason.
    try {
        (void)f.functionByResampling(4);
        ADD_FAILURE();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), "Not implemented");
    }

    // The value comes first and the index second, and it goes into both components of sample 1, as
    // the description shows.
    f.setSampleValue(0.5f, 1);
    EXPECT_EQ(f.description(), "[0.000000 0.000000 ;0.500000 0.500000 ;]");
    EXPECT_EQ(function({2}).labeledDescription(), "[0.000000 : 2.000000 ;\n]");
    EXPECT_EQ(function({2, 3}).labeledDescription(), "[0.000000 : 2.000000 ;\n1.000000 : 3.000000 ;\n]");
    // The local flag is captured by reference and read right after the call, so the block must
    // have finished when threadedBlock returns.
    bool ran = false;
    f.threadedBlock([&] { ran = true; });
    EXPECT_TRUE(ran);

    // Bins arrive as one array per component and are stored interleaved after scaling by 0.5: red
    // 1 and green 4 become the first pair, 0.5 and 2.
    const std::uint64_t red[3] = {1, 2, 3}, green[3] = {4, 5, 6};
    const std::uint64_t* bins[2] = {red, green};
    EXPECT_EQ(samples(MXSampledFunction(bins, 2, 3, 0.5f)), (std::vector<float>{0.5f, 2, 1, 2.5f, 1.5f, 3}));
}

// Gives a test a fresh sandbox root and removes it afterwards. The process id in the folder name
// keeps test processes that run side by side apart.
class MXCameraResponseCalculatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("mxresponse-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        fnd::Sandbox::setRoot(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path root_;
};

TEST_F(MXCameraResponseCalculatorTest, TransferFunctionsJoinConsecutiveFramesAndTheReportNamesThem) {
    auto calculator = MXCameraResponseCalculator::cameraResponseCalculator();
    // The first frame has no earlier one to pair with, so it adds a histogram but no transfer
    // function. Three frames then give two functions in either direction.
    calculator->_addResizedRGBAImage(*flatRGBA(40), -1.0);
    EXPECT_EQ(calculator->histograms().size(), 1u);
    EXPECT_TRUE(calculator->btfunctions().empty());
    calculator->_addResizedRGBAImage(*flatRGBA(80), 0.0);
    calculator->_addResizedRGBAImage(*flatRGBA(160), 1.0);
    EXPECT_EQ(calculator->btfunctions().size(), 2u);
    EXPECT_EQ(calculator->ibtfunctions().size(), 2u);
    // A cumulative histogram has the leading 0 of an integral, hence 256 + 1 samples.
    EXPECT_EQ(calculator->chistograms()[2]->sampleCount(), 257u);
    EXPECT_EQ(calculator->exposureValues(), (std::vector<double>{-1, 0, 1}));

    // Two reports from the same data must land in one folder under different names, so the second
    // does not overwrite the first.
    const std::string first = calculator->computeResponseAsPolynomialOfDegree(3, nullptr);
    const std::string second = calculator->computeResponseAsPolynomialOfDegree(3, nullptr);
    const std::string model = MXCameraResponseCalculator::deviceModelName();
    EXPECT_FALSE(model.empty());
    EXPECT_EQ(std::filesystem::path(first).parent_path(), std::filesystem::path(second).parent_path());
    const std::string firstName = std::filesystem::path(first).filename(),
                      secondName = std::filesystem::path(second).filename();
    EXPECT_EQ(firstName.rfind(model + "_", 0), 0u);
    EXPECT_NE(firstName, secondName);
    std::ifstream in(second);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    EXPECT_EQ(report.rfind("ev0 = -1.000000; \nhist0 = [", 0), 0u);
    // Frames are numbered from 0, ev0 being the first one's -1.0. Neighbouring frames lie 1.0
    // apart in exposure, which gives the value of dev1_2.
    EXPECT_NE(report.find("dev1_2 = 1.000000; \nbrt1_2 = ["), std::string::npos);
    EXPECT_NE(report.find("brt2_1 = ["), std::string::npos);
    EXPECT_NE(report.find("% ======================================= \n\n"), std::string::npos);

    calculator->reset();
    EXPECT_TRUE(calculator->histograms().empty());
    EXPECT_TRUE(calculator->exposureValues().empty());
}

TEST_F(MXCameraResponseCalculatorTest, FramesComeFromBiPlanarPixelBuffers) {
    auto calculator = MXCameraResponseCalculator::cameraResponseCalculator();
    auto frame = gfx::PixelBuffer::create(16, 8, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->lockBaseAddress());
    for (std::size_t plane = 0; plane < 2; ++plane) {
        // The fill covers whole rows, padding included. Chroma 128 is neutral, so the converted
        // pixels are grey at the luma level.
        std::fill_n(static_cast<std::uint8_t*>(frame->baseAddressOfPlane(plane)),
                    frame->bytesPerRowOfPlane(plane) * frame->heightOfPlane(plane), plane == 0 ? 100 : 128);
    }
    // The buffer is handed over unlocked, and the check after the call makes sure that it comes
    // back that way.
    ASSERT_TRUE(frame->unlockBaseAddress());
    calculator->addPixelBuffer(frame.get(), 0.5);
    ASSERT_EQ(calculator->histograms().size(), 1u);
    // Grey luma 100 in full range is RGB 100 in each colour component (bytes 1 to 3 of A, R, G, B).
    EXPECT_NEAR(calculator->histograms()[0]->sampleValues()[100 * 4 + 1], 1.0f, 1e-6);
    EXPECT_FALSE(frame->isLocked());

    expectSampledRaise([&] { calculator->addPixelBuffer(nullptr, 0); }, "pixelBuffer == ((void *)0)");
    // A 32BGRA buffer is not planar, so it has no separate luma and chroma planes to convert from.
    auto chunky = gfx::PixelBuffer::create(4, 4, gfx::kPixelFormat_32BGRA);
    expectSampledRaise([&] { calculator->addPixelBuffer(chunky.get(), 0); }, "!CVPixelBufferIsPlanar(pixelBuffer)");
}
