// The capture controller's frame handler on 1280 x 720 full-range 4:2:0 frames (a photograph of testdata/pages),
// page detection on and motion tracking off, as the camera's video queue runs it: every frame numbered and kept,
// every third searched for the page. The counter "ratio" is the time per frame over the 33.3 ms a 30 fps camera
// leaves between frames; below 1 the handler keeps up.
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchData.h"
#include "Capture/FileCamera.h"
#include "Capture/FrameConversion.h"
#include "Foundation/MainLoop.h"
#include "MXCaptureController.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

void BM_FrameHandler(benchmark::State& state) {
    const std::string path = bench::dataFile("pages/jscanify-test.png");
    cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR), rgba;
    if (photo.empty())
        bench::unreadable(path);
    cv::resize(photo, photo, {kWidth, kHeight}, 0, 0, cv::INTER_AREA);
    cv::cvtColor(photo, rgba, cv::COLOR_BGR2RGBA);
    auto frame = capture::makeFullRange420FrameFromRGBA(rgba.data, kWidth, kHeight);

    // A camera of the frame's size, so that the controller's video output reports it.
    const auto folder = std::filesystem::temp_directory_path() / "vindel-capture-bench";
    std::filesystem::create_directories(folder);
    cv::imwrite((folder / "frame.png").string(), photo);
    capture::CaptureDevice::setVideoDevicesForTesting(
        std::vector<capture::CaptureDeviceRef>{capture::FileCamera::create(folder.string())});
    auto controller = MXCaptureController::create();
    controller->setCaptureParameters(
        {{MXCaptureParameterContinuousBufferEnabled, true}, {MXCaptureParameterPageDetectionEnabled, true}});
    if (!controller->initializeCaptureSession()) {
        state.SkipWithError("no camera");
        return;
    }
    auto output = controller->videoDataOutput();
    double time = 0;
    for (auto _ : state) {
        auto sample = capture::SampleBuffer::create(frame, time += 1.0 / 30.0);
        controller->captureOutputDidOutputSampleBuffer(*output, sample, nullptr);
    }
    fnd::MainLoop::drain();
    state.counters["ratio"] = benchmark::Counter(double(state.iterations()) / 30.0, benchmark::Counter::kIsRate |
                                                                                         benchmark::Counter::kInvert);
    capture::CaptureDevice::setVideoDevicesForTesting(std::nullopt);
    std::filesystem::remove_all(folder);
}
// Multiples of three frames, so that every third is searched in each run.
BENCHMARK(BM_FrameHandler)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
