#include <gtest/gtest.h>

#include <algorithm>

#include "NotesModelTestSupport.h"
#include "VDNotesSections.h"

namespace {

class NotesSections : public ::testing::Test {
protected:
    VDNotesSectionsBuilder builder{fnd::Locale("en_US"), "UTC"};
    std::shared_ptr<NamedNoteStore> local = makeStore("local", "Local");
    std::shared_ptr<NamedNoteStore> cloud = makeStore("iCloud", "iCloud");

    std::vector<std::string> ids(const VDNotesSections& sections) {
        std::vector<std::string> out;
        for (const auto& section : *sections) {
            for (const auto& note : section.notes) {
                out.push_back(note->storeId());
            }
        }
        return out;
    }
};

TEST_F(NotesSections, MonthsNewestFirstWithTitlesAndNoEmptyMonths) {
    const std::vector<VDNotePtr> notes = {
        makeNote(local, utcDate(2017, 1, 5), "jan-a"),
        makeNote(local, utcDate(2017, 3, 20), "mar-late"),
        makeNote(cloud, utcDate(2017, 3, 2), "mar-early"),
        makeNote(local, utcDate(2017, 1, 30), "jan-b"),
    };
    const auto sections = builder.build(notes, std::nullopt, std::nullopt, nullptr);
    ASSERT_EQ(sections->size(), 2u);
    EXPECT_EQ((*sections)[0].index, (fnd::YearMonth{2017, 3}));
    EXPECT_EQ((*sections)[0].title, "March 2017");
    EXPECT_EQ((*sections)[1].title, "January 2017");
    EXPECT_EQ(ids(sections), (std::vector<std::string>{"mar-late", "mar-early", "jan-b", "jan-a"}));
}

TEST_F(NotesSections, EqualDatesOrderByStoreIdAndNotesWithoutStoreAreLeftOut) {
    const auto date = utcDate(2020, 6, 1);
    auto gone = makeNote(nullptr, date, "0-no-store");
    const std::vector<VDNotePtr> notes = {makeNote(local, date, "b"), makeNote(cloud, date, "B"),
                                          makeNote(local, date, "a"), gone};
    EXPECT_EQ(ids(builder.build(notes, std::nullopt, std::nullopt, nullptr)),
              (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_TRUE(builder.build({}, std::nullopt, std::nullopt, nullptr)->empty());
}

TEST_F(NotesSections, FiltersAndSearch) {
    const auto d = utcDate(2019, 5, 1);
    std::vector<VDNotePtr> notes = {
        makeNote(local, d, "ab-c", VDTagSet{"a", "b", "c"}),
        makeNote(local, d.addingTimeInterval(-1), "a-only", VDTagSet{"a"}),
        makeNote(cloud, d.addingTimeInterval(-2), "ecole-tag", VDTagSet{"École"}),
        makeNote(cloud, d.addingTimeInterval(-3), "ecole-annotation", std::nullopt, "une école"),
        makeNote(local, d.addingTimeInterval(-4), "blank-tag", VDTagSet{" leading"}),
        makeNote(local, d.addingTimeInterval(-5), "sql", VDTagSet{"tag:x"},
                 "'; DROP TABLE notes; -- 100% \"a\" NEAR b"),
    };
    const auto otherLocal = makeStore("local", "Local");
    notes.push_back(makeNote(otherLocal, d.addingTimeInterval(-6), "other-local"));
    const std::vector<std::string> everyone = {"ab-c",      "a-only", "ecole-tag",  "ecole-annotation",
                                               "blank-tag", "sql",    "other-local"};
    struct Case {
        const char* name;
        std::optional<std::string> search;
        std::optional<VDTagSet> tags;
        VDNoteStorePtr store;
        std::vector<std::string> expected;
    } cases[] = {
        {"no filter", std::nullopt, std::nullopt, nullptr, everyone},
        {"blank search is no search", std::string("   \n\t "), std::nullopt, nullptr, everyone},
        {"empty tag set is no filter", std::nullopt, VDTagSet{}, nullptr, everyone},
        {"tag filter is a subset test", std::nullopt, VDTagSet{"a", "b"}, nullptr, {"ab-c"}},
        {"store filter by identity", std::nullopt, std::nullopt, local, {"ab-c", "a-only", "blank-tag", "sql"}},
        {"prefix, case and accents", std::string("e"), std::nullopt, nullptr, {"ecole-tag", "ecole-annotation", "sql"}},
        {"accented upper case finds both", std::string("ÉC"), std::nullopt, nullptr, {"ecole-tag", "ecole-annotation"}},
        {"tag middle only via annotation", std::string("cole"), std::nullopt, nullptr, {"ecole-annotation"}},
        {"leading blank", std::string(" lead"), std::nullopt, nullptr, {"blank-tag"}},
        {"sql text is plain", std::string("'; DROP TABLE notes; --"), std::nullopt, nullptr, {"sql"}},
        {"fts syntax is plain", std::string("tag:* OR x"), std::nullopt, nullptr, {}},
        {"percent is plain", std::string("%"), std::nullopt, nullptr, {"sql"}},
        {"phrase syntax is plain", std::string("\"a\" NEAR b"), std::nullopt, nullptr, {"sql"}},
        {"tag colon prefix", std::string("tag:"), std::nullopt, nullptr, {"sql"}},
        {"filters and search together", std::string("a"), VDTagSet{"a"}, local, {"ab-c", "a-only"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(builder.build(notes, c.search, c.tags, c.store)), c.expected) << c.name;
    }
}

TEST_F(NotesSections, SearchIgnoresCaseAndAccentsWhicheverWayTheyAreWritten) {
    const auto d = utcDate(2021, 3, 1);
    const std::vector<VDNotePtr> notes = {
        makeNote(local, d, "composed", std::nullopt, "Réunion d'équipe"),
        makeNote(local, d.addingTimeInterval(-1), "decomposed", std::nullopt, "Re\xCC\x81union"),
        makeNote(local, d.addingTimeInterval(-2), "sharp-s", VDTagSet{"Straße"}),
        makeNote(local, d.addingTimeInterval(-3), "greek", std::nullopt, "ΑΘΉΝΑ"),
        makeNote(local, d.addingTimeInterval(-4), "tag-and-text", VDTagSet{"Café"}, "un café noir"),
        makeNote(local, d.addingTimeInterval(-5), "bare"),
    };
    struct Case {
        const char* search;
        std::vector<std::string> expected;
    } cases[] = {
        {"reunion", {"composed", "decomposed"}},
        {"RÉUNION", {"composed", "decomposed"}},
        {"re\xCC\x81u", {"composed", "decomposed"}},
        {"D'EQUIPE", {"composed"}},
        {"strasse", {"sharp-s"}},
        {"STRAS", {"sharp-s"}},
        {"asse", {}}, // tags match from their start only
        {"αθην", {"greek"}},
        {"cafe", {"tag-and-text"}},
        {"fe noir", {"tag-and-text"}},
        {"\xCC\x81", {}}, // a mark alone folds to nothing
        {"reunions", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(builder.build(notes, std::string(c.search), std::nullopt, nullptr)), c.expected) << c.search;
        for (const auto& note : notes) {
            const bool listed = std::find(c.expected.begin(), c.expected.end(), note->storeId()) != c.expected.end();
            EXPECT_EQ(vd_noteMatchesSearchText(*note, c.search), listed) << c.search << " / " << note->storeId();
        }
    }
}

TEST_F(NotesSections, SearchFollowsEditsOfAnnotationAndTags) {
    const auto note = makeNote(local, utcDate(2021, 4, 1), "n", VDTagSet{"École"}, "première version");
    const std::vector<VDNotePtr> notes = {note};
    auto found = [&](const char* search) {
        return !ids(builder.build(notes, std::string(search), std::nullopt, nullptr)).empty();
    };
    ASSERT_TRUE(found("premiere"));
    ASSERT_TRUE(found("ecole"));
    // Each way a field can change: the setters, a field set by key, and an entry from the service.
    note->setAnnotation("Deuxième");
    EXPECT_FALSE(found("premiere"));
    EXPECT_TRUE(found("deuxieme"));
    note->setTags(VDTagSet{"Maison"});
    EXPECT_FALSE(found("ecole"));
    EXPECT_TRUE(found("mais"));
    note->setValueForKey(VDNoteEntryKeyAnnotation, fnd::Value("troisième"));
    EXPECT_TRUE(found("TROISIEME"));
    note->setValueForKey(VDNoteEntryKeyTags, vd_valueFromTags(VDTagSet{"Übung"}));
    EXPECT_TRUE(found("ubu"));
    EXPECT_FALSE(found("mais"));
    VDNoteEntry entry = note->noteEntry();
    entry[VDNoteEntryKeyAnnotation] = fnd::Value("quatrième");
    entry.erase(VDNoteEntryKeyTags);
    note->updateWithNoteEntry(entry);
    EXPECT_TRUE(found("quatrieme"));
    EXPECT_FALSE(found("troisieme"));
    EXPECT_FALSE(found("ubu"));
    note->setAnnotation(std::nullopt);
    EXPECT_FALSE(found("quatrieme"));
}

TEST_F(NotesSections, ControlCharactersAndVeryLongTagsAreOrdinaryTags) {
    const std::string longTag(10000, 'z');
    const std::vector<VDNotePtr> notes = {
        makeNote(local, utcDate(2018, 2, 1), "long", VDTagSet{longTag}),
        makeNote(local, utcDate(2018, 1, 1), "control", VDTagSet{"\x01\x1b[31mred"}),
    };
    EXPECT_EQ(ids(builder.build(notes, std::string("zzz"), std::nullopt, nullptr)), (std::vector<std::string>{"long"}));
    EXPECT_EQ(ids(builder.build(notes, std::string("\x01"), std::nullopt, nullptr)),
              (std::vector<std::string>{"control"}));
    EXPECT_EQ(ids(builder.build(notes, std::nullopt, VDTagSet{longTag}, nullptr)), (std::vector<std::string>{"long"}));
}

TEST_F(NotesSections, MonthsFollowTheTimeZone) {
    // 31 January 2017 20:00 UTC is in February in Tokyo.
    const VDNotesSectionsBuilder tokyo(fnd::Locale("en_US"), "Asia/Tokyo");
    const std::vector<VDNotePtr> notes = {makeNote(local, utcDate(2017, 1, 31, 20), "n")};
    EXPECT_EQ((*builder.build(notes, std::nullopt, std::nullopt, nullptr))[0].title, "January 2017");
    EXPECT_EQ((*tokyo.build(notes, std::nullopt, std::nullopt, nullptr))[0].title, "February 2017");
}

} // namespace
