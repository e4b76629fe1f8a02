// The body of a benchmark program's main that tidies up after its benchmarks: the run of the benchmarks the command
// line selects, as the library's own main does it.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// Runs the selected benchmarks; false when an argument is none of the library's (the library names it), and the
// program then ends with status 1.
inline bool runSelectedBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

} // namespace bench
