// Imaging layer against direct OpenCV calls on the same inputs: decoding a 12-megapixel JPEG, a 512-pixel
// thumbnail, a Gaussian blur of a 3264 x 2448 grey picture, and PNG and JPEG encoding. Each pair runs in the
// same process so that their ratio can be read from one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Graphics/ImageIO.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"
#include "ImageIO.h"

namespace {

// A synthetic photograph: smooth gradients with noise, so that codecs have real work to do.
cv::Mat photo(int w, int h, int type) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(7);
    for (int y = 0; y < h; ++y) {
        auto* row = m.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x) {
            row[x] = cv::Vec3b(cv::saturate_cast<uchar>(x * 255 / w + rng.uniform(-12, 12)),
                               cv::saturate_cast<uchar>(y * 255 / h + rng.uniform(-12, 12)),
                               cv::saturate_cast<uchar>((x + y) % 256));
        }
    }
    if (type == CV_8UC1) {
        cv::cvtColor(m, m, cv::COLOR_BGR2GRAY);
    }
    return m;
}

const std::string& jpegPath() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "vindel-bench-12mp.jpg";
        cv::imwrite(file.string(), photo(4000, 3000, CV_8UC3), {cv::IMWRITE_JPEG_QUALITY, 90});
        return file.string();
    }();
    return path;
}

const cv::Mat& greyMat() {
    static const cv::Mat m = photo(3264, 2448, CV_8UC1);
    return m;
}

gfx::ImageRef greyBitmap() {
    static const gfx::ImageRef bitmap = [] {
        const cv::Mat& m = greyMat();
        return gfx::makeGrayImage(m.cols, m.rows, std::vector<std::uint8_t>(m.datastart, m.dataend));
    }();
    return bitmap;
}

const cv::Mat& colourMat() {
    static const cv::Mat m = photo(3264, 2448, CV_8UC3);
    return m;
}

// The same pixels as a bitmap of three bytes per pixel without alpha, as a decoded photograph is: both sides
// encode the same three channels.
gfx::ImageRef colourBitmap() {
    static const gfx::ImageRef bitmap = [] {
        cv::Mat rgb;
        cv::cvtColor(colourMat(), rgb, cv::COLOR_BGR2RGB);
        auto made = gfx::Bitmap::create(rgb.cols, rgb.rows, 24, gfx::kAlphaNone, gfx::ColorSpace::createDeviceRGB());
        std::memcpy(made->mutableBytes(), rgb.data, rgb.total() * rgb.elemSize());
        return gfx::ImageRef(made);
    }();
    return bitmap;
}

constexpr double kSigma = 4.0;

// Each benchmark makes its fixtures before its timed loop (the first call of a fixture builds it), so that
// neither side of a pair pays for them.

void Layer_DecodeJpeg12MP(benchmark::State& state) {
    jpegPath();
    for (auto _ : state) {
        auto source = gfx::ImageSource::createWithPath(jpegPath());
        benchmark::DoNotOptimize(source->createImageAtIndex(0));
    }
}
void OpenCV_DecodeJpeg12MP(benchmark::State& state) {
    jpegPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::imread(jpegPath(), cv::IMREAD_COLOR));
    }
}

void Layer_Thumbnail512(benchmark::State& state) {
    jpegPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGImageCreateThumbnailWithURL_MorvBase(jpegPath(), 0, 512));
    }
}
void OpenCV_Thumbnail512(benchmark::State& state) {
    jpegPath();
    for (auto _ : state) {
        cv::Mat full = cv::imread(jpegPath(), cv::IMREAD_COLOR), small;
        cv::resize(full, small, cv::Size(512, 384), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(small);
    }
}

// The first render of a bitmap source converts the whole bitmap to working values once (here 16-bit fixed point,
// which the layer blurs grey pictures for one-byte output in); that render is left out of the loop
// (Layer_GaussianBlurGreyFirstRender times it), so that the loop times what each later render costs.
void Layer_GaussianBlurGrey(benchmark::State& state) {
    const cif::Image image = cif::Image::withBitmap(greyBitmap());
    const cif::Context context;
    const auto grey = gfx::ColorSpace::createDeviceGray();
    std::vector<std::uint8_t> out(3264 * 2448);
    context.render(image.clampedToExtent().gaussianBlurred(kSigma).cropped(image.extent()), out.data(), 3264,
                   image.extent(), cif::kFormatL8, grey);
    for (auto _ : state) {
        const cif::Image blurred = image.clampedToExtent().gaussianBlurred(kSigma).cropped(image.extent());
        context.render(blurred, out.data(), 3264, image.extent(), cif::kFormatL8, grey);
        benchmark::DoNotOptimize(out.data());
    }
}
void Layer_GaussianBlurGreyFirstRender(benchmark::State& state) {
    greyBitmap();
    const cif::Context context;
    const auto grey = gfx::ColorSpace::createDeviceGray();
    std::vector<std::uint8_t> out(3264 * 2448);
    for (auto _ : state) {
        const cif::Image image = cif::Image::withBitmap(greyBitmap());
        const cif::Image blurred = image.clampedToExtent().gaussianBlurred(kSigma).cropped(image.extent());
        context.render(blurred, out.data(), 3264, image.extent(), cif::kFormatL8, grey);
        benchmark::DoNotOptimize(out.data());
    }
}
void OpenCV_GaussianBlurGrey(benchmark::State& state) {
    greyMat();
    cv::Mat out;
    const int k = 2 * static_cast<int>(std::ceil(3 * kSigma)) + 1;
    for (auto _ : state) {
        cv::GaussianBlur(greyMat(), out, cv::Size(k, k), kSigma, kSigma, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}

// The same blur on floats (the picture's levels over 255), which is what the layer blurs for other outputs; for
// reference beside the 8-bit blur above, which OpenCV works in 16-bit fixed point.
void OpenCV_GaussianBlurGreyFloat(benchmark::State& state) {
    cv::Mat floats;
    greyMat().convertTo(floats, CV_32F, 1.0 / 255.0);
    cv::Mat out;
    const int k = 2 * static_cast<int>(std::ceil(3 * kSigma)) + 1;
    for (auto _ : state) {
        cv::GaussianBlur(floats, out, cv::Size(k, k), kSigma, kSigma, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}

void Layer_EncodePng(benchmark::State& state) {
    colourBitmap();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGImageDataWithType_MorvBase(colourBitmap(), gfx::kUTTypePNG, std::nullopt, -1));
    }
}
// OpenCV's default PNG settings (zlib level 1, run-length strategy, one row filter) trade size for speed. The
// layer keeps libpng's defaults: zlib level 6 with the strategy for filtered data, and an adaptive filter per row.
// OpenCV is asked for the same level and strategy (in that order: the level resets the strategy); its filter
// choice then matches too, and both write the same number of bytes.
void OpenCV_EncodePng(benchmark::State& state) {
    colourMat();
    std::vector<uchar> out;
    for (auto _ : state) {
        cv::imencode(".png", colourMat(), out,
                     {cv::IMWRITE_PNG_COMPRESSION, 6, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_FILTERED});
        benchmark::DoNotOptimize(out.data());
    }
}

void Layer_EncodeJpeg(benchmark::State& state) {
    colourBitmap();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGImageDataWithType_MorvBase(colourBitmap(), gfx::kUTTypeJPEG, std::nullopt, 0.9));
    }
}
void OpenCV_EncodeJpeg(benchmark::State& state) {
    colourMat();
    std::vector<uchar> out;
    for (auto _ : state) {
        cv::imencode(".jpg", colourMat(), out, {cv::IMWRITE_JPEG_QUALITY, 90});
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(Layer_DecodeJpeg12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_DecodeJpeg12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_Thumbnail512)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Thumbnail512)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_GaussianBlurGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_GaussianBlurGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_GaussianBlurGreyFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_GaussianBlurGreyFirstRender)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_EncodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_EncodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_EncodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_EncodeJpeg)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
