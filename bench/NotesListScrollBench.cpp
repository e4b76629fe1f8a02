// The notes list scrolled on a tablet screen (768 x 1024 points at scale 2) over 10,000 notes in 120 months of the
// list fixture (a local store and an "iCloud" store, thumbnails cached after the first pass): each frame moves the
// grid 40 points down (back to the top at the end) and is timed as its layout pass, its drawing into the window's
// render target, and both, each as a ratio to the 16.7 ms frame budget ("budget"; at most 1 keeps up). Plus one
// rebuild of the month sections of the 10,000 notes. Everything runs on the calling thread: CPU time is one core's.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "BenchMain.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "UI/FrameRenderer.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"

namespace {

constexpr double kFrameBudgetSeconds = 1.0 / 60;

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct ScrolledList {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vindel-list-bench-" + std::to_string(::getpid()));
    std::unique_ptr<VDNotesListFixture> fixture;
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    std::shared_ptr<VDNotesViewController> list;
    std::unique_ptr<ui::FrameRenderer> renderer;

    ScrolledList() {
        std::filesystem::remove_all(folder);
        fnd::Sandbox::setRoot(folder / "sandbox");
        fnd::UserDefaults::resetStandard();
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2);
        VDNotesListFixtureOptions options;
        options.months = 120;
        options.notesPerMonth = 84; // 10,080 notes
        options.newestYear = 2020;
        fixture = vd_makeNotesListFixture(folder / "stores", options);
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        driver = std::make_unique<ui::TestDriver>(window);
        list = ui::ViewController::make<VDNotesViewController>(fixture->controller);
        list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
        list->setStoresLoadedProvider([] { return true; });
        window->setRootViewController(std::make_shared<ui::NavigationController>(list));
        window->makeKeyAndVisible();
        driver->advance(0.5);
        renderer = std::make_unique<ui::FrameRenderer>(window);
        renderer->renderFrame();
        // One pass down the first screens decodes the thumbnails into the stores' cache.
        for (int i = 0; i < 200; ++i) {
            step();
            driver->advance(1.0 / 60);
        }
        list->collectionView()->setContentOffset({0, -list->collectionView()->contentInset().top});
    }
    ~ScrolledList() {
        window->setRootViewController(nullptr);
        ui::Screen::setMainScreenForTesting(std::nullopt);
        std::filesystem::remove_all(folder);
    }
    void step() {
        auto& grid = *list->collectionView();
        ui::Point offset = grid.contentOffset();
        offset.y += 40;
        if (offset.y > grid.maximumContentOffset().y) {
            offset.y = grid.minimumContentOffset().y;
        }
        grid.setContentOffset(offset);
    }
};

std::unique_ptr<ScrolledList> gScrolled;

ScrolledList& scrolled() {
    if (!gScrolled) {
        gScrolled = std::make_unique<ScrolledList>();
    }
    return *gScrolled;
}

// Until the thumbnails the last frames asked for have been decoded on the workers and handed to the main queue:
// a quiet main queue for a fifth of a second, twice in a row. Leaving earlier would let those workers run into
// the shared thumbnail cache while the process's static objects are destroyed.
void settle() {
    for (int quiet = 0; quiet < 2;) {
        quiet = fnd::MainLoop::drain() == 0 ? quiet + 1 : 0;
        ::usleep(200000);
    }
}

void report(benchmark::State& state, double seconds) {
    state.counters["budget"] =
        seconds / double(std::max<benchmark::IterationCount>(1, state.iterations())) / kFrameBudgetSeconds;
}

void BM_ScrollLayout(benchmark::State& state) {
    auto& s = scrolled();
    double spent = 0;
    for (auto _ : state) {
        s.step();
        const double start = threadCPUSeconds();
        s.window->layoutIfNeeded();
        spent += threadCPUSeconds() - start;
        s.renderer->renderFrame();
    }
    report(state, spent);
}

void BM_ScrollRender(benchmark::State& state) {
    auto& s = scrolled();
    double spent = 0;
    for (auto _ : state) {
        s.step();
        s.window->layoutIfNeeded();
        const double start = threadCPUSeconds();
        s.renderer->renderFrame();
        spent += threadCPUSeconds() - start;
    }
    report(state, spent);
}

void BM_ScrollFrame(benchmark::State& state) {
    auto& s = scrolled();
    const double start = threadCPUSeconds();
    for (auto _ : state) {
        s.step();
        s.window->layoutIfNeeded();
        s.renderer->renderFrame();
    }
    report(state, threadCPUSeconds() - start);
}

void BM_SectionsRebuild(benchmark::State& state) {
    auto& s = scrolled();
    const VDNotesSectionsBuilder builder(fnd::Locale("en_US"), "UTC");
    const auto notes = s.fixture->controller->notes().get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.build(notes, std::nullopt, std::nullopt, nullptr));
    }
    state.counters["notes"] = double(notes.size());
}

BENCHMARK(BM_ScrollLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionsRebuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!bench::runSelectedBenchmarks(argc, argv)) {
        return 1;
    }
    settle();
    gScrolled.reset();
    settle();
    return 0;
}
