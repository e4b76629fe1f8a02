// FakeServiceNoteStore: a scripted service store for tests. It keeps its "service" in memory (entries and hashes by
// store identifier), answers pushes and pulls from it, and can be told to fail the next calls with given errors of
// the application's domain (513 listing, 521 not permitted, 522 over quota, 523 conflict, 536 stale reference, or
// any other). Every service call is counted. Whether it uses image caches is chosen at construction.
// Ownership: like any store (std::shared_ptr, made with VDNoteStore::open<FakeServiceNoteStore>).
// Threads: any thread; the scripted state has its own mutex.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "VDNoteStore.h"

class FakeServiceNoteStore : public VDNoteStore {
public:
    explicit FakeServiceNoteStore(bool usesImageCache = true, std::string type = "fake");

    static std::string serviceName() { return "Fake"; }
    // Registers the class under "Vindel.CloudKitNoteStore", so classForStoreType("iCloud") finds it.
    static void registerAsICloudStore();

    std::string type() const override { return type_; }
    std::string name() const override { return "Fake Service"; }
    std::string localizedNameKey() const override { return "FakeServiceName"; }
    bool usesImageCache() const override { return usesImageCache_; }
    bool usesTransactionCoalescing() const override { return coalescing_; }
    bool startServiceSyncing(fnd::Error* error) override;
    void stopServiceSyncing() override;
    void resetServiceSyncing() override;
    bool pushNote(const VDNoteEntry& entry, const fnd::Dictionary& options, VDNoteDescriptor* descriptor,
                  fnd::Error* error) override;
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                  fnd::Error* error) override;
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options,
                                                                      fnd::Error* error) override;
    fnd::Dictionary serviceStatistics() const override;
    std::optional<fnd::Dictionary> cachePlistRepresentation() const override;
    void loadFromCachePlistRepresentation(const fnd::Value& representation) override;
    // Counts the calls instead of feeding a queue.
    void feedQueueIfHungry() override { ++feedCount_; }
    int feedCount() const { return feedCount_.load(); }
    // Puts a pending transaction among the queued ones, as the push engine does when it takes one.
    void markQueued(const VDStoreTransactionPtr& transaction) {
        std::lock_guard lock(storeLock());
        (void)outbox().markQueued(transaction); // a transaction queued already stays as it is
    }

    // ---- Scripting ----
    enum class Call { Start, Push, Pull, Descriptors };
    // The next call of that kind fails with this error (queued: one error per call).
    void failNext(Call call, fnd::Error error);
    void failNext(Call call, std::int64_t code) { failNext(call, fnd::Error(VDErrorDomain, code)); }
    // Puts a note on the service (as another device would), with a new hash; returns the hash.
    std::uint64_t putServiceNote(const std::string& storeId, VDNoteEntry entry);
    void removeServiceNote(const std::string& storeId);
    std::optional<VDNoteEntry> serviceNote(const std::string& storeId) const;
    void setServiceStatistics(fnd::Dictionary statistics);
    void setUsesTransactionCoalescing(bool coalescing) { coalescing_ = coalescing; }
    void setCacheRepresentation(std::optional<fnd::Dictionary> representation);
    std::optional<fnd::Value> loadedCacheRepresentation() const;
    int callCount(Call call) const;
    std::vector<fnd::Dictionary> pushOptions() const;

private:
    std::optional<fnd::Error> takeFailure(Call call);

    const bool usesImageCache_;
    const std::string type_;
    bool coalescing_ = true;
    mutable std::mutex mutex_;
    std::map<Call, std::deque<fnd::Error>> failures_;
    std::map<Call, int> calls_;
    std::map<std::string, std::pair<VDNoteEntry, std::uint64_t>> service_;
    std::uint64_t nextHash_ = 1;
    int nextId_ = 1;
    fnd::Dictionary statistics_;
    std::optional<fnd::Dictionary> cacheRepresentation_;
    std::optional<fnd::Value> loadedCacheRepresentation_;
    std::vector<fnd::Dictionary> pushOptions_;
    std::atomic<int> feedCount_{0};
};
