// Distance maps of a synthetic A4 page of handwriting at 300 dpi (2480 x 3508, 40 lines of wavy anti-aliased
// strokes on white), stop length 8, one pixel per unit. The tiled anti-aliased method, as the canvas runs it,
// beside OpenCV's exact Euclidean distanceTransform of the page thresholded at 128, with OpenCV's worker threads
// and on one thread; the tiles run serially on the caller and as one window over the page, to separate the
// parallel split from the transform itself; the other three methods over the same page; and the 256 x 256
// extent the canvas recomputes after a stroke, through the maker and as one job on the caller.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Graphics/Tests/HandwrittenPage.h"
#include "MXDistanceMapAATransform.h"
#include "MXDistanceMapMaker.h"
#include "ValueAdditions.h"

namespace {

constexpr int kWidth = gfx::test::kPageWidth, kHeight = gfx::test::kPageHeight;
constexpr float kStop = 8.0f;

MXImageAdapter& page() {
    static const MXImageAdapter::Ref adapter = [] {
        auto a = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(kWidth, kHeight, 0, 8, 1, kMXImageFormat_8LUM);
        gfx::test::drawHandwrittenPage(static_cast<std::uint8_t*>(a->imageData()));
        return a;
    }();
    return *adapter;
}

MXImageAdapter::Ref floatDestination() {
    return MXImageAdapter::imageAdapterWithAllocatedDataForWidth(kWidth, kHeight, 0, 32, 1, kMXImageFormat_32FLUM);
}
MXImageAdapter::Ref byteDestination() {
    return MXImageAdapter::imageAdapterWithAllocatedDataForWidth(kWidth, kHeight, 0, 8, 1, kMXImageFormat_8LUM);
}

MXDistanceMapMaker maker(std::int64_t method) {
    MXDistanceMapMaker m;
    m.setMethod(method);
    m.setPixelLength(1);
    m.setStopLength(kStop);
    return m;
}

// Threads: 0 leaves OpenCV's default, 1 runs on the caller only.
void BM_OpenCVDistanceTransform(benchmark::State& state) {
    const cv::Mat source(kHeight, kWidth, CV_8UC1, page().imageData());
    cv::Mat binary, distances;
    cv::threshold(source, binary, 128, 255, cv::THRESH_BINARY);
    const int threads = cv::getNumThreads();
    if (state.range(0) == 1) {
        cv::setNumThreads(1);
    }
    for (auto _ : state) {
        cv::distanceTransform(binary, distances, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        benchmark::DoNotOptimize(distances.data);
    }
    cv::setNumThreads(threads);
}
BENCHMARK(BM_OpenCVDistanceTransform)
    ->ArgName("oneThread")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TiledFloat(benchmark::State& state) {
    MXDistanceMapMaker m = maker(MXDistanceMapMethodTiledAntialiased);
    auto destination = floatDestination();
    for (auto _ : state) {
        m.processSourceAdapter(page(), *destination);
        benchmark::DoNotOptimize(destination->imageData());
    }
}
BENCHMARK(BM_TiledFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the canvas asks for: 8-bit, dark side above the middle.
void BM_TiledBytesNegated(benchmark::State& state) {
    MXDistanceMapMaker m = maker(MXDistanceMapMethodTiledAntialiased);
    auto destination = byteDestination();
    const fnd::Dictionary options{{kMXDistanceMapOptionNegateDistance, true}};
    for (auto _ : state) {
        m.processSourceAdapter(page(), *destination, options);
        benchmark::DoNotOptimize(destination->imageData());
    }
}
BENCHMARK(BM_TiledBytesNegated)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same jobs, all on the calling thread.
void BM_TiledBytesNegatedOneThread(benchmark::State& state) {
    auto destination = byteDestination();
    std::vector<MXDistanceMapTile> tiles =
        MXDistanceMapMaker::tilesForExtent(0, 0, kWidth, kHeight, std::int32_t(std::ceil(kStop)));
    for (MXDistanceMapTile& tile : tiles) {
        tile.source = &page();
        tile.destination = destination.get();
        tile.stop = kStop;
        tile.negate = true;
    }
    for (auto _ : state) {
        for (const MXDistanceMapTile& tile : tiles) {
            MXDistanceMapMaker::processTile(tile);
        }
        benchmark::DoNotOptimize(destination->imageData());
    }
}
BENCHMARK(BM_TiledBytesNegatedOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transform over the whole page as a single window: no tile margins computed twice.
void BM_OneWindow(benchmark::State& state) {
    auto destination = floatDestination();
    for (auto _ : state) {
        MXDistanceMapAATransform(static_cast<const std::uint8_t*>(page().imageData()), kWidth, kHeight, 128,
                                 static_cast<float*>(destination->imageData()), 1.0f, kStop);
        benchmark::DoNotOptimize(destination->imageData());
    }
}
BENCHMARK(BM_OneWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Methods 0 (chamfer), 1 (anti-aliased sequential Euclidean) and 2 (fast marching) into floats.
void BM_Method(benchmark::State& state) {
    MXDistanceMapMaker m = maker(state.range(0));
    auto destination = floatDestination();
    for (auto _ : state) {
        m.processSourceAdapter(page(), *destination);
        benchmark::DoNotOptimize(destination->imageData());
    }
}
BENCHMARK(BM_Method)->ArgName("method")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rectangle of a fresh stroke: a 256 x 256 extent in the middle of the page.
void BM_Extent256(benchmark::State& state) {
    MXDistanceMapMaker m = maker(MXDistanceMapMethodTiledAntialiased);
    auto destination = byteDestination();
    const fnd::Dictionary options{
        {kMXDistanceMapOptionNegateDistance, true},
        {kMXDistanceMapOptionComputationExtent, ex_valueWithCGRect(gfx::Rect(1000, 1000, 256, 256))}};
    for (auto _ : state) {
        m.processSourceAdapter(page(), *destination, options);
        benchmark::DoNotOptimize(destination->imageData());
    }
}
BENCHMARK(BM_Extent256)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same extent as one job on the caller, without the maker's dispatch.
void BM_Extent256OneJob(benchmark::State& state) {
    auto destination = byteDestination();
    MXDistanceMapTile tile;
    tile.source = &page();
    tile.destination = destination.get();
    tile.extentX = tile.extentY = 1000;
    tile.windowWidth = tile.windowHeight = tile.tileWidth = tile.tileHeight = 256;
    tile.stop = kStop;
    tile.negate = true;
    for (auto _ : state) {
        MXDistanceMapMaker::processTile(tile);
        benchmark::DoNotOptimize(destination->imageData());
    }
}
BENCHMARK(BM_Extent256OneJob)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
