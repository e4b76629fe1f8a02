// A file camera over pictures made in code, a sandbox, a manual clock and a delegate that records what the capture
// controller tells it: the fixture of the camera library's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Capture/FileCamera.h"
#include "Capture/MotionManager.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "Graphics/ImageIO.h"
#include "MXCaptureController.h"
#include "Photos/PhotoLibrary.h"

namespace camtest {

// A dark frame with a light quadrilateral (a page) at the given corners (pixels, y down), blurred by `blur` pixels
// of box averaging so that frames of different sharpness can be made.
inline gfx::ImageRef pageFrame(int width, int height, const std::array<gfx::Point, 4>& page, int blur = 0) {
    auto bitmap = gfx::Bitmap::create(std::size_t(width), std::size_t(height), 32, gfx::kAlphaNoneSkipLast,
                                      gfx::ColorSpace::createSRGB());
    std::vector<std::uint8_t> grey(std::size_t(width * height));
    auto inside = [&](double x, double y) {
        bool in = false;
        for (int i = 0, j = 3; i < 4; j = i++) {
            const auto &a = page[i], &b = page[j];
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
                in = !in;
        }
        return in;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[std::size_t(y * width + x)] = inside(x + 0.5, y + 0.5) ? ((x / 4 + y / 4) % 2 ? 235 : 200) : 40;
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int sum = 0, n = 0;
            for (int dy = -blur; dy <= blur; ++dy)
                for (int dx = -blur; dx <= blur; ++dx) {
                    const int xx = std::clamp(x + dx, 0, width - 1), yy = std::clamp(y + dy, 0, height - 1);
                    sum += grey[std::size_t(yy * width + xx)], ++n;
                }
            const auto v = std::uint8_t(sum / n);
            row[std::size_t(x) * 4] = row[std::size_t(x) * 4 + 1] = row[std::size_t(x) * 4 + 2] = v;
            row[std::size_t(x) * 4 + 3] = 255;
        }
        bitmap->writeRowRGBA(std::size_t(y), row.data());
    }
    return bitmap;
}

inline void writePNG(const gfx::ImageRef& bitmap, const std::filesystem::path& path) {
    auto destination = gfx::ImageDestination::createWithPath(path.string(), gfx::kUTTypePNG, 1);
    ASSERT_TRUE(destination);
    destination->addImage(bitmap, {});
    ASSERT_TRUE(destination->finalize());
}

struct StateRecord {
    MXCaptureState state;
    MXCaptureContextRef context;
    std::string queue;
};

class RecordingDelegate : public MXCaptureControllerDelegate {
public:
    void captureControllerDidStartRunningSession(MXCaptureController&) override { ++starts; }
    void captureControllerDidStopRunningSession(MXCaptureController&) override { ++stops; }
    void captureControllerDidInterruptSessionForReason(MXCaptureController&, long reason) override {
        interruptions.push_back(reason);
    }
    void captureControllerCaptureStateDidChange(MXCaptureController&, MXCaptureState state,
                                                const MXCaptureContextRef& context) override {
        std::lock_guard lock(mutex);
        states.push_back({state, context, fnd::isMainThread() ? "main" : fnd::DispatchQueue::currentQueueLabel()});
    }
    void captureControllerDeviceDidChangeOrientation(MXCaptureController&, long orientation) override {
        orientations.push_back(orientation);
    }
    void captureControllerFocusAdjustmentStateDidChange(MXCaptureController&, unsigned long state,
                                                        gfx::Point) override {
        focus.push_back({state, fnd::Clock::shared().now()});
    }
    void captureControllerDidDetectObject(MXCaptureController&, bool detected,
                                          const MXPageDetectionResult& result) override {
        std::lock_guard lock(mutex);
        detections.push_back({detected, result});
    }
    std::optional<bool> captureControllerShouldDetectObject(MXCaptureController&) override { return allowDetection; }
    void captureControllerDidReceiveBuffer(MXCaptureController&, const gfx::PixelBufferRef&, std::uint64_t id,
                                           long) override {
        std::lock_guard lock(mutex);
        analysed.push_back(id);
    }

    std::vector<MXCaptureState> stateList() {
        std::lock_guard lock(mutex);
        std::vector<MXCaptureState> list;
        for (const auto& record : states)
            list.push_back(record.state);
        return list;
    }
    bool reached(MXCaptureState state) {
        auto list = stateList();
        return std::find(list.begin(), list.end(), state) != list.end();
    }

    std::mutex mutex;
    int starts = 0, stops = 0;
    std::vector<long> interruptions, orientations;
    std::vector<StateRecord> states;
    std::vector<std::pair<unsigned long, double>> focus;
    std::vector<std::pair<bool, MXPageDetectionResult>> detections;
    std::vector<std::uint64_t> analysed;
    std::optional<bool> allowDetection;
};

// The page of the fixture's frames.
inline std::array<gfx::Point, 4> fixturePage(int w, int h) {
    return {gfx::Point{0.2 * w, 0.15 * h}, {0.8 * w, 0.2 * h}, {0.75 * w, 0.85 * h}, {0.25 * w, 0.8 * h}};
}

class CameraFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("vindel-camera-" + fnd::UUID().string());
        std::filesystem::create_directories(root_);
        fnd::Sandbox::setRoot(root_);
        setenv("VINDEL_PICTURES", (root_ / "Pictures").c_str(), 1);
        clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{1000.0});
        fnd::Clock::setShared(clock_);
        accelerometer_ = std::make_shared<capture::ManualAccelerometer>();
        capture::AccelerometerSource::setShared(accelerometer_);
        capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Authorized);
    }
    void TearDown() override {
        controller_.reset();
        fnd::MainLoop::drain();
        capture::CaptureDevice::setVideoDevicesForTesting(std::nullopt);
        capture::AccelerometerSource::setShared(nullptr);
        fnd::Clock::setShared(nullptr);
        fnd::Sandbox::setRoot({});
        unsetenv("VINDEL_PICTURES");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // A folder of `count` frames of width x height, frame i blurred by blurOf(i).
    std::filesystem::path makeFrames(int count, int width = 320, int height = 240,
                                     std::function<int(int)> blurOf = nullptr) {
        const auto folder = root_ / "frames";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%03d.png", i);
            writePNG(pageFrame(width, height, fixturePage(width, height), blurOf ? blurOf(i) : 0), folder / name);
        }
        return folder;
    }

    void useCamera(const std::filesystem::path& source, capture::FileCameraConfiguration configuration = {}) {
        configuration.frameRate = 30;
        camera_ = capture::FileCamera::create(source.string(), configuration);
        capture::CaptureDevice::setVideoDevicesForTesting(std::vector<capture::CaptureDeviceRef>{camera_});
    }

    // A controller on the camera, with the delegate and parameters, initialised.
    void makeController(fnd::Dictionary parameters = {}) {
        controller_ = MXCaptureController::create();
        delegate_ = std::make_shared<RecordingDelegate>();
        controller_->setDelegate(delegate_);
        controller_->setCaptureParameters(parameters);
        fnd::Error error;
        ASSERT_TRUE(controller_->initializeCaptureSession(&error)) << error.description();
    }

    // Starts the session and waits until it is ready to shoot.
    void startAndWaitUntilReady() {
        const int starts = delegate_->starts;
        controller_->startRunning();
        // The start reaches the delegate once the 0.1 s readiness delay is armed; only then may the clock move.
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate_->starts > starts; }, 5));
        clock_->advance(0.11);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return controller_->sessionIsReadyToShoot(); }, 5));
        // The frame that the move brought is handled before the test goes on.
        camera_->waitForDueFrames();
        settle();
    }

    // Lets `count` frames arrive and be handled (a hair over one interval each, so that rounding never holds a
    // frame back).
    void advanceFrames(int count) {
        for (int i = 0; i < count; ++i) {
            // What the last frame set off (a session stopping or starting on its queue) ends before time moves on,
            // so that the next interval brings a frame whenever the session runs. A stopped camera brings none:
            // the clock still moves, so that what waits on it (a shot's time-out) goes on.
            settle();
            clock_->advance(1.0 / 30.0 + 1e-7);
            camera_->waitForDueFrames();
            settle();
        }
    }

    // Waits for the session's queue (starts and stops), the video queue, the capture outputs' callback queue (a
    // photo's encoding), the analysis queue and the pictures' write queue, running the main queue dry after them.
    // Twice: a finished shot goes from the main queue to the write queue and its answer comes back to the main queue.
    void settle() {
        for (int pass = 0; pass < 2; ++pass) {
            if (controller_) {
                controller_->sessionQueue()->sync([] {});
                if (const auto& queue = controller_->videoDataOutputQueue())
                    queue->sync([] {});
                if (const auto& session = controller_->captureSession())
                    session->outputCallbackQueue()->sync([] {});
                (void)controller_->processingQueue()->waitUntilAllOperationsAreFinished(5);
            }
            MXCaptureController::serialWriteQueue()->sync([] {});
            fnd::MainLoop::drain();
        }
    }

    std::filesystem::path root_;
    std::shared_ptr<fnd::ManualClock> clock_;
    std::shared_ptr<capture::ManualAccelerometer> accelerometer_;
    std::shared_ptr<capture::FileCamera> camera_;
    std::shared_ptr<MXCaptureController> controller_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

} // namespace camtest
