// The sync storm (SyncStorm.h) over two Evernote stores (two folders, two tokens of one account) on the Evernote
// emulator, with rate limits of 30 s (paused through and tried again) and 31 s (failed at once), requests dropped by a
// gateway before they apply (with or without a named wait), connections reset and emulator restarts injected, and a
// third client (a third store of the same account) that edits notes over the versions it read and removes them by
// moving them to the trash or to another notebook. Four seeds by default; VINDEL_STORM_SEEDS runs more.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Foundation/MainLoop.h"
#include "ServiceStoreTest.h"
#include "ServiceStores/Evernote/EvernoteNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/EvernoteEmulator.h"
#include "Services/Evernote/EvernoteClient.h"
#include "SyncStorm.h"

namespace fs = std::filesystem;
using namespace vd_evernote;
namespace en = svc::evernote;

namespace {

// The EDAM calls the stores make, the ones a fault is aimed at.
constexpr const char* kMethods[] = {"createNote",        "updateNote",   "getNote",         "deleteNote",
                                    "findNotesMetadata", "getSyncState", "getResourceData", "getNoteApplicationData"};

class EvernoteStormService : public ThirdStoreStormService {
public:
    EvernoteStormService() {
        retryPause_ = 0.2;
        root_ = fs::temp_directory_path() / ("en-storm-" + std::to_string(getpid()));
        removeStormFolder(root_);
        fs::create_directories(root_);
        fnd::Error error;
        started_ = emulator_.start(&error);
        EXPECT_TRUE(started_) << error.description();
    }
    ~EvernoteStormService() override {
        if (third_) {
            serviceStop(*third_);
        }
        third_.reset();
        removeStormFolder(root_);
    }

    std::shared_ptr<VDNoteStore> openStore(int, const fs::path& url, fnd::Error* error) override {
        auto noteStore = linkedNoteStore();
        if (!noteStore) {
            return nullptr;
        }
        auto linked = std::make_shared<StormSignIn<en::NoteStoreObject>>(noteStore);
        signIns_.push_back(linked);
        return VDNoteStore::open<EvernoteNoteStore>(
            url, fnd::Dictionary{}, error,
            EvernoteNoteStore::NoteStoreProvider([linked] { return linked->current(); }));
    }

    bool setStorageFull(bool full) override {
        return emulator_.control("evernote/quota", full ? nlohmann::json{{"bytes", 0}} : nlohmann::json::object())
            .has_value();
    }
    // Every token of the account is revoked; the third client signs in again at once.
    bool revokeAccess() override {
        if (!emulator_.control("evernote/revokeTokens")) {
            return false;
        }
        if (third_) {
            serviceStop(*third_);
            third_.reset();
        }
        return true;
    }
    void signInAgain(const std::vector<std::shared_ptr<VDNoteStore>>&) override {
        for (const auto& signIn : signIns_) {
            if (auto noteStore = linkedNoteStore()) {
                signIn->replace(noteStore);
            }
        }
    }

    // Every other removal moves the note out of the store's notebook instead of to the trash: to the store both are
    // a removal.
    void removeNote(const std::string& storeId) override {
        if (++removals_ % 2 == 1) {
            ThirdStoreStormService::removeNote(storeId);
            return;
        }
        std::string failure;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            try {
                auto client = en::makeNoteStoreClient(noteStoreUrl_, {.timeout = 10});
                const std::string token = this->token();
                if (elsewhere_.empty()) {
                    edam::Notebook request, created;
                    request.__set_name("Elsewhere");
                    client->createNotebook(created, token, request);
                    elsewhere_ = created.guid;
                }
                edam::Note note;
                client->getNote(note, token, storeId, false, false, false, false);
                note.__set_notebookGuid(elsewhere_);
                edam::Note moved;
                client->updateNote(moved, token, note);
                return;
            } catch (const edam::EDAMNotFoundException&) {
                return; // a store removed it meanwhile
            } catch (const std::exception& e) {
                failure = e.what();
                fnd::MainLoop::runUntil([] { return false; }, retryPause_);
            }
        }
        ADD_FAILURE() << "the third client could not move " << storeId << ": " << failure;
    }

    void injectFault(std::mt19937& random) override {
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const char* method = kMethods[pick(static_cast<int>(std::size(kMethods)))];
        switch (pick(6)) {
        case 0: // a pause the store sleeps through before it tries again
        case 1: // a pause too long to wait for: the call fails at once and the engine tries again later
            (void)emulator_.control(
                "evernote/fail",
                {{"method", method}, {"kind", "system"}, {"code", 19}, {"rateLimitDuration", pick(2) == 0 ? 30 : 31}});
            break;
        case 2: // a gateway drops the request before it reaches the service
            (void)emulator_.control("faults", {{"path", svc::emu::kEvernoteNoteStorePath}, {"status", 502}});
            break;
        case 3: // connections reset on the way: a read is sent again by the client, a change fails for the engine
            (void)emulator_.control("evernote/resetConnections", {{"method", method}, {"count", 1 + pick(3)}});
            break;
        case 4: // a gateway's answer that names a wait
            (void)emulator_.control("faults",
                                    {{"path", svc::emu::kEvernoteNoteStorePath}, {"status", 503}, {"retryAfter", 5}});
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

    void clearFaults() override {
        (void)emulator_.control("reset");
        (void)emulator_.control("evernote/clearFailures");
    }

    // A store's poll of the update count runs on a global queue, outside the store's queues: while it is on its way
    // the store has not yet heard of the changes it will fetch, so the settling must not end (nor the clock move on
    // to a timeout) before it has answered.
    bool busy(const std::vector<std::shared_ptr<VDNoteStore>>& stores) override {
        return std::any_of(stores.begin(), stores.end(), [](const auto& store) {
            auto evernote = std::dynamic_pointer_cast<EvernoteNoteStore>(store);
            return evernote && evernote->isPolling();
        });
    }

    // Each store polls the account's update count, as its timer would.
    bool catchUp(const std::vector<std::shared_ptr<VDNoteStore>>& stores) override {
        for (const auto& store : stores) {
            if (auto evernote = std::dynamic_pointer_cast<EvernoteNoteStore>(store)) {
                evernote->pollServerForChange();
            }
        }
        return true;
    }

protected:
    std::shared_ptr<VDNoteStore> thirdStore() override {
        if (!third_ && started_) {
            auto noteStore = linkedNoteStore();
            fnd::Error error;
            third_ = VDNoteStore::open<EvernoteNoteStore>(
                root_ / "third" / "store.vdstore", fnd::Dictionary{}, &error,
                EvernoteNoteStore::NoteStoreProvider([noteStore] { return noteStore; }));
            EXPECT_TRUE(third_) << error.description();
            if (third_ && !serviceStart(*third_, &error)) {
                third_.reset();
            }
        }
        return third_;
    }

private:
    std::string token() {
        auto answer = emulator_.control("evernote/token");
        EXPECT_TRUE(answer);
        if (!answer) {
            return {};
        }
        noteStoreUrl_ = (*answer)["noteStoreUrl"];
        return (*answer)["token"];
    }

    // A note store object of its own token, as each device signs in for itself.
    std::shared_ptr<en::NoteStoreObject> linkedNoteStore() {
        if (!started_) {
            return nullptr;
        }
        const std::string issued = token();
        return std::make_shared<en::NoteStoreObject>(en::makeNoteStoreClient(noteStoreUrl_, {.timeout = 10}), issued);
    }

    svc::emu::EmulatorProcess emulator_{"evernote"};
    fs::path root_;
    bool started_ = false;
    std::string noteStoreUrl_;
    std::string elsewhere_;
    int removals_ = 0;
    std::shared_ptr<EvernoteNoteStore> third_;
    // What each store signs in with.
    std::vector<std::shared_ptr<StormSignIn<en::NoteStoreObject>>> signIns_;
};

TEST(EvernoteStormTest, TwoEvernoteStoresAndTheEmulatorAgreeAfterRandomStorms) {
    SyncStormOptions options;
    options.defaultSeeds = 4;
    options.settleSeconds = 35; // past the stores' 30 s poll of the update count
    options.idleTimeout = 15;
    options.clockStepWhileBusy = 4; // a 30 s rate-limit pause is slept on the clock
    runSyncStormSeeds([] { return std::make_unique<EvernoteStormService>(); }, options);
}

// The same storm in which no store is restarted from outside, with emulator crashes besides its faults: every store
// gets over them by its own retries. Fifty seeds in blocks of two, each block a test entry of its own, so that they
// run side by side.
class EvernoteSelfRecoveryStormTest : public ::testing::TestWithParam<int> {};

TEST_P(EvernoteSelfRecoveryStormTest, StoresRecoverFromFaultsByThemselvesWithNothingLost) {
    SyncStormOptions options;
    options.settleSeconds = 35;
    options.idleTimeout = 15;
    options.clockStepWhileBusy = 4;
    options.selfRecovery = true;
    runSyncStormSeedBlock([] { return std::make_unique<CrashingStormService<EvernoteStormService>>(); }, GetParam(), 2,
                          options);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EvernoteSelfRecoveryStormTest, ::testing::Range(0, 25));

} // namespace
