// Note store benchmark: inserts 10,000 notes (with two tags each) through the SQLite layer in one transaction, then
// opens a store on the folder, which reloads every note from the database, and reports the time per note. The first
// opening also registers a search-index request per note and, as the database is left as one written before the
// index of tags by note existed, creates that index; the second is the steady state. Then creates 1,000 notes
// with 100 KB images through the store and changes each one's annotation, beside the raw cost of writing the same
// files and rows with plain statements, and reports notes per second and the bytes written per note.
// Usage: NoteStoreBench [folder]   (default: a fresh folder in the temporary directory)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchNoteStore.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "VDNoteStore.h"

namespace {

namespace fs = std::filesystem;
constexpr int kNotes = 10000;

using bench::BenchNoteStore;
using bench::secondsSince;

// Bytes this process has handed to write() so far ("wchar" of /proc/self/io): files, database and journal alike.
std::uint64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

constexpr int kCreated = 1000;

struct Phase {
    double seconds = 0;
    std::uint64_t bytes = 0;
};

template <typename F> Phase measure(F&& work) {
    std::uint64_t before = bytesWritten();
    auto start = std::chrono::steady_clock::now();
    if (!work()) {
        std::fprintf(stderr, "benchmark step failed\n");
        std::exit(1);
    }
    return Phase{secondsSince(start), bytesWritten() - before};
}

// Creation and annotation change through the store, then the same files and rows written directly.
void benchmarkChanges(const fs::path& root) {
    const fnd::Data image(100 * 1024, 0x5a), thumbnail(8 * 1024, 0xa5);
    auto store = VDNoteStore::open<BenchNoteStore>(root / "Changes.notestore", {}, nullptr);
    std::vector<VDNotePtr> notes;
    Phase create = measure([&] {
        for (int i = 0; i < kCreated; ++i) {
            auto note = store->createNoteWithImageData(image, thumbnail, VDTagSet{"work"}, std::nullopt,
                                                       fnd::Date{500000000.0 + i});
            if (!note) {
                return false;
            }
            notes.push_back(note);
        }
        return true;
    });
    Phase annotate = measure([&] {
        for (int i = 0; i < kCreated; ++i) {
            if (!store->setAnnotation("annotation " + std::to_string(i), notes[static_cast<std::size_t>(i)])) {
                return false;
            }
        }
        return true;
    });

    // Raw: the two files, the note row with its tag and one transaction row per note, one SQL transaction each;
    // then per note an update of the row and a new transaction row replacing the previous one.
    auto raw = VDNoteStore::open<BenchNoteStore>(root / "Raw.notestore", {}, nullptr);
    fs::path folder = raw->transientResourcesDirectoryURL();
    auto writeFile = [](const fs::path& path, const fnd::Data& data) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return static_cast<bool>(out);
    };
    Phase rawCreate = measure([&] {
        for (int i = 0; i < kCreated; ++i) {
            std::string name = "TRA-" + std::to_string(i);
            if (!writeFile(folder / (name + "-image.png"), image) ||
                !writeFile(folder / (name + "-thumbnail.jpg"), thumbnail)) {
                return false;
            }
            bool ok = raw->databaseQueue()->inTransaction([&](fnd::SQLiteConnection& db) {
                return db.executeUpdate("INSERT INTO notes (storeId, creationDate, creationDateTimestamp, "
                                        "transientImageName, imageTimestamp, transientThumbnailName, "
                                        "thumbnailTimestamp, tagsTimestamp, annotationTimestamp, modified, deleted) "
                                        "VALUES (?,?,?,?,?,?,?,?,?,1,0)",
                                        {fnd::Value("n" + std::to_string(i)), fnd::Value(fnd::Date{1.0 * i}),
                                         fnd::Value(i), fnd::Value(name), fnd::Value(i), fnd::Value(name),
                                         fnd::Value(0), fnd::Value(i), fnd::Value(i)}) &&
                       db.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?, 'work')",
                                        {fnd::Value(db.lastInsertRowId())}) &&
                       db.executeUpdate("INSERT INTO transactions (type, noteId, tags, creationDate, "
                                        "transientImageName, transientThumbnailName, timestamp) "
                                        "VALUES (0,?,'work',?,?,?,?)",
                                        {fnd::Value("n" + std::to_string(i)), fnd::Value(fnd::Date{1.0 * i}),
                                         fnd::Value(name), fnd::Value(name), fnd::Value(i)});
            });
            if (!ok) {
                return false;
            }
        }
        return true;
    });
    Phase rawAnnotate = measure([&] {
        for (int i = 0; i < kCreated; ++i) {
            fnd::Value id("n" + std::to_string(i));
            bool ok = raw->databaseQueue()->inTransaction([&](fnd::SQLiteConnection& db) {
                return db.executeUpdate("UPDATE notes SET annotation = ?, annotationTimestamp = ? WHERE storeId = ?",
                                        {fnd::Value("annotation " + std::to_string(i)), fnd::Value(i), id}) &&
                       db.executeUpdate("INSERT INTO transactions (type, noteId, annotation, timestamp) "
                                        "VALUES (5,?,?,?)",
                                        {id, fnd::Value("annotation " + std::to_string(i)), fnd::Value(i)});
            });
            if (!ok) {
                return false;
            }
        }
        return true;
    });

    auto report = [](const char* what, const Phase& store, const Phase& raw) {
        std::printf("%s: %.0f notes/s, %.1f KB written/note; raw %.0f notes/s, %.1f KB/note; time ratio %.2f\n", what,
                    kCreated / store.seconds, store.bytes / 1024.0 / kCreated, kCreated / raw.seconds,
                    raw.bytes / 1024.0 / kCreated, store.seconds / raw.seconds);
    };
    report("create 1,000 notes (100 KB image, 8 KB thumbnail)", create, rawCreate);
    report("change the annotation of each", annotate, rawAnnotate);
    notes.clear();
    store.reset();
    raw.reset();
}

} // namespace

int main(int argc, char** argv) {
    fs::path root =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("notestore-bench-" + std::to_string(getpid()));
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
            fnd::SQLiteArguments args = {fnd::Value("note-" + std::to_string(i)),
                                         fnd::Value(i),
                                         fnd::Value("annotation " + std::to_string(i)),
                                         fnd::Value(1000 + i),
                                         fnd::Value(fnd::Date{500000000.0 + i}),
                                         fnd::Value(1000 + i),
                                         fnd::Value(),
                                         fnd::Value(1000 + i),
                                         fnd::Value(),
                                         fnd::Value(1000 + i),
                                         fnd::Value(),
                                         fnd::Value(1000 + i),
                                         fnd::Value(1000 + i),
                                         fnd::Value(false),
                                         fnd::Value(false)};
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
    // As a store written before the index of tags by note existed: the first open below creates it.
    if (!store->databaseQueue()->sync(
            [](fnd::SQLiteConnection& db) { return db.executeUpdate("DROP INDEX IF EXISTS tags_noteId_index"); })) {
        std::fprintf(stderr, "could not drop the index\n");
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
    std::printf("insert %d notes (2 tags each), one transaction: %.1f ms (%.2f us/note)\n", kNotes, insertSeconds * 1e3,
                insertSeconds * 1e6 / kNotes);
    std::printf("first open (creates the index of tags by note), reload + search-index requests: %.1f ms (%.2f "
                "us/note)\n",
                openSeconds[0] * 1e3, openSeconds[0] * 1e6 / kNotes);
    std::printf("open, reload of %d notes: %.1f ms (%.2f us/note)\n", kNotes, openSeconds[1] * 1e3,
                openSeconds[1] * 1e6 / kNotes);
    benchmarkChanges(root);
    fnd::MainLoop::drain();
    fs::remove_all(root);
    return 0;
}
