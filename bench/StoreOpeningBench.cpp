// Store opening benchmark: a process that opens a store of 10,000 and of 50,000 notes (two tags each, one in ten
// with a modified row beside its reference row) beside the sqlite3 tool reading the same rows from the same file
// ("SELECT noteId, label FROM tags; SELECT * FROM notes;", output discarded). Each side runs as a fresh process,
// alternately, three times; the best wall time of each and their ratio are printed, with the opening process's peak
// resident memory and, from one more process, its first opening (a fresh heap) beside a second in the same process.
// Usage: StoreOpeningBench [runs [notes...]]   (default 3 runs, of 10,000 and then 50,000 notes)
//        StoreOpeningBench --open FOLDER COUNT TIMES   (the child: opens the store TIMES times, prints each time)
//        StoreOpeningBench --make FOLDER COUNT   (writes the store and leaves it, to profile a child on it)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchArguments.h"
#include "BenchNoteStore.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "VDNoteStore.h"

namespace {

namespace fs = std::filesystem;

using bench::BenchNoteStore;
using bench::secondsSince;

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "StoreOpeningBench: %s\n", why);
    std::exit(1);
}

// Writes `count` notes through plain statements, then opens the store once so that its search-index requests and
// indexes are in place, as they are after a program's first run.
fs::path makeStore(const fs::path& folder, int count) {
    auto store = VDNoteStore::open<BenchNoteStore>(folder, {{"storeType", fnd::Value("local")}}, nullptr);
    if (!store) {
        fail("could not make the store");
    }
    const bool ok = store->databaseQueue()->inTransaction([count](fnd::SQLiteConnection& db) {
        for (int i = 0; i < count; ++i) {
            const int copies = i % 10 == 0 ? 2 : 1;
            for (int modified = 0; modified < copies; ++modified) {
                const std::string annotation = "annotation " + std::to_string(i) + (modified ? " (changed)" : "");
                if (!db.executeUpdate("INSERT INTO notes (storeId, storeHash, annotation, annotationTimestamp, "
                                      "creationDate, creationDateTimestamp, infoTimestamp, transientImageName, "
                                      "imageTimestamp, transientThumbnailName, thumbnailTimestamp, tagsTimestamp, "
                                      "modified, deleted) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                      {fnd::Value("note-" + std::to_string(i)), fnd::Value(i), fnd::Value(annotation),
                                       fnd::Value(1000 + i), fnd::Value(fnd::Date{500000000.0 + 600.0 * i}),
                                       fnd::Value(1000 + i), fnd::Value(1000 + i),
                                       fnd::Value("TRA-" + std::to_string(i) + "-image"), fnd::Value(1000 + i),
                                       fnd::Value("TRA-" + std::to_string(i) + "-thumbnail"), fnd::Value(1000 + i),
                                       fnd::Value(1000 + i), fnd::Value(modified == 1), fnd::Value(false)})) {
                    return false;
                }
                const std::int64_t row = db.lastInsertRowId();
                for (const char* tag : {"work", i % 3 ? "ideas" : "home"}) {
                    if (!db.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?,?)",
                                          {fnd::Value(row), fnd::Value(tag)})) {
                        return false;
                    }
                }
            }
        }
        return true;
    });
    if (!ok) {
        fail("the notes were not inserted");
    }
    const fs::path database = store->databaseURL();
    store.reset();
    fnd::MainLoop::drain();
    store = VDNoteStore::open<BenchNoteStore>(folder, {}, nullptr);
    if (!store || store->fetchedNotes().size() != static_cast<std::size_t>(count)) {
        fail("the first opening did not give every note");
    }
    store.reset();
    fnd::MainLoop::drain();
    return database;
}

// The child: openings in one process, their times on stdout.
int openStore(const fs::path& folder, int count, int times) {
    fnd::Sandbox::setRoot(folder.parent_path() / "Sandbox");
    for (int i = 0; i < times; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto store = VDNoteStore::open<BenchNoteStore>(folder, {}, nullptr);
        const double seconds = secondsSince(start);
        if (!store || store->fetchedNotes().size() != static_cast<std::size_t>(count)) {
            fail("the opening did not give every note");
        }
        store.reset();
        fnd::MainLoop::drain();
        std::printf("%.6f ", seconds);
    }
    std::printf("\n");
    return 0;
}

struct ProcessRun {
    double seconds = 0;
    long peakKilobytes = 0;
    std::string output;
};

// Runs a program to its end with its output in a pipe; its wall time and peak resident memory.
ProcessRun runProcess(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        fail("pipe");
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    ProcessRun run;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        // The sqlite3 rows are read and dropped; only the child's short answer is kept.
        if (run.output.size() < 256) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = secondsSince(start);
    run.peakKilobytes = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(("a process failed: " + arguments[0]).c_str());
    }
    return run;
}

void benchmark(const std::string& self, const fs::path& root, int count, int runs) {
    const fs::path folder = root / ("Store" + std::to_string(count) + ".notestore");
    const fs::path database = makeStore(folder, count);
    double bestOpen = 0, bestSqlite = 0, bestFirst = 0;
    long peak = 0;
    auto keepBest = [](double& best, double value) { best = best == 0 ? value : std::min(best, value); };
    for (int r = 0; r < runs; ++r) {
        const ProcessRun open = runProcess({self, "--open", folder.string(), std::to_string(count), "1"});
        const ProcessRun sqlite =
            runProcess({"sqlite3", database.string(), "SELECT noteId, label FROM tags; SELECT * FROM notes;"});
        keepBest(bestOpen, open.seconds);
        keepBest(bestSqlite, sqlite.seconds);
        keepBest(bestFirst, std::atof(open.output.c_str()));
        peak = std::max(peak, open.peakKilobytes);
    }
    double first = 0, second = 0;
    const ProcessRun twice = runProcess({self, "--open", folder.string(), std::to_string(count), "2"});
    if (std::sscanf(twice.output.c_str(), "%lf %lf", &first, &second) != 2) {
        fail("the child gave no times");
    }
    std::printf("%d notes, best of %d runs:\n", count, runs);
    std::printf("  process opening the store (start, opening, exit): %.0f ms, peak %.0f MB; the opening itself %.0f "
                "ms\n",
                bestOpen * 1e3, peak / 1024.0, bestFirst * 1e3);
    std::printf("  sqlite3 reading the same rows (start, tags and notes queries, exit): %.0f ms\n", bestSqlite * 1e3);
    std::printf("  ratio process / sqlite3: %.2f (aim <= 3)\n", bestOpen / bestSqlite);
    std::printf("  one process opening twice: first %.0f ms, second %.0f ms (%.2f us/note)\n", first * 1e3,
                second * 1e3, second * 1e6 / count);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--open") {
        return openStore(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (argc == 4 && std::string(argv[1]) == "--make") {
        const fs::path folder = argv[2];
        fnd::Sandbox::setRoot(folder.parent_path() / "Sandbox");
        std::printf("%s\n", makeStore(folder, std::atoi(argv[3])).c_str());
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path root = fs::temp_directory_path() / ("store-opening-bench-" + std::to_string(getpid()));
    fs::remove_all(root);
    fnd::Sandbox::setRoot(root / "Sandbox");
    const std::string self = fs::canonical("/proc/self/exe").string();
    for (int count : bench::noteCounts(argc, argv, 2)) {
        benchmark(self, root, count, runs);
    }
    fs::remove_all(root);
    return 0;
}
