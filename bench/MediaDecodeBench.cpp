// Decoding the tutorial video (6 s of 640 x 360 at 25 frames a second, as the build renders it into the main bundle)
// from opening to the last frame, every frame converted to the BGRA bitmap the player shows, as the player's decode
// thread does it (one decoding thread). The counter "ratio" is the time of one whole decode over the video's 6 s:
// below 1 the player keeps up; the aim is below 0.25, so that a single core plays it with room to spare.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Media/VideoReader.h"

namespace {

void BM_DecodeTutorial(benchmark::State& state) {
    const std::filesystem::path bundle = VINDEL_RESOURCES_DIR "/Vindel.bundle";
    const auto url = fnd::URL::fileURLWithPath(bundle / "tutorial.mp4");
    media::SourceRules rules;
    rules.fileFolders = {bundle};
    double duration = 0;
    long frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fnd::Error error;
        auto reader = media::VideoReader::open(url, rules, &error);
        if (!reader) {
            state.SkipWithError(error.localizedDescription().c_str());
            return;
        }
        duration = reader->duration();
        while (auto frame = reader->nextFrame(&error)) {
            benchmark::DoNotOptimize(frame->image->bytes());
            ++frames;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["frames"] = double(frames) / double(state.iterations());
    state.counters["ratio"] = seconds / (double(state.iterations()) * duration);
}
BENCHMARK(BM_DecodeTutorial)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
