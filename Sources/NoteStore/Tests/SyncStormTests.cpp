// The sync storm (SyncStorm.h) over two stores that share the in-memory service model, with its injected errors: a
// timeout that happens before the service applies the request (512), a listing failure and conflicts, on pushes,
// pulls, listings and starts.

#include <gtest/gtest.h>

#include "FakeServiceNoteStore.h"
#include "SyncStorm.h"

namespace {

class ModelStormService : public SyncStormService {
public:
    std::shared_ptr<VDNoteStore> openStore(int, const std::filesystem::path& url, fnd::Error* error) override {
        auto store = VDNoteStore::open<FakeServiceNoteStore>(url, {}, error, model_);
        if (store) {
            model_->connect(store);
        }
        return store;
    }
    std::map<std::string, Note> notes() override {
        std::map<std::string, Note> out;
        for (auto& [storeId, note] : model_->notes()) {
            out[storeId] = {note.entry, note.hash, note.image ? note.image : fnd::Data{}};
        }
        return out;
    }
    bool putNoteIfUnchanged(const std::string& storeId, const VDNoteEntry& entry, std::uint64_t readHash) override {
        return model_->putNoteIfUnchanged(storeId, entry, readHash);
    }
    void removeNote(const std::string& storeId) override { model_->removeNote(storeId); }
    void injectFault(std::mt19937& random) override {
        using Call = ServiceModel::Call;
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const std::int64_t codes[] = {VDErrorCodeServiceUnavailable, VDErrorCodeListingFailed, VDErrorCodeConflict};
        const Call calls[] = {Call::Push, Call::Pull, Call::Descriptors, Call::Start};
        const std::int64_t code = codes[pick(3)];
        model_->failNext(calls[pick(4)], code);
    }
    void clearFaults() override { model_->clearFailures(); }
    std::vector<std::string> history() override { return model_->history(); }

private:
    std::shared_ptr<ServiceModel> model_ = std::make_shared<ServiceModel>();
};

TEST(SyncStormTest, TwoStoresAndTheServiceAgreeAfterRandomStorms) {
    runSyncStormSeeds([] { return std::make_unique<ModelStormService>(); });
}

} // namespace
