// Evernote store listing benchmark, in one run: an Evernote store lists a notebook of 10,000 notes in the emulator
// (100 pages of findNotesMetadata, each a Thrift message over HTTP on loopback) into the descriptors of every
// note, beside a local store's reload of 10,000 notes from its database (the aim is listing ≤ 3 × reload).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/CallOnQueue.h"
#include "ServiceStoreBench.h"
#include "ServiceStores/Evernote/EvernoteNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Evernote/EvernoteClient.h"

namespace {

namespace fs = std::filesystem;

using bench_service::kNotes;
using bench_service::secondsSince;
const bench_service::ServiceStoreBench kBench("EvernoteListingBench", "evernote");

// The emulator with a notebook "Vindel" of 10,000 notes, and a local store folder holding 10,000 notes, made once.
struct Fixture {
    svc::emu::EmulatorProcess emulator{"evernote"};
    std::string token, noteStoreUrl;

    Fixture() {
        kBench.start(emulator);
        auto answer = emulator.control("evernote/token");
        if (!answer) {
            kBench.fail("no token");
        }
        token = (*answer)["token"];
        noteStoreUrl = (*answer)["noteStoreUrl"];
        edam::Notebook notebook, created;
        notebook.__set_name("Vindel");
        svc::evernote::makeNoteStoreClient(noteStoreUrl)->createNotebook(created, token, notebook);
        if (!emulator.control("evernote/seedNotes", {{"notebook", "Vindel"}, {"count", kNotes}})) {
            kBench.fail("the notes were not made");
        }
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
        kBench.folder() / "evernote.vdstore", fnd::Dictionary{}, &error,
        vd_evernote::EvernoteNoteStore::NoteStoreProvider([noteStore] { return noteStore; }));
    if (!store) {
        kBench.fail("the Evernote store did not open: " + error.description());
    }
    store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
    if (!fnd::test::callOffMainQueue([&] { return store->startServiceSyncing(&error); })) {
        kBench.fail("the Evernote store did not start: " + error.description());
    }
    for (auto _ : state) {
        const double emulatorStart = bench_service::emulatorCPUSeconds(f.emulator);
        const auto start = std::chrono::steady_clock::now();
        auto descriptors =
            fnd::test::callOffMainQueue([&] { return store->pullNoteDescriptorsWithOptions(std::nullopt, &error); });
        const double seconds = secondsSince(start);
        const double emulatorCPU = bench_service::emulatorCPUSeconds(f.emulator) - emulatorStart;
        if (!descriptors || descriptors->size() != static_cast<std::size_t>(kNotes)) {
            kBench.fail("the listing did not give every note: " + error.description());
        }
        state.SetIterationTime(seconds);
        state.counters["emulator_cpu_ms"] = emulatorCPU * 1e3;
        bench_local::keepBest(bench_local::bestListing, seconds, bench_local::bestListingEmulatorCPU, emulatorCPU);
        state.counters["notes"] = double(descriptors->size());
    }
    fnd::test::callOffMainQueue([&] { store->stopServiceSyncing(); });
    store.reset();
    fnd::MainLoop::drain();
}
BENCHMARK(BM_EvernoteFullListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return kBench.run(argc, argv, "Evernote listing", [] { fixture(); });
}
