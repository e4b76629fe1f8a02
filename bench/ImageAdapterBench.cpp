// Adapter conversions beside OpenCV's own routines on the same buffers: a camera-size NV12 frame to RGBA, and
// an 8-megapixel grey picture resampled to half size.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "MXImageAdapter.h"

namespace {

// Sets the adapter against OpenCV on equal work. The fixtures are cv::Mat buffers, which the
// adapter runs describe by pointer, size, stride and format, while the OpenCV runs take the
// matrices directly. The two adapter conversions share one NV12 runner and differ only in their
// options. Buffers are made and wrapped before each timed loop, so the loops time conversion or
// resampling alone.
constexpr int kFrameWidth = 1920, kFrameHeight = 1080;
constexpr int kPictureWidth = 3264, kPictureHeight = 2448;

cv::Mat randomBytes(int rows, int cols) {
    cv::Mat m(rows, cols, CV_8UC1);
    // The upper bound is exclusive, so bytes run from 16 to 235, the luma levels of video range.
    cv::randu(m, 16, 236);
    return m;
}

// A camera-size NV12 frame of random bytes converted to RGBA by the adapter with the options given.
void runAdapterNV12ToRGBA(benchmark::State& state, const fnd::Dictionary& options) {
    // One allocation holds both planes: 1080 luma rows and 540 chroma rows, 1620 rows of 1920
    // bytes.
    cv::Mat nv12 = randomBytes(kFrameHeight * 3 / 2, kFrameWidth);
    cv::Mat rgba(kFrameHeight, kFrameWidth, CV_8UC4);
    auto luma = MXImageAdapter::imageAdapterWithData(nv12.data, kFrameWidth, kFrameHeight, kFrameWidth, 8, 1,
                                                     kMXImageFormat_8LUM);
    // Chroma begins after 1920 * 1080 = 2073600 luma bytes. Its 960 pixels per row take two bytes
    // each, so the stride stays 1920.
    auto chroma = MXImageAdapter::imageAdapterWithData(nv12.data + kFrameWidth * kFrameHeight, kFrameWidth / 2,
                                                       kFrameHeight / 2, kFrameWidth, 8, 2, kMXImageFormat_16BR);
    auto dst = MXImageAdapter::imageAdapterWithData(rgba.data, kFrameWidth, kFrameHeight, rgba.step, 8, 4,
                                                    kMXImageFormat_32RGBA);
    for (auto _ : state) {
        MXImageAdapter::convertLuma(*luma, *chroma, *dst, options);
        benchmark::DoNotOptimize(rgba.data);
    }
}

void BM_AdapterNV12ToRGBA(benchmark::State& state) {
    fnd::Dictionary options;
    options[kMXImageAdapterOptionYUVRange] = 1; // video range BT.601, as OpenCV's conversion
    runAdapterNV12ToRGBA(state, options);
}
// Wall time, because the calling thread's CPU time would leave out work done on OpenCV's worker
// threads.
BENCHMARK(BM_AdapterNV12ToRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();

// Full-range BT.709, which OpenCV has no routine for: the adapter's own table-driven loops.
void BM_AdapterNV12ToRGBAFullRange709(benchmark::State& state) {
    fnd::Dictionary options;
    options[kMXImageAdapterOptionYUVColorspace] = 1;
    runAdapterNV12ToRGBA(state, options);
}
BENCHMARK(BM_AdapterNV12ToRGBAFullRange709)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVNV12ToRGBA(benchmark::State& state) {
    cv::Mat nv12 = randomBytes(kFrameHeight * 3 / 2, kFrameWidth);
    // Already the size and type cvtColor produces, so OpenCV writes here instead of allocating
    // inside the loop.
    cv::Mat rgba(kFrameHeight, kFrameWidth, CV_8UC4);
    for (auto _ : state) {
        cv::cvtColor(nv12, rgba, cv::COLOR_YUV2RGBA_NV12);
        benchmark::DoNotOptimize(rgba.data);
    }
}
BENCHMARK(BM_OpenCVNV12ToRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdapterHalfSizeGrey(benchmark::State& state) {
    cv::Mat src = randomBytes(kPictureHeight, kPictureWidth);
    cv::Mat dst(kPictureHeight / 2, kPictureWidth / 2, CV_8UC1);
    auto s = MXImageAdapter::imageAdapterWithData(src.data, kPictureWidth, kPictureHeight, src.step, 8, 1,
                                                  kMXImageFormat_8LUM);
    auto d = MXImageAdapter::imageAdapterWithData(dst.data, dst.cols, dst.rows, dst.step, 8, 1, kMXImageFormat_8LUM);
    for (auto _ : state) {
        MXImageAdapter::resample(*s, *d);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_AdapterHalfSizeGrey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVHalfSizeGreyArea(benchmark::State& state) {
    cv::Mat src = randomBytes(kPictureHeight, kPictureWidth);
    cv::Mat dst(kPictureHeight / 2, kPictureWidth / 2, CV_8UC1);
    for (auto _ : state) {
        // At exactly half size, area interpolation averages each 2 x 2 block: 3264 x 2448 becomes
        // 1632 x 1224.
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCVHalfSizeGreyArea)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
