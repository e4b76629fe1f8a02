// The canvas view on the bench's A4 handwriting page (2480 x 3508) in a tablet window (768 x 1024 points at
// scale 2), at the minimum zoom, in pen mode, driven by finger strokes of the interface test driver:
//  - touch to pixels (BM_TouchToPixels): a stroke of 120 moves, one a frame; each frame the window is rendered as
//    the window host renders it (FrameRenderer), so a move's cost is its touch handling (recogniser, outline,
//    overlay) plus one window frame. Reported as the mean and the 99th-percentile frame over the 16.7 ms budget
//    of a 60 Hz display, and the number of retina renders during the stroke (the overlay alone shows a live
//    stroke, so it must be 0);
//  - commit (BM_Commit): from the finger lifting to the first window frame whose retina render shows the stroke
//    in the bitmap: the view's 0.02 s tap delay (counted as real time), the canvas's edit on its queue, and the
//    frame. Reported over the 16.7 ms budget. The retina view redraws only the part of the view the edit
//    changed; BM_Commit/whole asks for a whole redraw at the same moment, for comparison.
// Wall time of the main thread; the canvas's edit runs on its own queue meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Graphics/Tests/HandwrittenPage.h"
#include "UI/DisplayLink.h"
#include "UI/FrameRenderer.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCanvasView.h"
#include "VDPathOverlayView.h"
#include "VDRetinaView.h"
#include "VDScrollView.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60.0;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

VDCanvasRef benchCanvas() {
    std::vector<std::uint8_t> grey(std::size_t(gfx::test::kPageWidth) * gfx::test::kPageHeight);
    gfx::test::drawHandwrittenPage(grey.data());
    auto canvas = VDCanvas::create();
    if (!canvas->prepareWithInputImage(gfx::makeGrayImage(gfx::test::kPageWidth, gfx::test::kPageHeight, grey), {})) {
        return nullptr;
    }
    return canvas;
}

struct Scene {
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    std::unique_ptr<ui::FrameRenderer> renderer;
    VDCanvasRef canvas;
    std::shared_ptr<VDCanvasView> view;

    Scene() {
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2);
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::TestDriver>(window);
        renderer = std::make_unique<ui::FrameRenderer>(window);
        canvas = benchCanvas();
        view = ui::View::make<VDCanvasView>(ui::Rect(0, 0, 768, 1024));
        window->addSubview(view);
        view->setCanvas(canvas);
        view->setDisplayMode(VDRetinaViewDisplayModeEditing);
        view->setMode(VDCanvasViewModePen);
        view->setEditingToolSize(8);
        // The first layout fits the page through the display link for a second; the strokes come after it.
        renderer->renderFrame();
        driver->advance(1.1);
        renderer->renderFrame();
    }
    ~Scene() {
        view->removeFromSuperview();
        canvas->waitUntilAllCanvasOperationsAreFinished();
        fnd::MainLoop::drain();
        ui::Screen::setMainScreenForTesting(std::nullopt);
    }

    // A wavy line of 120 moves across the middle of the page, one sample a frame, starting at `row` (page pixels).
    std::vector<ui::StrokeSample> stroke(double row) const {
        const ui::AffineTransform toView = view->viewFromCanvasTransform();
        std::vector<ui::StrokeSample> samples;
        for (int i = 0; i <= 120; ++i) {
            const ui::Point page{300 + 15.0 * i, row + 30 * std::sin(i * 0.3)};
            samples.push_back({toView.apply(page), double(i) / 60, 1.0});
        }
        return samples;
    }
    // Lets the stroke's delays pass and the canvas finish, then renders the result.
    void settle() {
        driver->advance(0.3);
        canvas->waitUntilAllCanvasOperationsAreFinished();
        fnd::MainLoop::drain();
        renderer->renderFrame();
    }
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::size_t(std::lround(p * double(values.size() - 1)))];
}

void BM_TouchToPixels(benchmark::State& state) {
    Scene scene;
    if (!scene.canvas) {
        state.SkipWithError("preparation failed");
        return;
    }
    std::vector<double> frames;
    std::uint64_t retinaRenders = 0;
    double row = 600;
    for (auto _ : state) {
        const auto samples = scene.stroke(row);
        row += 100;
        // The frame clock: each frame renders the window; its time counts from the end of the frame before, so it
        // holds the moves delivered in between.
        auto last = Clock::now();
        auto link = ui::DisplayLink::displayLinkWithCallback([&](ui::DisplayLink&) {
            scene.renderer->renderFrame();
            frames.push_back(msSince(last));
            last = Clock::now();
        });
        const auto before = scene.view->retinaView()->displayCount();
        link->addToMainLoop();
        scene.driver->stroke(samples);
        link->invalidate();
        retinaRenders += scene.view->retinaView()->displayCount() - before;
        state.PauseTiming();
        scene.settle();
        state.ResumeTiming();
    }
    double sum = 0;
    for (double f : frames) {
        sum += f;
    }
    state.counters["frames"] = double(frames.size());
    state.counters["mean_frame_ms"] = sum / double(frames.size());
    state.counters["p99_frame_ms"] = percentile(frames, 0.99);
    state.counters["mean_of_budget"] = sum / double(frames.size()) / kFrameMs;
    state.counters["p99_of_budget"] = percentile(frames, 0.99) / kFrameMs;
    state.counters["retina_renders_during_strokes"] = double(retinaRenders);
}
BENCHMARK(BM_TouchToPixels)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Commit(benchmark::State& state) {
    const bool wholeRedraw = state.range(0) != 0;
    Scene scene;
    if (!scene.canvas) {
        state.SkipWithError("preparation failed");
        return;
    }
    std::vector<double> commits, edits, frames;
    double row = 600;
    for (auto _ : state) {
        state.PauseTiming();
        scene.driver->stroke(scene.stroke(row));
        row += 100;
        const auto rendered = scene.view->retinaView()->displayCount();
        state.ResumeTiming();
        // Finger up: the tap delay passes, the canvas draws, its completion marks the retina view, a frame shows it.
        const auto start = Clock::now();
        scene.driver->advance(0.021);
        while (!scene.view->pathOverlayView()->pendingPaths().empty()) {
            fnd::MainLoop::runOnce();
        }
        if (wholeRedraw) {
            scene.view->retinaView()->setNeedsDisplay();
        }
        edits.push_back(msSince(start));
        const auto frameStart = Clock::now();
        scene.renderer->renderFrame();
        frames.push_back(msSince(frameStart));
        commits.push_back(msSince(start) + 20.0);
        if (scene.view->retinaView()->displayCount() == rendered) {
            state.SkipWithError("no retina frame after the commit");
            return;
        }
        state.PauseTiming();
        scene.settle();
        state.ResumeTiming();
    }
    std::sort(commits.begin(), commits.end());
    state.counters["median_commit_ms"] = percentile(commits, 0.5);
    state.counters["median_edit_ms"] = percentile(edits, 0.5);
    state.counters["median_frame_ms"] = percentile(frames, 0.5);
    state.counters["max_commit_ms"] = commits.back();
    state.counters["median_of_budget"] = percentile(commits, 0.5) / kFrameMs;
    state.counters["max_of_budget"] = commits.back() / kFrameMs;
}
BENCHMARK(BM_Commit)->ArgName("whole")->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
