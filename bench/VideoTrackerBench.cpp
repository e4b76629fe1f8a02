// The video tracker per camera frame (1920 x 1080, bi-planar 4:2:0, the capture controller's processing size of 408)
// beside the same steps written directly with OpenCV: resize to 408 x 229, corners 33.3 pixels apart, pyramidal
// optical flow and a RANSAC homography. The frames are a photograph of testdata/pages and the same photograph moved
// by 12 pixels, turned by 2 degrees and seen in a mild perspective, fed alternately. Prints each run's time as a
// share of the 33.3 ms between the frames of a 30 fps camera.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "BenchData.h"
#include "MXCameraFrameSupport.h"
#include "MXVideoTracker.h"

namespace {

constexpr double kFrameInterval = 1.0 / 30.0;

struct Frames {
    cv::Mat first, second;
    gfx::PixelBufferRef buffers[2];
};

const Frames& frames() {
    static const Frames f = [] {
        Frames r;
        const std::string path = bench::dataFile("pages/jscanify-test.png");
        const cv::Mat photo = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (photo.empty()) {
            bench::unreadable(path);
        }
        cv::resize(photo, r.first, {1920, 1080});
        const cv::Matx33d motion = mxtest::knownCameraMotion();
        cv::warpPerspective(r.first, r.second, cv::Mat(motion), r.first.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        r.buffers[0] = mxtest::cameraFrameOf(r.first);
        r.buffers[1] = mxtest::cameraFrameOf(r.second);
        return r;
    }();
    return f;
}

void report(benchmark::State& state) {
    state.counters["frame_share"] = benchmark::Counter(kFrameInterval * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VideoTrackerProcessBuffer(benchmark::State& state) {
    const Frames& f = frames();
    MXVideoTracker tracker({{"maxProcessingSize", 408}});
    tracker.processBuffer(f.buffers[0]);
    std::size_t next = 1, valid = 0;
    for (auto _ : state) {
        valid += tracker.processBuffer(f.buffers[next]).valid;
        next ^= 1;
    }
    if (valid != std::size_t(state.iterations())) {
        state.SkipWithError("a frame gave no motion");
    }
    report(state);
}

// The same steps with OpenCV alone: the luma plane shrunk, corners in the previous frame, flow into the current one,
// and the homography of the pairs that were followed.
void BM_OpenCVSteps(benchmark::State& state) {
    const Frames& f = frames();
    cv::Mat previous;
    cv::resize(f.first, previous, {408, 229}, 0, 0, cv::INTER_LINEAR);
    std::size_t next = 1;
    for (auto _ : state) {
        cv::Mat current;
        cv::resize(next ? f.second : f.first, current, {408, 229}, 0, 0, cv::INTER_LINEAR);
        std::vector<cv::Point2f> corners, tracked;
        cv::goodFeaturesToTrack(previous, corners, 1024, 0.1, 100.0 / 3.0, cv::noArray(), 3, false, 0.04);
        std::vector<std::uint8_t> status;
        std::vector<float> error;
        cv::calcOpticalFlowPyrLK(previous, current, corners, tracked, status, error, {16, 16}, 8,
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 32, 0.001), 0);
        std::vector<cv::Point2f> from, to;
        for (std::size_t i = 0; i < status.size(); ++i) {
            if (status[i]) {
                from.push_back(corners[i]);
                to.push_back(tracked[i]);
            }
        }
        cv::Mat mask;
        benchmark::DoNotOptimize(cv::findHomography(from, to, cv::RANSAC, 3.0, mask, 200, 0.995));
        previous = current;
        next ^= 1;
    }
    report(state);
}

} // namespace

BENCHMARK(BM_VideoTrackerProcessBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
