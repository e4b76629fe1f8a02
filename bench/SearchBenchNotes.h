// The notes the search benchmarks search: annotations of 4 to 15 words from a list with French, German and Spanish
// words, accents and "ß", up to three tags each, one note every nine hours (about ten years at 10,000), made in
// memory for a store of the caller's; and the words typed a letter at a time.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "VDNote.h"
#include "VDNoteStore.h"

namespace bench {

inline constexpr const char* kSearchWords[] = {
    "réunion",  "équipe", "budget",   "Straße", "Übersicht", "projet", "cahier",     "über",
    "meeting",  "notes",  "tableau",  "ÉCOLE",  "Mañana",    "año",    "café",       "lecture",
    "Ölpreis",  "résumé", "Garçon",   "naïve",  "idées",     "plan",   "whiteboard", "Dienstag",
    "schedule", "façade", "français", "crème",  "sprint",    "review", "Größe",      "Überblick",
};
inline constexpr const char* kSearchTags[] = {"work", "Idées", "école", "home", "Reise", "urgent", "later", "Café"};
// Words typed a letter at a time; each prefix is one keystroke.
inline constexpr const char* kTypedWords[] = {"reun", "Ecol", "GROSSE", "cafe", "zzz"};

inline std::vector<VDNotePtr> makeSearchNotes(const std::shared_ptr<VDNoteStore>& store, int count) {
    std::vector<VDNotePtr> notes;
    notes.reserve(static_cast<std::size_t>(count));
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < count; ++i) {
        auto note = std::make_shared<VDNote>();
        note->setStore(store);
        note->setStoreId("note-" + std::to_string(i));
        note->setCreationDate(fnd::Date{500000000.0 + 3600.0 * 9 * i});
        std::string annotation;
        const std::uint32_t words = 4 + next() % 12;
        for (std::uint32_t w = 0; w < words; ++w) {
            annotation += (w ? " " : "") + std::string(kSearchWords[next() % std::size(kSearchWords)]);
        }
        note->setAnnotation(annotation);
        VDTagSet tags;
        for (std::uint32_t t = next() % 4; t > 0; --t) {
            tags.insert(kSearchTags[next() % std::size(kSearchTags)]);
        }
        note->setTags(tags);
        notes.push_back(note);
    }
    return notes;
}

} // namespace bench
