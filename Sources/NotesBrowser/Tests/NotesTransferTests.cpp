#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/Semaphore.h"
#include "NoteStoreConstants.h"
#include "NotesModelTestSupport.h"
#include "VDNotesTransfer.h"

namespace {

std::vector<std::string> idsOf(const std::vector<VDNotePtr>& notes) {
    std::vector<std::string> ids;
    for (const auto& note : notes) {
        ids.push_back(note->storeId());
    }
    return ids;
}

std::vector<std::string> namesOf(const std::vector<VDNoteStorePtr>& stores) {
    std::vector<std::string> names;
    for (const auto& store : stores) {
        names.push_back(store->name());
    }
    return names;
}

TEST(NotesTransfer, TitleAndTargetStores) {
    const auto local = makeStore("local", "Local");
    const auto s10 = makeStore("Dropbox", "S 10");
    const auto s2 = makeStore("Dropbox", "S 2");
    const auto cloud = makeStore("iCloud", "iCloud");
    const auto readOnly = makeStore("Evernote", "Shared");
    readOnly->setIsReadOnly(true);
    const std::vector<VDNoteStorePtr> loaded = {cloud, s10, readOnly, local, s2};

    const auto inCloud1 = makeNote(cloud, utcDate(2017, 1, 1), "c1");
    const auto inCloud2 = makeNote(cloud, utcDate(2017, 1, 2), "c2");
    const auto inLocal = makeNote(local, utcDate(2017, 1, 3), "l1");
    const auto shared = makeNote(readOnly, utcDate(2017, 1, 4), "r1");

    struct Case {
        std::vector<VDNotePtr> notes;
        std::string title;
        std::vector<VDNoteStorePtr> targets;
    } cases[] = {
        {{inCloud1}, "notetransfer_title_1", {local, s2, s10}}, // a single source store is not offered
        // By name alone after the local store: "iCloud" before "S 2".
        {{inCloud1, inCloud2, inLocal}, "notetransfer_title_n", {local, cloud, s2, s10}},
        {{shared}, "notetransfer_copy_title", {local, cloud, s2, s10}},
        {{}, "notetransfer_copy_title", {local, cloud, s2, s10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_notesTransferTitleKey(c.notes), c.title);
        EXPECT_EQ(namesOf(vd_notesTransferTargetStores(loaded, c.notes)), namesOf(c.targets)) << c.title;
    }
}

// Copies that answer at once: the copy of note "x" is "x'" in the target; `failAt`/`cancelAt` act on that copy.
struct ImmediateCopies {
    std::shared_ptr<VDNotesTransferRun> run;
    std::vector<std::string> removed;
    std::vector<double> progress;
    std::string failAt, cancelAt, refuseRemovalOf;

    explicit ImmediateCopies() {
        VDNotesTransferRun::Hooks hooks;
        hooks.copyNote = [this](const VDNoteStorePtr& target, const VDNotePtr& source,
                                VDNoteStore::NoteHandler handler) {
            if (source->storeId() == cancelAt) {
                run->cancel();
            }
            if (source->storeId() == failAt) {
                handler(nullptr, fnd::Error(VDErrorDomain, VDErrorCodeDataMissing));
                return;
            }
            handler(makeNote(target, *source->creationDate(), source->storeId() + "'"), std::nullopt);
        };
        hooks.removeNote = [this](VDNoteStore&, const VDNotePtr& note, fnd::Error* error) {
            if (note->storeId() == refuseRemovalOf) {
                *error = fnd::Error("TestDomain", 7);
                return false;
            }
            removed.push_back(note->storeId());
            return true;
        };
        hooks.progress = [this](double value) { progress.push_back(value); };
        run = std::make_shared<VDNotesTransferRun>(hooks);
    }
};

TEST(NotesTransfer, MovesCancelsAndFailsAfterTheNoteInProgress) {
    const auto local = makeStore("local", "Local");
    const auto cloud = makeStore("iCloud", "iCloud");
    std::vector<VDNotePtr> notes;
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        notes.push_back(makeNote(local, utcDate(2017, 1, 1), id));
    }
    struct Case {
        const char* label;
        std::string failAt, cancelAt;
        bool succeeded, cancelled, failed;
        std::vector<std::string> removed, result;
    } cases[] = {
        {"all", "", "", true, false, false, {"a", "b", "c", "d", "e"}, {"a'", "b'", "c'", "d'", "e'"}},
        {"cancel during the 2nd", "", "b", false, true, false, {"a", "b"}, {"a'", "b'", "c", "d", "e"}},
        {"fail on the 3rd", "c", "", false, false, true, {"a", "b"}, {"a'", "b'", "d", "e"}},
    };
    for (const auto& c : cases) {
        ImmediateCopies copies;
        copies.failAt = c.failAt;
        copies.cancelAt = c.cancelAt;
        const auto result = copies.run->run(notes, cloud, 30);
        EXPECT_EQ(result.succeeded(), c.succeeded) << c.label;
        EXPECT_EQ(result.cancelled, c.cancelled) << c.label;
        EXPECT_EQ(result.error.has_value(), c.failed) << c.label;
        EXPECT_EQ(copies.removed, c.removed) << c.label;
        EXPECT_EQ(idsOf(result.notes), c.result) << c.label;
    }
}

TEST(NotesTransfer, SkipsNotesInTheTargetKeepsReadOnlySourcesReportsRemovals) {
    const auto local = makeStore("local", "Local");
    const auto cloud = makeStore("iCloud", "iCloud");
    const auto shared = makeStore("Evernote", "Shared");
    shared->setIsReadOnly(true);
    const auto there = makeNote(cloud, utcDate(2017, 1, 1), "there");
    const auto readOnly = makeNote(shared, utcDate(2017, 1, 2), "ro");
    const auto stuck = makeNote(local, utcDate(2017, 1, 3), "stuck");
    const auto moved = makeNote(local, utcDate(2017, 1, 4), "moved");

    ImmediateCopies copies;
    copies.refuseRemovalOf = "stuck";
    const auto result = copies.run->run({there, readOnly, stuck, moved}, cloud, 30);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(idsOf(result.notes), (std::vector<std::string>{"there", "ro'", "stuck'", "moved'"}));
    EXPECT_EQ(copies.removed, (std::vector<std::string>{"moved"})); // the read-only source stays
    ASSERT_EQ(result.removalFailures.size(), 1u);                   // the duplicate is reported
    EXPECT_EQ(result.removalFailures[0].store, local);
    EXPECT_EQ(copies.progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
}

TEST(NotesTransfer, AStoreThatNeverAnswersFailsWith512AndALateCopyStillRemovesItsSource) {
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::Clock::setShared(clock);
    struct RestoreClock {
        ~RestoreClock() { fnd::Clock::setShared(nullptr); }
    } restoreClock;
    const auto local = makeStore("local", "Local");
    const auto cloud = makeStore("iCloud", "iCloud");
    const auto first = makeNote(local, utcDate(2017, 1, 1), "first");
    const auto second = makeNote(local, utcDate(2017, 1, 2), "second");

    std::mutex mutex;
    VDNoteStore::NoteHandler pending;
    std::atomic<int> copiesStarted{0};
    fnd::Semaphore copyStarted;
    std::vector<std::string> removed;
    VDNotesTransferRun::Hooks hooks;
    hooks.copyNote = [&](const VDNoteStorePtr&, const VDNotePtr&, VDNoteStore::NoteHandler handler) {
        std::lock_guard lock(mutex);
        pending = std::move(handler);
        ++copiesStarted;
        copyStarted.signal();
    };
    hooks.removeNote = [&](VDNoteStore&, const VDNotePtr& note, fnd::Error*) {
        std::lock_guard lock(mutex);
        removed.push_back(note->storeId());
        return true;
    };
    auto run = std::make_shared<VDNotesTransferRun>(hooks);
    auto worker = std::async(std::launch::async, [&] { return run->run({first, second}, cloud, 60); });
    ASSERT_TRUE(copyStarted.wait(5));
    while (worker.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        clock->advance(61);
    }
    const auto result = worker.get();
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, VDErrorCodeServiceUnavailable);
    EXPECT_EQ(copiesStarted.load(), 1); // the run stopped at the first note
    EXPECT_EQ(idsOf(result.notes), (std::vector<std::string>{"first", "second"}));

    // The copy arrives after all: its source goes, so the note is neither lost nor doubled.
    pending(makeNote(cloud, utcDate(2017, 1, 1), "first'"), std::nullopt);
    EXPECT_EQ(removed, (std::vector<std::string>{"first"}));
}

} // namespace
