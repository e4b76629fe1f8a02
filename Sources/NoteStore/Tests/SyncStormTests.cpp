// The sync storm (SyncStorm.h) over two stores that share the in-memory service model, with its injected errors: a
// timeout that happens before the service applies the request (512), a listing failure and conflicts, on pushes,
// pulls, listings and starts; and the same storm in which no store is restarted from outside, with also waits that
// the service names and refusals for quota or permission that pass, which every store must get over by its own
// retries. Both also fill the account's storage for a while and revoke its access until the user signs in again.

#include <gtest/gtest.h>

#include "FakeServiceNoteStore.h"
#include "SyncStorm.h"

namespace {

class ModelStormService : public SyncStormService {
public:
    explicit ModelStormService(bool passingRefusals = false) : passingRefusals_(passingRefusals) {}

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
            out[storeId] = {note.entry, note.hash, note.image.value_or(fnd::Data{}),
                            note.thumbnail.value_or(fnd::Data{})};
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
        const Call call = calls[pick(4)];
        if (!passingRefusals_) {
            model_->failNext(call, code);
            return;
        }
        switch (pick(4)) {
        case 0: // the service names its wait
            model_->failNext(call, fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable,
                                              {{VDErrorRetryAfterKey, fnd::Value(double(1 + pick(20)))}}));
            break;
        case 1: // a refusal that passes once the user frees space or gets the permission back
            model_->failNext(Call::Push, pick(2) == 0 ? VDErrorCodeOverQuota : VDErrorCodeNotPermitted);
            break;
        default:
            model_->failNext(call, code);
            break;
        }
    }
    void clearFaults() override { model_->clearFailures(); }
    bool setStorageFull(bool full) override {
        model_->setStorageFull(full);
        return true;
    }
    bool revokeAccess() override {
        model_->setRevoked(true);
        return true;
    }
    void signInAgain(const std::vector<std::shared_ptr<VDNoteStore>>&) override { model_->setRevoked(false); }
    std::vector<std::string> history() override { return model_->history(); }

private:
    const bool passingRefusals_;
    std::shared_ptr<ServiceModel> model_ = std::make_shared<ServiceModel>();
};

TEST(SyncStormTest, TwoStoresAndTheServiceAgreeAfterRandomStorms) {
    runSyncStormSeeds([] { return std::make_unique<ModelStormService>(); });
}

class SelfRecoveryStormTest : public ::testing::TestWithParam<int> {};

TEST_P(SelfRecoveryStormTest, StoresRecoverFromFaultsByThemselvesWithNothingLost) {
    SyncStormOptions options;
    options.selfRecovery = true;
    runSyncStormSeedBlock([] { return std::make_unique<ModelStormService>(true); }, GetParam(), 25, options);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SelfRecoveryStormTest, ::testing::Range(0, 4));

} // namespace
