#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "NotesModelTestSupport.h"
#include "VDNotesListIndex.h"
#include "VDNotesSections.h"

namespace {

std::vector<std::string> ids(const VDNotesSections& sections) {
    std::vector<std::string> out;
    for (const auto& section : *sections) {
        for (const auto& note : section.notes) {
            out.push_back(note->storeId());
        }
    }
    return out;
}

std::vector<const VDNote*> listedNotes(const VDNotesSections& sections) {
    std::vector<const VDNote*> out;
    for (const auto& section : *sections) {
        for (const auto& note : section.notes) {
            out.push_back(note.get());
        }
    }
    return out;
}

// A builder that has built before must list what a new builder lists, whatever changed in between: each step
// changes something (or nothing) and builds with both.
TEST(NotesListIndex, AKeptIndexListsWhatANewBuilderLists) {
    const VDNotesSectionsBuilder kept(fnd::Locale("en_US"), "UTC");
    auto local = makeStore("local", "Local");
    auto cloud = makeStore("iCloud", "iCloud");
    auto spare = makeStore("local", "Spare");
    std::vector<VDNotePtr> notes = {
        makeNote(local, utcDate(2021, 5, 3), "cafe-may", VDTagSet{"Work"}, "Café crème"),
        makeNote(local, utcDate(2021, 4, 9), "reunion-april", std::nullopt, "Réunion d'équipe"),
        makeNote(cloud, utcDate(2021, 4, 2), "ecole-tag", VDTagSet{"École", "Work"}, "plan"),
        makeNote(cloud, utcDate(2020, 12, 24), "plain", std::nullopt, "rien"),
        makeNote(spare, utcDate(2020, 11, 1), "spare", std::nullopt, "caisse"),
    };
    const VDNotePtr cafe = notes[0], reunion = notes[1], plain = notes[3];
    struct Step {
        const char* name;
        std::function<void()> change;
        std::optional<std::string> search;
        std::optional<VDTagSet> tags;
        VDNoteStorePtr store;
    };
    const std::optional<std::string> none;
    const Step steps[] = {
        {"listing before any search", [] {}, none, std::nullopt, nullptr},
        {"first letter", [] {}, std::string("c"), std::nullopt, nullptr},
        {"longer text", [] {}, std::string("ca"), std::nullopt, nullptr},
        {"an unlisted note now matches the longer text", [&] { plain->setAnnotation("une cabane"); },
         std::string("cab"), std::nullopt, nullptr},
        {"a listed note no longer matches", [&] { cafe->setAnnotation("thé"); }, std::string("ca"), std::nullopt,
         nullptr},
        {"tags edited by key", [&] { reunion->setValueForKey(VDNoteEntryKeyTags, vd_valueFromTags({"Caisse"})); },
         std::string("cai"), std::nullopt, nullptr},
        {"shorter text after a longer one", [] {}, std::string("c"), std::nullopt, nullptr},
        {"store filter added while typing", [] {}, std::string("ca"), std::nullopt, local},
        {"store filter dropped", [] {}, std::string("cai"), std::nullopt, nullptr},
        {"tag filter", [] {}, std::string("p"), VDTagSet{"Work"}, nullptr},
        {"a date moves a note to another month", [&] { plain->setCreationDate(utcDate(2021, 6, 1)); }, none,
         std::nullopt, nullptr},
        {"a storeId reorders notes of the same date",
         [&] {
             reunion->setCreationDate(utcDate(2021, 6, 1));
             reunion->setStoreId("a-first");
         },
         none, std::nullopt, nullptr},
        {"a storeId alone reorders notes of the same date", [&] { plain->setStoreId("0-plain"); }, none, std::nullopt,
         nullptr},
        {"a store released", [&] { spare.reset(); }, std::string("c"), std::nullopt, nullptr},
        {"a note given a store", [&] { notes[4]->setStore(cloud); }, std::string("c"), std::nullopt, nullptr},
        {"a note added",
         [&] { notes.push_back(makeNote(local, utcDate(2019, 1, 1), "added", std::nullopt, "cahier")); },
         std::string("ca"), std::nullopt, nullptr},
        {"a note removed", [&] { notes.erase(notes.begin()); }, std::string("ca"), std::nullopt, nullptr},
        {"a text that folds to nothing, then more", [] {}, std::string("\xCC\x81"), std::nullopt, nullptr},
        {"then more", [] {},
         std::string("\xCC\x81"
                     "ca"),
         std::nullopt, nullptr},
    };
    // The sections of the step before, and the notes they listed then: the list keeps an array while the next is
    // built (it compares the two), so a later build must not change what an earlier array lists.
    VDNotesSections previous;
    std::vector<const VDNote*> previousNotes;
    for (const auto& step : steps) {
        step.change();
        const VDNotesSectionsBuilder fresh(fnd::Locale("en_US"), "UTC");
        const auto expected = fresh.build(notes, step.search, step.tags, step.store);
        const auto listed = kept.build(notes, step.search, step.tags, step.store);
        if (previous) {
            EXPECT_EQ(listedNotes(previous), previousNotes) << step.name;
        }
        previous = listed;
        previousNotes = listedNotes(listed);
        EXPECT_EQ(ids(listed), ids(expected)) << step.name;
        ASSERT_EQ(listed->size(), expected->size()) << step.name;
        for (std::size_t s = 0; s < listed->size(); ++s) {
            EXPECT_EQ((*listed)[s].index, (*expected)[s].index) << step.name;
            EXPECT_EQ((*listed)[s].title, (*expected)[s].title) << step.name;
        }
    }
}

// A text that extends the previous one, with the same filters and no note changed, looks only at what the previous
// text found; anything else looks at every note.
TEST(NotesListIndex, ALongerTextLooksOnlyAtThePreviousMatches) {
    const fnd::Calendar calendar(fnd::Locale("en_US"), "UTC");
    VDNotesListIndex index(calendar);
    auto store = makeStore();
    std::vector<VDNotePtr> notes;
    for (const char* text : {"rouge", "reunion", "rester", "bleu", "vert"}) {
        notes.push_back(
            makeNote(store, utcDate(2022, 1, 1 + static_cast<int>(notes.size())), text, std::nullopt, text));
    }
    auto select = [&](const char* text, const VDNoteStorePtr& filter = nullptr) {
        index.update(notes);
        return index.select(std::string(text), std::nullopt, filter).size();
    };
    struct Case {
        const char* text;
        std::function<void()> change;
        VDNoteStorePtr filter;
        std::size_t found, lookedAt;
    } cases[] = {
        {"r", [] {}, nullptr, 4, 5},  // "vert" holds an r
        {"re", [] {}, nullptr, 2, 4}, // reunion, rester
        {"reu", [] {}, nullptr, 1, 2},
        {"re", [] {}, nullptr, 2, 5}, // a shorter text starts over
        {"res", [&] { notes[3]->setAnnotation("bleu restant"); }, nullptr, 2, 5},
        {"rest", [] {}, nullptr, 2, 2},
        {"resta", [] {}, store, 1, 5}, // another store filter starts over
        {"restan", [&] { notes.pop_back(); }, store, 1, 4},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(select(c.text, c.filter), c.found) << c.text;
        EXPECT_EQ(index.lastCandidateCount(), c.lookedAt) << c.text;
    }
}

// Folding ahead of a search may stop at its deadline and go on later, with notes changed in between: a search then
// finds what a fresh index finds.
TEST(NotesListIndex, FoldingAheadInPartsFindsWhatAFreshIndexFinds) {
    const fnd::Calendar calendar(fnd::Locale("en_US"), "UTC");
    VDNotesListIndex index(calendar);
    auto store = makeStore();
    std::vector<VDNotePtr> notes;
    for (int i = 0; i < 200; ++i) {
        notes.push_back(makeNote(store, fnd::Date{1.0e9 - 3600.0 * i}, "n" + std::to_string(i), std::nullopt,
                                 i % 3 ? "Thé" : "Café"));
    }
    auto found = [&](VDNotesListIndex& searched) {
        searched.update(notes);
        return searched.select(std::string("cafe"), std::nullopt, nullptr).size();
    };
    index.update(notes);
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // A deadline passed stops the folding before every note is done.
    EXPECT_FALSE(index.foldSome(past));
    // A note folded already and one not yet both change before the search.
    notes.front()->setAnnotation("thé");
    notes.back()->setAnnotation("un café");
    index.update(notes);
    EXPECT_FALSE(index.foldSome(past));
    VDNotesListIndex fresh(calendar);
    EXPECT_EQ(found(index), found(fresh));
    EXPECT_EQ(found(index), 67u);
    EXPECT_TRUE(index.foldSome(past)); // the search folded the rest
}

} // namespace
