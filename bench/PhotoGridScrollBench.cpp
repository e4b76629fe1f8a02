// The photo picker's grid scrolled on a tablet screen (768 x 1024 points at scale 2) over an album of 10,000
// pictures in an in-memory library: each frame moves the grid 40 points down (back to the top at the end) and is
// timed as its layout (cells, the caching window's strips, thumbnail requests), the thumbnails delivered to the main
// queue and its drawing into the window's render target. Beside it, in the same run, the same collection view with
// plain coloured cells of the same layout. The aim is grid ≤ 1.5 × plain; "frame_ms" is reported beside the 16.7 ms
// budget. Everything timed runs on the calling thread (CPU time of one core); thumbnails are decoded on workers.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "Foundation/MainLoop.h"
#include "MorvUI/MVImagePickerAssetsViewController.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "Photos/MemoryLibrary.h"
#include "UI/FrameRenderer.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

constexpr int kPictures = 10000;

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Plain cells: a colour per item, nothing else, in a collection view as the picker's grid sets it up (white, over a
// white view), so that both scroll the same way and only the cells differ.
class PlainGrid : public ui::ViewController, public ui::CollectionViewDataSource {
public:
    std::shared_ptr<ui::CollectionView> collection;
    void viewDidLoad() override {
        auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
        mv_applyImagePickerGridLayout(*layout, view()->bounds().width());
        collection = ui::View::make<ui::CollectionView>(view()->bounds(), layout);
        collection->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        collection->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        collection->registerClassForCellWithReuseIdentifier<ui::CollectionViewCell>("cell");
        collection->setDataSource(std::static_pointer_cast<PlainGrid>(sharedController()));
        view()->addSubview(collection);
    }
    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) override { return kPictures; }
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                   const ui::IndexPath& p) override {
        auto cell = view.dequeueReusableCellWithReuseIdentifier("cell", p);
        cell->setBackgroundColor(gfx::Color::colorWithRed(0.2 + 0.6 * (p.item() % 7) / 6.0, 0.5, 0.6, 1));
        return cell;
    }
};

struct Scene {
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    std::unique_ptr<ui::FrameRenderer> renderer;
    std::shared_ptr<photos::MemoryLibrary> library;
    ui::CollectionView* collection = nullptr;
    std::shared_ptr<void> kept;

    explicit Scene(bool picker) {
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2);
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        driver = std::make_unique<ui::TestDriver>(window);
        if (picker) {
            library = photos::MemoryLibrary::create();
            std::vector<photos::MemoryLibrary::StoredAsset> assets(kPictures);
            for (int i = 0; i < kPictures; ++i) {
                auto& s = assets[i];
                s.asset.localIdentifier = "Album/IMG_" + std::to_string(10000 + i) + ".jpg";
                s.asset.pixelWidth = 400;
                s.asset.pixelHeight = 300;
                s.asset.creationDate = fnd::Date{double(i)};
                s.color = gfx::Color::colorWithRed(0.2 + 0.6 * (i % 7) / 6.0, 0.5, 0.6, 1);
            }
            library->addAssets(assets);
            auto grid = std::make_shared<MVImagePickerAssetsViewController>();
            grid->setLibrary(library);
            grid->assetsFetchResults = library->fetchAssets();
            grid->allowsMultipleSelection = true;
            grid->completionHandler = [](bool, const auto&) {};
            window->setRootViewController(std::make_shared<ui::NavigationController>(grid));
            kept = grid;
            window->makeKeyAndVisible();
            driver->advance(0.5);
            collection = grid->collectionView().get();
        } else {
            auto plain = std::make_shared<PlainGrid>();
            window->setRootViewController(std::make_shared<ui::NavigationController>(plain));
            kept = plain;
            window->makeKeyAndVisible();
            driver->advance(0.5);
            collection = plain->collection.get();
        }
        renderer = std::make_unique<ui::FrameRenderer>(window);
        window->layoutIfNeeded();
        renderer->renderFrame();
        collection->setContentOffset({0, collection->minimumContentOffset().y});
    }
    ~Scene() {
        window->setRootViewController(nullptr);
        ui::Screen::setMainScreenForTesting(std::nullopt);
    }
    // Layers whose own drawing ran, and layers composited from kept drawing, over the frames so far.
    std::size_t layersDrawn = 0, layersKept = 0;

    void frame() {
        ui::Point offset = collection->contentOffset();
        offset.y += 40;
        if (offset.y > collection->maximumContentOffset().y) {
            offset.y = collection->minimumContentOffset().y;
        }
        collection->setContentOffset(offset);
        window->layoutIfNeeded();
        fnd::MainLoop::drain(); // thumbnails that arrived
        const ui::FrameStats stats = renderer->renderFrame();
        layersDrawn += stats.layersDrawn;
        layersKept += stats.layersKept;
    }
};

void run(benchmark::State& state, bool picker) {
    Scene scene(picker);
    const double start = threadCPUSeconds();
    double first = -1;
    for (auto _ : state) {
        scene.frame();
        if (first < 0) {
            first = threadCPUSeconds() - start;
        }
    }
    const double frames = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double perFrame = (threadCPUSeconds() - start) / frames;
    state.counters["frame_ms"] = perFrame * 1000;
    state.counters["budget"] = perFrame / (1.0 / 60);
    // The first frame alone (in the average as well): the first scroll of the screen, a hitch when it is long.
    state.counters["first_ms"] = first * 1000;
    // Per frame: layers whose own drawing ran, and layers composited from what an earlier frame kept.
    state.counters["drawn"] = double(scene.layersDrawn) / frames;
    state.counters["kept"] = double(scene.layersKept) / frames;
    // Let the workers finish the last thumbnails before the scene goes.
    for (int quiet = 0; quiet < 2;) {
        quiet = fnd::MainLoop::drain() == 0 ? quiet + 1 : 0;
        ::usleep(100000);
    }
}

void BM_PlainCellsScroll(benchmark::State& state) {
    run(state, false);
}

void BM_PickerGridScroll(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_PlainCellsScroll)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_PickerGridScroll)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

BENCHMARK_MAIN();
