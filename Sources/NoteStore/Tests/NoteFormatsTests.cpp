// The note formats read and written without a store: what the metadata record holds member by member, how field
// times in it are read, and which date prefixes name a real day.
#include <gtest/gtest.h>

#include "Foundation/JSON.h"
#include "VDNoteFormats.h"

namespace {

fnd::Data formatJsonData(const std::string& text) {
    return fnd::Data(text.begin(), text.end());
}

VDNoteEntry completeEntry() {
    VDNoteEntry entry{{VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{0})}};
    for (const auto& key : vd_formats::timestampKeys()) {
        entry[key] = fnd::Value(std::int64_t{1});
    }
    return entry;
}

TEST(NoteFormats, RecordListsTagsCaseInsensitivelyAndLeavesOutEmptyOptionalMembers) {
    VDNoteEntry entry = completeEntry();
    entry[VDNoteEntryKeyTags] = vd_valueFromTags({"b", "C", "a,c", "A"});
    entry[VDNoteEntryKeyAnnotation] = fnd::Value();
    auto data = vd_formats::metadataRepresentationForNoteEntry(entry, std::nullopt);
    ASSERT_TRUE(data);
    auto record = fnd::jsonFromData(*data);
    ASSERT_TRUE(record && record->isDictionary());
    const fnd::Dictionary& members = *record->getDictionary();
    EXPECT_EQ(members.at(VDNoteEntryKeyTags),
              fnd::Value(fnd::Array{fnd::Value("A"), fnd::Value("a,c"), fnd::Value("b"), fnd::Value("C")}));
    EXPECT_FALSE(members.count(VDNoteEntryKeyAnnotation));
    EXPECT_FALSE(members.count(VDNoteEntryKeyInfo));
    EXPECT_FALSE(members.count("seal"));

    // Read back: the tags are whole again (the one holding a comma too), and no seal comes with the entry.
    std::optional<fnd::Value> seal = fnd::Value("left over");
    auto read = vd_formats::noteEntryFromMetadataRepresentation(*data, &seal);
    ASSERT_TRUE(read);
    EXPECT_EQ(vd_tagsFromValue(read->at(VDNoteEntryKeyTags)), (VDTagSet{"b", "C", "a,c", "A"}));
    EXPECT_FALSE(seal);
}

TEST(NoteFormats, FieldTimesReadFromEveryFormWritersUsed) {
    struct Case {
        const char* member;
        std::int64_t expected;
    } cases[] = {
        {"7", 7},
        {"2.5", 3},   // halves round away from zero
        {"-2.5", -3}, // on both sides of the reference date
        {"1999.4", 1999},
        {R"("2001-01-01T00:00:01.250Z")", 1250},
        {R"("not a time")", 0}, // kept as the oldest time rather than failing the note
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"({"creationDate": 0, "imageTimestamp": )") + c.member + "}";
        auto entry = vd_formats::noteEntryFromMetadataRepresentation(formatJsonData(text), nullptr);
        ASSERT_TRUE(entry) << text;
        EXPECT_EQ(entry->at(VDNoteEntryKeyImageTimestamp), fnd::Value(c.expected)) << text;
    }
}

TEST(NoteFormats, DatePrefixesNameOnlyRealDays) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"20160229", true},  {"20170228", true},  {"20170229", false}, {"20170431", false},
        {"20171301", false}, {"20170100", false}, {"2017031a", false}, {"201703150", false},
    };
    for (const auto& c : cases) {
        auto date = vd_formats::creationDateFromName(c.name);
        EXPECT_EQ(date.has_value(), c.valid) << c.name;
        if (date) {
            EXPECT_EQ(vd_formats::nameForCreationDate(*date).substr(0, 8), c.name);
        }
    }
}

} // namespace
