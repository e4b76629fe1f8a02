// Note archive benchmark, in one run: the import of a 1,000-note archive into an empty local store beside opening
// a local store folder that already holds those notes (the aim is import ≤ 3 × open), and the export of the 1,000
// notes beside copying their files with std::filesystem::copy (the aim is export ≤ 1.5 × copy). Pictures are a
// small 8-bit grey PNG and JPEG per note, so the figures weigh the archive's own work. BM_ImportArchiveOfManyTags
// imports 50 notes that bring 50,000 new tags into a store the notes controller shows, until every tag has its
// colour (the aim is under a second).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "BenchMain.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/ZipArchive.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "VDLocalNoteStore.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesController.h"

namespace {

namespace fs = std::filesystem;
constexpr int kNotes = 1000;

fs::path benchFolder() {
    return fs::temp_directory_path() / ("vindel-archive-bench-" + std::to_string(getpid()));
}

std::shared_ptr<VDLocalNoteStore> openStore(const fs::path& folder) {
    auto store = VDNoteStore::open<VDLocalNoteStore>(folder, {{"storeType", fnd::Value("local")}}, nullptr);
    if (store) {
        store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
    }
    return store;
}

// The source store with its notes, and their archive, made once.
struct Fixture {
    std::shared_ptr<VDLocalNoteStore> source;
    fs::path archive;
    Fixture() {
        fs::remove_all(benchFolder());
        fs::create_directories(benchFolder());
        source = openStore(benchFolder() / "source.notestore");
        auto image = gfx::makeGrayImage(256, 256, std::vector<std::uint8_t>(256 * 256, 180));
        fnd::Data png, jpg;
        std::string error;
        gfx::codecs::encodePNG(image, {}, png, error);
        gfx::codecs::encodeJPEG(image, {}, jpg, error);
        // Made in batches of 100, each one store transaction: one at a time, the set-up took about a minute on a
        // loaded machine for the same notes.
        auto pngData = std::make_shared<const fnd::Data>(std::move(png));
        auto jpgData = std::make_shared<const fnd::Data>(std::move(jpg));
        std::vector<VDNoteStore::NewNote> batch;
        for (int i = 0; i < kNotes; ++i) {
            batch.push_back({pngData, jpgData, VDTagSet{"bench"}, "note " + std::to_string(i), fnd::Date{6e8 + i}});
            if (batch.size() == 100 || i + 1 == kNotes) {
                source->createNotesWithImageData(batch);
                batch.clear();
            }
        }
        fnd::MainLoop::drain();
        archive = benchFolder() / "notes.vindelpack";
        bool done = false;
        exportArchiveWithNotes(*VDNotesController::sharedController(), source->notes().get(), archive, nullptr,
                               [&](bool, const std::optional<fnd::Error>&) { done = true; });
        fnd::MainLoop::runUntil([&] { return done; }, 600);
    }
};

// CPU time of the calling thread, in seconds.
double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_ImportArchive(benchmark::State& state) {
    auto& f = fixture();
    int round = 0;
    std::vector<fs::path> made;
    // The main thread's CPU time per import: the main queue's share (the notes' publication; their rows and commits
    // are made on the import's own recording queue), which the wall time hides.
    double mainCPU = 0;
    std::size_t imported = 0;
    for (auto _ : state) {
        const fs::path folder = benchFolder() / ("import-" + std::to_string(round++) + ".notestore");
        auto target = openStore(folder);
        const auto start = std::chrono::steady_clock::now();
        const double startCPU = threadCPUSeconds();
        bool done = false;
        importNotesFromArchiveAtURL(*VDNotesController::sharedController(), f.archive, target, nullptr,
                                    [&](bool, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>&) {
                                        imported = notes.size();
                                        done = true;
                                    });
        fnd::MainLoop::runUntil([&] { return done; }, 600);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        mainCPU += threadCPUSeconds() - startCPU;
        target.reset();
        fnd::MainLoop::drain();
        made.push_back(folder);
    }
    state.counters["mainCPU_ms"] = benchmark::Counter(mainCPU * 1e3 / double(state.iterations()));
    // The notes the last import made: a failed import would look fast.
    state.counters["notes"] = double(imported);
    // Removed only after the last import: on a file system without a journal (this machine's), ext4 passes over
    // inodes freed in the last 30 seconds when it makes a file, and thousands of them freed just before an import
    // made each of its files cost more.
    for (const auto& folder : made) {
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_ImportArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The import's first step, before any note is read: opening the archive and checking its whole directory.
void BM_OpenCheckedArchive(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        fnd::Error error;
        auto reader = VDOpenCheckedArchive(f.archive, &error);
        if (!reader) {
            state.SkipWithError(error.description().c_str());
            break;
        }
        benchmark::DoNotOptimize(reader->entries().size());
    }
}
BENCHMARK(BM_OpenCheckedArchive)->Unit(benchmark::kMillisecond);

void BM_OpenStoreHoldingTheNotes(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto store = openStore(benchFolder() / "copy.notestore");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["notes"] = double(store ? store->notes().get().size() : 0);
        store.reset();
        fnd::MainLoop::drain();
    }
}

void BM_ExportArchive(benchmark::State& state) {
    auto& f = fixture();
    const auto notes = f.source->notes().get();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        exportArchiveWithNotes(*VDNotesController::sharedController(), notes, benchFolder() / "again.vindelpack",
                               nullptr, [&](bool, const std::optional<fnd::Error>&) { done = true; });
        fnd::MainLoop::runUntil([&] { return done; }, 600);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ExportArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyNoteFiles(benchmark::State& state) {
    auto& f = fixture();
    // The store's whole folder: its notes' files wherever the store keeps them, with its database.
    const fs::path notes = f.source->storeURL();
    for (auto _ : state) {
        fs::remove_all(benchFolder() / "copied");
        const auto start = std::chrono::steady_clock::now();
        fs::copy(notes, benchFolder() / "copied", fs::copy_options::recursive);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_CopyNoteFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// An archive of 50 notes with 1,000 tags each, no tag twice, written once.
fs::path manyTagsArchive() {
    static const fs::path archive = [] {
        fs::create_directories(benchFolder());
        const fs::path url = benchFolder() / "tags.vindelpack";
        auto image = gfx::makeGrayImage(64, 64, std::vector<std::uint8_t>(64 * 64, 180));
        fnd::Data png, jpg;
        std::string error;
        gfx::codecs::encodePNG(image, {}, png, error);
        gfx::codecs::encodeJPEG(image, {}, jpg, error);
        auto writer = fnd::ZipWriter::create(url);
        bool written = writer && writer->addDirectory("Notes/");
        for (int note = 1; note <= 50 && written; ++note) {
            std::string metadata = "{\"tags\": [";
            for (int tag = 0; tag < 1000; ++tag) {
                metadata += (tag ? ", \"tag " : "\"tag ") + std::to_string(note * 1000 + tag) + "\"";
            }
            metadata += "], \"creationDate\": 1457188200000, \"seal\": \"seal\"}";
            const std::string base = "Notes/" + VDArchiveBaseNameForPosition(std::size_t(note));
            auto provide = [](fnd::Data data) {
                return [data](fnd::Error*) { return std::optional<fnd::Data>(data); };
            };
            written = writer->addFile(base + ".note", true, provide(fnd::Data(metadata.begin(), metadata.end()))) &&
                      writer->addFile(base + ".png", false, provide(png)) &&
                      writer->addFile(base + ".jpg", false, provide(jpg));
        }
        if (!written || !writer->close()) {
            std::fprintf(stderr, "the archive of many tags could not be written\n");
        }
        return url;
    }();
    return archive;
}

void BM_ImportArchiveOfManyTags(benchmark::State& state) {
    const fs::path archive = manyTagsArchive();
    auto controller = VDNotesController::sharedController();
    int round = 0;
    std::size_t tags = 0, coloured = 0;
    for (auto _ : state) {
        // A sandbox of its own each time, so that every tag is new to the key-value store.
        const fs::path sandbox = benchFolder() / ("tags-" + std::to_string(round++));
        fnd::Sandbox::setRoot(sandbox);
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        auto target = openStore(sandbox / "target.notestore");
        controller->setNoteStores({target});
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        importNotesFromArchiveAtURL(
            *controller, archive, target, nullptr,
            [&](bool, const std::vector<VDNotePtr>&, const std::optional<fnd::Error>&) { done = true; });
        fnd::MainLoop::runUntil([&] { return done; }, 600);
        fnd::MainLoop::drain();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        tags = controller->tags().get().size();
        const auto lookup = controller->tagColorLookup();
        coloured = 0;
        for (const auto& tag : controller->tags().get()) {
            coloured += lookup.count(tag);
        }
        controller->setNoteStores({});
        target.reset();
        fnd::MainLoop::drain();
    }
    // The tags of the last import, and those that kept a colour (the key-value store keeps the 600 most recently
    // used): an import that made nothing would look fast.
    state.counters["tags"] = double(tags);
    state.counters["coloured"] = double(coloured);
    fnd::UbiquitousKeyValueStore::resetDefaultStore();
    fnd::Sandbox::setRoot({});
}
BENCHMARK(BM_ImportArchiveOfManyTags)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Copies the source store's folder once, so that opening it reads 1,000 notes that are already there.
void BM_OpenStoreHoldingTheNotesSetUp(benchmark::State& state) {
    auto& f = fixture();
    f.source.reset();
    fnd::MainLoop::drain();
    fs::remove_all(benchFolder() / "copy.notestore");
    fs::copy(benchFolder() / "source.notestore", benchFolder() / "copy.notestore", fs::copy_options::recursive);
    f.source = openStore(benchFolder() / "source.notestore");
    BM_OpenStoreHoldingTheNotes(state);
}
BENCHMARK(BM_OpenStoreHoldingTheNotesSetUp)
    ->Name("BM_OpenStoreHoldingTheNotes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

// The benchmarks, then the removal of their folder.
int main(int argc, char** argv) {
    if (!bench::runSelectedBenchmarks(argc, argv)) {
        return 1;
    }
    std::error_code ignored;
    fs::remove_all(benchFolder(), ignored);
    return 0;
}
