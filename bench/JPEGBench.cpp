// JPEG of a camera frame: a 3264 x 2448 full-range 4:2:0 frame (a photograph of testdata/pages) through the
// streaming encoder, 32 rows converted at a time, beside libjpeg-turbo's tjCompress2 of the same frame converted
// whole with OpenCV's COLOR_YUV2RGB_NV12. Quality 90 in both.
#include <benchmark/benchmark.h>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include "BenchData.h"
#include "CVPixelBuffer+JPEGEncoding.h"

namespace {

// Times two routes from the same frame to JPEG. The frame is built once, on the first call of
// frame(), and kept as two copies of the same samples: a matrix for OpenCV and a pixel buffer for
// the streaming encoder. Both benchmarks fetch it before their loops, so neither pays for decoding
// and resizing the photograph. Colour conversion stays inside the OpenCV loop because the
// streaming encoder converts as it goes.
constexpr int kWidth = 3264, kHeight = 2448;

struct Frame {
    cv::Mat nv12; // luma rows, then interleaved chroma rows: OpenCV's bi-planar layout
    gfx::PixelBufferRef buffer;
};

const Frame& frame() {
    static const Frame f = [] {
        Frame r;
        const std::string path = bench::dataFile("pages/jscanify-test.png");
        cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
        if (photo.empty()) {
            bench::unreadable(path);
        }
        cv::resize(photo, photo, {kWidth, kHeight});
        cv::Mat ycrcb, half;
        cv::cvtColor(photo, ycrcb, cv::COLOR_BGR2YCrCb);
        // Each chroma sample is the mean of a 2 x 2 block, which gives 1632 x 1224 pairs for
        // 4:2:0.
        cv::resize(ycrcb, half, {kWidth / 2, kHeight / 2}, 0, 0, cv::INTER_AREA);
        r.nv12.create(kHeight * 3 / 2, kWidth, CV_8UC1);
        r.buffer = gfx::PixelBuffer::create(kWidth, kHeight, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
        r.buffer->lockBaseAddress();
        for (int y = 0; y < kHeight; ++y) {
            auto* row = r.nv12.ptr<std::uint8_t>(y);
            for (int x = 0; x < kWidth; ++x) {
                row[x] = ycrcb.at<cv::Vec3b>(y, x)[0];
            }
            // Copied row by row because a plane's stride may exceed 3264 bytes, while the rows of
            // nv12 are packed.
            std::memcpy(static_cast<std::uint8_t*>(r.buffer->baseAddressOfPlane(0)) +
                            y * r.buffer->bytesPerRowOfPlane(0),
                        row, kWidth);
        }
        for (int y = 0; y < kHeight / 2; ++y) {
            auto* row = r.nv12.ptr<std::uint8_t>(kHeight + y);
            for (int x = 0; x < kWidth / 2; ++x) {
                // OpenCV orders the channels Y, Cr, Cb, but NV12 stores Cb first, so channel 2
                // goes to the even byte. The last pair, x = 1631, fills bytes 3262 and 3263.
                row[2 * x] = half.at<cv::Vec3b>(y, x)[2];
                row[2 * x + 1] = half.at<cv::Vec3b>(y, x)[1];
            }
            std::memcpy(static_cast<std::uint8_t*>(r.buffer->baseAddressOfPlane(1)) +
                            y * r.buffer->bytesPerRowOfPlane(1),
                        row, kWidth);
        }
        r.buffer->unlockBaseAddress();
        return r;
    }();
    return f;
}

void BM_FrameEncoder(benchmark::State& state) {
    const Frame& f = frame();
    for (auto _ : state) {
        auto data =
            CVPixelBufferMakeJPEGData_MorvJPEG(f.buffer, JPEGEncoderOptionsMake_MorvJPEG(std::nullopt, 0.9f), nullptr);
        if (!data) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(data->data());
    }
}

void BM_OpenCVThenTurboJPEG(benchmark::State& state) {
    const Frame& f = frame();
    tjhandle handle = tjInitCompress();
    for (auto _ : state) {
        cv::Mat rgb;
        cv::cvtColor(f.nv12, rgb, cv::COLOR_YUV2RGB_NV12);
        // Given a null pointer, tjCompress2 allocates the output itself, and that memory must go
        // back through tjFree in each iteration.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, rgb.data, kWidth, int(rgb.step), kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) !=
            0) {
            state.SkipWithError("tjCompress2 failed");
            break;
        }
        benchmark::DoNotOptimize(jpeg);
        tjFree(jpeg);
    }
    tjDestroy(handle);
}

} // namespace

BENCHMARK(BM_FrameEncoder)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenCVThenTurboJPEG)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
