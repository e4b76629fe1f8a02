// The GL view on a tablet screen (768 x 1024 points at scale 2: a 1536 x 2048 drawable in RGB565): one display
// (draw, read back, hand to the layer) and the window frames over its picture: a small view moving over it (what a
// live stroke's overlay costs) and the whole window drawn again. Times are wall-clock seconds per iteration as a
// ratio to the frame budget of a 60 Hz display ("budget"; at most 1 keeps up): the GL driver renders on threads of
// its own, so the calling thread's CPU time would leave out part of the work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "UI/FrameRenderer.h"
#include "UI/GLView.h"
#include "UI/Screen.h"
#include "UI/Window.h"

namespace {

constexpr double kFrameBudgetSeconds = 1.0 / 60;

// A window filled by a GL view that clears to a grey, with a small view above it.
struct GLScreen {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::GLView> glView;
    std::shared_ptr<ui::View> marker;
    GLScreen() {
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2);
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        struct Grey : ui::GLView {
            using GLView::GLView;
            void drawRect(const ui::Rect&) override {
                glClearColor(0.5f, 0.8f, 0.8f, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        };
        glView = ui::View::make<Grey>(ui::Rect(0, 0, 768, 1024), gles::Context::create());
        glView->setDrawableColorFormat(ui::GLViewDrawableColorFormat::RGB565);
        window->addSubview(glView);
        marker = ui::View::make(ui::Rect(100, 100, 40, 40));
        marker->setBackgroundColor(gfx::Color::colorWithRed(0.1, 0.5, 1, 0.5));
        window->addSubview(marker);
    }
    ~GLScreen() { ui::Screen::setMainScreenForTesting(std::nullopt); }
};

// Measures the wall time of the benchmark's loop and reports it per iteration as a share of the budget.
class BudgetMeter {
public:
    explicit BudgetMeter(benchmark::State& state) : state_(state), start_(std::chrono::steady_clock::now()) {}
    ~BudgetMeter() {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        const double perIteration =
            elapsed.count() / double(std::max<benchmark::IterationCount>(1, state_.iterations()));
        state_.counters["budget"] = perIteration / kFrameBudgetSeconds;
    }

private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point start_;
};

void BM_GLViewDisplay(benchmark::State& state) {
    GLScreen screen;
    // The first display builds the driver's state and the drawable; what is measured is the display of every
    // frame after it.
    screen.glView->display();
    BudgetMeter meter(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen.glView->display());
    }
}
BENCHMARK(BM_GLViewDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame after the small view moved: only its old and new places are drawn again.
void BM_FrameWithAMovingViewOverTheGLPicture(benchmark::State& state) {
    GLScreen screen;
    ui::FrameRenderer renderer(screen.window);
    renderer.renderFrame();
    double x = 100;
    BudgetMeter meter(state);
    for (auto _ : state) {
        x = x > 600 ? 100 : x + 3;
        screen.marker->setCenter({x, 200});
        const ui::FrameStats stats = renderer.renderFrame();
        state.counters["drawn"] = stats.fractionDrawn();
    }
}
BENCHMARK(BM_FrameWithAMovingViewOverTheGLPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole window drawn again over the GL picture, as a renderer without dirty regions would at every frame.
void BM_WholeFrameOverTheGLPicture(benchmark::State& state) {
    GLScreen screen;
    ui::FrameRenderer renderer(screen.window);
    renderer.renderFrame();
    BudgetMeter meter(state);
    for (auto _ : state) {
        renderer.invalidate();
        benchmark::DoNotOptimize(renderer.renderFrame());
    }
}
BENCHMARK(BM_WholeFrameOverTheGLPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
