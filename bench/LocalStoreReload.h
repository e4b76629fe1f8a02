// The local store side of the service store benchmarks: a local store folder holding `count` notes with one tag
// each, written once through plain statements, and the timed reload of every note when a store opens on it. The service
// listings are reported as a ratio to this reload.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

} // namespace bench_local
