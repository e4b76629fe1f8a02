// FakeServiceNoteStore: the scripted service store of the tests. Its "service" is a ServiceModel: either one of its
// own (the solo form, for tests of one store), or one shared with other stores (the sync form, for tests where
// several devices meet on one service). The model answers pushes and pulls, refuses stale reference hashes (523),
// counts every call and fails the next calls of a kind with scripted errors.
//
// The solo form uses image caches unless told otherwise, reports empty service statistics unless given some, and
// holds its outbox feeding: a test takes transactions for a push itself (markQueued), and feedCount() tells how often
// the store asked to be fed. The shared form uses no image caches, reports the model's note count and feeds its
// outbox unless held, so that a test can make several changes before any of them is taken for a push.
//
// Ownership: like any store (std::shared_ptr, made with VDNoteStore::open<FakeServiceNoteStore>); the store keeps its
// model strongly. Threads: any thread; the scripted state is guarded by the model's mutex and the store's own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ServiceModel.h"
#include "VDNoteStore.h"
#include "VDNoteStoreTestAccess.h"

class FakeServiceNoteStore : public VDNoteStore {
public:
    using Call = ServiceModel::Call;

    // The solo form: a service of its own.
    explicit FakeServiceNoteStore(bool usesImageCache = true, std::string type = "fake");
    // The shared form: the service other stores of the test also use.
    explicit FakeServiceNoteStore(std::shared_ptr<ServiceModel> model, std::string type = "model");

    static std::string serviceName() { return "Fake"; }
    // Registers the class under "Vindel.CloudKitNoteStore", so classForStoreType("iCloud") finds it.
    static void registerAsICloudStore();

    std::string type() const override { return type_; }
    std::string name() const override { return "Fake Service"; }
    std::string localizedNameKey() const override { return "FakeServiceName"; }
    bool usesImageCache() const override { return usesImageCache_; }
    bool usesTransactionCoalescing() const override { return coalescing_; }
    bool startServiceSyncing(fnd::Error* error) override;
    void stopServiceSyncing() override {}
    void resetServiceSyncing() override {}
    bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                  fnd::Error* error) override {
        return model_->push(this, entry, plan, descriptor, error);
    }
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                  fnd::Error* error) override {
        return model_->pull(storeId, options, error);
    }
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options,
                                                                      fnd::Error* error) override {
        return model_->descriptors(options, error);
    }
    fnd::Dictionary serviceStatistics() const override;
    std::optional<fnd::Dictionary> cachePlistRepresentation() const override;
    void loadFromCachePlistRepresentation(const fnd::Value& representation) override;

    // Counts the calls; feeds the outbox only while feeding is not held.
    void feedQueueIfHungry() override {
        ++feedCount_;
        if (!feedingHeld_) {
            VDNoteStore::feedQueueIfHungry();
        }
    }
    int feedCount() const { return feedCount_.load(); }
    // Runs `hook` on the push's thread each time the commit of a push is about to go to the database queue (null:
    // none), so that a test can make a change that queues behind that commit.
    void setWillCommitPush(std::function<void()> hook);
    [[nodiscard]] bool recordPush(const VDNotePush& push, fnd::Error* error) override;
    // Runs `hook` on the refresh's thread each time a version it pulled is about to be recorded (null: none), so that
    // a test can have other work done between the pull and its record.
    void setWillRecordPulledVersion(std::function<void()> hook);
    [[nodiscard]] bool recordServiceVersionOfNote(const std::string& storeId,
                                                  const std::optional<VDNoteEntry>& existing, const VDNoteEntry& pulled,
                                                  bool deleted, bool changed, std::optional<VDNoteEntry>* outModified,
                                                  fnd::Error* error) override;
    void setFeedingHeld(bool held) { feedingHeld_ = held; }
    // Puts a pending transaction among the queued ones, as the push engine does when it takes one.
    void markQueued(const VDStoreTransactionPtr& transaction) {
        VDRecursiveMutexLock lock(storeLock());
        (void)VDNoteStoreTestAccess(*this).outbox().markQueued(
            transaction); // a transaction queued already stays as it is
    }

    // ---- Scripting (the service is the model) ----
    const std::shared_ptr<ServiceModel>& model() const { return model_; }
    void failNext(Call call, fnd::Error error) { model_->failNext(call, std::move(error)); }
    void failNext(Call call, std::int64_t code) { model_->failNext(call, code); }
    // Puts a note on the service (as another device would), with a new hash; returns the hash.
    std::uint64_t putServiceNote(const std::string& storeId, VDNoteEntry entry) {
        return model_->putNote(storeId, std::move(entry));
    }
    void removeServiceNote(const std::string& storeId) { model_->removeNote(storeId); }
    std::optional<VDNoteEntry> serviceNote(const std::string& storeId) const;
    int callCount(Call call) const { return model_->callCount(call); }
    std::vector<VDNotePushPlan> pushPlans() const { return model_->pushPlans(); }
    void setServiceStatistics(fnd::Dictionary statistics);
    void setUsesTransactionCoalescing(bool coalescing) { coalescing_ = coalescing; }
    void setCacheRepresentation(std::optional<fnd::Dictionary> representation);
    std::optional<fnd::Value> loadedCacheRepresentation() const;

private:
    const std::shared_ptr<ServiceModel> model_;
    const bool usesImageCache_;
    const std::string type_;
    std::atomic<bool> coalescing_{true};
    std::atomic<bool> feedingHeld_;
    std::atomic<int> feedCount_{0};
    mutable std::mutex mutex_;
    std::optional<fnd::Dictionary> statistics_; // none: the model's note count
    std::optional<fnd::Dictionary> cacheRepresentation_;
    std::optional<fnd::Value> loadedCacheRepresentation_;
    std::function<void()> willCommitPush_;
    std::function<void()> willRecordPulledVersion_;
};
