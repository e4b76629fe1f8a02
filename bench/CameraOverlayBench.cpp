// The camera screen's live overlay per sample frame at 375 x 667 points @2: 20 overlay paths made in a 1920 x 1080
// buffer mapped into the preview and handed to the overlay view (one updateOverlayLayers), a tracking transform with
// perspective, the page outline moved to new corners, and one render of the preview container (the overlay over a
// sample frame) at scale 2. Each frame's paths and corners differ from the last, so every layer update runs.
// Argument 0 renders as the window does, through its frame renderer into the window's kept surface; argument 1
// renders the container afresh into a new image (renderView), allocation and copy-out included. The counter "ratio"
// is the time per frame over the 33.3 ms between frames of a 30 fps camera, the budget the capture frame handler
// shares.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Capture/CaptureDevice.h"
#include "Capture/FileCamera.h"
#include "Capture/VideoPreviewLayer.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "MXCameraOverlayGeometry.h"
#include "MXCameraPickerSampleViewController.h"
#include "MXCameraPreviewOverlayView.h"
#include "UI/FrameRenderer.h"
#include "UI/Image.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/Window.h"

namespace {

constexpr double kWidth = 375, kPreviewHeight = 500;

// 20 closed paths of the buffer: small quadrilaterals with a curved side, moving a little with the frame.
fnd::Array overlayData(int frame) {
    fnd::Array paths;
    for (int i = 0; i < 20; ++i) {
        const double x = 120 + 80 * (i % 5) + 3 * std::sin(frame * 0.3 + i);
        const double y = 150 + 160 * (i / 5) + 3 * std::cos(frame * 0.2 + i);
        gfx::Path path;
        path.moveTo({x, y});
        path.lineTo({x + 60, y + 4});
        path.curveTo({x + 70, y + 30}, {x + 66, y + 60}, {x + 58, y + 90});
        path.lineTo({x - 2, y + 86});
        path.close();
        paths.push_back(MXCameraOverlayGeometry::pathValue(path));
    }
    return paths;
}

void BM_OverlayFrame(benchmark::State& state) {
    ui::Screen::setMainScreenForTesting(gfx::Rect(0, 0, kWidth, 667), 2);
    auto container = std::make_shared<ui::View>(gfx::Rect(0, 0, kWidth, kPreviewHeight));
    // A sample frame under the overlay, as the preview layer shows it.
    auto frameImage = ui::Image::imageWithSize({kWidth, kPreviewHeight}, true, 2, [](gfx::Context& c) {
        c.setFillColor(gfx::Color::colorWithRed(0.45, 0.4, 0.35, 1));
        c.fillRect(gfx::Rect(0, 0, kWidth, kPreviewHeight));
        c.setFillColor(gfx::Color::colorWithWhite(0.95, 1));
        c.fillRect(gfx::Rect(60, 70, 250, 340));
    });
    auto preview = std::make_shared<ui::ImageView>(frameImage);
    preview->setFrame(container->bounds());
    container->addSubview(preview);
    auto overlay = std::make_shared<MXCameraPreviewOverlayView>(container->bounds());
    overlay->setGridVisible(true);
    overlay->setObjectDetectorVisible(true);
    container->addSubview(overlay);
    const bool fresh = state.range(0) == 1;
    auto window = std::make_shared<ui::Window>(gfx::Rect(0, 0, kWidth, 667));
    window->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    window->addSubview(container);
    ui::FrameRenderer renderer(window);
    renderer.renderFrame();

    const gfx::Size buffer{1920, 1080};
    int frame = 0;
    double drawn = 0;
    for (auto _ : state) {
        ++frame;
        const gfx::AffineTransform N = MXCameraOverlayGeometry::nativeToLayer(0, buffer, {kWidth, kPreviewHeight});
        auto paths = MXCameraOverlayGeometry::transformedPaths(overlayData(frame), N);
        gfx::Transform3D tracking = gfx::Transform3D::translation(2 * std::sin(frame * 0.1), 1, 0);
        tracking.m14 = 1e-5 * (frame % 7);
        overlay->setOverlayTrackingTransform(tracking, false);
        overlay->setOverlayPaths(paths, false);
        overlay->setOverlayVisible(true, false);
        overlay->updateOverlayLayers();
        const double d = frame % 5;
        overlay->setDetectedObjectCoordinates(std::make_shared<const std::vector<gfx::Point>>(
            std::vector<gfx::Point>{{60 + d, 70}, {310, 72 + d}, {308 - d, 410}, {62, 408 - d}}));
        if (fresh) {
            auto image = ui::renderView(*container, 2);
            benchmark::DoNotOptimize(image);
        } else {
            window->layoutIfNeeded();
            drawn += renderer.renderFrame().fractionDrawn();
        }
        fnd::MainLoop::drain();
    }
    if (!fresh) {
        // The share of the window's pixels drawn again per frame.
        state.counters["drawn"] = drawn / double(state.iterations());
    }
    state.counters["ratio"] = benchmark::Counter(double(state.iterations()) / 30.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ui::Screen::setMainScreenForTesting(std::nullopt);
}
BENCHMARK(BM_OverlayFrame)->Arg(0)->Arg(1)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame through the camera screen itself (the library's sample screen in a 375 x 667 window @2, on a file
// camera): a page detection through captureController:didDetectObject:result: (corners in buffer pixels, converted
// by the capture controller, the outline gliding), the 20 paths through the screen's overlay-data road (mapped on the
// calling thread, set and updateOverlayLayers on the main queue) and the window's frame, which repaints the preview
// container. Argument 0: the session not started (the preview draws no picture); argument 1: the session running at
// 30 frames a second, so the preview layer converts each frame on its own queue and the window draws the newest.
void BM_ScreenFrame(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / "vindel-camera-overlay-bench";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "frames");
    fnd::Sandbox::setRoot(root);
    setenv("VINDEL_PICTURES", (root / "Pictures").c_str(), 1);
    fnd::UserDefaults::resetStandard();
    ui::Screen::setMainScreenForTesting(gfx::Rect(0, 0, kWidth, 667), 2);
    // The camera's one picture: a light page on a darker table.
    auto table = std::make_shared<ui::View>(gfx::Rect(0, 0, 640, 480));
    table->setBackgroundColor(gfx::Color::colorWithRed(0.45, 0.4, 0.35, 1));
    auto page = std::make_shared<ui::View>(gfx::Rect(120, 80, 400, 320));
    page->setBackgroundColor(gfx::Color::colorWithWhite(0.95, 1));
    table->addSubview(page);
    ui::writePNG(ui::renderView(*table, 1), (root / "frames" / "frame-000.png").string());
    capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Authorized);
    capture::CaptureDevice::setVideoDevicesForTesting(
        std::vector<capture::CaptureDeviceRef>{capture::FileCamera::create((root / "frames").string())});

    auto window = std::make_shared<ui::Window>(gfx::Rect(0, 0, kWidth, 667));
    window->makeKeyAndVisible();
    auto screen = MXCameraPickerSampleViewController::make<MXCameraPickerSampleViewController>();
    window->setRootViewController(screen);
    window->layoutIfNeeded();
    fnd::MainLoop::drain();
    auto controller = screen->captureController();
    if (!controller || !screen->previewOverlayView()) {
        state.SkipWithError("no camera screen");
        return;
    }
    screen->previewOverlayView()->setGridVisible(true);
    const bool live = state.range(0) == 1;
    auto preview = controller->videoPreviewLayer();
    if (live) {
        controller->startRunning();
        if (!fnd::MainLoop::runUntil([&] { return preview && preview->framesShown() > 0; }, 10)) {
            state.SkipWithError("the preview showed no frame");
            return;
        }
    }
    const auto shownBefore = preview ? preview->framesShown() : 0;
    ui::FrameRenderer renderer(window);
    renderer.renderFrame();
    auto buffer = gfx::PixelBuffer::create(1920, 1080, gfx::kPixelFormat_32BGRA);

    int frame = 0;
    for (auto _ : state) {
        ++frame;
        const double d = 4 * (frame % 5);
        MXPageDetectionResult result;
        result.points = {gfx::Point{400 + d, 200}, {1500, 220 + d}, {1480 - d, 900}, {420, 880 - d}};
        result.confidence = 1;
        screen->captureControllerDidDetectObject(*controller, true, result);
        screen->simulateCaptureControllerDidUpdateOverlayDataWithBuffer(buffer, overlayData(frame), 0, nullptr);
        fnd::MainLoop::drain();
        window->layoutIfNeeded();
        benchmark::DoNotOptimize(renderer.renderFrame());
    }
    // What the last frame showed: the overlay's paths and the page outline (1 when shown).
    state.counters["paths"] = double(screen->previewOverlayView()->overlayLayers().size());
    state.counters["outline"] = screen->previewOverlayView()->detectedObjectFrontLayer() ? 1 : 0;
    // Camera frames that reached the preview during the run.
    state.counters["previewFrames"] = double((preview ? preview->framesShown() : 0) - shownBefore);
    if (live)
        controller->stopRunning();
    state.counters["ratio"] = benchmark::Counter(double(state.iterations()) / 30.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    window->setRootViewController(nullptr);
    screen.reset();
    fnd::MainLoop::drain();
    capture::CaptureDevice::setVideoDevicesForTesting(std::nullopt);
    ui::Screen::setMainScreenForTesting(std::nullopt);
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ScreenFrame)->Arg(0)->Arg(1)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
