/*
 * Exercises the account manager from linking to revocation and sign-out, with local emulators in
 * place of Evernote and Dropbox and a session set by hand for iCloud. The fixture installs the
 * shared keychain, accounts and session first and then builds the manager, which finds them
 * through those shared accessors. Store notices reach the manager through a notification centre of
 * the fixture's own, and what it does in response comes back through callbacks into plain members
 * that the tests compare. Much of that work arrives later on the main queue, so tests run the main
 * loop before they look. The activated set matters throughout: a revocation counts only for a type
 * that is in it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DataAdditions.h"
#include "EvernoteSignInFixture.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/CallOnQueue.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "NoteStoreConstants.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Evernote/EvernoteNoteStore.h"
#include "Services/Emulator/DropboxEmulator.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/EvernoteEmulator.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Http/HttpClient.h"
#include "Services/Keychain/Keychain.h"
#include "VDAccountManager.h"
#include "VDDropboxTokenMigration.h"
#include "VDServiceErrorText.h"

namespace fs = std::filesystem;

namespace {

// One alert as the manager's alert observer received it. They are kept in order of arrival, so a
// test can index them or look at the last.
struct Alert {
    std::string title;
    std::string message;
};

// A manager of its own over a file keychain, a notes controller made of a set of activated types, and sessions of
// the three services that tests point at emulators.
class AccountManagerTest : public ::testing::Test {
protected:
    // The order matters: the shared objects are in place before the manager is constructed, so
    // whatever it looks up belongs to this test and not to the one before.
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side apart. A
        // directory left by an earlier process with the same id is removed before use.
        root_ = fs::temp_directory_path() / ("accounts-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        fnd::Sandbox::setRoot(root_ / "sandbox");
        // Reset after the sandbox root has moved, so that values held in memory from an earlier
        // test are not read in this one.
        fnd::UserDefaults::resetStandard();
        keychain_ = std::make_shared<svc::keychain::FileKeychain>(root_ / "keychain.plist");
        svc::keychain::Keychain::setShared(keychain_);
        svc::ck::Configuration cloudKit;
        cloudKit.containerIdentifier = "iCloud.com.morvane.vindel";
        cloudKit_ = std::make_shared<vd_cloudkit::CloudKitAccount>(cloudKit, keychain_);
        vd_cloudkit::CloudKitAccount::setShared(cloudKit_);
        svc::dbx::Configuration dropbox;
        dropbox.appKey = "q7w2m9xk4v1ptz8";
        dropbox.timeout = 10;
        dropbox_ = std::make_shared<vd_dropbox::DropboxAccount>(dropbox, keychain_);
        vd_dropbox::DropboxAccount::setShared(dropbox_);
        session_ = std::make_shared<svc::evernote::EvernoteSession>(keychain_);
        session_->setClientLimits({.timeout = 10});
        // The session gets a loopback address at first. signInToEvernote calls setup again with
        // the emulator's base URL, so a test that needs the service has to go through that helper.
        session_->setup("http://127.0.0.1:9", svc::emu::kEvernoteTestConsumerKey,
                        svc::emu::kEvernoteTestConsumerSecret);
        svc::evernote::EvernoteSession::setShared(session_);
        vd_evernote::EvernoteNoteStore::registerClass();
        MVAlertControllerStack::sharedStack().resetForTesting();

        manager_ = std::make_unique<VDAccountManager>();
        // Two callbacks take the place of a notes controller. The first answers from activated_,
        // the second removes the type there and records it, so after a deactivation the manager
        // sees the type as off until a test inserts it again.
        manager_->setNotesController(
            VDAccountStoreTypes{[this](const std::string& type) { return activated_.count(type) > 0; },
                                [this](const std::string& type, std::function<void()> done) {
                                    activated_.erase(type);
                                    deactivated_.push_back(type);
                                    // Called before the callback returns, so whatever the manager
                                    // does after a deactivation runs inside the deactivation call
                                    // itself.
                                    done();
                                }},
            center_);
        manager_->setAlertObserver([this](const std::string& title, const std::string& message) {
            alerts_.push_back({title, message});
        });
        // The returned token is kept in a member because the observation has to last for the whole
        // test; TearDown resets it before the counter it increments goes away.
        unlinkObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
            VDAccountManagerDidUnlinkAccountExternallyNotification, nullptr, nullptr,
            [this](const fnd::Notification&) { ++unlinkNotifications_; });
    }
    void TearDown() override {
        // The manager goes first, while the shared accounts and the session it uses still exist.
        manager_.reset();
        unlinkObserver_.reset();
        // The condition is never true, so the loop runs for the full 0.1 seconds. Work already
        // queued on the main queue gets its turn now, before the shared objects below are taken
        // away.
        fnd::MainLoop::runUntil([] { return false; }, 0.1);
        MVAlertControllerStack::sharedStack().resetForTesting();
        vd_cloudkit::CloudKitAccount::setShared(nullptr);
        vd_dropbox::DropboxAccount::setShared(nullptr);
        svc::evernote::EvernoteSession::setShared(nullptr);
        svc::keychain::Keychain::setShared(nullptr);
        fnd::Clock::setShared(nullptr);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    // Signs the session in on the emulator, as a browser that approves the authorise page would.
    void signInToEvernote(svc::emu::EmulatorProcess& emulator) {
        // A failed ASSERT in this helper ends the helper and not the test that called it, so
        // callers that depend on the link check it themselves where it matters.
        session_->setup(emulator.baseURL(), svc::emu::kEvernoteTestConsumerKey, svc::emu::kEvernoteTestConsumerSecret);
        fnd::Error error;
        // The link is asked for with a callback that receives the address to open. The call
        // returns once the sign-in has been completed or has failed, so the callback has to carry
        // out the browser's part in full.
        ASSERT_TRUE(manager_->linkEvernote(
            [](const std::string& address) {
                svc::http::HttpClient http(fnd::DispatchQueue::serial("browser"));
                svc::http::Request request;
                request.url = address;
                request.timeout = 10;
                auto answer = http.perform(request, nullptr);
                // The redirect is followed by hand: the first answer must be the 302 itself, and
                // its Location is then requested as a browser would do it. That second request
                // carries the approval back.
                ASSERT_TRUE(answer && answer->status == 302);
                request.url = answer->header("Location").value_or("");
                EXPECT_TRUE(http.perform(request, nullptr));
            },
            10, false, &error))
            << error.description();
    }

    // The endpoint is part of the configuration an account is constructed with, so a new account
    // replaces the old one, both here and as the shared one. Call this before linking, and read
    // dropbox_ again afterwards, since a pointer taken earlier still means the former account. The
    // keychain stays the same.
    void pointDropboxAt(svc::emu::EmulatorProcess& emulator) {
        svc::dbx::Configuration configuration = dropbox_->configuration();
        configuration.useEndpoint(emulator.baseURL());
        dropbox_ = std::make_shared<vd_dropbox::DropboxAccount>(configuration, keychain_);
        vd_dropbox::DropboxAccount::setShared(dropbox_);
    }

    // Links without the authorise page: the emulator hands out a token pair through its control
    // interface and the account takes it as credentials. The manager is not involved, so a test
    // that needs its reaction to a link must call it.
    void linkDropbox(svc::emu::EmulatorProcess& emulator) {
        pointDropboxAt(emulator);
        auto pair = emulator.control("dropbox/token");
        ASSERT_TRUE(pair);
        fnd::Error error;
        ASSERT_TRUE(dropbox_->link(
            svc::dbx::Credentials{(*pair)["access_token"], (*pair)["refresh_token"], 0, (*pair)["account_id"]}, &error))
            << error.description();
    }

    // A store of the given class whose notifications go to the manager's notes controller centre.
    std::shared_ptr<vd_evernote::EvernoteNoteStore> evernoteStore(bool linked) {
        // The linked provider looks up the shared session each time it is called, so a store
        // opened once keeps working after a second sign-in. Both branches name the provider type
        // because two different lambdas have no common type for the conditional.
        auto provider = linked ? vd_evernote::EvernoteNoteStore::NoteStoreProvider(
                                     [] { return svc::evernote::EvernoteSession::shared()->noteStore(); })
                               : vd_evernote::EvernoteNoteStore::NoteStoreProvider([] { return nullptr; });
        fnd::Error error;
        auto store = VDNoteStore::open<vd_evernote::EvernoteNoteStore>(root_ / "evernote" / "store.vdstore",
                                                                       fnd::Dictionary{}, &error, provider);
        EXPECT_TRUE(store) << error.description();
        if (store) {
            // The manager was given this centre in SetUp. Notices posted to another one would not
            // count as coming from its stores.
            store->setNotificationCenter(center_);
        }
        return store;
    }

    fs::path root_;
    std::shared_ptr<svc::keychain::Keychain> keychain_;
    std::shared_ptr<vd_cloudkit::CloudKitAccount> cloudKit_;
    std::shared_ptr<vd_dropbox::DropboxAccount> dropbox_;
    std::shared_ptr<svc::evernote::EvernoteSession> session_;
    // Created with the fixture object, so it exists when SetUp passes it to the manager.
    std::shared_ptr<fnd::NotificationCenter> center_ = std::make_shared<fnd::NotificationCenter>();
    std::set<std::string> activated_;
    std::vector<std::string> deactivated_;
    std::vector<Alert> alerts_;
    // Counts the notices of an unlinking from outside, which the observer in SetUp receives from
    // the default centre, not from center_.
    int unlinkNotifications_ = 0;
    std::unique_ptr<fnd::ObservationToken> unlinkObserver_;
    // Declared last and so destroyed first, should it still be set: its callbacks write to the
    // members above.
    std::unique_ptr<VDAccountManager> manager_;
};

// A type that is not one of the three services needs no account and counts as linked, even one the
// manager does not know, such as "other". Being linked in that sense gives no user id.
TEST_F(AccountManagerTest, OnlyLinkedServicesAndOtherTypesCountAsLinked) {
    struct Case {
        const char* type;
        bool linked;
    };
    for (const Case& c : {Case{"local", true}, Case{"other", true}, Case{"Dropbox", false}, Case{"Evernote", false},
                          Case{"iCloud", false}}) {
        EXPECT_EQ(manager_->isAccountLinkedForStoreType(c.type), c.linked) << c.type;
        EXPECT_FALSE(manager_->userIdForStoreType(c.type)) << c.type;
    }
    EXPECT_FALSE(manager_->isNetworkActive());
}

// Being linked with iCloud means that the identity saved at the link equals the one signed in now.
// The steps below change one side at a time.
TEST_F(AccountManagerTest, ICloudIsLinkedToTheIdentitySavedAtTheLink) {
    // Without a signed-in session nothing is saved.
    EXPECT_FALSE(manager_->linkICloud());
    EXPECT_FALSE(manager_->iCloudPersistentToken());

    ASSERT_TRUE(cloudKit_->setSession("token-1", "_first"));
    EXPECT_FALSE(manager_->isLinkedWithICloud()) << "signed in, not linked yet";
    ASSERT_TRUE(manager_->linkICloud());
    EXPECT_TRUE(manager_->isAccountLinkedForStoreType("iCloud"));
    // The saved token is the user's record name as plain bytes, here the six characters of
    // "_first", and the user id is the base32 text of those bytes.
    const fnd::Data first{'_', 'f', 'i', 'r', 's', 't'};
    EXPECT_EQ(manager_->userIdForStoreType("iCloud"), ex_base32String(first));

    // Another user signed in: no longer linked, and the saved identity stays the first user's.
    ASSERT_TRUE(cloudKit_->setSession("token-2", "_second"));
    EXPECT_FALSE(manager_->isLinkedWithICloud());
    EXPECT_EQ(manager_->iCloudPersistentToken(), first);
    cloudKit_->revokeSession();
    // A link without a session fails and must leave the saved identity alone. Overwriting it here
    // would lose the first user's link.
    EXPECT_FALSE(manager_->linkICloud());
    EXPECT_EQ(manager_->iCloudPersistentToken(), first);

    manager_->unlinkICloud();
    EXPECT_FALSE(manager_->iCloudPersistentToken());
}

// Each reason has a message of its own, and a revocation without a reason falls back to the
// general one.
TEST_F(AccountManagerTest, ICloudRevocationsTellTheReason) {
    struct Case {
        std::optional<std::string> reason;
        const char* message;
    };
    ASSERT_TRUE(cloudKit_->setSession("token", "_user"));
    for (const Case& c :
         {Case{"logout", "account_icloud_disabled_logout_msg"},
          Case{"identityChange", "account_icloud_disabled_changed_msg"}, Case{std::nullopt, "account_revoked_msg"}}) {
        alerts_.clear();
        // Set again in each round, because the deactivation callback took the type out in the
        // round before and a revocation of an inactive type is ignored.
        activated_ = {"iCloud"};
        ASSERT_TRUE(manager_->linkICloud()) << "a link clears the memo";
        manager_->didRevokeWithStoreType("iCloud", c.reason);
        ASSERT_EQ(alerts_.size(), 1u) << c.message;
        EXPECT_EQ(alerts_[0].title, ex_translate("account_icloud_disabled_title"));
        EXPECT_EQ(alerts_[0].message, ex_substitutingObjects(ex_translate(c.message), {"iCloud", "iCloud", "iCloud"}));
        // The expected text above comes from the same lookup as the manager's. If that lookup gave
        // back the bare key, both sides would agree, and this line is what would notice.
        EXPECT_NE(alerts_[0].message, c.message) << "an English text exists";
    }
    EXPECT_EQ(deactivated_, (std::vector<std::string>{"iCloud", "iCloud", "iCloud"}));
    // iCloud stays linked: a new activation of the same user finds its stores.
    EXPECT_TRUE(manager_->isLinkedWithICloud());
    // Clearing alerts_ empties the test's own record and not the shared stack, so the stack holds
    // the alerts of all three rounds.
    EXPECT_EQ(MVAlertControllerStack::sharedStack().stackItems().size(), 3u) << "queued on the shared alert queue";
}

// Goes through two full cycles of link, revocation and new link, to show that repeated failures
// within one link are reported once and that a new link starts the count afresh.
TEST_F(AccountManagerTest, ARevokedEvernoteTypeIsSwitchedOffOncePerLink) {
    svc::emu::EmulatorProcess emulator("evernote");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    signInToEvernote(emulator);
    ASSERT_TRUE(manager_->isLinkedWithEvernote());
    EXPECT_EQ(manager_->evernoteUserId(), std::to_string(session_->credentials()->userId));
    // The link fetched the user name and saved it with the time.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return manager_->evernoteUsername().has_value(); }, 10));
    EXPECT_EQ(fnd::UserDefaults::standard().stringForKey(VDAccountManager::kEvernoteUsernameKey),
              manager_->evernoteUsername());
    EXPECT_GT(fnd::UserDefaults::standard().doubleForKey(VDAccountManager::kEvernoteAccountTimestampKey), 0);

    // Revoked on the service: each failing call of the store posts a notice, one deactivation and alert follow.
    auto store = evernoteStore(true);
    ASSERT_TRUE(store);
    // The expected totals equal the round number. In round 1 two failing calls give one
    // deactivation, one alert and one notice; the sign-in at the end empties the memo, and two
    // more failures in round 2 bring each total to 2, not 4.
    for (int link = 1; link <= 2; ++link) {
        // The deactivation of the round before erased the type, so it is switched on again as the
        // user would do it.
        activated_.insert("Evernote");
        ASSERT_TRUE(emulator.control("evernote/revokeTokens"));
        for (int call = 0; call < 2; ++call) {
            fnd::Error failure;
            EXPECT_FALSE(fnd::test::callOffMainQueue([&] { return store->startServiceSyncing(&failure); }));
        }
        // A fixed wait instead of a wait for the first alert: a surplus alert from the second
        // failing call would come later, and stopping at the first would miss it.
        fnd::MainLoop::runUntil([] { return false; }, 0.3);
        EXPECT_EQ(deactivated_.size(), static_cast<std::size_t>(link));
        ASSERT_EQ(alerts_.size(), static_cast<std::size_t>(link));
        EXPECT_EQ(alerts_.back().title, "Evernote Access Revoked");
        // What happened, that the notes stay, and both ways to sign in again: the window's and the command's.
        for (const char* part : {"Evernote no longer accepts Vindel's sign-in", "they stay on this computer",
                                 "switch Evernote on in Settings → Note Stores", "run vindel --sign-in Evernote."}) {
            EXPECT_NE(alerts_.back().message.find(part), std::string::npos) << part << "\n" << alerts_.back().message;
        }
        EXPECT_EQ(unlinkNotifications_, link);
        EXPECT_EQ(manager_->revocationMemo(), std::set<std::string>{"Evernote"});
        // The session is kept (the user links again by signing in); a new link makes a revocation count again.
        EXPECT_TRUE(manager_->isLinkedWithEvernote());
        // Gives the session a new token, which the store picks up through the shared session, and
        // so prepares the next round as well.
        signInToEvernote(emulator);
        EXPECT_TRUE(manager_->revocationMemo().empty());
    }

    // Unlinking has to forget the name in the manager and in the saved defaults; one left in the
    // defaults would come back at the next launch.
    manager_->unlinkEvernote();
    EXPECT_FALSE(manager_->isLinkedWithEvernote());
    EXPECT_FALSE(manager_->evernoteUsername());
    EXPECT_FALSE(fnd::UserDefaults::standard().stringForKey(VDAccountManager::kEvernoteUsernameKey));
}

// A server error of Evernote (its answer came, with HTTP status 500) is the service's problem, not the network's: the
// user is told so, in the window and on the command line, with no advice to check the network.
TEST_F(AccountManagerTest, AnEvernoteServerErrorIsToldAsTheServicesProblem) {
    svc::emu::EmulatorProcess emulator("evernote");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    signInToEvernote(emulator);
    auto store = evernoteStore(true);
    ASSERT_TRUE(store);
    // Syncing starts before the fault is set, so the sign-in is known to work and the later
    // failure can come from the server error alone.
    ASSERT_TRUE(fnd::test::callOffMainQueue([&] { return store->startServiceSyncing(&error); }))
        << error.description();
    // The fault holds for up to 20 requests to the path, so a repeated request within the pull
    // would meet it too and could not turn the failure into a success.
    ASSERT_TRUE(emulator.control("faults", {{"path", "/notestore"}, {"status", 500}, {"count", 20}}));
    fnd::Error failure;
    EXPECT_FALSE(fnd::test::callOffMainQueue(
        [&] { return store->pullNoteDescriptorsWithOptions(std::nullopt, &failure).has_value(); }));
    for (const auto audience : {VDProblemAudience::Window, VDProblemAudience::Command}) {
        const std::string told = vd_storeProblemMessage(failure, "Evernote", VDSyncWaiting{}, 0, std::nullopt, audience);
        EXPECT_NE(told.find("Evernote ran into a problem of its own."), std::string::npos) << told;
        // These two look for text that must be absent: the error must not be worded as a
        // connection problem for either audience.
        EXPECT_EQ(told.find("could not be reached"), std::string::npos) << told;
        EXPECT_EQ(told.find("network"), std::string::npos) << told;
    }
    EXPECT_EQ(vd_serviceErrorText(failure, "Evernote").reason, "the service had a problem");
    // Stopped off the main queue, as it was started. The lambda returns true because the helper
    // hands back its result and the ASSERT needs a value to test.
    ASSERT_TRUE(fnd::test::callOffMainQueue([&] {
        store->stopServiceSyncing();
        return true;
    }));
}

TEST_F(AccountManagerTest, SignInsOnAWorkerAreToldToScreensOnTheMainQueue) {
    svc::emu::EmulatorProcess emulator("evernote");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    // What the note stores screen observes: a link, and the iCloud identity. The screen changes its views in these
    // observers, so they must run on the main thread whoever signed in.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> heard;
    auto record = [&](const fnd::Notification& notification) {
        std::lock_guard lock(mutex);
        // The thread is noted at delivery, inside the observer, because it cannot be found out
        // afterwards.
        heard.emplace_back(notification.name, fnd::isMainThread());
    };
    auto& center = fnd::NotificationCenter::defaultCenter();
    auto linked = center.addObserver(VDAccountManagerDidLinkAccountNotification, nullptr, nullptr, record);
    auto identity = center.addObserver(vd_cloudkit::kUbiquityIdentityDidChangeNotification, nullptr, nullptr, record);
    std::thread worker([&] {
        signInToEvernote(emulator);
        fnd::Error kept;
        EXPECT_TRUE(cloudKit_->setSession("web-auth-token", "_user", &kept)) << kept.description();
    });
    // The main thread blocks here, so both sign-ins have to finish without the main loop. Notices
    // meant for the main queue wait until the loop runs below, and a sign-in that waited for their
    // delivery would hang at this point.
    worker.join();
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return heard.size() == 2;
        },
        10));
    std::lock_guard lock(mutex);
    for (const auto& [name, onMain] : heard) {
        EXPECT_TRUE(onMain) << name << " was delivered on a worker";
    }
}

// Each case signs in, optionally takes the service down, signs out and compares the answer. The
// sign-in kept on this computer must be gone in all of them; what differs is what is reported
// about the service.
TEST_F(AccountManagerTest, ASignOutEndsTheSignInAtTheServiceOrSaysItCouldNot) {
    struct Case {
        const char* type;
        const char* emulator; // nullptr: the service offers no end to a sign-in
        bool reachable;
        VDSignOutResult::AtService atService;
    } cases[] = {
        {"Evernote", "evernote", true, VDSignOutResult::AtService::Ended},
        {"Evernote", "evernote", false, VDSignOutResult::AtService::NotReached},
        {"Dropbox", "dropbox", true, VDSignOutResult::AtService::Ended},
        {"Dropbox", "dropbox", false, VDSignOutResult::AtService::NotReached},
        {"iCloud", nullptr, true, VDSignOutResult::AtService::NotOffered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.reachable ? "" : ", the service down"));
        // Optional because iCloud has no emulator here. It is declared inside the loop, so each
        // round starts a process of its own and a stopped one does not carry over.
        std::optional<svc::emu::EmulatorProcess> emulator;
        // Asks the service itself whether the old token is still accepted. It holds its own copy
        // of the sign-in, since the sign-out removes the one kept here.
        std::function<bool()> tokenWorks;
        if (c.emulator) {
            emulator.emplace(c.emulator);
            fnd::Error error;
            ASSERT_TRUE(emulator->start(&error)) << error.description();
        }
        if (std::string(c.type) == "Evernote") {
            // A developer token kept in the keychain goes too.
            ASSERT_TRUE(keychain_->setItem(svc::evernote::kEvernoteKeychainService,
                                           svc::evernote::kDeveloperTokenKeychainAccount, fnd::Data{'t'}, nullptr));
            signInToEvernote(*emulator);
            // Copied by value before the sign-out, after which the session no longer has
            // credentials to read it from.
            const std::string token = session_->credentials()->authenticationToken;
            tokenWorks = [this, token] {
                try {
                    edam::User user;
                    session_->userStore()->getUser(user, token);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            };
        } else if (std::string(c.type) == "Dropbox") {
            linkDropbox(*emulator);
            // A second client with copied credentials, independent of the account's own client,
            // which the sign-out takes away.
            auto client = svc::dbx::DropboxClient::make(dropbox_->configuration(), dropbox_->client()->credentials());
            tokenWorks = [client] {
                // The handler refers to this local promise, which is valid because get() blocks
                // until the answer is there. The answer comes on a queue of its own, so blocking
                // the calling thread does not hold it up.
                std::promise<bool> answered;
                client->currentAccount(fnd::DispatchQueue::serial("test.account"),
                                       [&](std::optional<svc::dbx::Account> account, const svc::dbx::DropboxError*) {
                                           answered.set_value(account.has_value());
                                       });
                return answered.get_future().get();
            };
        } else {
            ASSERT_TRUE(cloudKit_->setSession("web-auth-token", "_user"));
            ASSERT_TRUE(manager_->linkICloud());
        }
        ASSERT_TRUE(manager_->isAccountLinkedForStoreType(c.type));
        // Reads the emulator's own count of ended tokens. It must be called only for a case with
        // an emulator that is still running.
        const auto revocations = [&] {
            return (*emulator->control(std::string(c.emulator) + "/stats"))["revocations"].get<int>();
        };
        const int before = c.emulator ? revocations() : 0;
        if (!c.reachable) {
            // Stopped after the sign-in and after the count was read, both of which need the
            // service, and before the sign-out, which must then find nobody there.
            emulator->stop();
        }

        const VDSignOutResult result = manager_->signOut(c.type, 10);
        EXPECT_TRUE(result.wasLinked);
        EXPECT_EQ(result.atService, c.atService);
        // An error comes with NotReached and with no other outcome; a service that offers no end
        // to a sign-in is not an error.
        EXPECT_EQ(result.error.has_value(), c.atService == VDSignOutResult::AtService::NotReached);
        // Nothing of the sign-in is left here, whatever the service answered.
        EXPECT_FALSE(manager_->isAccountLinkedForStoreType(c.type));
        // Checked in each round, but it matters in the Evernote ones, which put a developer token
        // there beside the session's credentials.
        EXPECT_FALSE(keychain_->item(svc::evernote::kEvernoteKeychainService,
                                     svc::evernote::kDeveloperTokenKeychainAccount, nullptr));
        const std::string told = vd_signOutText(result, c.type);
        if (c.atService == VDSignOutResult::AtService::NotReached) {
            EXPECT_NE(told.find("could not be told to end the sign-in"), std::string::npos) << told;
        } else {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(told.rfind("Signed out of ", 0), 0u) << told;
        }
        if (c.emulator && c.reachable) {
            // The service ended the token: its counter moved and the token no longer works there.
            EXPECT_EQ(revocations() - before, 1);
            EXPECT_FALSE(tokenWorks());
        }
        // A second sign-out finds nothing linked and says so. This holds after an unreachable
        // service too, because the first one cleared this side regardless.
        EXPECT_FALSE(manager_->signOut(c.type, 10).wasLinked);
    }
}

TEST_F(AccountManagerTest, AnEvernoteSignInNearItsExpiryAsksOnceAndOnePastItIsToldAsExpired) {
    // Credentials as a sign-in keeps them, with the expiry the service gave.
    const auto keepSignIn = [&](const fnd::Date& expiry) {
        ASSERT_TRUE(accounts_test::keepEvernoteSignIn(*keychain_, expiry));
        session_->setup(accounts_test::kNowhereHost, svc::emu::kEvernoteTestConsumerKey,
                        svc::emu::kEvernoteTestConsumerSecret);
    };
    // Taken once, so that the expiry written and the expiry expected are computed from the same
    // moment.
    const fnd::Date now = fnd::Clock::shared().currentDate();
    // Thirty days ahead is too early for a warning and three days ahead is not. The third case
    // expires only 60 seconds after the second, at 259260 seconds instead of 259200, yet is asked
    // about again: what is remembered is the single sign-in and not the service.
    struct Case {
        double expiresIn; // seconds from now
        bool asked;
    } cases[] = {{30 * 86400.0, false}, {3 * 86400.0, true}, {3 * 86400.0 + 60, true}};
    for (const auto& c : cases) {
        keepSignIn(now.addingTimeInterval(c.expiresIn));
        ASSERT_TRUE(manager_->signInExpiry("Evernote"));
        // The tolerance of two milliseconds allows for precision lost when the date is written to
        // the keychain and read back.
        EXPECT_NEAR(manager_->signInExpiry("Evernote")->unixTime(), now.addingTimeInterval(c.expiresIn).unixTime(),
                    0.002);
        // Alerts add up over the cases, so the difference from this count is compared: 1 for a
        // sign-in that is asked about, although the method is called twice.
        const std::size_t before = alerts_.size();
        // Asked at most once for one sign-in, however often the program starts.
        manager_->warnOfExpiringSignIns();
        manager_->warnOfExpiringSignIns();
        EXPECT_EQ(alerts_.size() - before, c.asked ? 1u : 0u) << c.expiresIn;
        if (c.asked) {
            EXPECT_EQ(alerts_.back().title, "Evernote Sign-In Expires Soon");
            EXPECT_NE(alerts_.back().message.find(vd_dayText(now.addingTimeInterval(c.expiresIn))), std::string::npos);
        }
    }

    // Past its expiry the service refuses the token: that is an expiry, not a revocation.
    keepSignIn(now.addingTimeInterval(-3600));
    // The type has to be on, or the revocation below would be ignored and no alert would follow.
    activated_.insert("Evernote");
    manager_->didRevokeWithStoreType("Evernote", std::nullopt);
    ASSERT_FALSE(alerts_.empty());
    EXPECT_EQ(alerts_.back().title, "Evernote Sign-In Expired");
    EXPECT_NE(alerts_.back().message.find(vd_dayText(now.addingTimeInterval(-3600))), std::string::npos)
        << alerts_.back().message;
    EXPECT_NE(alerts_.back().message.find("run vindel --sign-in Evernote."), std::string::npos)
        << alerts_.back().message;
}

// Nothing is deactivated, shown or posted for a type that is not activated. The memo stays empty
// as well, so a revocation after the type is switched on still counts.
TEST_F(AccountManagerTest, ARevocationOfATypeThatIsOffDoesNothing) {
    manager_->didRevokeWithStoreType("Evernote", std::nullopt);
    EXPECT_TRUE(deactivated_.empty());
    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(unlinkNotifications_, 0);
    EXPECT_TRUE(manager_->revocationMemo().empty());
}

// Dropbox differs from Evernote and iCloud here: a refused token also removes the link, and the
// saved display name goes with it.
TEST_F(AccountManagerTest, ADropboxAuthorisationFailureRevokesAndUnlinks) {
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    linkDropbox(emulator);
    manager_->prepareDropbox();
    // linkDropbox went straight to the account, so the manager is told of the link here. The
    // display name is then fetched in the background, which the wait below allows for.
    manager_->didLinkDropboxAccount();
    ASSERT_TRUE(manager_->isLinkedWithDropbox());
    EXPECT_EQ(manager_->dropboxUserId(), dropbox_->client()->credentials().accountId);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return manager_->dropboxDisplayName().has_value(); }, 10));
    EXPECT_EQ(manager_->dropboxDisplayName(), "Test User");

    activated_.insert("Dropbox");
    ASSERT_TRUE(emulator.control("dropbox/revokeTokens"));
    // Two calls fail with the same revoked token. The expectations below allow one deactivation
    // and one alert for both.
    for (int call = 0; call < 2; ++call) {
        dropbox_->client()->getMetadata("/Apps", false, fnd::DispatchQueue::main(),
                                        [](std::optional<svc::dbx::Metadata>, const svc::dbx::DropboxError*) {});
    }
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !manager_->isLinkedWithDropbox(); }, 15));
    // The link is already gone at this point. The extra time lets the effects of the second
    // failure arrive, so that a duplicate alert would be counted.
    fnd::MainLoop::runUntil([] { return false; }, 0.3);
    EXPECT_EQ(deactivated_, std::vector<std::string>{"Dropbox"});
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, "Dropbox Access Revoked");
    // Unlinking forgot the saved name.
    EXPECT_FALSE(manager_->dropboxDisplayName());
    EXPECT_FALSE(fnd::UserDefaults::standard().stringForKey(VDAccountManager::kDropboxDisplayNameKey));
}

TEST_F(AccountManagerTest, ASavedDisplayNameIsFetchedAgainWhenMissingStaleOrFromTheFuture) {
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    linkDropbox(emulator);
    // The age is subtracted from now to give the saved time: 8 days is 691200 seconds back and is
    // stale, 1 day is 86400 seconds back and is fresh, and a negative age puts the time a day
    // ahead, which cannot be right and is treated like a stale one.
    struct Case {
        const char* what;
        std::optional<double> age; // seconds before now; nullopt: nothing saved
        bool refreshed;
    };
    auto& defaults = fnd::UserDefaults::standard();
    for (const Case& c : {Case{"8 days old", 8 * 86400.0, true}, Case{"1 day old", 86400.0, false},
                          Case{"in the future", -86400.0, true}, Case{"none saved", std::nullopt, true}}) {
        const double now = fnd::Clock::shared().currentDate().unixTime();
        if (c.age) {
            // Written over the name fetched in the round before, so that "Test User" can appear
            // again only through a new fetch.
            defaults.setObject(VDAccountManager::kDropboxDisplayNameKey, fnd::Value("Saved Name"));
            defaults.setDouble(VDAccountManager::kDropboxAccountTimestampKey, now - *c.age);
        } else {
            defaults.removeObject(VDAccountManager::kDropboxDisplayNameKey);
            defaults.removeObject(VDAccountManager::kDropboxAccountTimestampKey);
        }
        manager_->updateDropboxDisplayName();
        if (c.age) {
            // A saved name is available right after the call, even a stale one, and is replaced
            // once the fetch has answered.
            EXPECT_EQ(manager_->dropboxDisplayName(), "Saved Name") << c.what << ": shown at once";
        }
        // Where a fetch is expected the wait ends as soon as the name arrives. Where none is
        // expected the full second passes, and the false result shows that the saved name was left
        // alone.
        const bool fetched = fnd::MainLoop::runUntil([&] { return manager_->dropboxDisplayName() == "Test User"; },
                                                     c.refreshed ? 10 : 1);
        EXPECT_EQ(fetched, c.refreshed) << c.what;
        if (c.refreshed) {
            EXPECT_EQ(defaults.stringForKey(VDAccountManager::kDropboxDisplayNameKey), "Test User") << c.what;
            // The time is renewed together with the name. Without that a stale name would be
            // fetched again at each update.
            EXPECT_NEAR(defaults.doubleForKey(VDAccountManager::kDropboxAccountTimestampKey), now, 60) << c.what;
        }
    }
}

TEST_F(AccountManagerTest, CallbackURLsGoToTheirService) {
    struct Case {
        const char* url;
        bool handled;
    };
    // Both Dropbox addresses count as handled, whatever the letter case of the scheme and
    // whichever app key it carries. Handled means that the address was meant for that service, not
    // that an account was linked. The Evernote form is not taken here.
    for (const Case& c :
         {Case{"DB-q7w2m9xk4v1ptz8://2/token?code=c&state=s", true}, Case{"db-otherappkey0000://2/token?code=c", true},
          Case{"en-other123://response?oauth_token=t&oauth_verifier=v", false},
          Case{"vindel://create_sample_notes", false}, Case{"file:///tmp/picture.jpg", false},
          Case{"no scheme", false}}) {
        EXPECT_EQ(manager_->handleOpenURL(c.url), c.handled) << c.url;
    }
}

TEST_F(AccountManagerTest, QuotaAndPermissionRefusalsAreAlerted) {
    // An unlinked store is enough, since the test posts the notices itself and the store serves
    // only as their sender.
    auto store = evernoteStore(false);
    ASSERT_TRUE(store);
    center_->post(VDNoteStoreQuotaExceededNotification, std::static_pointer_cast<VDNoteStore>(store));
    center_->post(VDNoteStoreNotPermittedNotification, std::static_pointer_cast<VDNoteStore>(store));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return alerts_.size() == 2; }, 5));
    EXPECT_EQ(alerts_[0].title, "Evernote Is Full");
    EXPECT_EQ(alerts_[0].message, ex_translate("account_quota_exceeded_alert_msg"));
    // The permission alert has a message and no title, unlike the quota alert before it.
    EXPECT_EQ(alerts_[1].title, "");
    EXPECT_EQ(alerts_[1].message, ex_translate("account_permission_alert_msg"));
    // Both refusals leave the type switched on: the sign-in is still valid and only the request
    // was turned down.
    EXPECT_TRUE(deactivated_.empty());
}

TEST_F(AccountManagerTest, TheFormerDropboxAuthorisationIsRemovedAndNothingElse) {
    // The former tokens were kept under a keychain service named after the bundle, with one item
    // for each account. The test writes two, so that removing just the first would show.
    const std::string former = fnd::Bundle::main()->bundleIdentifier() + ".dropbox.auth";
    for (const char* account : {"1234", "5678"}) {
        ASSERT_TRUE(keychain_->setItem(former, account, fnd::Data{'t'}, nullptr));
    }
    ASSERT_TRUE(keychain_->setItem("com.morvane.vindel.other", "kept", fnd::Data{'k'}, nullptr));
    manager_->unlinkDropboxFormerAuth1Accounts();
    // A failed lookup would give no list at all. The replacement with "?" makes that differ from
    // the empty list that is expected, so a keychain error cannot pass as a successful removal.
    EXPECT_EQ(keychain_->accounts(former, nullptr).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
    EXPECT_TRUE(keychain_->item("com.morvane.vindel.other", "kept", nullptr));
}

// Puts one token that converts, one the service refuses and one unreadable record side by side,
// then repeats the run with the service down, to tell final failures from those worth another try.
TEST_F(AccountManagerTest, FormerDropboxTokensConvertIntoTheLinkedAccountAndFailuresStay) {
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    // Done before any migration, because the converted token ends up in the shared account, which
    // must already point at the emulator.
    pointDropboxAt(emulator);
    const auto migrate = [] {
        struct Outcome {
            // Retry and invalid start as true, so the checks for false below can pass only if the
            // completion handler really ran and set them.
            bool started = false, answered = false, retry = true, invalid = true;
            std::vector<std::string> failed;
        } outcome;
        outcome.started = VDDropboxTokenMigration::checkAndPerformV1TokenMigration(
            [&outcome](bool retry, bool invalid, const std::vector<std::string>& failed) {
                outcome = {true, true, retry, invalid, failed};
            },
            fnd::DispatchQueue::main(), "q7w2m9xk4v1ptz8", "appsecret000000");
        // Without a start no answer is due, so waiting would just use up the 30 seconds. The
        // handler is queued on the main queue and needs the loop to run.
        if (outcome.started) {
            EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return outcome.answered; }, 30));
        }
        return outcome;
    };
    EXPECT_FALSE(migrate().started) << "nothing to convert";

    const std::string former = VDDropboxTokenMigration::formerKeychainService();
    const auto put = [&](const char* user, const std::string& text) {
        ASSERT_TRUE(keychain_->setItem(former, user, fnd::Data(text.begin(), text.end()), nullptr));
    };
    // Makes the emulator accept exactly this token and secret. The one stored for 2222 is unknown
    // to it, and the text stored for 3333 cannot be parsed, so it fails for a reason of its own.
    ASSERT_TRUE(emulator.control("dropbox/oauth1Token", {{"token", "known"}, {"secret", "its-secret"}}));
    put("1111", R"({"token":"known","secret":"its-secret"})");
    put("2222", R"({"token":"unknown","secret":"whatever"})");
    put("3333", "not a token record");
    // Without the app secret (the bundle carries none) nothing is converted and the former tokens stay.
    EXPECT_FALSE(VDDropboxTokenMigration::checkAndPerformV1TokenMigration(nullptr, fnd::DispatchQueue::main(),
                                                                          "q7w2m9xk4v1ptz8", ""));
    EXPECT_EQ(keychain_->accounts(former, nullptr)->size(), 3u);
    auto outcome = migrate();
    EXPECT_TRUE(outcome.started);
    // Part of the tokens failed, yet no retry is advised: a refusal and an unreadable record would
    // end the same way next time.
    EXPECT_FALSE(outcome.retry);
    EXPECT_FALSE(outcome.invalid);
    EXPECT_EQ(outcome.failed, (std::vector<std::string>{"2222", "3333"}));
    // The converted token is the linked account's, and it works.
    ASSERT_TRUE(dropbox_->isLinked());
    EXPECT_EQ(manager_->dropboxUserId(), svc::emu::kDropboxTestAccount);
    EXPECT_EQ(dropbox_->userName(), "Test User");
    EXPECT_EQ(keychain_->accounts(former, nullptr)->size(), 3u) << "removed only once all have converted";

    // A service that cannot be reached is worth another try.
    emulator.stop();
    put("1111", R"({"token":"known","secret":"its-secret"})");
    outcome = migrate();
    // With the service stopped, all three records are listed as failed, the one that converted
    // before included, and this time a retry is advised.
    EXPECT_TRUE(outcome.retry);
    EXPECT_EQ(outcome.failed.size(), 3u);

    // With the former records gone there is nothing to convert, so the migration does not start,
    // as at the beginning of the test.
    manager_->unlinkDropboxFormerAuth1Accounts();
    EXPECT_FALSE(migrate().started);
}

// The mark has to be on disk as soon as the call returns, since a launch can end at any moment
// after it.
TEST_F(AccountManagerTest, ASwitchOffForAMigrationIsRememberedAcrossLaunches) {
    EXPECT_FALSE(VDDropboxMigrationMark::isMarked());
    VDDropboxMigrationMark::markSwitchedOffForMigration();
    // A launch killed here: the next one reads the mark from disk.
    fnd::UserDefaults::resetStandard();
    EXPECT_TRUE(VDDropboxMigrationMark::isMarked());
    VDDropboxMigrationMark::clear();
    // Clearing must reach the disk as well. Dropping the values in memory a second time shows that
    // the mark does not come back from there.
    fnd::UserDefaults::resetStandard();
    EXPECT_FALSE(VDDropboxMigrationMark::isMarked());
}

} // namespace
