// Notes list search benchmark: the month sections of 10,000 and 50,000 notes (annotations in several languages, with
// accents, and up to three tags each) rebuilt for every keystroke of search words typed one letter at a time, as the
// list does on the main thread, beside SQLite's LIKE over the same rows (the annotations, '%text%', and the tags,
// 'text%', in an in-memory database). Prints per keystroke the median and the worst time of each side and their
// ratio, and apart the first letters of the words (a search over every note; a later letter looks only at what the
// one before found); the first keystroke after loading (every note's folded text made), a keystroke after 100
// annotations changed, what the list does with a result besides (its copy of the notes array, its index-path map),
// and the former way of matching (each annotation and tag folded again by rangeOfString) for one word.
// Usage: NotesSearchBench [repetitions [notes...]]   (default 5 repetitions, of 10,000 and then 50,000 notes)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchArguments.h"
#include "SearchBenchNotes.h"
#include "VDNotesListChanges.h"
#include "VDNotesSections.h"

namespace {

class BenchNoteStore : public VDNoteStore {
public:
    std::string type() const override { return "local"; }
    std::string name() const override { return "Bench"; }
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The same annotations and tags in an in-memory SQLite database, and LIKE queries over them.
class LikeBaseline {
public:
    explicit LikeBaseline(const std::vector<VDNotePtr>& notes) {
        sqlite3_open(":memory:", &db_);
        exec("CREATE TABLE notes(rowId INTEGER PRIMARY KEY, annotation TEXT);"
             "CREATE TABLE tags(rowId INTEGER PRIMARY KEY, label TEXT, noteId INTEGER);"
             "BEGIN");
        sqlite3_stmt* note = prepare("INSERT INTO notes(rowId, annotation) VALUES (?, ?)");
        sqlite3_stmt* tag = prepare("INSERT INTO tags(label, noteId) VALUES (?, ?)");
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const std::string annotation = notes[i]->annotation().value_or("");
            sqlite3_bind_int64(note, 1, static_cast<sqlite3_int64>(i));
            sqlite3_bind_text(note, 2, annotation.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(note);
            sqlite3_reset(note);
            for (const auto& label : notes[i]->tags().value_or(VDTagSet{})) {
                sqlite3_bind_text(tag, 1, label.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(tag, 2, static_cast<sqlite3_int64>(i));
                sqlite3_step(tag);
                sqlite3_reset(tag);
            }
        }
        sqlite3_finalize(note);
        sqlite3_finalize(tag);
        exec("COMMIT");
        query_ = prepare("SELECT rowId FROM notes WHERE annotation LIKE ?1 UNION SELECT noteId FROM tags WHERE label "
                         "LIKE ?2");
    }
    ~LikeBaseline() {
        sqlite3_finalize(query_);
        sqlite3_close(db_);
    }

    // The ids of the notes whose annotation holds the text or one of whose tags begins with it.
    std::size_t search(const std::string& text) {
        const std::string anywhere = "%" + text + "%", prefix = text + "%";
        sqlite3_bind_text(query_, 1, anywhere.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(query_, 2, prefix.c_str(), -1, SQLITE_TRANSIENT);
        ids_.clear();
        while (sqlite3_step(query_) == SQLITE_ROW) {
            ids_.push_back(sqlite3_column_int64(query_, 0));
        }
        sqlite3_reset(query_);
        return ids_.size();
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
            std::exit(1);
        }
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
            std::exit(1);
        }
        return statement;
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
    std::vector<sqlite3_int64> ids_;
};

std::size_t listed(const VDNotesSections& sections) {
    std::size_t n = 0;
    for (const auto& section : *sections) {
        n += section.notes.size();
    }
    return n;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run(int count, int repetitions) {
    auto store = std::make_shared<BenchNoteStore>();
    const std::vector<VDNotePtr> notes = bench::makeSearchNotes(store, count);
    const VDNotesSectionsBuilder builder(fnd::Locale("en_US"), "Europe/Paris");
    LikeBaseline like(notes);

    auto start = std::chrono::steady_clock::now();
    const std::size_t firstFound = listed(builder.build(notes, std::string("r"), std::nullopt, nullptr));
    const double first = millisecondsSince(start);

    std::vector<double> ours, firstLetters, sqlite, indexPathMaps;
    std::size_t found = 0;
    for (int r = 0; r < repetitions; ++r) {
        for (const char* word : bench::kTypedWords) {
            const std::string typed(word);
            for (std::size_t n = 1; n <= typed.size(); ++n) {
                const std::string text = typed.substr(0, n);
                start = std::chrono::steady_clock::now();
                const VDNotesSections sections = builder.build(notes, text, std::nullopt, nullptr);
                found += listed(sections);
                ours.push_back(millisecondsSince(start));
                if (n == 1) {
                    firstLetters.push_back(ours.back());
                }
                start = std::chrono::steady_clock::now();
                found += vd_indexPathMapFromNotesInSections(sections).size();
                indexPathMaps.push_back(millisecondsSince(start));
                start = std::chrono::steady_clock::now();
                found += like.search(text);
                sqlite.push_back(millisecondsSince(start));
            }
        }
    }

    // The same rebuild without a search, and a search that finds nothing (the matching alone); the list's copy of the
    // notes array (its observable hands out copies).
    std::vector<double> plain, nothing, copies;
    for (int r = 0; r < repetitions; ++r) {
        start = std::chrono::steady_clock::now();
        found += listed(builder.build(notes, std::nullopt, std::nullopt, nullptr));
        plain.push_back(millisecondsSince(start));
        start = std::chrono::steady_clock::now();
        found += listed(builder.build(notes, std::string("zzz"), std::nullopt, nullptr));
        nothing.push_back(millisecondsSince(start));
        start = std::chrono::steady_clock::now();
        found += std::vector<VDNotePtr>(notes).size();
        copies.push_back(millisecondsSince(start));
    }

    // A keystroke after 100 annotations changed: only those are folded again.
    for (int i = 0; i < 100; ++i) {
        notes[static_cast<std::size_t>(i * (count / 100))]->setAnnotation("Réunion d'équipe " + std::to_string(i));
    }
    start = std::chrono::steady_clock::now();
    found += listed(builder.build(notes, std::string("reunion d"), std::nullopt, nullptr));
    const double afterEdit = millisecondsSince(start);

    // The former matching: every annotation and tag folded again for the keystroke.
    constexpr std::uint32_t options = fnd::CaseInsensitiveSearch | fnd::DiacriticInsensitiveSearch;
    start = std::chrono::steady_clock::now();
    std::size_t refolded = 0;
    for (const auto& note : notes) {
        bool match = false;
        for (const auto& tag : note->tags().value_or(VDTagSet{})) {
            match = match || fnd::rangeOfString(tag, "reun", options | fnd::AnchoredSearch).has_value();
        }
        const auto annotation = note->annotation();
        match = match || (annotation && fnd::rangeOfString(*annotation, "reun", options));
        refolded += match ? 1 : 0;
    }
    const double former = millisecondsSince(start);

    const double ourMedian = median(ours), likeMedian = median(sqlite);
    std::printf("%d notes (%zu listed for \"r\"; checksum %zu, %zu)\n", count, firstFound, found, refolded);
    std::printf("  first keystroke after loading (folds every note): %.2f ms\n", first);
    std::printf("  keystroke, sections rebuilt: median %.2f ms, worst %.2f ms (%zu keystrokes)\n", ourMedian,
                *std::max_element(ours.begin(), ours.end()), ours.size());
    std::printf("  first letter of a word (every note searched): median %.2f ms, worst %.2f ms (%zu keystrokes)\n",
                median(firstLetters), *std::max_element(firstLetters.begin(), firstLetters.end()), firstLetters.size());
    std::printf("  sections of every note, no search: median %.2f ms; a search that finds nothing: median %.2f ms\n",
                median(plain), median(nothing));
    std::printf("  SQLite LIKE over the same rows: median %.2f ms, worst %.2f ms\n", likeMedian,
                *std::max_element(sqlite.begin(), sqlite.end()));
    std::printf("  ratio to SQLite LIKE (medians): %.2f\n", ourMedian / likeMedian);
    std::printf("  keystroke after 100 annotations changed: %.2f ms\n", afterEdit);
    std::printf("  besides, on the list's side: copy of the notes array: median %.2f ms; index-path map of a "
                "keystroke's result: median %.2f ms, worst %.2f ms\n",
                median(copies), median(indexPathMaps), *std::max_element(indexPathMaps.begin(), indexPathMaps.end()));
    std::printf("  matching alone, each note folded again (the former way), one keystroke: %.2f ms\n", former);
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (int count : bench::noteCounts(argc, argv, 2)) {
        run(count, repetitions);
    }
    return 0;
}
