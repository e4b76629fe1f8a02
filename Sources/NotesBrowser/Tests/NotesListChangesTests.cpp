/*
 * Checks the steps that bring the notes grid from one list of notes to the next. A builder groups
 * notes into month sections, vd_compareNotesInSectionsArray records what differs between two such
 * results, and vd_batchUpdateForDifferences turns the record into a batch of section and item
 * changes. The remaining tests cover the lookup from a note to its index path, the choice between
 * no update, a reload and a batch, and the requests held back until they can run.
 */
#include <gtest/gtest.h>

#include "EXLogCapture.h"
#include "NotesModelTestSupport.h"
#include "VDNotesListChanges.h"

namespace {

class NotesListChanges : public ::testing::Test {
protected:
    // A fixed time zone keeps the month of a note independent of the machine's settings.
    VDNotesSectionsBuilder builder{fnd::Locale("en_US"), "UTC"};
    // Must stay above the notes: members are initialised in the order they are declared, and
    // makeNote takes the store.
    std::shared_ptr<NamedNoteStore> store = makeStore();
    VDNotePtr march1 = makeNote(store, utcDate(2017, 3, 20), "m1");
    VDNotePtr march2 = makeNote(store, utcDate(2017, 3, 10), "m2");
    VDNotePtr feb = makeNote(store, utcDate(2017, 2, 10), "f1");
    VDNotePtr jan = makeNote(store, utcDate(2017, 1, 10), "j1");

    VDNotesSections sections(const std::vector<VDNotePtr>& notes) {
        return builder.build(notes, std::nullopt, std::nullopt, nullptr);
    }
    static ui::IndexPath at(std::size_t item, std::size_t section) { return ui::IndexPath::forItem(item, section); }
};

TEST_F(NotesListChanges, BatchPlansForTypicalChanges) {
    struct Case {
        const char* name;
        std::vector<VDNotePtr> before, after;
        std::function<void()> between; // a change to a note between the two builds
        ui::IndexSet insertedSections, deletedSections;
        std::vector<ui::IndexPath> inserted, deleted;
        std::vector<std::pair<ui::IndexPath, ui::IndexPath>> moved;
    };
    // Deletions and the source of a move use positions in the old sections, insertions and the
    // target of a move those in the new ones. In the last row march2 leaves item 1 of section 0
    // and arrives as item 0 of section 1, which pushes feb from item 0 to item 1 there. Notes in a
    // section that is inserted or deleted whole are not listed again as items, nor is jan when its
    // section merely shifts.
    std::vector<Case> cases = {
        {"a month's last note removed: one section deletion, no item deletion",
         {march1, feb, jan},
         {march1, jan},
         {},
         {},
         {1},
         {},
         {},
         {}},
        {"a note added into a new month", {march1, jan}, {march1, feb, jan}, {}, {1}, {}, {}, {}, {}},
        {"a note added into an existing month",
         {march2, jan},
         {march1, march2, jan},
         {},
         {},
         {},
         {at(0, 0)},
         {},
         {{at(0, 0), at(1, 0)}}},
        {"a date moved to another month: deletion and insertion in one batch",
         {march1, march2, feb},
         {march1, march2, feb},
         [&] { march2->setCreationDate(utcDate(2017, 2, 20)); },
         {},
         {},
         {at(0, 1)},
         {at(1, 0)},
         {{at(0, 1), at(1, 1)}}},
    };
    for (auto& c : cases) {
        // The rows share the notes and the last one moves march2 to February, so its date is put
        // back before each row.
        march2->setCreationDate(utcDate(2017, 3, 10));
        // Must be built before the change below: both results hold the same note objects, so the
        // old grouping survives only in this one.
        const auto previous = sections(c.before);
        if (c.between) {
            c.between();
        }
        const auto now = sections(c.after);
        // The new sections come first; swapped arguments would turn insertions into deletions.
        const auto record = vd_compareNotesInSectionsArray(now, previous);
        ASSERT_TRUE(record) << c.name;
        const ui::BatchUpdate update = vd_batchUpdateForDifferences(record);
        EXPECT_EQ(update.insertedSections, c.insertedSections) << c.name;
        EXPECT_EQ(update.deletedSections, c.deletedSections) << c.name;
        EXPECT_EQ(update.insertedIndexPaths, c.inserted) << c.name;
        EXPECT_EQ(update.deletedIndexPaths, c.deleted) << c.name;
        EXPECT_EQ(update.movedIndexPaths, c.moved) << c.name;
        // The plan is one the grid accepts: the counts after are the counts before with the changes made.
        auto counts = [](const VDNotesSections& s) {
            std::vector<std::size_t> out;
            for (const auto& section : *s) {
                out.push_back(section.notes.size());
            }
            return out;
        };
        // For the changed date the counts go from {2, 1} to {1, 2}: one item out of section 0, one
        // into section 1.
        EXPECT_NO_THROW(ui::CheckedBatchUpdate(update, counts(previous), counts(now), ui::BatchUpdateEntries::Items))
            << c.name;
    }
}

TEST_F(NotesListChanges, NothingDiffersGivesNoRecord) {
    // The order of the input does not count, since the builder sorts the notes into the same
    // sections.
    EXPECT_FALSE(vd_compareNotesInSectionsArray(sections({march1, jan}), sections({jan, march1})));
    // Null sections compare as equal to empty ones.
    EXPECT_FALSE(vd_compareNotesInSectionsArray(nullptr, sections({})));
    EXPECT_TRUE(vd_batchUpdateForDifferences(std::nullopt).empty());
    // With nothing before, the section is reported as added and there is no kept section whose
    // items need comparing.
    const auto record = vd_compareNotesInSectionsArray(sections({march1}), nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sectionsDifferences->addedItemsIndexes, ui::IndexSet{0});
    EXPECT_TRUE(record->keptSections.empty());
}

// Paths are looked up by the note's unique id. The item restarts at 0 in each month, so jan is
// item 0 of section 2.
TEST_F(NotesListChanges, IndexPathMapFindsEveryNote) {
    const auto map = vd_indexPathMapFromNotesInSections(sections({march1, march2, feb, jan}));
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.at(march2->uniqueId()), at(1, 0));
    EXPECT_EQ(map.at(jan->uniqueId()), at(0, 2));
    EXPECT_TRUE(vd_indexPathMapFromNotesInSections(nullptr).empty());
}

TEST(NotesUpdateKind, BatchOnlyWhenAnimatedAfterLoadingOrWhileOneRuns) {
    using K = VDNotesUpdateKind;
    struct Case {
        bool loaded, pushing, animated, initialLoading;
        std::int64_t counter;
        K kind;
    } cases[] = {
        {false, false, true, false, 0, K::None},   {true, true, true, false, 0, K::None},
        {true, false, true, false, 0, K::Batch},   {true, false, true, true, 0, K::Reload},
        {true, false, false, false, 0, K::Reload}, {true, false, false, false, 1, K::Batch},
        {true, false, false, true, 2, K::Batch},
    };
    // Not being loaded, or a push under way, wins over the rest. Next, a counter above 0 forces a
    // batch, even unanimated or during the initial loading. With the counter at 0, a batch needs
    // animation and a finished initial loading; otherwise the grid reloads.
    for (const auto& c : cases) {
        EXPECT_EQ(vd_notesUpdateKind(c.loaded, c.pushing, c.animated, c.initialLoading, c.counter), c.kind);
    }
}

TEST(DeferredRequests, OnlyTheFirstInOrderRunsAndAllAreCleared) {
    auto log = EXLogCapture::add();
    VDDeferredRequests requests;
    requests.setPendingShortcutItem(std::string("com.morvane.vindel.shortcut.search"));
    requests.setImportingArchiveURL(std::filesystem::path("/tmp/notes.vindelpack"));
    // The archive is taken although the shortcut was set first: the kind of request decides, not
    // its arrival.
    auto taken = requests.take();
    EXPECT_EQ(taken.kind, VDDeferredRequests::Kind::Archive);
    EXPECT_EQ(taken.archiveURL, std::filesystem::path("/tmp/notes.vindelpack"));
    EXPECT_FALSE(requests.pendingShortcutItem());
    // The dropped request is logged once, on a line that names it.
    EXPECT_TRUE(log->contains("com.morvane.vindel.shortcut.search", "dropped"));
    // Emptied so that the check below sees only what the second take logs.
    log->clear();
    EXPECT_EQ(requests.take().kind, VDDeferredRequests::Kind::None);
    EXPECT_TRUE(log->lines().empty());

    // A shortcut with no archive beside it does run, and the object can be used again after a
    // take.
    requests.setPendingShortcutItem(std::string("create"));
    EXPECT_EQ(requests.take().kind, VDDeferredRequests::Kind::Shortcut);
}

} // namespace
