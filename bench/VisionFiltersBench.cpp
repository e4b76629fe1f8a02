// Vision filters on a 3264 x 2448 page photograph: the paper background map (reduction 8, closing 13) stretched
// back over the page and the page divided by it, rendered to 8 bits, in grey and in colour, and in grey with the
// stroke contrast the canvas sets each pixel to after that; and the sharpness score of a 1920 x 1080 frame. Leptonica's
// own flexible background normalisation and OpenCV's adaptive threshold run on the same grey picture in the same
// process, so that the ratios can be read from one run. Everything runs on one core (OpenCV's worker threads are
// switched off).
#include <benchmark/benchmark.h>

#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchData.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"
#include "ImageFilters/Context.h"
#include "ImageOperations.h"
#include "MXBackgroundFilter.h"
#include "MXBlurDetector.h"
#include "MXColorKernelFilters.h"
#include "MXStrokeContrastFilter.h"

namespace {

// The photograph of a page with handwriting and vignetting, scaled to 3264 x 2448.
const cv::Mat& pagePhoto() {
    static const cv::Mat m = [] {
        const std::string path = bench::dataFile("pages/jscanify-test8.jpg");
        auto source = gfx::ImageSource::createWithPath(path);
        auto bitmap = source ? source->createImageAtIndex(0) : nullptr;
        if (!bitmap) {
            bench::unreadable(path);
        }
        cv::Mat rgba(int(bitmap->height()), int(bitmap->width()), CV_8UC4);
        for (int y = 0; y < rgba.rows; ++y) {
            bitmap->readRowRGBA(std::size_t(y), rgba.ptr<std::uint8_t>(y));
        }
        cv::Mat scaled;
        cv::resize(rgba, scaled, cv::Size(3264, 2448), 0, 0, cv::INTER_AREA);
        return scaled;
    }();
    return m;
}

const cv::Mat& pageGrey() {
    static const cv::Mat m = [] {
        cv::Mat g;
        cv::cvtColor(pagePhoto(), g, cv::COLOR_RGBA2GRAY);
        return g;
    }();
    return m;
}

cif::Image pageImage(bool colour) {
    static const gfx::ImageRef grey =
        gfx::makeGrayImage(3264, 2448, std::vector<std::uint8_t>(pageGrey().datastart, pageGrey().dataend));
    static const gfx::ImageRef rgba =
        gfx::makeRGBAImage(3264, 2448, std::vector<std::uint8_t>(pagePhoto().datastart, pagePhoto().dataend));
    return cif::Image::withBitmap(colour ? rgba : grey);
}

// What the canvas does: background map of the picture made grey, stretched to the page, page divided by it (and,
// with `strokes`, each pixel set against the darkest ink within three pixels).
void backgroundAndNormalise(benchmark::State& state, bool colour, bool strokes = false) {
    const cif::Image page = pageImage(colour);
    std::vector<std::uint8_t> out(3264 * 2448 * 4);
    for (auto _ : state) {
        MXBackgroundFilter filter;
        filter.setInputImage(colour ? ex_imageWithSaturation(page, 0.0f) : page);
        filter.setInputReduction(fnd::Value(std::int64_t(8)));
        filter.setInputKernelSize(fnd::Value(std::int64_t(13)));
        const cif::Image map = ex_imageByStretchingToExtent(filter.outputImage(), page.extent());
        MXNormalizeFilter normalize;
        normalize.setInputImage(page);
        normalize.setInputReferenceImage(map);
        cif::Image result = normalize.outputImage();
        if (strokes) {
            MXStrokeContrastFilter contrast;
            contrast.setInputImage(result);
            contrast.setRadius(3);
            result = contrast.outputImage();
        }
        if (colour) {
            cif::Context().render(result, out.data(), 3264 * 4, page.extent(), cif::kFormatRGBA8,
                                  gfx::ColorSpace::createDeviceRGB());
        } else {
            cif::Context().render(result, out.data(), 3264, page.extent(), cif::kFormatL8,
                                  gfx::ColorSpace::createDeviceGray());
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void Vision_BackgroundAndNormalise_Grey(benchmark::State& state) {
    backgroundAndNormalise(state, false);
}
void Vision_BackgroundAndNormalise_Colour(benchmark::State& state) {
    backgroundAndNormalise(state, true);
}
void Vision_BackgroundNormaliseAndStrokeContrast_Grey(benchmark::State& state) {
    backgroundAndNormalise(state, false, true);
}

void Leptonica_BackgroundNormFlex_Grey(benchmark::State& state) {
    const cv::Mat& grey = pageGrey();
    PIX* pix = pixCreate(grey.cols, grey.rows, 8);
    for (int y = 0; y < grey.rows; ++y) {
        l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
        for (int x = 0; x < grey.cols; ++x) {
            SET_DATA_BYTE(line, x, grey.at<std::uint8_t>(y, x));
        }
    }
    for (auto _ : state) {
        PIX* normed = pixBackgroundNormFlex(pix, 7, 7, 1, 1, 0);
        benchmark::DoNotOptimize(normed);
        pixDestroy(&normed);
    }
    pixDestroy(&pix);
}

void OpenCV_AdaptiveThreshold_Grey(benchmark::State& state) {
    cv::Mat out;
    for (auto _ : state) {
        cv::adaptiveThreshold(pageGrey(), out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 51, 10);
        benchmark::DoNotOptimize(out.data);
    }
}

void Vision_BlurScore_1080p(benchmark::State& state) {
    cv::Mat frame;
    cv::resize(pagePhoto(), frame, cv::Size(1920, 1080), 0, 0, cv::INTER_AREA);
    const cif::Image image = cif::Image::withBitmap(
        gfx::makeRGBAImage(1920, 1080, std::vector<std::uint8_t>(frame.datastart, frame.dataend)));
    MXBlurDetector detector;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.sharpnessLevelOfImage(image));
    }
}

} // namespace

BENCHMARK(Vision_BackgroundAndNormalise_Grey)->Unit(benchmark::kMillisecond);
BENCHMARK(Vision_BackgroundAndNormalise_Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(Vision_BackgroundNormaliseAndStrokeContrast_Grey)->Unit(benchmark::kMillisecond);
BENCHMARK(Leptonica_BackgroundNormFlex_Grey)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_AdaptiveThreshold_Grey)->Unit(benchmark::kMillisecond);
BENCHMARK(Vision_BlurScore_1080p)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
