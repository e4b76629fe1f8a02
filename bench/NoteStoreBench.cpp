// Note store benchmark: inserts 10,000 notes (with two tags each) through the SQLite layer in one transaction, then
// opens a store on the folder, which reloads every note from the database, and reports the time per note. The first
// opening also registers a search-index request per note; the second is the steady state.
// Usage: NoteStoreBench [folder]   (default: a fresh folder in the temporary directory)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "VDNoteStore.h"

namespace {

namespace fs = std::filesystem;
constexpr int kNotes = 10000;

class BenchNoteStore : public VDNoteStore {
public:
    std::string type() const override { return "local"; }
    std::string name() const override { return "Bench"; }
    bool usesImageCache() const override { return false; }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("notestore-bench-" + std::to_string(getpid()));
    fs::remove_all(root);
    fnd::Sandbox::setRoot(root / "Sandbox");
    fs::path url = root / "Bench.notestore";

    auto store = VDNoteStore::open<BenchNoteStore>(url, {{"storeType", fnd::Value("local")}}, nullptr);
    if (!store) {
        std::fprintf(stderr, "could not open the store\n");
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    bool ok = store->databaseQueue()->inTransaction([](fnd::SQLiteConnection& db) {
        for (int i = 0; i < kNotes; ++i) {
            fnd::SQLiteArguments args = {
                fnd::Value("note-" + std::to_string(i)), fnd::Value(i), fnd::Value("annotation " + std::to_string(i)),
                fnd::Value(1000 + i), fnd::Value(fnd::Date{500000000.0 + i}), fnd::Value(1000 + i), fnd::Value(),
                fnd::Value(1000 + i), fnd::Value(), fnd::Value(1000 + i), fnd::Value(), fnd::Value(1000 + i),
                fnd::Value(1000 + i), fnd::Value(false), fnd::Value(false)};
            if (!db.executeUpdate(
                    "INSERT INTO notes (storeId, storeHash, annotation, annotationTimestamp, creationDate, "
                    "creationDateTimestamp, info, infoTimestamp, transientImageName, imageTimestamp, "
                    "transientThumbnailName, thumbnailTimestamp, tagsTimestamp, modified, deleted) VALUES "
                    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                    args)) {
                return false;
            }
            std::int64_t row = db.lastInsertRowId();
            for (const char* tag : {"work", "ideas"}) {
                if (!db.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?,?)",
                                      {fnd::Value(row), fnd::Value(tag)})) {
                    return false;
                }
            }
        }
        return true;
    });
    double insertSeconds = secondsSince(start);
    if (!ok) {
        std::fprintf(stderr, "insert failed\n");
        return 1;
    }
    store.reset();
    fnd::MainLoop::drain();

    double openSeconds[2] = {};
    for (double& seconds : openSeconds) {
        start = std::chrono::steady_clock::now();
        store = VDNoteStore::open<BenchNoteStore>(url, {}, nullptr);
        seconds = secondsSince(start);
        if (!store || store->fetchedNotes().size() != kNotes) {
            std::fprintf(stderr, "reload failed\n");
            return 1;
        }
        store.reset();
        fnd::MainLoop::drain();
    }
    std::printf("insert %d notes (2 tags each), one transaction: %.1f ms (%.2f us/note)\n", kNotes,
                insertSeconds * 1e3, insertSeconds * 1e6 / kNotes);
    std::printf("first open, reload + search-index requests: %.1f ms (%.2f us/note)\n", openSeconds[0] * 1e3,
                openSeconds[0] * 1e6 / kNotes);
    std::printf("open, reload of %d notes: %.1f ms (%.2f us/note)\n", kNotes, openSeconds[1] * 1e3,
                openSeconds[1] * 1e6 / kNotes);
    fs::remove_all(root);
    return 0;
}
