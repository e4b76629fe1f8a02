// Frames of the interface layer on a tablet screen (768 x 1024 points at scale 2: 1536 x 2048 pixels): a
// navigation controller over a sectioned table, settled. Each benchmark reports its time as a ratio to the frame
// budget of a 60 Hz display ("budget" = CPU seconds of the drawing thread per frame / 16.7 ms; at most 1 keeps up)
// and, for incremental frames, the share of the window drawn again ("drawn", as the renderer counts it). The layer
// draws on the calling thread only, so that CPU time is the time of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>

#include "Foundation/Clock.h"
#include "UI/FrameRenderer.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Tests/ProbeScreens.h"

namespace {

constexpr double kFrameBudgetSeconds = 1.0 / 60;

struct SettledTable {
    probe::TableScreen screen;
    ui::TestDriver driver;
    ui::FrameRenderer renderer;
    SettledTable()
        : screen((ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2), probe::makeTableScreen())),
          driver(screen.window), renderer(screen.window) {
        driver.advance(1);
        renderer.renderFrame();
        renderer.renderFrame();
    }
    ~SettledTable() { ui::Screen::setMainScreenForTesting(std::nullopt); }
};

// CPU seconds of the calling thread.
double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Measures the CPU time of the benchmark's loop and reports it per frame as a share of the budget.
class BudgetMeter {
public:
    explicit BudgetMeter(benchmark::State& state) : state_(state), start_(threadCPUSeconds()) {}
    ~BudgetMeter() {
        const double perFrame =
            (threadCPUSeconds() - start_) / double(std::max<benchmark::IterationCount>(1, state_.iterations()));
        state_.counters["budget"] = perFrame / kFrameBudgetSeconds;
    }

private:
    benchmark::State& state_;
    double start_;
};

// A whole frame drawn into the window's render target, as after a resize.
void BM_FullFrame(benchmark::State& state) {
    SettledTable table;
    BudgetMeter meter(state);
    for (auto _ : state) {
        table.renderer.invalidate();
        auto stats = table.renderer.renderFrame();
        benchmark::DoNotOptimize(stats.pixelsDrawn);
    }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond);

// The frame after one row's text changed: only that row is drawn again.
void BM_OneRowChangeFrame(benchmark::State& state) {
    SettledTable table;
    auto cell = table.screen.notes->tableView()->cellForRowAtIndexPath(ui::IndexPath{0, 2});
    double fraction = 0;
    int n = 0;
    {
        BudgetMeter meter(state);
        for (auto _ : state) {
            cell->textLabel()->setText(std::string(n % 2 ? "Renamed note" : "Note renamed again"));
            auto stats = table.renderer.renderFrame();
            fraction = stats.fractionDrawn();
            ++n;
        }
    }
    state.counters["drawn"] = fraction;
}
BENCHMARK(BM_OneRowChangeFrame)->Unit(benchmark::kMillisecond);

// A frame when nothing changed: the walk over the tree that finds nothing to draw.
void BM_UnchangedFrame(benchmark::State& state) {
    SettledTable table;
    BudgetMeter meter(state);
    for (auto _ : state) {
        auto stats = table.renderer.renderFrame();
        benchmark::DoNotOptimize(stats.pixelsDrawn);
    }
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMillisecond);

// The headless render of tests and screenshots: a fresh image of the whole window each time.
void BM_RenderWindowImage(benchmark::State& state) {
    SettledTable table;
    BudgetMeter meter(state);
    for (auto _ : state) {
        auto image = ui::renderWindow(*table.screen.window);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderWindowImage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
