/*
 * Exercises notes and transactions as objects in memory, with no store or database behind them.
 * Notes are built from an entry, changed through another entry and turned back into one, and the
 * result of each update tells whether it counted as a change. The remaining tests cover the
 * helpers around them: tag strings, log texts, SQL placeholders, and sorting and filtering of
 * arrays.
 */
#include <gtest/gtest.h>

#include "VDNote.h"
#include "VDStoreTransaction.h"

namespace {

// The field times run from 10 to 15 with the tags newest, so the latest time of the entry is 15.
// Info has a time but no value.
VDNoteEntry completeModelEntry() {
    return VDNoteEntry{
        {VDNoteEntryKeyStoreId, fnd::Value("note-1")},
        {VDNoteEntryKeyRowId, fnd::Value(7)},
        {VDNoteEntryKeyAnnotation, fnd::Value("hello")},
        {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(10)},
        {VDNoteEntryKeyInfoTimestamp, fnd::Value(11)},
        {VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{1000.0})},
        {VDNoteEntryKeyCreationDateTimestamp, fnd::Value(12)},
        {VDNoteEntryKeyImageTimestamp, fnd::Value(13)},
        {VDNoteEntryKeyThumbnailTimestamp, fnd::Value(14)},
        {VDNoteEntryKeyTags, vd_valueFromTags({"b", "a"})},
        {VDNoteEntryKeyTagsTimestamp, fnd::Value(15)},
        {VDNoteEntryKeyModified, fnd::Value(true)},
        {VDNoteEntryKeyDeleted, fnd::Value(false)},
        {VDNoteEntryKeyCreated, fnd::Value(false)},
    };
}

TEST(NoteModel, EntryRoundTripChangesNothing) {
    auto note = VDNote::noteFromNoteEntry(completeModelEntry());
    EXPECT_EQ(note->storeId(), "note-1");
    EXPECT_EQ(note->timestamp(), 15);
    VDNoteEntry own = note->noteEntry();
    // A note's own entry leaves out the row id and the status, so the row id is put back before
    // the entry is used as an update.
    EXPECT_FALSE(own.count(VDNoteEntryKeyRowId));
    EXPECT_FALSE(own.count(VDNoteEntryKeyStatus));
    own[VDNoteEntryKeyRowId] = fnd::Value(note->rowId());
    EXPECT_FALSE(note->updateWithNoteEntry(own));
    // A flag read from an integer column equals the boolean.
    own[VDNoteEntryKeyModified] = fnd::Value(1);
    EXPECT_FALSE(note->updateWithNoteEntry(own));
}

TEST(NoteModel, DeletedEntryOnlyMarksTheNote) {
    auto note = VDNote::noteFromNoteEntry(completeModelEntry());
    // An entry marked deleted is not read any further: the missing annotation does not clear the
    // note's text, and the update returns false although the flag was set.
    EXPECT_FALSE(note->updateWithNoteEntry({{VDNoteEntryKeyDeleted, fnd::Value(true)}}));
    EXPECT_TRUE(note->deleted());
    EXPECT_EQ(note->annotation(), "hello");
    EXPECT_EQ(note->tagsTimestamp(), 15);
}

TEST(NoteModel, AbsentValuesClearFieldsAndMissingTimesCountAsChanges) {
    auto note = VDNote::noteFromNoteEntry(completeModelEntry());
    // The tags time is zero on the note and absent from the entry, and stays zero. Without the
    // deleted mark a missing annotation does clear the text, unlike in the test above.
    note->setTagsTimestamp(0);
    VDNoteEntry entry = completeModelEntry();
    entry.erase(VDNoteEntryKeyAnnotation);
    entry.erase(VDNoteEntryKeyTagsTimestamp);
    EXPECT_TRUE(note->updateWithNoteEntry(entry));
    EXPECT_FALSE(note->annotation());
    EXPECT_EQ(note->tagsTimestamp(), 0);
}

TEST(NoteModel, TagStrings) {
    EXPECT_EQ(VDNote::tagStringFromTags(VDTagSet{"b", "A", "c"}), "A,b,c");
    EXPECT_EQ(VDNote::tagStringFromTags(std::nullopt), "");
    // An empty string gives an empty set, not a set holding one empty tag.
    EXPECT_TRUE(VDNote::tagsFromTagString("").empty());
    EXPECT_EQ(VDNote::tagsFromTagString("A,b,c"), (VDTagSet{"A", "b", "c"}));
    // Tags given in any order make equal entry values.
    EXPECT_EQ(vd_valueFromTags({"x", "y"}), vd_valueFromTags({"y", "x"}));
}

TEST(NoteModel, DescriptionShortensLongTexts) {
    auto note = std::make_shared<VDNote>();
    // Twelve characters fit whole; the thirteenth is replaced by an ellipsis.
    note->setStoreId("123456789012");
    EXPECT_NE(note->description().find("storeId=123456789012 "), std::string::npos);
    note->setStoreId("1234567890123");
    EXPECT_NE(note->description().find("storeId=123456789012… "), std::string::npos);
    // Characters are counted, not bytes: é takes two bytes in UTF-8, so a cut after twelve bytes
    // would leave six of them.
    EXPECT_EQ(vd_shortenedForLog("ééééééééééééé"), "éééééééééééé…");
}

TEST(NoteModel, EntryHelpers) {
    EXPECT_EQ(vd_stringWithQuestionMarkSequence(0), "");
    EXPECT_EQ(vd_stringWithQuestionMarkSequence(1), "?");
    EXPECT_EQ(vd_stringWithQuestionMarkSequence(3), "?, ?, ?");
    EXPECT_EQ(vd_latestTimestamp({}), 0);
    EXPECT_EQ(vd_latestTimestamp(completeModelEntry()), 15);
    // Replacing a value with an empty one removes the key, so absence has a single form in an
    // entry.
    VDNoteEntry entry = vd_noteEntryByReplacingKey(completeModelEntry(), VDNoteEntryKeyAnnotation, fnd::Value());
    EXPECT_FALSE(entry.count(VDNoteEntryKeyAnnotation));
}

TEST(NoteModel, NoteArrays) {
    auto a = VDNote::noteFromNoteEntry(
        vd_noteEntryByReplacingKey(completeModelEntry(), VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{50.0})));
    auto b = VDNote::noteFromNoteEntry(completeModelEntry());
    b->setAnnotation(std::nullopt);
    // The older note (50 against 1000 seconds) is passed second and must come out first.
    auto sorted = vd_sortedNotesArray({b, a});
    EXPECT_EQ(sorted.front(), a);
    EXPECT_EQ(vd_filteredNoteArrayWithKey({a, b}, VDNoteEntryKeyAnnotation, fnd::Value("hello")).size(), 1u);
    // An empty value matches nothing, not even note b, which has no annotation.
    EXPECT_TRUE(vd_filteredNoteArrayWithKey({a, b}, VDNoteEntryKeyAnnotation, fnd::Value()).empty());
}

TEST(StoreTransaction, TypesAndDescription) {
    EXPECT_EQ(VDStoreTransaction::descriptionForType(4), "setCreationDate");
    EXPECT_EQ(VDStoreTransaction::descriptionForType(9), std::nullopt);
    VDStoreTransaction t;
    EXPECT_EQ(t.rowId(), 0);
    // A new transaction has row id 0 as a number rather than an absent value, and no tags print as
    // "()".
    EXPECT_EQ(t.rowIdNumber(), fnd::Value(0));
    EXPECT_NE(t.description().find("tags=()"), std::string::npos);
}

TEST(StoreTransaction, SortAndFilter) {
    auto make = [](std::int64_t timestamp, std::optional<std::string> noteId) {
        auto t = std::make_shared<VDStoreTransaction>();
        t->setTimestamp(timestamp);
        t->setNoteId(std::move(noteId));
        return t;
    };
    auto t1 = make(5, "a"), t2 = make(1, "b"), t3 = make(3, std::nullopt);
    auto sorted = vd_sortedTransactionArray({t1, t2, t3});
    EXPECT_EQ(sorted, (std::vector<VDStoreTransactionPtr>{t2, t3, t1}));
    // Here an absent identifier does match: it selects the transactions that have no note id,
    // unlike the note filter with an empty value.
    EXPECT_EQ(vd_filteredTransactionArrayWithStoreId({t1, t2, t3}, std::nullopt),
              (std::vector<VDStoreTransactionPtr>{t3}));
}

} // namespace
