// The local store side of the service store benchmarks: a local store folder holding `count` notes with one tag
// each, written once through plain statements, and the timed reload of every note when a store opens on it. The service
// listings are reported as a ratio to this reload.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "Foundation/Sandbox.h"

#include "Foundation/MainLoop.h"
#include "VDLocalNoteStore.h"

namespace bench_local {

// Writes the notes and opens the store once, so that the first opening's search-index requests are out of the way
// and later openings measure the steady state. Exits the benchmark with a message when the folder cannot be made.
inline void makeLocalStoreWithNotes(const std::filesystem::path& folder, int count) {
    auto fail = [](const char* why) {
        std::fprintf(stderr, "local store fixture: %s\n", why);
        std::exit(1);
    };
    const fnd::Dictionary configuration{{"storeType", fnd::Value("local")}};
    auto store = VDNoteStore::open<VDLocalNoteStore>(folder, configuration, nullptr);
    if (!store) {
        fail("the local store did not open");
    }
    const bool inserted = store->databaseQueue()->inTransaction([count](fnd::SQLiteConnection& db) {
        for (int i = 0; i < count; ++i) {
            if (!db.executeUpdate("INSERT INTO notes (storeId, storeHash, annotation, annotationTimestamp, "
                                  "creationDate, creationDateTimestamp, infoTimestamp, imageTimestamp, "
                                  "thumbnailTimestamp, tagsTimestamp, modified, deleted) VALUES "
                                  "(?,?,?,?,?,?,?,?,?,?,?,?)",
                                  {fnd::Value("note-" + std::to_string(i)), fnd::Value(i),
                                   fnd::Value("annotation " + std::to_string(i)), fnd::Value(1000 + i),
                                   fnd::Value(fnd::Date{500000000.0 + i}), fnd::Value(1000 + i), fnd::Value(1000 + i),
                                   fnd::Value(1000 + i), fnd::Value(1000 + i), fnd::Value(1000 + i), fnd::Value(false),
                                   fnd::Value(false)}) ||
                !db.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?, 'work')",
                                  {fnd::Value(db.lastInsertRowId())})) {
                return false;
            }
        }
        return true;
    });
    if (!inserted) {
        fail("the local notes were not inserted");
    }
    store.reset();
    fnd::MainLoop::drain();
    store = VDNoteStore::open<VDLocalNoteStore>(folder, configuration, nullptr);
    store.reset();
    fnd::MainLoop::drain();
}

// Seconds to open a store on the folder (the reload of every note); exits when a note is missing.
inline double timeLocalStoreReload(const std::filesystem::path& folder, int count) {
    const auto start = std::chrono::steady_clock::now();
    auto store = VDNoteStore::open<VDLocalNoteStore>(folder, {{"storeType", fnd::Value("local")}}, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!store || store->fetchedNotes().size() != static_cast<std::size_t>(count)) {
        std::fprintf(stderr, "local store fixture: the reload did not give every note\n");
        std::exit(1);
    }
    store.reset();
    fnd::MainLoop::drain();
    return seconds;
}

// The shortest time of each side in this run, for the ratio printed at the end.
inline double bestListing = 0;
inline double bestReload = 0;
// The same pages fetched and parsed by a bare HTTP client over one kept-alive connection (PlainHttpConnection.h).
inline double bestLimit = 0;

inline void keepBest(double& best, double seconds) {
    best = best == 0 ? seconds : std::min(best, seconds);
}

// The emulator's CPU time (all its threads) during the best listing and during the bare client's best run.
inline double bestListingEmulatorCPU = 0;
inline double bestLimitEmulatorCPU = 0;

// Keeps `seconds` as the best and `emulatorCPU` beside it when it is the best so far.
inline void keepBest(double& best, double seconds, double& bestEmulatorCPU, double emulatorCPU) {
    if (best == 0 || seconds < best) {
        best = seconds;
        bestEmulatorCPU = emulatorCPU;
    }
}

// The body of the reload benchmark: opening a store on the folder of `count` notes.
inline void reloadBenchmark(benchmark::State& state, const std::filesystem::path& folder, int count) {
    for (auto _ : state) {
        const double seconds = timeLocalStoreReload(folder, count);
        state.SetIterationTime(seconds);
        keepBest(bestReload, seconds);
    }
}

// Runs the registered benchmarks, prints "<listing> / local reload" of the best times against the aim of 3 and, when
// the benchmark measured it, "<listing> / bare client's pages" against the aim of 1.5, then removes the benchmark's
// folder. The value for main to return.
inline int runAndReport(int argc, char** argv, const char* listing, const std::filesystem::path& folder) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (bestListing > 0 && bestReload > 0) {
        std::printf("%s / local reload (best of each): %.0f ms / %.0f ms = %.2f (aim <= 3)\n", listing,
                    bestListing * 1e3, bestReload * 1e3, bestListing / bestReload);
    }
    if (bestListing > 0 && bestLimit > 0) {
        std::printf("%s / bare client's pages (best of each): %.0f ms / %.0f ms = %.2f (aim <= 1.5)\n", listing,
                    bestListing * 1e3, bestLimit * 1e3, bestListing / bestLimit);
    }
    // The emulator stands in for the service: what it spends is no part of the listing's own cost.
    if (bestListing > 0 && bestListingEmulatorCPU > 0) {
        std::printf("emulator's CPU time in the best %s: %.0f ms of %.0f ms = %.0f %% (aim < 20 %%)\n", listing,
                    bestListingEmulatorCPU * 1e3, bestListing * 1e3, 100 * bestListingEmulatorCPU / bestListing);
    }
    if (bestLimit > 0 && bestLimitEmulatorCPU > 0) {
        std::printf("emulator's CPU time in the bare client's best run: %.0f ms of %.0f ms = %.0f %%\n",
                    bestLimitEmulatorCPU * 1e3, bestLimit * 1e3, 100 * bestLimitEmulatorCPU / bestLimit);
    }
    benchmark::Shutdown();
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace bench_local
