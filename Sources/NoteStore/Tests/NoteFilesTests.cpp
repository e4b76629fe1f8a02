/*
 * Checks the stored form of a note as plain conversions, with no store opened: file names built
 * from a prefix, the JSON metadata record, property lists as text, and times in milliseconds. The
 * round trip writes one full entry, looks at the JSON and reads it back, while the reader tests
 * feed hand-written records to the same reader. The seal travels beside the entry, as a separate
 * argument to writer and reader. Unreadable input comes back as an empty result with an error, but
 * an entry that lacks a required member makes the writer throw.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Foundation/JSON.h"
#include "VDNoteFiles.h"
#include "VDNoteFormats.h"
#include "VDNoteStore.h"

namespace {

// The six field times are all different (1 to 6), so a reader that put one in another's place
// would fail the comparison. One tag holds a comma, which a comma-joined list could not bring back
// whole.
VDNoteEntry fullEntry() {
    return VDNoteEntry{
        {VDNoteEntryKeyAnnotation, fnd::Value("an annotation")},
        {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(1)},
        {VDNoteEntryKeyInfo, fnd::Value(fnd::Dictionary{{"k", fnd::Value("v")}, {"n", fnd::Value(3)}})},
        {VDNoteEntryKeyInfoTimestamp, fnd::Value(2)},
        {VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{500000000.123})},
        {VDNoteEntryKeyCreationDateTimestamp, fnd::Value(3)},
        {VDNoteEntryKeyTags, vd_valueFromTags({"b", "A", "a,c"})},
        {VDNoteEntryKeyTagsTimestamp, fnd::Value(4)},
        {VDNoteEntryKeyImageTimestamp, fnd::Value(5)},
        {VDNoteEntryKeyThumbnailTimestamp, fnd::Value(6)},
    };
}

fnd::Data jsonData(const std::string& text) {
    return fnd::Data(text.begin(), text.end());
}

TEST(NoteFiles, NamesAndPrefixes) {
    std::string prefix = vd_formats::nameForCreationDate(fnd::Date{0});
    EXPECT_TRUE(std::regex_match(prefix, std::regex("2001010[01]-[0-9A-F]{4}"))) << prefix;
    EXPECT_EQ(vd_formats::imageFilenameForPrefix("P"), "P-image.png");
    EXPECT_EQ(vd_formats::thumbnailFilenameForPrefix("P"), "P-thumb.jpg");
    EXPECT_EQ(vd_formats::metadataFilenameForPrefix("P"), "P-meta.json");
    for (const auto& file : {vd_formats::imageFilenameForPrefix(prefix), vd_formats::thumbnailFilenameForPrefix(prefix),
                             vd_formats::metadataFilenameForPrefix(prefix)}) {
        // A generated prefix has a dash of its own, so the reader must take off the kind suffix
        // and the extension and leave the earlier dash alone.
        EXPECT_EQ(vd_formats::prefixFromFilename(file), prefix) << file;
    }
    EXPECT_TRUE(vd_formats::isImageFilename("P-image.png"));
    EXPECT_FALSE(vd_formats::isImageFilename("P-image.jpg"));
    EXPECT_FALSE(vd_formats::isImageFilename("P-thumb.png"));
    EXPECT_TRUE(vd_formats::isThumbnailFilename("P-thumb.jpg"));
    EXPECT_TRUE(vd_formats::isMetadataFilename("P-meta.json"));
    // Names read from a listing: only the last path component counts, and its last dot starts the extension
    // unless it is the first character.
    struct Case {
        const char* file;
        bool metadata;
        const char* prefix;
    };
    // "P-meta.json.bak" loses ".bak", and the rest does not end in "-meta", so it stays whole.
    // "P-meta.json/" has an empty last component, so its prefix is empty too. "P-meta" is no
    // metadata file, yet its prefix is still "P".
    for (const Case& c :
         {Case{"dir.x/P-meta.json", true, "P"}, Case{"a.b-meta.json", true, "a.b"}, Case{"P-meta.json/", false, ""},
          Case{"-meta.json", true, ""}, Case{".json", false, ".json"}, Case{"P-meta.json.bak", false, "P-meta.json"},
          Case{"..", false, ".."}, Case{"P-meta", false, "P"}}) {
        EXPECT_EQ(vd_formats::isMetadataFilename(c.file), c.metadata) << c.file;
        EXPECT_EQ(vd_formats::prefixFromFilename(c.file), c.prefix) << c.file;
    }
    auto day = vd_formats::creationDateFromName("20170315");
    ASSERT_TRUE(day);
    // Only the first eight characters are compared, because a dash and four hex digits follow the
    // day. Reading and naming must agree on the time zone, or the day could shift by one.
    EXPECT_EQ(vd_formats::nameForCreationDate(*day).substr(0, 8), "20170315");
    // 30 February gives no date instead of rolling over into March, and seven digits are not
    // padded or guessed at.
    EXPECT_FALSE(vd_formats::creationDateFromName("20170230"));
    EXPECT_FALSE(vd_formats::creationDateFromName("2017031"));
}

TEST(NoteFiles, MetadataRoundTrip) {
    fnd::Value seal(fnd::Dictionary{{"rev", fnd::Value("abc")}});
    auto data = vd_formats::metadataRepresentationForNoteEntry(fullEntry(), seal);
    ASSERT_TRUE(data);
    auto json = fnd::jsonFromData(*data);
    ASSERT_TRUE(json);
    // The date is written as UTC text with three decimals, so anything finer than a millisecond is
    // lost here.
    EXPECT_TRUE(std::regex_match((*json)["creationDate"].stringValue(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    // The tags form a sorted JSON array rather than one joined string, which is why "a,c" stays a
    // single label.
    EXPECT_EQ((*json)["tags"], fnd::Value(fnd::Array{fnd::Value("A"), fnd::Value("a,c"), fnd::Value("b")}));
    EXPECT_NE(std::string(data->begin(), data->end()).find('\n'), std::string::npos);

    std::optional<fnd::Value> readSeal;
    auto entry = vd_formats::noteEntryFromMetadataRepresentation(*data, &readSeal);
    ASSERT_TRUE(entry);
    VDNoteEntry expected = fullEntry();
    expected[VDNoteEntryKeyCreationDate] = fnd::Value(fnd::Date{500000000.123});
    // The date went through text with milliseconds, so it is compared within half a millisecond
    // and then erased from both sides. What is left must match exactly.
    EXPECT_NEAR((*entry)[VDNoteEntryKeyCreationDate].getDate()->secondsSinceReferenceDate, 500000000.123, 0.0005);
    entry->erase(VDNoteEntryKeyCreationDate);
    expected.erase(VDNoteEntryKeyCreationDate);
    EXPECT_EQ(*entry, expected);
    EXPECT_EQ(readSeal, seal);
}

TEST(NoteFiles, OptionalMembersMayBeAbsentRequiredOnesMayNot) {
    VDNoteEntry entry = fullEntry();
    for (const char* key : {VDNoteEntryKeyAnnotation, VDNoteEntryKeyInfo, VDNoteEntryKeyTags}) {
        entry.erase(key);
    }
    auto data = vd_formats::metadataRepresentationForNoteEntry(entry, std::nullopt);
    // The variable starts with an old value on purpose: a record without a seal must clear it, or
    // a caller reusing the variable would take another note's seal for this one's.
    std::optional<fnd::Value> seal = fnd::Value("stale");
    auto read = vd_formats::noteEntryFromMetadataRepresentation(*data, &seal);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->count(VDNoteEntryKeyAnnotation));
    EXPECT_FALSE(read->count(VDNoteEntryKeyTags));
    EXPECT_FALSE(seal);
    // The time of a field is required even when the field's own value may be absent.
    entry.erase(VDNoteEntryKeyImageTimestamp);
    EXPECT_THROW((void)vd_formats::metadataRepresentationForNoteEntry(entry, std::nullopt), fnd::Exception);
}

TEST(NoteFiles, ReaderAcceptsOlderForms) {
    // A bare number as creation date counts milliseconds since 1970, so 1000 is one second after
    // that epoch. A field time counts from 2001 instead: text two seconds into that year becomes
    // 2000, and the number 7 stays 7.
    auto entry = vd_formats::noteEntryFromMetadataRepresentation(
        jsonData(R"({"creationDate": 1000, "imageTimestamp": "2001-01-01T00:00:02.000Z", "tagsTimestamp": 7})"),
        nullptr);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)[VDNoteEntryKeyCreationDate], fnd::Value(fnd::Date::fromUnixTime(1.0)));
    EXPECT_EQ((*entry)[VDNoteEntryKeyImageTimestamp], fnd::Value(2000));
    EXPECT_EQ((*entry)[VDNoteEntryKeyTagsTimestamp], fnd::Value(7));
    // A member missing from an older record reads as the oldest time rather than failing the note.
    EXPECT_EQ((*entry)[VDNoteEntryKeyThumbnailTimestamp], fnd::Value(0));
}

TEST(NoteFiles, UnreadableRecordsGiveError100) {
    // The first text does not parse and the second is no dictionary; each of the others has one
    // member of the wrong kind. One bad member fails the whole record.
    const char* cases[] = {
        "not json",
        "[1, 2]",
        R"({"tags": "a,b"})",
        R"({"tags": ["a", 1]})",
        R"({"annotation": 5})",
        R"({"creationDate": true})",
        R"({"creationDate": "yesterday"})",
        R"({"imageTimestamp": [1]})",
        R"({"info": 12})",
    };
    for (const char* text : cases) {
        fnd::Error error;
        EXPECT_FALSE(vd_formats::noteEntryFromMetadataRepresentation(jsonData(text), nullptr, &error)) << text;
        EXPECT_EQ(error.domain, "com.morvane.vindel.errordomain") << text;
        EXPECT_EQ(error.code, 100) << text;
    }
    fnd::Error error;
    // Absent data is reported like unreadable data.
    EXPECT_FALSE(vd_formats::noteEntryFromMetadataRepresentation(std::nullopt, nullptr, &error));
    EXPECT_EQ(error.code, 100);
}

TEST(NoteFiles, PropertyListText) {
    fnd::Dictionary info{{"a", fnd::Value(1)}};
    auto text = vd_formats::textFromNoteInfo(info);
    ASSERT_TRUE(text);
    // The text carries no '=' and must still read back to an equal dictionary.
    EXPECT_EQ(text->find('='), std::string::npos);
    EXPECT_EQ(vd_formats::noteInfoFromText(text), info);
    EXPECT_FALSE(vd_formats::plistFromString(std::nullopt));
    EXPECT_FALSE(vd_formats::plistFromString("AAAA"));
    EXPECT_FALSE(vd_formats::stringFromPropertyList(fnd::Value()));
}

TEST(NoteFiles, MillisecondsSince1970) {
    EXPECT_EQ(vd_dateWithMillisecondsSinceReferenceDate(1000), fnd::Date::fromUnixTime(1.0));
    // These two functions count from 1970 and cut towards zero: 1999.9 ms gives 1999, and -1.9 ms
    // gives -1, not -2.
    EXPECT_EQ(vd_millisecondsSinceReferenceDate(fnd::Date::fromUnixTime(1.9999)), 1999);
    EXPECT_EQ(vd_millisecondsSinceReferenceDate(fnd::Date::fromUnixTime(-0.0019)), -1);
}

} // namespace
