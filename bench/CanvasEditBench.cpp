// Canvas edits on the bench's A4 handwriting page (2480 x 3508):
//  - a live stroke of 600 frames: each frame adds its four samples to the stroke's outline generator, asks for the
//    outline, and draws the outline of its own samples into the canvas, waited for; reported as the median and
//    99th-percentile frame time and as ratios to the bare distance-map update of the same rectangles in the same
//    run (BM_LiveStrokeFrames);
//  - undo and redo of a full-page erase against preparing the canvas from the page's PNG (BM_FullPageUndoRedo),
//    with the memory the undo records of 100 strokes keep once compressed;
//  - an outline request of the generator at 500 and at 5,000 samples (BM_OutlineRequest).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Graphics/Tests/HandwrittenPage.h"
#include "ImageIO.h"
#include "VDCanvas.h"
#include "VDPathGenerator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = gfx::test::kPageWidth, kHeight = gfx::test::kPageHeight;

const fnd::Data& pagePNG() {
    static const fnd::Data data = [] {
        std::vector<std::uint8_t> grey(std::size_t(kWidth) * kHeight);
        gfx::test::drawHandwrittenPage(grey.data());
        auto image = gfx::makeGrayImage(kWidth, kHeight, grey);
        return *CGImageDataWithType_MorvBase(image, "public.png", std::nullopt, 0.0);
    }();
    return data;
}

VDCanvasRef preparedCanvas() {
    auto canvas = VDCanvas::create();
    auto image = CGImageCreateWithTypedImageData_MorvBase(pagePNG(), std::nullopt);
    if (!canvas->prepareWithInputImage(image, {})) {
        return nullptr;
    }
    return canvas;
}

void settle(VDCanvas& canvas) {
    canvas.waitUntilAllCanvasOperationsAreFinished();
    fnd::MainLoop::drain();
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(std::lround(p * double(values.size() - 1)));
    return values[index];
}

// A stylus sample of a wavy line of handwriting across the page: 240 samples a second, about 600 pixels a second.
VDInputPoint strokeSample(int i) {
    VDInputPoint p;
    const double t = i / 240.0;
    p.time = t;
    p.position = {200 + std::fmod(600 * t, 2000.0), 1200 + 400 * std::floor(600 * t / 2000.0) + 25 * std::sin(9 * t)};
    p.pressure = 1.0 + 0.3 * std::sin(3 * t);
    p.altitudeAngle = 1.1;
    p.isStylus = true;
    return p;
}

void BM_LiveStrokeFrames(benchmark::State& state) {
    auto canvas = preparedCanvas();
    if (!canvas) {
        state.SkipWithError("preparation failed");
        return;
    }
    constexpr int kFrames = 600, kSamplesPerFrame = 4;
    VDPathGeneratorOptions options;
    options.strokeWidth = 6;
    options.generateDelta = true;
    std::vector<double> frames, bare;
    std::vector<gfx::Rect> rects;
    for (auto _ : state) {
        VDPathGenerator stroke;
        frames.clear();
        rects.clear();
        for (int f = 0; f < kFrames; ++f) {
            const auto start = Clock::now();
            VDPathGenerator piece;
            // The frame's own stretch of the stroke starts at the last sample of the frame before.
            for (int k = std::max(0, f * kSamplesPerFrame - 1); k < (f + 1) * kSamplesPerFrame; ++k) {
                if (k >= f * kSamplesPerFrame) {
                    stroke.addPoint(strokeSample(k));
                }
                piece.addPoint(strokeSample(k));
            }
            benchmark::DoNotOptimize(stroke.bezierPathWithOptions(options));
            canvas->drawWithPath(piece.bezierPathWithOptions(options), nullptr);
            settle(*canvas);
            frames.push_back(msSince(start));
            rects.push_back(canvas->lastDerivedImageUpdateRect());
        }
    }
    // The bare distance-map update of the same rectangles, on the same canvas in the same run.
    for (const auto& rect : rects) {
        const auto start = Clock::now();
        canvas->updateRetinaImageInRect(rect);
        bare.push_back(msSince(start));
    }
    const double median = percentile(frames, 0.5), p99 = percentile(frames, 0.99);
    const double bareMedian = percentile(bare, 0.5), bareP99 = percentile(bare, 0.99);
    state.counters["frame_median_ms"] = median;
    state.counters["frame_p99_ms"] = p99;
    state.counters["bare_median_ms"] = bareMedian;
    state.counters["bare_p99_ms"] = bareP99;
    state.counters["median_ratio"] = median / bareMedian;
    state.counters["p99_ratio"] = p99 / bareP99;
    state.counters["p99_of_frame_budget"] = p99 / (1000.0 / 60.0);
}
BENCHMARK(BM_LiveStrokeFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullPageUndoRedo(benchmark::State& state) {
    auto canvas = preparedCanvas();
    if (!canvas) {
        state.SkipWithError("preparation failed");
        return;
    }
    std::vector<double> prepare, undo, redo;
    for (auto _ : state) {
        {
            const auto start = Clock::now();
            auto fresh = preparedCanvas();
            prepare.push_back(msSince(start));
            state.PauseTiming();
            fresh.reset();
            state.ResumeTiming();
        }
        gfx::Path page;
        page.moveTo({0, 0});
        page.lineTo({double(kWidth), 0});
        page.lineTo({double(kWidth), double(kHeight)});
        page.lineTo({0, double(kHeight)});
        page.close();
        canvas->eraseContentsWithPath(page, nullptr);
        settle(*canvas);
        // The record's PNG is made at background priority; a user's undo comes after it, so the timing does too.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        auto start = Clock::now();
        canvas->undoManager()->undo();
        settle(*canvas);
        undo.push_back(msSince(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        start = Clock::now();
        canvas->undoManager()->redo();
        settle(*canvas);
        redo.push_back(msSince(start));
        canvas->undoManager()->undo(); // the page again for the next round
        settle(*canvas);
        canvas->undoManager()->removeAllActions();
    }
    const double p = percentile(prepare, 0.5), u = percentile(undo, 0.5), r = percentile(redo, 0.5);
    state.counters["prepare_ms"] = p;
    state.counters["undo_ms"] = u;
    state.counters["redo_ms"] = r;
    state.counters["undo_ratio"] = u / p;
    state.counters["redo_ratio"] = r / p;

    // The records of 100 strokes of about 300 pixels each, once compressed.
    std::vector<VDCanvasModRef> records;
    VDPathGeneratorOptions options;
    options.strokeWidth = 6;
    for (int s = 0; s < 100; ++s) {
        VDPathGenerator stroke;
        for (int k = 0; k < 120; ++k) {
            VDInputPoint sample = strokeSample(k);
            sample.position.x += 20 * (s % 10);
            sample.position.y += 300 * (s / 10) - 1000;
            stroke.addPoint(sample);
        }
        if (auto outline = stroke.bezierPathWithOptions(options)) {
            records.push_back(canvas->_drawWithPath(*outline, 0, true));
        }
    }
    fnd::MainLoop::runUntil(
        [&] {
            return std::all_of(records.begin(), records.end(),
                               [](const VDCanvasModRef& r) { return r->compressedImageData().has_value(); });
        },
        60);
    std::size_t bytes = 0, raw = 0;
    for (const auto& r : records) {
        bytes += r->retainedByteCount();
        raw += std::size_t(r->rect().width() * r->rect().height());
    }
    state.counters["records_100_strokes_kB"] = double(bytes) / 1024.0;
    state.counters["records_raw_kB"] = double(raw) / 1024.0;
}
BENCHMARK(BM_FullPageUndoRedo)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutlineRequest(benchmark::State& state) {
    const int samples = int(state.range(0));
    VDPathGeneratorOptions options;
    options.strokeWidth = 6;
    options.generateDelta = true;
    VDPathGenerator generator;
    // The stroke so far, requested as it grew so that the generator's caches are what a live stroke has.
    for (int k = 0; k < samples; ++k) {
        generator.addPoint(strokeSample(k));
        if (k % 4 == 3) {
            benchmark::DoNotOptimize(generator.bezierPathWithOptions(options));
        }
    }
    int k = samples;
    for (auto _ : state) {
        generator.addPoint(strokeSample(k++));
        benchmark::DoNotOptimize(generator.bezierPathWithOptions(options));
    }
}
BENCHMARK(BM_OutlineRequest)->Arg(500)->Arg(5000)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
