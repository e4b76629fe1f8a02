#include <gtest/gtest.h>

#include <map>

#include "NotesModelTestSupport.h"
#include "VDNoteEdits.h"
#include "VDNotesController.h"

namespace {

// Store calls recorded by store; `refusing` stores answer no with an error.
struct FakeStoreCalls {
    std::set<const VDNoteStore*> refusing;
    std::vector<std::pair<const VDNoteStore*, std::vector<std::string>>> calls; // store, note storeIds

    bool answer(VDNoteStore& store, fnd::Error* error) {
        if (refusing.contains(&store)) {
            *error = fnd::Error("TestDomain", 42);
            return false;
        }
        return true;
    }
};

TEST(NoteEdits, DeletionOneCallPerStoreAndFailuresCollected) {
    const auto local = makeStore("local", "Local");
    const auto cloud = makeStore("iCloud", "iCloud");
    const auto a = makeNote(cloud, utcDate(2017, 1, 1), "a");
    const auto b = makeNote(local, utcDate(2017, 1, 2), "b");
    const auto c = makeNote(cloud, utcDate(2017, 1, 3), "c");

    for (const bool cloudRefuses : {false, true}) {
        FakeStoreCalls fake;
        if (cloudRefuses) {
            fake.refusing.insert(cloud.get());
        }
        const auto failures = vd_removeNotesByStore(
            {a, b, c}, [&](VDNoteStore& store, const std::vector<VDNotePtr>& notes, fnd::Error* error) {
                std::vector<std::string> ids;
                for (const auto& note : notes) {
                    ids.push_back(note->storeId());
                }
                fake.calls.emplace_back(&store, ids);
                return fake.answer(store, error);
            });
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_EQ(fake.calls[0], (std::pair<const VDNoteStore*, std::vector<std::string>>{cloud.get(), {"a", "c"}}));
        EXPECT_EQ(fake.calls[1], (std::pair<const VDNoteStore*, std::vector<std::string>>{local.get(), {"b"}}));
        ASSERT_EQ(failures.size(), cloudRefuses ? 1u : 0u);
        if (cloudRefuses) {
            EXPECT_EQ(failures[0].store, cloud);
            EXPECT_EQ(failures[0].error.code, 42);
        }
    }
}

TEST(NoteEdits, DatesOneSecondApartAndFailuresReported) {
    const auto local = makeStore("local", "Local");
    const auto readOnly = makeStore("iCloud", "iCloud");
    const auto first = makeNote(local, utcDate(2017, 3, 1), "first");
    const auto newest = makeNote(readOnly, utcDate(2017, 5, 1), "newest");
    const auto third = makeNote(local, utcDate(2017, 4, 1), "third");
    const fnd::Date d = utcDate(2020, 2, 29, 9);

    EXPECT_EQ(vd_newestNote({first, newest, third}), newest);
    EXPECT_EQ(vd_newestNote({}), nullptr);

    struct Case {
        std::vector<VDNotePtr> notes;
        bool refuse;
        std::vector<double> offsets;
        double next;
        std::size_t failures;
    } cases[] = {
        {{first, newest, third}, false, {0, 1, 2}, 3, 0},
        {{third}, false, {0}, 1, 0},
        {{}, false, {}, 0, 0},
        {{first, newest, third}, true, {0, 1, 2}, 3, 1}, // the others still get theirs
    };
    for (const auto& c : cases) {
        FakeStoreCalls fake;
        if (c.refuse) {
            fake.refusing.insert(readOnly.get());
        }
        std::vector<double> offsets;
        const auto result = vd_assignCreationDates(
            c.notes, d, [&](VDNoteStore& store, fnd::Date date, const VDNotePtr&, fnd::Error* error) {
                offsets.push_back(date.timeIntervalSince(d));
                return fake.answer(store, error);
            });
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(result.nextDate, d.addingTimeInterval(c.next));
        EXPECT_EQ(result.failures.size(), c.failures);
    }
}

TEST(NoteEdits, TagSetsWrittenByStoreWithFailures) {
    const auto local = makeStore("local", "Local");
    const auto readOnly = makeStore("iCloud", "iCloud");
    const auto a = makeNote(local, utcDate(2017, 1, 1), "a", VDTagSet{"work", "home"});
    const auto b = makeNote(readOnly, utcDate(2017, 1, 2), "b", VDTagSet{"work"});
    const auto c = makeNote(local, utcDate(2017, 1, 3), "c", VDTagSet{"home"});
    FakeStoreCalls fake;
    fake.refusing.insert(readOnly.get());
    std::map<std::string, std::optional<VDTagSet>> written;
    const auto failures = vd_setTagsOfNotes(
        {a, b, c}, [](const VDNotePtr& note) { return vd_tagsAfterRename(note->tags(), "work", "work items"); },
        [&](VDNoteStore& store, const std::optional<VDTagSet>& tags, const VDNotePtr& note, fnd::Error* error) {
            written[note->storeId()] = tags;
            return fake.answer(store, error);
        });
    EXPECT_EQ(written.size(), 2u); // "c" has no "work": left alone
    EXPECT_EQ(written["a"], (VDTagSet{"work items", "home"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].store, readOnly);
}

TEST(NoteEdits, RenamePlans) {
    struct Case {
        std::string typed;
        std::int64_t oldColor;
        VDTagRenamePlan::Kind kind;
        std::string name;
        bool copiesColor;
    } cases[] = {
        {"  Work\n  Items ", 4, VDTagRenamePlan::Rename, "work items", true},
        {"Home", 4, VDTagRenamePlan::Rename, "home", true}, // onto an existing tag: merged by the stores
        {"Other", VDNotesController::NotFound, VDTagRenamePlan::Rename, "other", false},
        {"   ", 4, VDTagRenamePlan::Restore, "", false},
        {" WORK ", 4, VDTagRenamePlan::Restore, "work", false}, // the same name
        {"a\u200bb", 4, VDTagRenamePlan::Refused, "", false},
        {std::string(101, 'z'), 4, VDTagRenamePlan::Refused, "", false},
    };
    for (const auto& c : cases) {
        const auto plan = vd_tagRenamePlan("work", c.typed, c.oldColor);
        EXPECT_EQ(plan.kind, c.kind) << c.typed;
        EXPECT_EQ(plan.copiesColor, c.copiesColor) << c.typed;
        if (c.kind == VDTagRenamePlan::Rename) {
            EXPECT_EQ(plan.name.name, c.name) << c.typed;
        }
    }
}

} // namespace
