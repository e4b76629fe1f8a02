// The sync storm (SyncStorm.h) over two Dropbox stores (two folders, two token pairs of one account) on the Dropbox
// emulator, with rate limits, server failures, requests dropped by a gateway before they apply, connection resets,
// an unavailable token route while the tokens run out, long polls lasting past a minute (on the storm's clock, which
// the emulator is told of, so that one such poll comes to its end within the storm) and emulator restarts injected,
// and a third client (a third store of the same account) that edits and removes notes over the versions it
// read. Four seeds by default (about a minute); VINDEL_STORM_SEEDS runs more.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "DropboxService.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStoreTest.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "SyncStorm.h"

namespace fs = std::filesystem;
using namespace vd_dropbox;

namespace {

constexpr const char* kFolder = "/Apps/Vindel";

class DropboxStormService : public ThirdStoreStormService {
public:
    DropboxStormService() {
        retryPause_ = 0.2;
        root_ = fs::temp_directory_path() / ("dbx-storm-" + std::to_string(getpid()));
        removeStormFolder(root_);
        fs::create_directories(root_);
        fnd::Error error;
        started_ = emulator_.start(&error);
        EXPECT_TRUE(started_) << error.description();
        // Long polls last their time on the storm's clock, so that one past a minute ends within the storm.
        clockMoved(fnd::Clock::shared().now());
    }
    ~DropboxStormService() override {
        if (third_) {
            serviceStop(*third_);
        }
        third_.reset();
        removeStormFolder(root_);
    }

    std::shared_ptr<VDNoteStore> openStore(int, const fs::path& url, fnd::Error* error) override {
        if (!started_) {
            return nullptr;
        }
        auto linked = std::make_shared<StormSignIn<svc::dbx::DropboxClient>>(client());
        signIns_.push_back(linked);
        return VDNoteStore::open<DropboxNoteStore>(
            url, fnd::Dictionary{{"remotePath", kFolder}}, error,
            DropboxFileAccess::ClientProvider([linked] { return linked->current(); }));
    }

    bool setStorageFull(bool full) override {
        return emulator_.control("dropbox/quota", full ? nlohmann::json{{"bytes", 0}} : nlohmann::json::object())
            .has_value();
    }
    // Every token of the account is revoked; the third client signs in again with its next reading or writing.
    bool revokeAccess() override {
        if (!emulator_.control("dropbox/revokeTokens")) {
            return false;
        }
        dropThirdClient();
        return true;
    }
    void signInAgain(const std::vector<std::shared_ptr<VDNoteStore>>&) override {
        for (const auto& signIn : signIns_) {
            signIn->replace(client());
        }
    }

    void injectFault(std::mt19937& random) override {
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const char* paths[] = {"/files/upload", "/files/download", "/files/list_folder", "/files/delete"};
        const char* path = paths[pick(4)];
        switch (pick(7)) {
        case 0: // rate limited, to be tried again after a second
            (void)emulator_.control("faults", {{"path", path}, {"status", 429}, {"retryAfter", 1}});
            break;
        case 1:
            (void)emulator_.control("faults", {{"path", path}, {"status", 500}});
            break;
        case 2: // a gateway drops the request before it reaches the service
            (void)emulator_.control("faults", {{"path", path}, {"status", 502}});
            break;
        case 3: // the network resets the connection before the request applies
            (void)emulator_.control("faults", {{"path", path}, {"action", "reset"}});
            break;
        case 4: // the tokens run out while the token route is unavailable for a moment
            (void)emulator_.control("dropbox/expireTokens");
            (void)emulator_.control("faults", {{"path", "/oauth2/token"}, {"status", 503}, {"retryAfter", 1}});
            break;
        case 5: // long polls without changes last their timeout plus the whole jitter: well past a minute
            (void)emulator_.control("dropbox/longPoll", {{"jitterSeconds", 90}, {"fixedJitter", true}});
            longPollsPastAMinute_ = true;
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

    // Long polls past a minute stay until the settling has seen one end (catchUp).
    void clearFaults() override { (void)emulator_.control("reset"); }

    void clockMoved(double now) override { (void)emulator_.control("dropbox/clock", {{"now", now}}); }

    // The stores learn of the service's last changes by their long polls, which run in real time, while the storm's
    // settling moves only its clock: the settling can end before a poll that woke on a late push has reported. This
    // waits until every store's file index lists the notes the service holds, with their hashes, and then has the
    // storm settle once more, so that the stores' own refreshes pull them. The clock moves a little while it waits,
    // for the watchers that pause on it after a failed poll.
    bool catchUp(const std::vector<std::shared_ptr<VDNoteStore>>& stores) override {
        std::map<std::string, std::uint64_t> held;
        for (const auto& [storeId, note] : notes()) {
            held[storeId] = note.hash;
        }
        auto listed = [&](const std::shared_ptr<VDNoteStore>& store) {
            auto descriptors = serviceList(*store, std::nullopt, nullptr);
            if (!descriptors) {
                return false;
            }
            std::map<std::string, std::uint64_t> hashes;
            for (const auto& [storeId, descriptor] : *descriptors) {
                hashes[storeId] = descriptor.noteHash;
            }
            return hashes == held;
        };
        auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
        for (int wait = 0; wait < 120; ++wait) {
            if (std::all_of(stores.begin(), stores.end(), listed)) {
                break;
            }
            if (!fnd::MainLoop::runUntil([&] { return std::all_of(stores.begin(), stores.end(), listed); }, 0.25) &&
                clock) {
                clock->advance(0.25);
                clockMoved(clock->now());
            }
        }
        if (longPollsPastAMinute_ && clock) {
            // A long poll past a minute must come to its end without changes, on the clock, as it would in use
            // while nothing changes: the clock moves on, a second at a time, through the longest such poll (30 s and
            // 90 s of jitter), which the stores' waits for it outlast.
            for (int second = 0; second < 150 && pollsPastAMinute() == 0; ++second) {
                clock->advance(1);
                clockMoved(clock->now());
                fnd::MainLoop::runUntil([] { return false; }, 0.02);
            }
            EXPECT_GT(pollsPastAMinute(), 0) << "no long poll past a minute came to its end";
            (void)emulator_.control("dropbox/longPoll", {{"fixedJitter", false}});
            longPollsPastAMinute_ = false;
        }
        return true;
    }

protected:
    std::shared_ptr<VDNoteStore> thirdStore() override { return thirdClient(); }

    // A third client that starts afresh for each reading, so that its listing is complete and current (a running one
    // learns of changes by its long poll, which may still be under way).
    bool prepareReading(std::string&) override {
        dropThirdClient();
        return true;
    }

private:
    void dropThirdClient() {
        if (third_) {
            serviceStop(*third_);
            third_.reset();
            removeStormFolder(root_ / "third");
        }
    }

    // How many long polls the emulator answered without changes after more than a minute; 0 when it cannot tell.
    int pollsPastAMinute() {
        auto answer = emulator_.control("dropbox/longPolls");
        return answer ? answer->value("pastAMinute", 0) : 0;
    }

    std::shared_ptr<svc::dbx::DropboxClient> client() { return DropboxService::client(emulator_); }

    // A third store of the account, started so that it follows the folder's listing.
    std::shared_ptr<DropboxNoteStore> thirdClient() {
        if (!third_ && started_) {
            auto linked = client();
            fnd::Error error;
            third_ = VDNoteStore::open<DropboxNoteStore>(
                root_ / "third" / "store.vdstore", fnd::Dictionary{{"remotePath", kFolder}}, &error,
                DropboxFileAccess::ClientProvider([linked] { return linked; }));
            EXPECT_TRUE(third_) << error.description();
            if (third_ && !serviceStart(*third_, &error)) {
                third_.reset();
            }
        }
        return third_;
    }

    svc::emu::EmulatorProcess emulator_{"dropbox"};
    fs::path root_;
    bool started_ = false;
    // A fault made long polls last past a minute; the settling has not yet seen one end.
    bool longPollsPastAMinute_ = false;
    std::shared_ptr<DropboxNoteStore> third_;
    // What each store signs in with.
    std::vector<std::shared_ptr<StormSignIn<svc::dbx::DropboxClient>>> signIns_;
};

TEST(DropboxStormTest, TwoDropboxStoresAndTheEmulatorAgreeAfterRandomStorms) {
    SyncStormOptions options;
    options.defaultSeeds = 4;
    options.settleSeconds = 25;
    options.idleTimeout = 15;
    options.clockStepWhileBusy = 1; // the file access waits on the clock before it tries again
    runSyncStormSeeds([] { return std::make_unique<DropboxStormService>(); }, options);
}

// The same storm in which no store is restarted from outside, with emulator crashes besides its faults: every store
// gets over them by its own retries. Fifty seeds in blocks of two, each block a test entry of its own, so that they
// run side by side.
class DropboxSelfRecoveryStormTest : public ::testing::TestWithParam<int> {};

TEST_P(DropboxSelfRecoveryStormTest, StoresRecoverFromFaultsByThemselvesWithNothingLost) {
    SyncStormOptions options;
    options.settleSeconds = 25;
    options.idleTimeout = 15;
    options.clockStepWhileBusy = 1;
    options.selfRecovery = true;
    runSyncStormSeedBlock([] { return std::make_unique<CrashingStormService<DropboxStormService>>(); }, GetParam(), 2,
                          options);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DropboxSelfRecoveryStormTest, ::testing::Range(0, 25));

} // namespace
