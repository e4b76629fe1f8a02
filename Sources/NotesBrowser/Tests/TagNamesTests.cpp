/*
 * Runs tables of typed text, taps and searches through the functions behind tag names and the tag
 * picker. Typed text is cleaned or refused first, and the new-tag row builds on that result. The
 * picker tests share one map from tag to state and colour: it is built from several notes, changed
 * by taps or added tags, then applied back to a single note's tag set.
 */
#include <gtest/gtest.h>

#include "VDNotesController.h"
#include "VDTagNames.h"

namespace {

// Appends whole strings because "é" is more than one byte in UTF-8, which std::string's
// count-and-char constructor cannot repeat.
std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

TEST(TagNames, CleaningAndRefusal) {
    // The limit of 100 counts characters, not bytes: 100 "É" take 200 bytes in UTF-8 and pass. In
    // the last row "İ" becomes "i" plus a combining dot, so 99 + 2 = 101 is refused.
    struct Case {
        std::string typed;
        std::string name;
        VDTagNameProblem problem;
    } cases[] = {
        {"  Foo   BAR ", "foo bar", VDTagNameProblem::None},
        {"  Work\n  Items ", "work items", VDTagNameProblem::None},
        {"\tÉTÉ", "été", VDTagNameProblem::None},
        {"%", "%", VDTagNameProblem::None},
        {"'; DROP TABLE notes; --", "'; drop table notes; --", VDTagNameProblem::None},
        {"", "", VDTagNameProblem::Empty},
        {"   \n\t ", "", VDTagNameProblem::Empty},
        {"a\x01z", "", VDTagNameProblem::InvalidCharacter},
        {"a\x7fz", "", VDTagNameProblem::InvalidCharacter},
        {"zero\u200bwidth", "", VDTagNameProblem::InvalidCharacter}, // Cf
        {"bidi\u202eoverride", "", VDTagNameProblem::InvalidCharacter},
        {"not\xffutf8", "", VDTagNameProblem::InvalidCharacter},
        {repeated("É", 100), repeated("é", 100), VDTagNameProblem::None},
        {repeated("x", 101), repeated("x", 101), VDTagNameProblem::TooLong},
        // Lower case can lengthen a name: the limit holds for what is stored.
        {repeated("x", 99) + "İ", "", VDTagNameProblem::TooLong},
    };
    for (const auto& c : cases) {
        const auto cleaned = vd_cleanedTagName(c.typed);
        EXPECT_EQ(cleaned.problem, c.problem) << c.typed;
        EXPECT_EQ(cleaned.valid(), c.problem == VDTagNameProblem::None) << c.typed;
        // An empty name in the table means "not compared". The row of 101 "x" is compared: its
        // name comes back whole, not cut to 100.
        if (!c.name.empty()) {
            EXPECT_EQ(cleaned.name, c.name) << c.typed;
        }
    }
}

TEST(TagPicker, StatesTapsAndDoneSets) {
    // Two notes, "work" on one only, "home" on both, "idea" on none.
    const std::vector<VDTagSet> notes = {{"work", "home"}, {"home"}};
    // The states follow from how many notes carry the tag: "work" is on 1 of 2 and so Mixed,
    // "home" on 2 of 2 and On, "idea" on 0 and Off.
    const auto initial = vd_tagPickerInitialTags({"work", "home", "idea"}, notes, [](const std::string& tag) {
        return tag == "idea" ? VDNotesController::NotFound : std::int64_t{3};
    });
    EXPECT_EQ(initial.at("work").state, VDTagPickerTagStateMixed);
    EXPECT_EQ(initial.at("home").state, VDTagPickerTagStateOn);
    EXPECT_EQ(initial.at("idea").state, VDTagPickerTagStateOff);
    EXPECT_EQ(initial.at("idea").colorIndex, VDNotesController::NotFound);
    EXPECT_FALSE(initial.at("work").unsavedTag);

    struct Case {
        int taps; // on "work"
        VDTagSet first, second;
    } cases[] = {
        {0, {"work", "home"}, {"home"}}, // mixed: each keeps what it has
        {1, {"work", "home"}, {"home", "work"}},
        {2, {"home"}, {"home"}},
        {3, {"work", "home"}, {"home", "work"}},
    };
    for (const auto& c : cases) {
        // A fresh copy per row keeps taps from adding up between rows. "work" goes Mixed, On, Off,
        // On over three taps; On adds it to both notes, Off removes it from both.
        auto tags = initial;
        for (int i = 0; i < c.taps; ++i) {
            tags["work"].state = vd_tagPickerStateAfterTap(tags["work"].state);
        }
        EXPECT_EQ(vd_tagPickerTagsForNote(tags, notes[0]), c.first) << c.taps;
        EXPECT_EQ(vd_tagPickerTagsForNote(tags, notes[1]), c.second) << c.taps;
    }
    EXPECT_EQ(vd_tagPickerStateAfterTap(VDTagPickerTagStateMixed), VDTagPickerTagStateOn);
    // With zero for both arguments "on none" and "on all" would both hold; Off wins.
    EXPECT_EQ(vd_tagPickerInitialState(0, 0), VDTagPickerTagStateOff);
}

TEST(TagPicker, NewTagRowOnlyForAValidName) {
    struct Case {
        bool active;
        std::string typed;
        VDTagPickerNewTagRow::Kind kind;
        std::string name;
    } cases[] = {
        {true, "  Foo   BAR ", VDTagPickerNewTagRow::Offer, "foo bar"},
        {true, "   ", VDTagPickerNewTagRow::Refused, ""}, // no tag "" offered for blanks
        {true, "a\u200bb", VDTagPickerNewTagRow::Refused, ""},
        {true, repeated("y", 101), VDTagPickerNewTagRow::Refused, ""},
        {true, "", VDTagPickerNewTagRow::None, ""},
        {false, "work", VDTagPickerNewTagRow::None, ""},
    };
    for (const auto& c : cases) {
        const auto row = vd_tagPickerNewTagRow(c.active, c.typed);
        EXPECT_EQ(row.kind, c.kind) << c.typed;
        // Only an offered row has a name to compare. Blanks are Refused, while an empty text or an
        // inactive field gives None.
        if (c.kind == VDTagPickerNewTagRow::Offer) {
            EXPECT_EQ(row.name.name, c.name);
        }
    }
}

TEST(TagPicker, NewTagsGetDifferentColoursAndAnExistingOneKeepsItsOwn) {
    VDTagPickerTags tags = {{"work", {VDTagPickerTagStateMixed, 5, false}}};
    std::vector<std::vector<std::int64_t>> asked;
    // Answers with the length of the list it is given, so the result shows what was passed: alpha
    // gets 0 from an empty list, beta gets 1 from {0}.
    const auto suggest = [&](const std::vector<std::int64_t>& used) {
        asked.push_back(used);
        return static_cast<std::int64_t>(used.size()); // the next free colour
    };
    vd_tagPickerAddTag(tags, "alpha", VDNotesController::NotFound, suggest);
    vd_tagPickerAddTag(tags, "beta", VDNotesController::NotFound, suggest);
    vd_tagPickerAddTag(tags, "work", 5, suggest); // typed an existing tag: on for all, colour kept
    EXPECT_EQ(tags.at("alpha"), (VDTagPickerTagAttributes{VDTagPickerTagStateOn, 0, true}));
    EXPECT_EQ(tags.at("beta"), (VDTagPickerTagAttributes{VDTagPickerTagStateOn, 1, true}));
    EXPECT_EQ(tags.at("work").state, VDTagPickerTagStateOn);
    EXPECT_EQ(tags.at("work").colorIndex, 5);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], (std::vector<std::int64_t>{0})); // beta avoids alpha's colour; "work" was stored
    EXPECT_EQ(vd_tagPickerTagsForNote(tags, {}), (VDTagSet{"alpha", "beta", "work"}));
}

TEST(TagPicker, SearchIsPlainTextIgnoringCaseAndAccents) {
    VDTagPickerTags tags;
    for (const char* tag : {"Café", "cafeteria", "100%", "recipes", "notes'; --", "apple"}) {
        tags[tag] = {};
    }
    // The expected order is the locale's; by bytes "Café" would precede "apple", since capitals
    // come first. "%" and "_" match only themselves, not as wildcards.
    struct Case {
        std::optional<std::string> search;
        std::vector<std::string> listed;
    } cases[] = {
        {std::nullopt, {"100%", "apple", "Café", "cafeteria", "notes'; --", "recipes"}},
        {"", {"100%", "apple", "Café", "cafeteria", "notes'; --", "recipes"}},
        {"cafe", {"Café", "cafeteria"}},
        {"%", {"100%"}},
        {"'; drop table notes; --", {}},
        {"'; --", {"notes'; --"}},
        {"_", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_tagPickerListedTags(tags, c.search, fnd::Locale("en_US")), c.listed)
            << c.search.value_or("(none)");
    }
}

TEST(TagEditing, RenameAndDeletionTagSets) {
    // renamed is nullopt when there is no "work" to rename, a missing set included. Deletion still
    // returns a set then, empty for a missing one.
    struct Case {
        std::optional<VDTagSet> tags;
        std::optional<VDTagSet> renamed; // "work" → "work items"
        VDTagSet deleted;                // "work" removed
    } cases[] = {
        {VDTagSet{"work", "home"}, VDTagSet{"work items", "home"}, {"home"}},
        {VDTagSet{"work", "work items"}, VDTagSet{"work items"}, {"work items"}}, // merge
        {VDTagSet{"home"}, std::nullopt, {"home"}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_tagsAfterRename(c.tags, "work", "work items"), c.renamed);
        EXPECT_EQ(vd_tagsAfterDeletion(c.tags, "work"), c.deleted);
    }
}

} // namespace
