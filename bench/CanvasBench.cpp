// Canvas preparation from a 300 dpi A4 page PNG (2480 x 3508, 40 lines of wavy anti-aliased handwriting on
// white), as the note screen prepares its canvas from a stored note: decoding the PNG, the whole preparation
// (grey bitmap, GL context, draw components, distance map, ink mask, distance-map texture, render target), and
// the two CPU stages that dominate it (distance map of the whole page, ink mask with wiping) measured alone on
// a prepared canvas; then saving the page as PNG with its 512-pixel thumbnail.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "Graphics/Tests/HandwrittenPage.h"
#include "ImageIO.h"
#include "MXDistanceMapAATransform.h"
#include "MXDistanceMapMaker.h"
#include "VDCanvas.h"

namespace {

constexpr int kWidth = gfx::test::kPageWidth, kHeight = gfx::test::kPageHeight;

const std::vector<std::uint8_t>& pageGrey() {
    static const std::vector<std::uint8_t> grey = [] {
        std::vector<std::uint8_t> g(std::size_t(kWidth) * kHeight);
        gfx::test::drawHandwrittenPage(g.data());
        return g;
    }();
    return grey;
}

const fnd::Data& pagePNG() {
    static const fnd::Data data = [] {
        auto image = gfx::makeGrayImage(kWidth, kHeight, pageGrey());
        return *CGImageDataWithType_MorvBase(image, "public.png", std::nullopt, 0.0);
    }();
    return data;
}

void BM_DecodePagePNG(benchmark::State& state) {
    // The page is made and encoded before timing starts: it is the fixture, not the work.
    const fnd::Data& data = pagePNG();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CGImageCreateWithTypedImageData_MorvBase(data, std::nullopt));
    }
}
BENCHMARK(BM_DecodePagePNG)->Unit(benchmark::kMillisecond)->UseRealTime();

VDCanvas& preparedCanvas();

void BM_PrepareCanvasFromPagePNG(benchmark::State& state) {
    const fnd::Data& data = pagePNG();
    // The process's first canvas also loads the GL driver (about a second on a loaded machine): done before timing,
    // so that every timed preparation is one the note screen makes once the program runs.
    (void)preparedCanvas();
    for (auto _ : state) {
        auto image = CGImageCreateWithTypedImageData_MorvBase(data, std::nullopt);
        auto canvas = VDCanvas::create();
        if (!canvas->prepareWithInputImage(image, {})) {
            state.SkipWithError("preparation failed");
        }
        state.PauseTiming();
        canvas.reset(); // tear-down is not part of getting ready to draw
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareCanvasFromPagePNG)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PrepareCanvasFromDecodedPage(benchmark::State& state) {
    auto image = CGImageCreateWithTypedImageData_MorvBase(pagePNG(), std::nullopt);
    (void)preparedCanvas();
    for (auto _ : state) {
        auto canvas = VDCanvas::create();
        if (!canvas->prepareWithInputImage(image, {})) {
            state.SkipWithError("preparation failed");
        }
        state.PauseTiming();
        canvas.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareCanvasFromDecodedPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

VDCanvas& preparedCanvas() {
    static const VDCanvasRef canvas = [] {
        auto c = VDCanvas::create();
        (void)c->prepareWithInputImage(CGImageCreateWithTypedImageData_MorvBase(pagePNG(), std::nullopt), {});
        return c;
    }();
    return *canvas;
}

void BM_DistanceMapOfPage(benchmark::State& state) {
    auto& canvas = preparedCanvas();
    for (auto _ : state) {
        canvas.updateRetinaImageInRect(canvas.bounds());
    }
}
BENCHMARK(BM_DistanceMapOfPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transform alone over the page's windows (the tiles of the canvas's map with their margins), one after the
// other on the caller: argument 1 is the narrow-band march the canvas uses (its trials in buckets of distance), 0
// the march that queues every visited pixel, also those already past the stop, in one binary heap.
void BM_TransformOfPageWindows(benchmark::State& state) {
    const auto& grey = pageGrey();
    const auto tiles = MXDistanceMapMaker::tilesForExtent(0, 0, kWidth, kHeight, 8);
    std::vector<std::uint8_t> window;
    std::vector<float> distances;
    for (auto _ : state) {
        for (const auto& t : tiles) {
            window.resize(std::size_t(t.windowWidth) * t.windowHeight);
            distances.resize(window.size());
            for (std::int32_t y = 0; y < t.windowHeight; ++y) {
                std::copy_n(grey.data() + std::size_t(t.windowY + y) * kWidth + t.windowX, t.windowWidth,
                            window.data() + std::size_t(y) * t.windowWidth);
            }
            const auto w = std::uint32_t(t.windowWidth), h = std::uint32_t(t.windowHeight);
            if (state.range(0) == 1) {
                MXDistanceMapAATransform(window.data(), w, h, 128, distances.data(), 1.0f, 8.0f);
            } else {
                MXDistanceMapAATransformQueueingEveryTrial(window.data(), w, h, 128, distances.data(), 1.0f, 8.0f);
            }
            benchmark::DoNotOptimize(distances.data());
        }
    }
}
BENCHMARK(BM_TransformOfPageWindows)
    ->ArgName("narrowBand")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InkMaskOfPage(benchmark::State& state) {
    auto& canvas = preparedCanvas();
    for (auto _ : state) {
        canvas.updateMasks();
    }
}
BENCHMARK(BM_InkMaskOfPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SavePageWithThumbnail(benchmark::State& state) {
    auto image = preparedCanvas().createBitmapImage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VDCanvas::saveCanvasImage(image, {{"thumbnailSize", 512}}));
    }
}
BENCHMARK(BM_SavePageWithThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
