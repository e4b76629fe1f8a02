// The sync engine over a store of the test's own (VDSyncEngineStore): no note store, only an outbox (and an empty
// database, which the engine asks for the names of created notes pushed before), so that what the engine queues, what
// it asks of the service and what it hands back to the store to record is seen directly.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "NoteStoreConstants.h"
#include "VDNoteSyncEngine.h"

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

// The store side: an outbox under a lock, and the pushes it was asked to record, which leave the outbox as a
// committed push does.
class OutboxOnlyStore : public VDSyncEngineStore, public std::enable_shared_from_this<OutboxOnlyStore> {
public:
    explicit OutboxOnlyStore(VDNoteService& service) : engine(*this, service) {}

    std::shared_ptr<void> sharedStore() override { return shared_from_this(); }
    std::weak_ptr<void> weakStore() override { return weak_from_this(); }
    std::string storeFolderName() const override { return "outbox-only"; }
    void postStoreNotificationOnMainQueue(const char*) override {}
    std::string writerId() override { return "outbox-only"; }
    void withOutbox(const std::function<void(VDNoteStoreOutbox& outbox)>& work) override {
        std::lock_guard lock(lock_);
        work(outbox);
    }
    void feedTransactionQueue() override { engine.feedQueue(); }
    const fnd::SQLiteDatabasePtr& databaseQueue() const override { return database_; }
    std::optional<std::string> recordedPushTarget(const std::string&, fnd::SQLiteConnection&, fnd::Error*) override {
        return std::nullopt;
    }
    bool recordServiceVersionOfNote(const std::string&, const std::optional<VDNoteEntry>&, const VDNoteEntry&, bool,
                                    bool, std::optional<VDNoteEntry>*, fnd::Error*) override {
        return true;
    }
    bool recordPush(const VDNotePush& push, fnd::Error*) override {
        std::lock_guard lock(lock_);
        for (const auto& syncTransaction : push.pushed) {
            outbox.remove(syncTransaction->rowId());
        }
        recorded.push_back(push);
        return true;
    }
    void setNoteUploading(const std::string&, bool) override {}
    void pushNetworkAction(const std::string&) override {}
    void popNetworkAction(const std::string&) override {}
    void saveStatsIfNeeded() override {}
    void startCleanups(bool) override {}

    std::vector<VDNotePush> recordedPushes() {
        std::lock_guard lock(lock_);
        return recorded;
    }

    VDNoteStoreOutbox outbox;
    VDNoteSyncEngine engine;

private:
    std::recursive_mutex lock_;
    fnd::SQLiteDatabasePtr database_ = fnd::SQLiteDatabase::open(":memory:");
    std::vector<VDNotePush> recorded;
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
    auto store = std::make_shared<OutboxOnlyStore>(service);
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

} // namespace
