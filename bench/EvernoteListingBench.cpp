// Evernote store listing benchmark, in one run: an Evernote store lists a notebook of 10,000 notes in the emulator
// (100 pages of findNotesMetadata, each a Thrift message over HTTP on loopback) into the descriptors of every
// note, beside a local store's reload of 10,000 notes from its database (the aim is listing ≤ 3 × reload).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "LocalStoreReload.h"
#include "ServiceStores/Evernote/EvernoteNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Evernote/EvernoteClient.h"

namespace {

namespace fs = std::filesystem;
constexpr int kNotes = 10000;

fs::path benchFolder() {
    return fs::temp_directory_path() / ("vindel-evernote-bench-" + std::to_string(getpid()));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "EvernoteListingBench: %s\n", why.c_str());
    std::exit(1);
}

// The emulator with a notebook "Vindel" of 10,000 notes, and a local store folder holding 10,000 notes, made once.
struct Fixture {
    svc::emu::EmulatorProcess emulator{"evernote"};
    std::string token, noteStoreUrl;
    fs::path localStore;

    Fixture() {
        fs::remove_all(benchFolder());
        fs::create_directories(benchFolder());
        fnd::Sandbox::setRoot(benchFolder() / "sandbox");
        fnd::Error error;
        if (!emulator.start(&error)) {
            fail("the emulator did not start: " + error.description());
        }
        auto answer = emulator.control("evernote/token");
        if (!answer) {
            fail("no token");
        }
        token = (*answer)["token"];
        noteStoreUrl = (*answer)["noteStoreUrl"];
        edam::Notebook notebook, created;
        notebook.__set_name("Vindel");
        svc::evernote::makeNoteStoreClient(noteStoreUrl)->createNotebook(created, token, notebook);
        if (!emulator.control("evernote/seedNotes", {{"notebook", "Vindel"}, {"count", kNotes}})) {
            fail("the notes were not made");
        }
        localStore = benchFolder() / "local.notestore";
        bench_local::makeLocalStoreWithNotes(localStore, kNotes);
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// The listing of every note of a started store: 100 pages of metadata and the descriptors made from them.
void BM_EvernoteFullListing(benchmark::State& state) {
    auto& f = fixture();
    auto noteStore =
        std::make_shared<svc::evernote::NoteStoreObject>(svc::evernote::makeNoteStoreClient(f.noteStoreUrl), f.token);
    fnd::Error error;
    auto store = VDNoteStore::open<vd_evernote::EvernoteNoteStore>(
        benchFolder() / "evernote.vdstore", fnd::Dictionary{}, &error,
        vd_evernote::EvernoteNoteStore::NoteStoreProvider([noteStore] { return noteStore; }));
    if (!store) {
        fail("the Evernote store did not open: " + error.description());
    }
    store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
    if (!store->startServiceSyncing(&error)) {
        fail("the Evernote store did not start: " + error.description());
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto descriptors = store->pullNoteDescriptorsWithOptions(std::nullopt, &error);
        const double seconds = secondsSince(start);
        if (!descriptors || descriptors->size() != static_cast<std::size_t>(kNotes)) {
            fail("the listing did not give every note: " + error.description());
        }
        state.SetIterationTime(seconds);
        bench_local::keepBest(bench_local::bestListing, seconds);
        state.counters["notes"] = double(descriptors->size());
    }
    store->stopServiceSyncing();
    store.reset();
    fnd::MainLoop::drain();
}
BENCHMARK(BM_EvernoteFullListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening a local store that holds 10,000 notes: the reload of every note from its database.
void BM_LocalStoreReload(benchmark::State& state) {
    bench_local::reloadBenchmark(state, fixture().localStore, kNotes);
}
BENCHMARK(BM_LocalStoreReload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return bench_local::runAndReport(argc, argv, "Evernote listing", benchFolder());
}
