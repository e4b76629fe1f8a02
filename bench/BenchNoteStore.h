// The store the note store benchmarks open on their folders: a plain local store named "Bench" without the image
// cache, so that what is timed is the database and the files; and the wall time since a start, in seconds.
#pragma once

#include <chrono>
#include <string>

#include "VDNoteStore.h"

namespace bench {

class BenchNoteStore : public VDNoteStore {
public:
    std::string type() const override { return "local"; }
    std::string name() const override { return "Bench"; }
    bool usesImageCache() const override { return false; }
};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace bench
