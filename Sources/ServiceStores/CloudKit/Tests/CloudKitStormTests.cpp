// The sync storm (SyncStorm.h) over two iCloud stores (two folders, two sessions of one account) on the CloudKit
// emulator, with throttling (429 and 503 with the service's wait), a busy zone, expired change tokens, requests
// dropped before they apply (by a gateway), broken connections, answers lost after the request applied (which also
// loses the session's next token), plain server failures and emulator restarts injected, and a third client (a
// third store of the same account) that edits and removes notes over the versions it read.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "CloudKitService.h"
#include "Foundation/MainLoop.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStores/CloudKit/CloudKitNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "SyncStorm.h"

namespace fs = std::filesystem;
using namespace vd_cloudkit;

namespace {

class CloudKitStormService : public ThirdStoreStormService {
public:
    CloudKitStormService() {
        root_ = fs::temp_directory_path() / ("ck-storm-" + std::to_string(getpid()));
        removeStormFolder(root_);
        fs::create_directories(root_);
        fnd::Error error;
        started_ = CloudKitService::start(emulator_, &error);
        EXPECT_TRUE(started_) << error.description();
        // The third client signs in now: a sign-in tells every store of the process that the identity changed,
        // which stops them, and one at the end of a storm would stop both stores as they are compared.
        (void)thirdClient();
    }
    ~CloudKitStormService() override {
        third_.reset();
        removeStormFolder(root_);
    }

    std::shared_ptr<VDNoteStore> openStore(int device, const fs::path& url, fnd::Error* error) override {
        if (!started_) {
            return nullptr;
        }
        auto owner = account("device-" + std::to_string(device));
        accounts_.push_back(owner);
        return VDNoteStore::open<CloudKitNoteStore>(url, {}, error, owner);
    }

    bool setStorageFull(bool full) override {
        return emulator_.control("cloudkit/quota", full ? nlohmann::json{{"bytes", 0}} : nlohmann::json::object())
            .has_value();
    }
    // Every session of the account is revoked; the third client signs in again at once.
    bool revokeAccess() override {
        if (!emulator_.control("cloudkit/revokeSessions")) {
            return false;
        }
        if (thirdAccount_) {
            signIn(*thirdAccount_);
        }
        return true;
    }
    void signInAgain(const std::vector<std::shared_ptr<VDNoteStore>>&) override {
        for (const auto& owner : accounts_) {
            signIn(*owner);
        }
    }

    void injectFault(std::mt19937& random) override {
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // The paths the stores' requests take; a fault applies to the next request whose path holds it.
        const char* paths[] = {"/records/modify", "/records/lookup", "/changes/zone", "/private/"};
        const char* path = paths[pick(4)];
        switch (pick(10)) {
        case 0: // throttled, with a pause short enough to be retried at once
            (void)emulator_.control(
                "faults", {{"path", path}, {"status", 503}, {"serverErrorCode", "THROTTLED"}, {"retryAfter", 0.5}});
            break;
        case 1:
            (void)emulator_.control("cloudkit/zoneBusy", {{"retryAfter", 0.5}});
            break;
        case 2: // the stores' change tokens no longer hold
            (void)emulator_.control("cloudkit/expireTokens");
            break;
        case 3: // a gateway drops the request before it reaches the service (the emulator's "drop" would keep one
                // of its threads until it stops, and a few of them would leave it unable to answer)
            (void)emulator_.control("faults", {{"path", path}, {"status", 502}});
            break;
        case 4:
            (void)emulator_.control("faults", {{"path", path}, {"status", 500}});
            break;
        case 5: // the service applies the request, and its answer is lost on the way back
            (void)emulator_.control("faults", {{"path", path}, {"action", "lose"}, {"status", 502}});
            break;
        case 6: // throttled as the service documents it: 429 with the wait in the body and in Retry-After
            (void)emulator_.control("cloudkit/throttle", {{"path", path}, {"count", 1 + pick(3)}, {"retryAfter", 1}});
            break;
        case 7: // the service asks for a pause of its own
            (void)emulator_.control("cloudkit/unavailable", {{"path", path}, {"retryAfter", 0.5}});
            break;
        case 8: // connections break before any answer, more often than the client tries again at once
            (void)emulator_.control("cloudkit/resetConnections", {{"path", path}, {"count", 1 + pick(4)}});
            break;
        default: {
            fnd::Error error;
            ASSERT_TRUE(emulator_.restart(&error)) << "the emulator did not come back: " << error.description();
            break;
        }
        }
    }

    // Kills the emulator in the middle of whatever it answers and starts it again on its data, as a crash would.
    void crash() {
        fnd::Error error;
        ASSERT_TRUE(emulator_.crashAndRestart(&error)) << "the emulator did not come back: " << error.description();
    }

    // A fetch of the zone's changes runs off the stores' queues: the clock waits for its answer.
    bool busy(const std::vector<std::shared_ptr<VDNoteStore>>& stores) override {
        return std::any_of(stores.begin(), stores.end(), [](const auto& store) {
            auto cloudKit = std::dynamic_pointer_cast<CloudKitNoteStore>(store);
            return cloudKit && cloudKit->fetchesInFlight() > 0;
        });
    }

    void clearFaults() override {
        (void)emulator_.control("reset");
        (void)emulator_.control("cloudkit/resetConnections", {{"count", 0}});
    }

    // Each store fetches the zone's changes to their end, as its poll timer would; the notes it learns of changed
    // go to its refresh.
    bool catchUp(const std::vector<std::shared_ptr<VDNoteStore>>& stores) override {
        for (const auto& store : stores) {
            auto cloudKit = std::dynamic_pointer_cast<CloudKitNoteStore>(store);
            std::atomic<bool> done{false};
            std::atomic<bool> fetched{false};
            for (int attempt = 0; attempt < kAttempts && !fetched; ++attempt) {
                done = false;
                cloudKit->fetchChanges(cloudKit->metadataCache().currentToken(),
                                       [&](bool completed, const fnd::Error*) {
                                           fetched = completed;
                                           done = true;
                                       });
                EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done.load(); }, 30)) << store->storeURL();
            }
            EXPECT_TRUE(fetched.load()) << store->storeURL() << " could not fetch the zone's changes";
        }
        return true;
    }

protected:
    std::shared_ptr<VDNoteStore> thirdStore() override { return thirdClient(); }

    // The zone's changes to their end, so that the third client's listing is current.
    bool prepareReading(std::string& failure) override {
        auto client = thirdClient();
        if (!client) {
            failure = "no third client";
            return false;
        }
        std::atomic<bool> done{false};
        std::atomic<bool> fetched{false};
        client->fetchChanges(client->metadataCache().currentToken(), [&](bool completed, const fnd::Error*) {
            fetched = completed;
            done = true;
        });
        if (!fnd::MainLoop::runUntil([&] { return done.load(); }, 30) || !fetched) {
            failure = "the zone's changes";
            return false;
        }
        return true;
    }

private:
    std::shared_ptr<CloudKitAccount> account(const std::string& device) {
        return CloudKitService::account(emulator_, root_ / device, root_ / device / "downloads");
    }
    void signIn(CloudKitAccount& owner) { CloudKitService::signIn(emulator_, owner); }

    // A third store of the account that never syncs: it reads and writes the service directly.
    std::shared_ptr<CloudKitNoteStore> thirdClient() {
        if (!third_ && started_) {
            fnd::Error error;
            thirdAccount_ = account("third");
            third_ = VDNoteStore::open<CloudKitNoteStore>(root_ / "third" / "store.vdstore", {}, &error, thirdAccount_);
            EXPECT_TRUE(third_) << error.description();
        }
        fnd::Error error;
        if (third_ && !third_->prepareStorage(&error)) {
            return nullptr;
        }
        return third_;
    }

    svc::emu::EmulatorProcess emulator_{"cloudkit"};
    fs::path root_;
    bool started_ = false;
    std::shared_ptr<CloudKitAccount> thirdAccount_;
    std::shared_ptr<CloudKitNoteStore> third_;
    // The two stores' accounts, which the user signs in again after a revocation.
    std::vector<std::shared_ptr<CloudKitAccount>> accounts_;
};

// Two iCloud stores and a third client on one emulated container, through throttling, busy zones, expired tokens,
// conflicts, dropped requests and emulator restarts; VINDEL_STORM_SEEDS runs more seeds, VINDEL_STORM_SEED one.
TEST(CloudKitStormTest, TwoICloudStoresAndTheEmulatorAgreeAfterRandomStorms) {
    SyncStormOptions options;
    options.defaultSeeds = 4; // about a minute; VINDEL_STORM_SEEDS runs more
    options.settleSeconds = 25;
    options.idleTimeout = 15;
    options.clockStepWhileBusy = 1; // the store pauses at least a second after a rate limit or a busy zone
    runSyncStormSeeds([] { return std::make_unique<CloudKitStormService>(); }, options);
}

// The same storm in which no store is restarted from outside, with emulator crashes besides its faults: every store
// gets over them by its own retries. Fifty seeds in blocks of two, each block a test entry of its own, so that they
// run side by side.
class CloudKitSelfRecoveryStormTest : public ::testing::TestWithParam<int> {};

TEST_P(CloudKitSelfRecoveryStormTest, StoresRecoverFromFaultsByThemselvesWithNothingLost) {
    SyncStormOptions options;
    options.settleSeconds = 25;
    options.idleTimeout = 15;
    options.clockStepWhileBusy = 1;
    options.selfRecovery = true;
    runSyncStormSeedBlock([] { return std::make_unique<CrashingStormService<CloudKitStormService>>(); }, GetParam(), 2,
                          options);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CloudKitSelfRecoveryStormTest, ::testing::Range(0, 25));

} // namespace
