// BenchArguments: the note counts a bench that measures several store or list sizes takes on its command line.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace bench {

// The note counts given from argv[first] on, each at least 1; 10,000 and then 50,000 when none is given.
inline std::vector<int> noteCounts(int argc, char** argv, int first) {
    std::vector<int> counts;
    for (int i = first; i < argc; ++i) {
        counts.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (counts.empty()) {
        counts = {10000, 50000};
    }
    return counts;
}

} // namespace bench
