// The note screen on a tablet window (768 x 1024 points at scale 2), opened from the notes list of the list fixture
// with one more note in its local store: the bench's A4 handwriting page (2480 x 3508, 8-bit grey PNG). The clock is
// the interface test driver's: it moves a frame (1/60 s) at a time, and each frame the window is rendered once as the
// window host renders it (FrameRenderer). Wall time of the main thread; the canvas prepares on its own queue.
//  - BM_OpenNote: from the tap on the note's cell to the end of the first window frame that shows the ink (the
//    canvas view in the window, its retina view drawn, the spinner gone): the store's read, the push, the page's
//    check and decode and the canvas's preparation (in the background from the push's start, the ink shown as soon
//    as the canvas is ready, under the push's animation if it is still running), the first layout and drawing.
//    Each iteration also prepares a canvas from the same PNG data (decode included) as the yardstick: "ratio" is
//    the open over that preparation.
//  - BM_StrokeSegment: in ink editing with the pen, from a touch-moved event to the end of the first window frame
//    whose redrawn pixels hold the moved-to point (the clock steps a frame after each move, running the main queue
//    and the display links). The yardstick is one render of the unchanged window, drawn whole. Each iteration is a
//    stroke of 60 moves; "ratio" is the mean move-to-frame over the mean whole render, "of_budget" over 16.7 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/ImageIO.h"
#include "Graphics/Tests/HandwrittenPage.h"
#include "UI/Application.h"
#include "UI/DisplayLink.h"
#include "UI/Event.h"
#include "UI/EventSynthesizer.h"
#include "UI/FrameRenderer.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCanvasView.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"
#include "VDRetinaView.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameSeconds = 1.0 / 60;
constexpr double kFrameMs = 1000.0 / 60;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::size_t(std::lround(p * double(values.size() - 1)))];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? 0 : sum / double(values.size());
}

fnd::Data pagePNG() {
    auto page =
        gfx::Bitmap::create(gfx::test::kPageWidth, gfx::test::kPageHeight, 8, 0, gfx::ColorSpace::createDeviceGray());
    gfx::test::drawHandwrittenPage(page->mutableBytes());
    fnd::Data png;
    std::string error;
    gfx::codecs::encodePNG(page, {}, png, error);
    return png;
}

fnd::Data thumbnailJPEG(const fnd::Data& png) {
    const auto page = gfx::ImageSource::createWithData(png)->createImageAtIndex(0);
    fnd::Data jpeg;
    std::string error;
    gfx::codecs::encodeJPEG(gfx::resampleImage(page, 362, 512), {}, jpeg, error);
    return jpeg;
}

// The yardstick of the opening: a canvas prepared from the page's PNG data, decoding included, on this thread.
bool prepareCanvasFromPNG(const fnd::Data& png) {
    const auto image = gfx::ImageSource::createWithData(png)->createImageAtIndex(0);
    auto canvas = VDCanvas::create();
    return image && canvas->prepareWithInputImage(image, {});
}

struct Scene {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vindel-note-screen-bench-" + std::to_string(::getpid()));
    std::unique_ptr<VDNotesListFixture> fixture;
    fnd::Data png;
    VDNotePtr note;
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    std::shared_ptr<VDNotesViewController> list;
    std::shared_ptr<ui::NavigationController> navigation;
    std::unique_ptr<ui::FrameRenderer> renderer;

    Scene() {
        std::filesystem::remove_all(folder);
        fnd::Sandbox::setRoot(folder / "sandbox");
        fnd::UserDefaults::resetStandard();
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2);
        VDNotesListFixtureOptions options;
        options.months = 1;
        options.notesPerMonth = 4;
        fixture = vd_makeNotesListFixture(folder / "stores", options);
        png = pagePNG();
        // The newest note, so that its cell is the first of the list.
        note = fixture->stores[0]->createNoteWithImageData(png, thumbnailJPEG(png), std::nullopt, std::nullopt,
                                                           fnd::Date::now());
        std::vector<VDNotePtr> notes = fixture->notes;
        notes.insert(notes.begin(), note);
        fixture->controller->notes().set(notes);
        VDNotesViewController::setNoteScreenMaker(
            [this](const VDNotePtr& n, const fnd::Data& data, VDNoteSourceHint hint) {
                return ui::ViewController::make<VDNoteViewController>(n, data, hint, fixture->controller);
            });
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        driver = std::make_unique<ui::TestDriver>(window);
        list = ui::ViewController::make<VDNotesViewController>(fixture->controller);
        list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
        list->setStoresLoadedProvider([] { return true; });
        navigation = std::make_shared<ui::NavigationController>(list);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        renderer = std::make_unique<ui::FrameRenderer>(window);
        settle();
    }
    ~Scene() {
        window->setRootViewController(nullptr);
        settle();
        VDNotesViewController::setNoteScreenMaker(nullptr);
        fixture->controller->setNoteStores({});
        ui::Screen::setMainScreenForTesting(std::nullopt);
        std::filesystem::remove_all(folder);
    }

    // A second of frames, the store's and the canvas's work finished, thumbnails in.
    void settle() {
        for (int i = 0; i < 60; ++i) {
            driver->advance(kFrameSeconds);
            renderer->renderFrame();
        }
        if (auto screen = screen_()) {
            if (screen->canvas()) {
                screen->canvas()->waitUntilAllCanvasOperationsAreFinished();
            }
        }
        fnd::MainLoop::drain();
        renderer->renderFrame();
    }
    std::shared_ptr<VDNoteViewController> screen_() const {
        return navigation->viewControllers().size() > 1
                   ? std::dynamic_pointer_cast<VDNoteViewController>(navigation->viewControllers().back())
                   : nullptr;
    }
    ui::Point cellCentre() const {
        const auto path = list->indexPathForNote(note);
        const auto cell = path ? list->collectionView()->cellForItemAtIndexPath(*path) : nullptr;
        return cell ? cell->convertPointToView({cell->bounds().midX(), cell->bounds().midY()}, nullptr)
                    : ui::Point{-1, -1};
    }
    // The frame just rendered shows the page's ink: the screen is on top with its canvas view in the window, the
    // retina view has drawn and no spinner covers it.
    bool inkShown(std::uint64_t& drawsBefore) const {
        auto screen = screen_();
        if (!screen || !screen->canvasView() || !screen->canvasView()->window() || screen->activityIndicatorVisible()) {
            return false;
        }
        return screen->canvasView()->retinaView()->displayCount() > drawsBefore;
    }
    // One frame as the window host makes it: the clock moves a frame, the main queue and the display links run,
    // the window is rendered, and the next frame starts no sooner than a 60 Hz display asks for it. The wait leaves
    // the rest of the frame to the canvas's background work, as a display that paces its frames does (a loop that
    // rendered back to back would take the core from it).
    void frame() {
        const auto begin = Clock::now();
        driver->advance(kFrameSeconds);
        renderer->renderFrame();
        std::this_thread::sleep_until(begin + std::chrono::microseconds(16667));
    }
    void sendTouch(const ui::TouchRef& touch) {
        ui::Event event;
        event.setType(ui::Event::Type::Touches);
        event.setTimestamp(driver->clock().now());
        touch->setTimestamp(driver->clock().now());
        event.setTouches({touch});
        ui::Application::sharedApplication().sendEvent(event);
    }
    // When each stage of an open ended, in ms from the finger lifting off the cell.
    struct OpenTimes {
        double started = 0;  // the screen is on top and has begun its canvas
        double pushed = 0;   // the push's animation has ended (0 when the ink showed first)
        double prepared = 0; // the canvas finished its preparation
        double shown = 0;    // a window frame showed the ink
        int frames = 0;
    };
    // Opens the note by a tap on its cell, frame by frame; false when no frame showed the ink within a minute.
    bool open(OpenTimes& times) {
        const ui::Point at = cellCentre();
        if (at.x < 0) {
            return false;
        }
        // The finger rests on the cell for three frames; the open starts when it lifts.
        auto touch = ui::EventSynthesizer::touchBeganAt(at);
        touch->setWindow(window.get());
        sendTouch(touch);
        for (int i = 0; i < 3; ++i) {
            frame();
        }
        const auto start = Clock::now();
        touch->setPhase(ui::TouchPhase::Ended);
        sendTouch(touch);
        std::uint64_t draws = 0;
        times = {};
        for (; msSince(start) < 60000; ++times.frames) {
            const auto screen = screen_();
            if (!times.started && screen && screen->canvas()) {
                times.started = msSince(start);
            }
            if (!times.pushed && screen && !navigation->isTransitioning()) {
                times.pushed = msSince(start);
            }
            if (!times.prepared && screen && screen->canvasPrepared()) {
                times.prepared = msSince(start);
            }
            if (inkShown(draws)) {
                times.shown = msSince(start);
                return true;
            }
            frame();
        }
        return false;
    }
    void close() {
        navigation->popViewControllerAnimated(false);
        settle();
    }
};

std::unique_ptr<Scene> gScene;

Scene& scene() {
    if (!gScene) {
        gScene = std::make_unique<Scene>();
    }
    return *gScene;
}

void BM_OpenNote(benchmark::State& state) {
    auto& s = scene();
    // The process's first canvas loads the GL driver; neither side should pay for it.
    if (!prepareCanvasFromPNG(s.png)) {
        state.SkipWithError("preparation failed");
        return;
    }
    std::vector<double> opens, prepares, started, pushed, prepared, frames;
    for (auto _ : state) {
        state.PauseTiming();
        const auto prepareStart = Clock::now();
        const bool preparedHere = prepareCanvasFromPNG(s.png);
        prepares.push_back(msSince(prepareStart));
        state.ResumeTiming();
        Scene::OpenTimes times;
        const bool opened = s.open(times);
        state.PauseTiming();
        if (!preparedHere || !opened) {
            state.SkipWithError(preparedHere ? "no frame showed the ink" : "preparation failed");
            return;
        }
        opens.push_back(times.shown);
        started.push_back(times.started);
        pushed.push_back(times.pushed);
        prepared.push_back(times.prepared);
        frames.push_back(times.frames);
        s.close();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = median(opens);
    state.counters["prepare_ms"] = median(prepares);
    state.counters["ratio"] = median(opens) / median(prepares);
    state.counters["canvas_begun_ms"] = median(started);
    state.counters["push_done_ms"] = median(pushed);
    state.counters["canvas_ready_ms"] = median(prepared);
    state.counters["frames"] = median(frames);
}
BENCHMARK(BM_OpenNote)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrokeSegment(benchmark::State& state) {
    auto& s = scene();
    Scene::OpenTimes opened;
    if (!s.open(opened)) {
        state.SkipWithError("the note did not open");
        return;
    }
    s.settle();
    auto screen = s.screen_();
    screen->toggleEditionAction();
    s.settle();
    // The pen, as a tap on its button chooses it.
    auto pen = screen->noteView()->canvasToolPenButton();
    s.driver->tap(pen->convertPointToView({pen->bounds().midX(), pen->bounds().midY()}, nullptr));
    s.settle();
    if (screen->canvasView()->mode() != VDCanvasViewModePen) {
        state.SkipWithError("no pen");
        return;
    }
    const double scale = s.renderer->pixelScale();
    std::vector<double> moves, renders;
    double row = 700;
    for (auto _ : state) {
        // A stroke across the page between two lines of writing, one move a frame.
        const ui::AffineTransform toWindow = screen->canvasView()->viewFromCanvasTransform();
        auto windowPoint = [&](int i) {
            const ui::Point page{300 + 30.0 * i, row + 10 * std::sin(i * 0.3)};
            return screen->canvasView()->convertPointToView(toWindow.apply(page), nullptr);
        };
        row += 160;
        auto touch = ui::EventSynthesizer::touchBeganAt(windowPoint(0));
        touch->setWindow(s.window.get());
        auto send = [&] { s.sendTouch(touch); };
        send();
        s.driver->advance(kFrameSeconds);
        s.renderer->renderFrame();
        for (int i = 1; i <= 60; ++i) {
            // The yardstick: the unchanged window drawn whole.
            s.renderer->invalidate();
            const auto renderStart = Clock::now();
            s.renderer->renderFrame();
            renders.push_back(msSince(renderStart));
            const ui::Point p = windowPoint(i);
            const int px = int(p.x * scale), py = int(p.y * scale);
            const auto start = Clock::now();
            touch->setWindowLocation(p);
            touch->setPhase(ui::TouchPhase::Moved);
            send();
            bool shown = false;
            for (int frame = 0; frame < 10 && !shown; ++frame) {
                s.driver->advance(kFrameSeconds);
                for (const auto& r : s.renderer->renderFrame().rects) {
                    shown = shown || (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height);
                }
            }
            moves.push_back(msSince(start));
            if (!shown) {
                state.SkipWithError("no frame showed the segment");
                return;
            }
        }
        state.PauseTiming();
        touch->setPhase(ui::TouchPhase::Ended);
        send();
        s.settle();
        state.ResumeTiming();
    }
    state.counters["move_to_frame_ms"] = mean(moves);
    state.counters["p99_move_to_frame_ms"] = percentile(moves, 0.99);
    state.counters["window_render_ms"] = mean(renders);
    state.counters["ratio"] = mean(moves) / mean(renders);
    state.counters["of_budget"] = mean(moves) / kFrameMs;
    state.counters["p99_of_budget"] = percentile(moves, 0.99) / kFrameMs;
    screen->toggleEditionAction();
    s.close();
}
BENCHMARK(BM_StrokeSegment)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (!bench::runSelectedBenchmarks(argc, argv)) {
        return 1;
    }
    gScene.reset();
    return 0;
}
