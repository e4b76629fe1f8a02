// The preparation view's preview on the tablet screen (768 x 1024 points at scale 2), on a 4032 x 3024 (12 MP)
// rendering of the sample picture: a brightness step (the cleaned preview computed again, uncached) and a fade step
// (the cached cleaned preview blended at a new opacity), each from the call to the drawn frame. Both are reported
// as ratios to a draw of the cached display image in the same run ("per_draw"), and against the delay after which
// a brightness change is cached (0.3 s, "per_delay") and the fade's tick (0.02 s, "per_tick"). The aim is a
// brightness step under the 0.3 s delay. Times are wall-clock: the draw runs on the view's rendering queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Foundation/MainLoop.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ColorSpace.h"
#include "UI/Screen.h"
#include "UI/Window.h"
#include "VDCoreImageView.h"
#include "VDImagePreparationView.h"

namespace {

constexpr int kWidth = 4032, kHeight = 3024;

// The screen with the view bound to a prepared context of the picture, the whole picture as the crop.
struct PreparedScreen {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<VDImagePreparationView> view;
    std::shared_ptr<VDImagePreparationContext> context;
    double drawSeconds = 0; // a draw of the cached display image

    PreparedScreen() {
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2);
        cv::Mat bgr = cv::imread(VINDEL_SAMPLE_PICTURE, cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::fprintf(stderr, "cannot read %s\n", VINDEL_SAMPLE_PICTURE);
            std::exit(1);
        }
        cv::resize(bgr, bgr, {kWidth, kHeight}, 0, 0, cv::INTER_CUBIC);
        cv::Mat rgba;
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        const auto bitmap =
            gfx::makeRGBAImage(kWidth, kHeight, std::vector<std::uint8_t>(rgba.datastart, rgba.dataend));
        context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(bitmap));
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        view = ui::View::make<VDImagePreparationView>(window->bounds());
        window->addSubview(view);
        window->makeKeyAndVisible();
        bool prepared = false;
        view->prepareImageWithContext(context, [&] { prepared = true; });
        if (!fnd::MainLoop::runUntil([&] { return prepared; }, 300)) {
            std::fprintf(stderr, "the picture was not prepared\n");
            std::exit(1);
        }
        context->setCropFrameToImageFrame();
        window->layoutIfNeeded();
        // The reference: the cached display image drawn over the preview's bounds, best of five.
        view->processedView().setImage(view->processedView().cachedImageForKey("udi"));
        finish();
        drawSeconds = 1e9;
        for (int i = 0; i < 5; ++i) {
            drawSeconds = std::min(drawSeconds, timed([&] { view->processedView().scheduleRedraw(); }));
        }
    }
    ~PreparedScreen() { ui::Screen::setMainScreenForTesting(std::nullopt); }

    // Waits for the draw the step asked for, and hands its picture to the layer.
    void finish() {
        (void)view->processedView().waitUntilRenderingIdle(120);
        fnd::MainLoop::drain();
    }
    template <typename Step> double timed(const Step& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        (void)view->processedView().waitUntilRenderingIdle(120);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        fnd::MainLoop::drain();
        return elapsed.count();
    }
};

PreparedScreen& screen() {
    static PreparedScreen* shared = new PreparedScreen();
    return *shared;
}

void report(benchmark::State& state, double seconds, double perDraw) {
    const double perStep = seconds / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["seconds"] = perStep;
    state.counters["per_draw"] = perStep / perDraw;
    state.counters["per_delay"] = perStep / kVDBrightnessCacheDelay;
    state.counters["per_tick"] = perStep / kVDBinarizationFadeInterval;
}

void BM_CachedDisplayImageDraw(benchmark::State& state) {
    PreparedScreen& s = screen();
    s.view->processedView().setImage(s.view->processedView().cachedImageForKey("udi"));
    s.finish();
    double seconds = 0;
    for (auto _ : state) {
        seconds += s.timed([&] { s.view->processedView().scheduleRedraw(); });
    }
    report(state, seconds, s.drawSeconds);
}
BENCHMARK(BM_CachedDisplayImageDraw)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BrightnessStep(benchmark::State& state) {
    PreparedScreen& s = screen();
    double seconds = 0;
    int step = 0;
    for (auto _ : state) {
        const float brightness = (step++ % 2) ? 0.2f : -0.2f;
        seconds += s.timed([&] { s.view->setBrightness(brightness); });
    }
    report(state, seconds, s.drawSeconds);
}
BENCHMARK(BM_BrightnessStep)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FadeStep(benchmark::State& state) {
    PreparedScreen& s = screen();
    // The cleaned preview is cached, as it is while a corner is held.
    s.view->updateImageWithOptions(true);
    s.finish();
    double seconds = 0;
    int step = 0;
    for (auto _ : state) {
        const double opacity = (step++ % 2) ? 0.9 : 0.8;
        seconds += s.timed([&] { s.view->setBinarizationOpacity(opacity); });
    }
    report(state, seconds, s.drawSeconds);
}
BENCHMARK(BM_FadeStep)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
