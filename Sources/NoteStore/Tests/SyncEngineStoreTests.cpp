// The sync engine over a store of the test's own (FakeSyncEngineStore): no note store and no database, so that what
// the engine queues, what it asks of the service and of the store, and what it hands back to the store to record is
// seen directly.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeSyncEngineStore.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "NoteStoreConstants.h"

namespace {

// A service that starts at once and takes every push once the test opens its gate, naming a created note
// "pushed-<temporary identifier>".
class GatedService : public VDNoteService {
public:
    std::string type() const override { return "test"; }
    std::string name() const override { return "gated"; }
    bool startServiceSyncing(fnd::Error*) override { return true; }
    void stopServiceSyncing() override {}
    void resetServiceSyncing() override {}
    bool usesTransactionCoalescing() const override { return true; }
    bool usesImageCache() const override { return false; }
    bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                  fnd::Error*) override {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
        pushes_.push_back({entry, plan});
        descriptor->storeId = "pushed-" + entry.at(VDNoteEntryKeyStoreId).stringValue();
        descriptor->noteHash = 7;
        return true;
    }
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string&, const fnd::Dictionary&, fnd::Error*) override {
        return std::nullopt;
    }
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>&,
                                                                      fnd::Error*) override {
        return VDNoteDescriptorMap{};
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    std::vector<std::pair<VDNoteEntry, VDNotePushPlan>> pushes() const {
        std::lock_guard lock(mutex_);
        return pushes_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::vector<std::pair<VDNoteEntry, VDNotePushPlan>> pushes_;
};

VDStoreTransactionPtr syncTransaction(std::int64_t rowId, std::uint32_t type, const std::string& noteId) {
    auto made = std::make_shared<VDStoreTransaction>();
    made->setRowId(rowId);
    made->setType(type);
    made->setNoteId(noteId);
    made->setTimestamp(1000 + rowId);
    return made;
}

TEST(SyncEngineStoreTest, PushesEachNoteOnceAtMostTenQueuedAndHandsEveryPushToTheStore) {
    GatedService service;
    auto store = std::make_shared<FakeSyncEngineStore>(service);
    for (int note = 1; note <= 12; ++note) {
        store->outbox.add(syncTransaction(note, VDStoreTransactionTypeCreate, "n" + std::to_string(note)));
    }
    auto annotation = syncTransaction(13, VDStoreTransactionTypeSetAnnotation, "n1");
    annotation->setAnnotation("later");
    store->outbox.add(annotation);

    // A stopped engine queues nothing.
    store->engine.feedQueue();
    EXPECT_EQ(store->outbox.queuedCount(), 0u);

    bool started = false;
    store->engine.start([&](bool ok, const std::optional<fnd::Error>&) { started = ok; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return started; }, 30));
    // The start fed the queue: one transaction per note, ten at most, while the service holds the first push.
    EXPECT_EQ(store->outbox.queuedCount(), 10u);

    service.open();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->recordedPushes().size() == 12; }, 30));
    EXPECT_TRUE(store->outbox.pending().empty());
    EXPECT_EQ(store->outbox.queuedCount(), 0u);

    std::map<std::string, VDNotePush> byNote;
    for (const auto& push : store->recordedPushes()) {
        EXPECT_TRUE(push.create);
        EXPECT_EQ(push.workingId, "pushed-" + push.originalId);
        EXPECT_EQ(push.referenceHash, 7u);
        byNote[push.originalId] = push;
    }
    ASSERT_EQ(byNote.size(), 12u);
    // The note with two pending changes went in one push carrying both.
    EXPECT_EQ(byNote["n1"].pushed.size(), 2u);
    EXPECT_EQ(byNote["n1"].entry.at(VDNoteEntryKeyAnnotation).stringValue(), "later");
    for (const auto& [entry, plan] : service.pushes()) {
        EXPECT_TRUE(plan.create);
    }

    bool stopped = false;
    store->engine.stop(std::nullopt, [&] { stopped = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return stopped; }, 30));
    fnd::MainLoop::drain();
}

// Under a manual clock, so that the retry a failed push schedules waits for the test.
class SyncEngineStoreSeamTest : public ::testing::Test {
protected:
    void SetUp() override { fnd::Clock::setShared(clock_); }
    void TearDown() override {
        fnd::MainLoop::drain();
        fnd::Clock::setShared(nullptr);
    }
    static bool start(FakeSyncEngineStore& store) {
        bool started = false;
        store.engine.start([&](bool ok, const std::optional<fnd::Error>&) { started = ok; });
        return fnd::MainLoop::runUntil([&] { return started; }, 30);
    }
    static bool stop(FakeSyncEngineStore& store) {
        bool stopped = false;
        store.engine.stop(std::nullopt, [&] { stopped = true; });
        return fnd::MainLoop::runUntil([&] { return stopped; }, 30);
    }

    std::shared_ptr<fnd::ManualClock> clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
};

// A removal of a note the store holds no service version of: the removal goes where an unanswered push of the note's
// creation may have left it, when the store names such a place; else nothing is pushed and the removal is done. A
// store that cannot tell stops the push and keeps the removal.
TEST_F(SyncEngineStoreSeamTest, ARemovalWithoutReferenceGoesWhereTheStoreSaysTheCreationMayHaveLanded) {
    struct Case {
        const char* name;
        std::optional<std::string> landedAt;
        bool readFails;
    };
    for (const Case& c : {Case{"landed", "pushed-n1", false}, Case{"never landed", std::nullopt, false},
                          Case{"read fails", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        GatedService service;
        service.open();
        auto store = std::make_shared<FakeSyncEngineStore>(service);
        if (c.landedAt) {
            store->setUnconfirmedCreation("n1", *c.landedAt);
        }
        const fnd::Error failure(VDErrorDomain, VDErrorCodeServiceUnavailable);
        if (c.readFails) {
            store->failUnconfirmedCreationReads(failure);
        }
        store->outbox.add(syncTransaction(1, VDStoreTransactionTypeRemove, "n1"));
        ASSERT_TRUE(start(*store));

        if (c.readFails) {
            ASSERT_TRUE(
                fnd::MainLoop::runUntil([&] { return store->engine.syncStatus().get() == VDSyncStatus::Stopped; }, 30));
            EXPECT_EQ(store->engine.lastSyncError().get(), std::optional<fnd::Error>(failure));
            EXPECT_TRUE(store->recordedPushes().empty());
            EXPECT_EQ(store->outbox.pending().size(), 1u);
            EXPECT_TRUE(service.pushes().empty());
            continue;
        }
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->recordedPushes().size() == 1; }, 30));
        const VDNotePush recorded = store->recordedPushes().front();
        EXPECT_TRUE(recorded.remove);
        EXPECT_EQ(recorded.unconfirmedCreation, c.landedAt);
        EXPECT_EQ(recorded.doPush, c.landedAt.has_value());
        EXPECT_TRUE(store->outbox.pending().empty());
        const auto pushes = service.pushes();
        ASSERT_EQ(pushes.size(), c.landedAt ? 1u : 0u);
        if (c.landedAt) {
            EXPECT_EQ(pushes.front().first.at(VDNoteEntryKeyStoreId).stringValue(), *c.landedAt);
        }
        ASSERT_TRUE(stop(*store));
    }
}

// Statistics that the store's own pushes change are saved once syncing starts and after each push; others are left
// to the refresh.
TEST_F(SyncEngineStoreSeamTest, SavesStatisticsAfterStartAndPushOnlyWhenTheStoreSaysPushesChangeThem) {
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "follow pushes" : "left to the refresh");
        GatedService service;
        service.open();
        auto store = std::make_shared<FakeSyncEngineStore>(service);
        store->setStatisticsFollowPushes(follow);
        ASSERT_TRUE(start(*store));
        EXPECT_EQ(store->statisticsSaves(), follow ? 1 : 0);
        store->outbox.add(syncTransaction(1, VDStoreTransactionTypeCreate, "n1"));
        store->engine.feedQueue();
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->recordedPushes().size() == 1; }, 30));
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->statisticsSaves() == (follow ? 2 : 0); }, 30));
        ASSERT_TRUE(stop(*store));
        EXPECT_EQ(store->statisticsSaves(), follow ? 2 : 0);
    }
}

} // namespace
