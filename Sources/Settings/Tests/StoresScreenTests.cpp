/*
 * Drives the note stores screen with scripted stores, a scripted sign-in and a clock the tests
 * move by hand. A test prepares preferences, store folders or loaded stores, shows the screen,
 * flips a switch or taps a row, and then reads cells, alerts and the controller's state. Work on
 * the main queue is waited for with pumpUntil, while delays and animations pass only through the
 * driver's advance, so many waits need both. Refused touches on the navigation view serve as the
 * sign that the screen is busy.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Accounts/Tests/EvernoteSignInFixture.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Evernote/EvernoteSession.h"
#include "SettingsTestSupport.h"
#include "VDAccountManager.h"
#include "VDNoteResourceCaches.h"
#include "VDServiceErrorText.h"
#include "VDSettingsStoreCell.h"
#include "VDSettingsStoresViewController.h"
#include "VDStoreSettingsRules.h"

using namespace settings_test;

namespace {

// Holds the screen under test and what its injected services answer. The services capture the
// fixture and read these fields when they are called, so a test can change an answer after the
// screen exists.
class StoresScreen : public ScreenTest {
protected:
    std::shared_ptr<VDSettingsStoresViewController> screen;
    int configuredNotifications = 0;
    std::unique_ptr<fnd::ObservationToken> configuredObserver;
    // Has to be other than zero, because makeScreen waits until the screen's account status is no
    // longer zero.
    std::int64_t cloudStatus = 3;
    bool signInFails = false;
    // The kinds whose sign-in was asked for, in order, whether or not it succeeded.
    std::vector<std::string> signIns;

    // Shows the screen with the fixture's services and returns once the account status has
    // arrived. A test that needs other services, such as a sign-in that never answers, builds the
    // screen itself.
    void makeScreen() {
        configuredObserver = fnd::NotificationCenter::defaultCenter().addObserver(
            VDApplicationDidConfiguredNewStoreNotification, nullptr, nullptr,
            [this](const fnd::Notification&) { ++configuredNotifications; });
        VDStoreSettingsServices services;
        // Only a failure goes through notLinked; success is told by the notification alone. No
        // account is linked here, so a test that needs one calls linkDropbox first.
        services.linkAccount = [this](const std::string& type, std::function<void(const fnd::Error&)> notLinked) {
            signIns.push_back(type);
            if (signInFails) {
                notLinked(fnd::Error::withDescription("Test", 1, "The sign-in was declined"));
                return;
            }
            // The sign-in succeeds at once, as the account manager reports it.
            fnd::NotificationCenter::defaultCenter().post(VDAccountManagerDidLinkAccountNotification, nullptr,
                                                          fnd::Dictionary{{"accountType", type}});
        };
        services.cloudAccountStatus = [this] { return cloudStatus; };
        screen = ui::ViewController::make<VDSettingsStoresViewController>(controller, services);
        show(screen);
        pumpUntil([&] { return screen->accountStatus() != 0; });
        driver->advance(0.1);
    }
    // The observer goes first, as its block writes to this fixture. The screen is released before
    // the shared accounts are replaced and before the base class takes down what the screen was
    // built on.
    void TearDown() override {
        configuredObserver.reset();
        screen.reset();
        vd_cloudkit::CloudKitAccount::setShared(nullptr);
        svc::evernote::EvernoteSession::setShared(nullptr);
        ScreenTest::TearDown();
    }

    ui::TableView& table() { return *screen->tableView(); }
    // The kinds' sections come first, in the order of storeTypes(), so the index is the section.
    // An unknown kind gives the number of kinds, which is the section after them.
    std::size_t sectionOf(const std::string& type) {
        const auto& types = screen->storeTypes();
        return static_cast<std::size_t>(std::find(types.begin(), types.end(), type) - types.begin());
    }
    // Ask for the cell again after each change instead of keeping it, since a reload may put
    // another one in the row. When there is none, the test is marked as failed and an empty cell
    // is returned, so that callers can use the result without a null check.
    std::shared_ptr<VDSettingsStoreCell> storeCell(const std::string& type) {
        table().layoutIfNeeded(); // a reloaded table makes its cells at its next layout
        auto cell = std::dynamic_pointer_cast<VDSettingsStoreCell>(
            table().cellForRowAtIndexPath(ui::IndexPath::forRow(0, sectionOf(type))));
        if (!cell) {
            ADD_FAILURE() << "no row for " << type;
            return ui::View::make<VDSettingsStoreCell>();
        }
        return cell;
    }
    // The screen blocks the whole navigation view during an activation, a sign-out or a deletion,
    // not just its table.
    bool touchesRefused() { return !navigation->view()->isUserInteractionEnabled(); }
};

TEST_F(StoresScreen, SectionsRowsAndFootersFollowTheKindsAndTheirFolders) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool("local-enabled", true);
    defaults.setObject("local", fnd::Dictionary{{"storeNames", fnd::Array{"Local"}}});
    writeStoreFolder("Local", "local", 0, fnd::Dictionary{{"noteCount", 1}, {"localSize", 0}, {"totalSize", 2600000}});
    defaults.setBool("dropbox-enabled", true);
    // The third name would lead out of the stores' directory; the five notes expected below come
    // from the first two alone.
    defaults.setObject("dropbox", fnd::Dictionary{{"storeNames", fnd::Array{"Dropbox-a", "Dropbox-b", "../x"}}});
    writeStoreFolder("Dropbox-a", "Dropbox", 0,
                     fnd::Dictionary{{"noteCount", 3}, {"localSize", 1000}, {"totalSize", 5000}});
    writeStoreFolder("Dropbox-b", "Dropbox", 0,
                     fnd::Dictionary{{"noteCount", 2}, {"localSize", 400}, {"totalSize", 900}});
    // Loading is separate from the folders on disk: the footer adds up statistics, while the store
    // folders row counts the loaded stores.
    loadStore("Dropbox-a", "Dropbox");
    loadStore("Dropbox-b", "Dropbox");
    makeScreen();

    // Four kinds, then the restart and the delete section.
    ASSERT_EQ(table().numberOfSections(), 6u);
    const char* identifiers[] = {"store", "store", "store", "store", "restart", "delete"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(screen->sectionIdentifierForSection(i), identifiers[i]);
    }
    // One past the last section answers with an empty identifier rather than failing.
    EXPECT_EQ(screen->sectionIdentifierForSection(6), "");
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table(), 4), 44.0);
    EXPECT_EQ(screen->tableViewTitleForFooterInSection(table(), 4), vd_settingsText("storesettings_restart_footer"));
    EXPECT_EQ(screen->tableViewTitleForFooterInSection(table(), 5), std::nullopt);

    EXPECT_EQ(screen->footerStringForStoreType("local"), "1 note. They take 2.6 MB.");
    EXPECT_EQ(screen->footerStringForStoreType("iCloud"), vd_settingsText("storesettings_notesfooter_empty"));
    EXPECT_EQ(screen->footerStringForStoreType("Dropbox"),
              vd_settingsFormat("storesettings_notesfooter_multi", {"5"}) + " " +
                  vd_settingsFormat("storesettings_notesfooter_details", {"1 KB", "6 KB"}));

    // The store folders row only while Dropbox is on, counting the loaded stores.
    const auto dropbox = sectionOf("Dropbox");
    EXPECT_EQ(table().numberOfRowsInSection(dropbox), 2u);
    auto folders = table().cellForRowAtIndexPath(ui::IndexPath::forRow(1, dropbox));
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->detailTextLabel()->text(), vd_settingsFormat("storesettings_storefolders_summary_multi", {"2"}));
    EXPECT_EQ(table().numberOfRowsInSection(sectionOf("local")), 1u);
    // The two stores stay loaded, so the row's disappearance shows that it depends on the
    // preference and not on what is loaded.
    defaults.setBool("dropbox-enabled", false);
    table().reloadData();
    EXPECT_EQ(table().numberOfRowsInSection(dropbox), 1u);
}

TEST_F(StoresScreen, TheICloudSwitchWorksWithoutAnAccountAndStoreStatesShowInTheRow) {
    // A loaded store is stopped until something starts it, which together with the error set below
    // gives the state the row has to report.
    auto failed = loadStore("Dropbox-f", "Dropbox");
    fnd::UserDefaults::standard().setBool("dropbox-enabled", true);
    failed->lastSyncError().set(fnd::Error::withDescription("test", 1, "The folder was not found"));
    makeScreen();
    EXPECT_EQ(screen->accountStatus(), 3);
    // Without an iCloud session the switch signs in: it is usable.
    EXPECT_TRUE(storeCell("iCloud")->switchControl()->isEnabled());
    EXPECT_TRUE(storeCell("local")->switchControl()->isEnabled());

    // A stopped store with an error: the error button and a red switch.
    auto row = storeCell("Dropbox");
    EXPECT_FALSE(row->errorButton()->isHidden());
    EXPECT_EQ(row->switchControl()->onTintColor(), ex_systemRedColor());
    // Its error, named after the store.
    row->errorButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    driver->advance(0.5);
    auto alert = presentedAlert(*screen);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), vd_settingsFormat("notestore_error_syncfail_title", {failed->name()}));
    // What happened, what Vindel does about it and what the user can do.
    EXPECT_EQ(alert->message().value_or("").rfind("The folder was not found. Vindel tries again", 0), 0u)
        << alert->message().value_or("");
    // The alert is closed before the store changes, so the next checks see the row without
    // anything presented over it.
    alert->performAction(alert->actions().front());
    driver->advance(0.5);

    // Starting: the spinner, no error.
    failed->lastSyncError().set(std::nullopt);
    // Nobody reloads the table here: the screen has to notice the store's new status and error by
    // itself.
    failed->syncStatus().set(VDSyncStatus::Starting);
    driver->advance(0.1);
    row = storeCell("Dropbox");
    EXPECT_TRUE(row->activityIndicatorView()->isAnimating());
    EXPECT_TRUE(row->errorButton()->isHidden());
}

// Activates the local kind twice, with a start that ends before and after the HUD's minimum of
// half a second, and checks when touches come back. Finally it activates a kind that is already
// on.
TEST_F(StoresScreen, ActivationKeepsItsHUDHalfASecondAndEndsAtOnceWhenSlower) {
    makeScreen();
    struct Case {
        double doneAt;
        double endsAt;
    };
    // A start done after 0.1 s keeps the HUD until 0.5 s; one done after 2 s has outlasted the
    // minimum and ends at 2 s.
    const Case cases[] = {{0.1, 0.5}, {2.0, 2.0}};
    for (const auto& c : cases) {
        // Both preferences go, so that each round begins with a kind that was never configured;
        // otherwise the second activation would find it on.
        fnd::UserDefaults::standard().removeObject("local-enabled");
        fnd::UserDefaults::standard().removeObject("local");
        // The store's start hangs until release() is called, which lets the test choose the moment
        // it ends.
        ScriptedStore::held = true;
        const double start = fnd::Clock::shared().now();
        screen->switchValueChanged("local", true);
        ASSERT_TRUE(screen->activityHUD());
        EXPECT_TRUE(touchesRefused());
        EXPECT_TRUE(screen->disableTableViewUpdates());
        driver->advance(c.doneAt);
        ScriptedStore::release();
        ASSERT_TRUE(pumpUntil([&] {
            return controller->isStoreTypeActivated("local") && !controller->noteStores().empty() &&
                   controller->noteStores().front()->syncStatus().get() == VDSyncStatus::Started;
        }));
        // Runs what is already due without moving the time, so that the elapsed time is still that
        // of the start itself.
        driver->advance(0);
        const double elapsed = fnd::Clock::shared().now() - start;
        // For the first case about 0.1 s have passed: 0.35 s more lead to 0.45 s, where touches
        // must still be refused, and another 0.1 s to 0.55 s, where they must be back. In the
        // second case 2.0 is not above 2.05, so no time is added and the end only has to come
        // through the queue.
        if (c.endsAt > elapsed + 0.05) {
            EXPECT_TRUE(touchesRefused()) << c.doneAt;
            driver->advance(c.endsAt - elapsed - 0.05);
            EXPECT_TRUE(touchesRefused()) << c.doneAt;
            driver->advance(0.1);
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !touchesRefused(); }));
        }
        EXPECT_FALSE(touchesRefused()) << c.doneAt;
        EXPECT_FALSE(screen->disableTableViewUpdates());
        EXPECT_NEAR(fnd::Clock::shared().now() - start, c.endsAt, 0.1);
        // Unload for the next case.
        bool done = false;
        // The callback writes to a local variable, so the round must not end before it has run.
        controller->unloadNoteStores(controller->noteStores(), [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        driver->advance(1);
    }
    // One notification for each of the two activations; the call below must not add a third.
    EXPECT_EQ(configuredNotifications, 2);

    // An active kind: nothing happens, no HUD.
    fnd::UserDefaults::standard().setBool("local-enabled", true);
    const auto hud = screen->activityHUD();
    // The last round's HUD is taken away first, so that it cannot be mistaken for one shown by the
    // next call.
    hud->dismissWithCompletion(nullptr);
    driver->advance(1);
    screen->activateStore(true, "local");
    EXPECT_FALSE(touchesRefused());
    EXPECT_EQ(configuredNotifications, 2);
}

// The sign-in succeeds but the store's start fails: the alert names the service, the kind does not
// stay activated, and the switch returns to off.
TEST_F(StoresScreen, AFailedActivationNamesTheServiceAndTheSwitchFallsBack) {
    linkDropbox();
    ScriptedStore::fails = true;
    makeScreen();
    storeCell("Dropbox")->switchControl()->setOn(true);
    storeCell("Dropbox")->switchControl()->sendActionsForControlEvents(ui::kControlEventValueChanged);
    driver->advance(0.1); // the sign-in starts 0.1 s later and links at once
    ASSERT_TRUE(screen->activityHUD());
    // The comma expression moves the clock on by 50 ms after each check that fails and then yields
    // false, so timed steps come due while the queue is pumped.
    ASSERT_TRUE(pumpUntil([&] { return !screen->disableTableViewUpdates() || (driver->advance(0.05), false); }));
    driver->advance(0.6);
    auto alert = presentedAlert(*screen);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), vd_settingsFormat("storesettings_activation_on_error_title", {"Dropbox"}));
    EXPECT_FALSE(alert->message().value_or("").empty());
    // The notification is posted for a failed activation as well, so it does not tell that the
    // stores have started.
    EXPECT_EQ(configuredNotifications, 1);
    EXPECT_FALSE(controller->isStoreTypeActivated("Dropbox"));
    alert->performAction(alert->actions().front());
    driver->advance(0.5);
    EXPECT_FALSE(storeCell("Dropbox")->switchControl()->isOn());
}

// Nothing is activated here: the failure arrives through notLinked, and the screen has to undo the
// switch and accept touches again.
TEST_F(StoresScreen, ASignInThatEndsWithoutALinkTurnsTheSwitchBackOffAndSaysWhy) {
    signInFails = true;
    makeScreen();
    storeCell("Dropbox")->switchControl()->setOn(true);
    storeCell("Dropbox")->switchControl()->sendActionsForControlEvents(ui::kControlEventValueChanged);
    driver->advance(0.1); // the sign-in starts 0.1 s later and is declined at once
    std::shared_ptr<ui::AlertController> alert;
    // The assignment inside the condition keeps the alert that ended the wait.
    ASSERT_TRUE(pumpUntil([&] { return (alert = presentedAlert(*screen)) != nullptr; }));
    EXPECT_EQ(alert->title(), vd_settingsFormat("storesettings_activation_on_error_title", {"Dropbox"}));
    // The error's description has no full stop; the screen adds it.
    EXPECT_EQ(alert->message().value_or(""), "The sign-in was declined.");
    EXPECT_FALSE(storeCell("Dropbox")->switchControl()->isOn());
    EXPECT_FALSE(controller->isStoreTypeActivated("Dropbox"));
    EXPECT_FALSE(touchesRefused());
}

// The order matters: a store has to be unloaded while its account is still linked, and only then
// may the account be forgotten.
TEST_F(StoresScreen, SwitchingAServiceOffUnloadsItsStoresBeforeTheAccountIsUnlinked) {
    linkDropbox();
    fnd::UserDefaults::standard().setBool("dropbox-enabled", true);
    auto store = loadStore("Dropbox-a", "Dropbox");
    makeScreen();
    bool linkedWhenUnloaded = false;
    // Reads the link at the moment the list of stores changes. Asking after the wait would be too
    // late, since the sign-out may have gone on by then.
    auto token = controller->observableNoteStores().observe({false, false, true}, nullptr, [&](const auto&) {
        linkedWhenUnloaded = VDAccountManager::sharedManager().isAccountLinkedForStoreType("Dropbox");
    });
    screen->switchValueChanged("Dropbox", false);
    ASSERT_TRUE(pumpUntil([&] { return controller->noteStores().empty(); }));
    EXPECT_TRUE(linkedWhenUnloaded);
    // Nothing answers at the service's address: the sign-out forgets the account here, the HUD stays while it tries
    // to end the sign-in there, and then it says that it could not.
    std::shared_ptr<ui::AlertController> alert;
    ASSERT_TRUE(pumpUntil([&] {
        driver->advance(0.05);
        return (alert = presentedAlert(*screen)) != nullptr;
    }));
    // The account is forgotten on this computer even though the service could not be reached.
    EXPECT_FALSE(VDAccountManager::sharedManager().isAccountLinkedForStoreType("Dropbox"));
    EXPECT_EQ(alert->title(), vd_settingsFormat("storesettings_signout_title", {"Dropbox"}));
    EXPECT_NE(alert->message().value_or("").find("could not be told to end the sign-in"), std::string::npos)
        << alert->message().value_or("");
    EXPECT_FALSE(touchesRefused());
    // Switching off is not a configuration of a new store, so no such notification is posted.
    EXPECT_EQ(configuredNotifications, 0);
}

// Changes the service has not received yet are asked about before a service is switched off: Cancel keeps it on,
// Turn Off goes on. The end says what became of the notes and of the sign-in.
TEST_F(StoresScreen, SwitchingAServiceOffWithChangesNotSentAsksFirstAndSaysWhatBecomesOfTheNotes) {
    linkDropbox();
    fnd::UserDefaults::standard().setBool("dropbox-enabled", true);
    auto store = loadStore("Dropbox-p", "Dropbox");
    fnd::Error error;
    // The store is not started, so both notes remain unsent; they are the "2" in the question.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(store->createNoteWithImageData(fnd::Data{1, 2, 3}, fnd::Data{4, 5}, std::nullopt,
                                                   std::string("waiting"), fnd::Date{6e8 + i}, &error))
            << error.description();
    }
    makeScreen();
    // Acts as a tap does, setting the switch before its action is sent, and leaves half a second
    // for the question to appear or the switch to settle.
    const auto flip = [&](bool on) {
        storeCell("Dropbox")->switchControl()->setOn(on);
        storeCell("Dropbox")->switchControl()->sendActionsForControlEvents(ui::kControlEventValueChanged);
        driver->advance(0.5);
    };
    flip(false);
    auto ask = presentedAlert(*screen);
    ASSERT_TRUE(ask) << "no question before the changes are left behind";
    EXPECT_EQ(ask->title(), vd_settingsFormat("storesettings_turnoff_ask_title", {"Dropbox"}));
    EXPECT_EQ(ask->message(), vd_settingsFormat("storesettings_turnoff_ask_msg_multi", {"2", "Dropbox", "Dropbox"}));
    ASSERT_EQ(ask->actions().size(), 2u);
    ask->performAction(ask->actions()[0]); // Cancel
    driver->advance(0.5);
    // After Cancel the kind is still activated, its store is still loaded, and the switch, which
    // the tap had already moved, is back on.
    EXPECT_FALSE(presentedAlert(*screen));
    EXPECT_TRUE(controller->isStoreTypeActivated("Dropbox"));
    EXPECT_EQ(controller->noteStores().size(), 1u);
    EXPECT_TRUE(storeCell("Dropbox")->switchControl()->isOn());

    flip(false);
    ask = presentedAlert(*screen);
    ASSERT_TRUE(ask);
    ask->performAction(ask->actions()[1]); // Turn Off, once the question has gone
    // The action runs only after the question has gone, which takes time on the driver's clock;
    // pumping alone would not get there.
    ASSERT_TRUE(pumpUntil([&] {
        driver->advance(0.05);
        return controller->noteStores().empty();
    }));
    std::shared_ptr<ui::AlertController> told;
    ASSERT_TRUE(pumpUntil([&] {
        driver->advance(0.05);
        return (told = presentedAlert(*screen)) != nullptr;
    }));
    const std::string message = told->message().value_or("");
    // Position zero: the message begins with what happens to the notes, and the sign-out follows.
    EXPECT_EQ(message.find(vd_settingsFormat("storesettings_turnedoff_notes", {"Dropbox"})), 0u) << message;
    EXPECT_NE(message.find("Signed out of Dropbox"), std::string::npos) << message;
    EXPECT_FALSE(storeCell("Dropbox")->switchControl()->isOn());
}

// Runs the iCloud setup entry with three rejected inputs and one accepted input. A rejected one
// leaves the configuration without a token, so the next round is asked again; the accepted one has
// to come last.
TEST_F(StoresScreen, ICloudIsConnectedFromItsSwitchAskingForWhatIsNotConfigured) {
    vd_cloudkit::CloudKitAccount::reloadShared();
    makeScreen();
    // Each of the first three rows has one wrong field. The lone blank counts as no token, and in
    // the last row the blanks and the line break around the values are trimmed before they are
    // kept.
    struct Case {
        const char* container;
        const char* environment;
        const char* token;
        const char* problemKey; // nullptr: kept, and the sign-in starts
    } cases[] = {
        {"iCloud.com.example.notes", "staging", "tok", "storesettings_icloudsetup_invalid_environment"},
        {"com.example.notes", "production", "tok", "storesettings_icloudsetup_invalid_container"},
        {"iCloud.com.example.notes", "production", " ", "storesettings_icloudsetup_invalid_token"},
        {" iCloud.com.example.notes ", "production", "api-token\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problemKey ? c.problemKey : "kept");
        // The list must hold only this round's sign-ins, as a rejected entry is expected to leave
        // it empty.
        signIns.clear();
        screen->switchValueChanged("iCloud", true);
        driver->advance(0.6); // the sign-in starts 0.1 s later; its alert comes to rest
        auto entry = presentedAlert(*screen);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->title(), vd_settingsText("storesettings_icloudsetup_title"));
        ASSERT_EQ(entry->textFields().size(), 3u);
        // The container and environment in use are offered; the token is asked for.
        EXPECT_EQ(entry->textFields()[0]->text(),
                  vd_cloudkit::CloudKitAccount::shared()->configuration().containerIdentifier);
        EXPECT_EQ(entry->textFields()[2]->text(), "");
        entry->textFields()[0]->setText(c.container);
        entry->textFields()[1]->setText(c.environment);
        entry->textFields()[2]->setText(c.token);
        entry->performAction(entry->actions().back());
        driver->advance(1.5); // the entry goes; what follows is shown half a second later and comes to rest
        if (c.problemKey) {
            auto problem = presentedAlert(*screen);
            ASSERT_TRUE(problem);
            EXPECT_EQ(problem->message(), vd_settingsText(c.problemKey));
            EXPECT_TRUE(vd_cloudkit::CloudKitAccount::shared()->configuration().apiToken.empty());
            EXPECT_TRUE(signIns.empty());
            problem->performAction(problem->actions().front());
            driver->advance(1);
            // A rejected entry ends the attempt: the switch is off again, and a new attempt starts
            // from the switch.
            EXPECT_FALSE(storeCell("iCloud")->switchControl()->isOn());
            continue;
        }
        const auto configuration = vd_cloudkit::CloudKitAccount::shared()->configuration();
        EXPECT_EQ(configuration.containerIdentifier, "iCloud.com.example.notes");
        EXPECT_EQ(configuration.environment, "production");
        EXPECT_EQ(configuration.apiToken, "api-token");
        EXPECT_EQ(signIns, std::vector<std::string>{"iCloud"});
    }
    // Configured now: the switch goes straight to the sign-in.
    signIns.clear();
    screen->switchValueChanged("iCloud", true);
    // Long enough for the sign-in's delay of 0.1 s; had the entry been shown again, no sign-in
    // would have been recorded.
    driver->advance(0.2);
    EXPECT_EQ(signIns, std::vector<std::string>{"iCloud"});
}

// Covers the two reasons for a disabled switch, a running migration and a running sign-in, and the
// notice of an Evernote sign-in about to expire. It sets up its own services because the fixture's
// sign-in answers at once.
TEST_F(StoresScreen, ARowSaysWhyItsSwitchCannotBeUsedAndWhenItsSignInExpires) {
    bool migrating = true;
    // An Evernote sign-in that expires in three days.
    const fnd::Date expiry = fnd::Clock::shared().currentDate().addingTimeInterval(3 * 86400);
    ASSERT_TRUE(accounts_test::keepEvernoteSignIn(*keychain, expiry));
    auto session = std::make_shared<svc::evernote::EvernoteSession>(keychain);
    session->setClientLimits({.timeout = 1});
    // Nothing answers at this host, so the row has to be filled from the sign-in kept in the
    // keychain.
    session->setup(accounts_test::kNowhereHost, "key", "secret");
    svc::evernote::EvernoteSession::setShared(session);
    fnd::UserDefaults::standard().setBool("evernote-enabled", true);
    // No user name is known for this sign-in (the manager may remember one of an earlier test).
    VDAccountManager::sharedManager().updateEvernoteUsername();

    VDStoreSettingsServices services;
    // Records the request and never answers, which keeps the sign-in running for the checks at the
    // end.
    services.linkAccount = [this](const std::string& type, std::function<void(const fnd::Error&)>) {
        signIns.push_back(type);
    };
    services.cloudAccountStatus = [] { return std::int64_t(3); };
    // Captured by reference: clearing the variable below ends the migration for the screen, which
    // reads it again when the table reloads.
    services.migratingDropboxToken = [&] { return migrating; };
    screen = ui::ViewController::make<VDSettingsStoresViewController>(controller, services);
    show(screen);
    driver->advance(0.1);

    // Dropbox waits for the migration of its former sign-in, and says so.
    EXPECT_FALSE(storeCell("Dropbox")->switchControl()->isEnabled());
    EXPECT_EQ(screen->statusLineForStoreType("Dropbox"), vd_settingsText("storesettings_migrating"));
    migrating = false;
    table().reloadData();
    EXPECT_TRUE(storeCell("Dropbox")->switchControl()->isEnabled());
    EXPECT_EQ(screen->statusLineForStoreType("Dropbox"), std::nullopt);

    // Evernote tells its expiry, and a few days before it asks to sign in again.
    auto row = storeCell("Evernote");
    const std::string account = row->storeDetailTextLabel()->text().value_or("");
    EXPECT_EQ(account, vd_settingsFormat("storesettings_expires_noname", {vd_dayText(expiry)}));
    EXPECT_EQ(screen->statusLineForStoreType("Evernote"),
              vd_settingsFormat("storesettings_expiring_status", {vd_dayText(expiry)}));
    // Here the error button offers the new sign-in; no store has failed.
    EXPECT_FALSE(row->errorButton()->isHidden());
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table(), ui::IndexPath::forRow(0, sectionOf("Evernote"))), 62.0);
    row->errorButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    driver->advance(0.5);
    auto ask = presentedAlert(*screen);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->title(), vd_settingsFormat("storesettings_signinagain_title", {"Evernote"}));
    ask->performAction(ask->actions().back());
    driver->advance(0.5);
    EXPECT_EQ(signIns, std::vector<std::string>{"Evernote"});
    // While it runs the switch cannot be used, and the row says why.
    EXPECT_FALSE(storeCell("Evernote")->switchControl()->isEnabled());
    EXPECT_EQ(screen->statusLineForStoreType("Evernote"), vd_settingsText("storesettings_signingin"));
}

// Follows the status line from a plain count of unsent changes to a countdown with its reason,
// once the service has asked for a pause.
TEST_F(StoresScreen, AKindsRowSaysWhatItsStoresWaitFor) {
    linkDropbox();
    fnd::UserDefaults::standard().setBool("dropbox-enabled", true);
    auto store = loadStore("Dropbox-w", "Dropbox");
    fnd::Error error;
    ASSERT_TRUE(store->createNoteWithImageData(fnd::Data{1, 2, 3}, fnd::Data{4, 5}, std::nullopt,
                                               std::string("waiting"), fnd::Date{6e8}, &error))
        << error.description();
    makeScreen();
    // Stopped with a change not sent yet.
    EXPECT_EQ(screen->statusLineForStoreType("Dropbox"), "1 change waiting");

    // The service asks to wait: the start fails, and the row tells the retry coming and why.
    ScriptedStore::failure = fnd::Error(vd_dropbox::kDropboxErrorDomain, vd_dropbox::kDropboxErrorRetryLater,
                                        fnd::Dictionary{{VDErrorRetryAfterKey, 40.0}});
    ScriptedStore::fails = true;
    store->startSyncingWithCompletionHandler();
    // The failed start is over once the store has its retry, reads as stopped and holds the error, in that order.
    ASSERT_TRUE(pumpUntil([&] {
        return store->syncWaiting().retryTime.has_value() && store->syncStatus().get() == VDSyncStatus::Stopped &&
               store->lastSyncError().get().has_value();
    }));
    // The service's 40 s are kept, spread only upwards; the row counts down to the retry's own due time.
    const double due = *store->syncWaiting().retryTime;
    EXPECT_GE(due - fnd::Clock::shared().now(), 40.0);
    // The spread adds less than 8 s, a fifth of the pause.
    EXPECT_LT(due - fnd::Clock::shared().now(), 48.0);
    driver->advance(1.1); // the rows' lines are read again each second
    const auto told = [](double seconds) {
        // Rounded up, so 40.2 s left reads as 41 s and the line does not promise a retry too
        // early.
        return "1 change waiting — retrying in " + std::to_string(static_cast<long long>(std::ceil(seconds))) +
               " s: the service asked to wait";
    };
    // Taken anew, because the clock has moved by 1.1 s since the retry was scheduled.
    const double left = due - fnd::Clock::shared().now();
    EXPECT_EQ(screen->statusLineForStoreType("Dropbox").value_or(""), told(left));
    // The row shows the line as it read it at the last second's tick, up to a second ago.
    const std::string shown = storeCell("Dropbox")->storeStatusTextLabel()->text().value_or("");
    // The cell may be one tick behind the line computed now: with 39 s left it may still say 40 s.
    EXPECT_TRUE(shown == told(left) || shown == told(left + 1.0)) << shown;
    EXPECT_FALSE(storeCell("Dropbox")->errorButton()->isHidden());
}

// The blue text and the highlight go together: both are there while a store is stopped and gone
// once it has started.
TEST_F(StoresScreen, TheRestartRowIsTappableOnlyWhileAStoreIsStoppedAndStartsThem) {
    auto store = loadStore("Local", "local");
    fnd::UserDefaults::standard().setBool("local-enabled", true);
    makeScreen();
    const auto restart = ui::IndexPath::forRow(0, 4);
    auto cell = table().cellForRowAtIndexPath(restart);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->textColor(), ex_systemBlueColor());
    EXPECT_TRUE(screen->tableViewShouldHighlightRowAtIndexPath(table(), restart));

    screen->tableViewDidSelectRowAtIndexPath(table(), restart);
    // The table refuses touches between the tap and the delayed start, so a second tap cannot ask
    // for another restart.
    EXPECT_FALSE(table().isUserInteractionEnabled());
    driver->advance(0.15);
    // At 0.15 s the store is still stopped; at 0.25 s the table takes touches again and the start
    // is under way.
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    driver->advance(0.1);
    EXPECT_TRUE(table().isUserInteractionEnabled());
    ASSERT_TRUE(pumpUntil([&] { return store->syncStatus().get() == VDSyncStatus::Started; }));
    driver->advance(0.1);
    cell = table().cellForRowAtIndexPath(restart);
    EXPECT_NE(cell->textLabel()->textColor(), ex_systemBlueColor());
    EXPECT_FALSE(screen->tableViewShouldHighlightRowAtIndexPath(table(), restart));
}

// Sets up a switched-off kind with one store that may be deleted, one with unsent changes and one
// with a damaged configuration, beside a kind that is switched on. Only the first may lose its
// folder and caches, and the alert at the end has to account for the two that were kept.
TEST_F(StoresScreen, DeleteUnusedRemovesOnlySwitchedOffKindsAndKeepsUnsentChanges) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool("icloud-enabled", false);
    // The last two entries are no store names, one being a parent path and the other a number.
    // They drop out when the list is written back.
    defaults.setObject("icloud",
                       fnd::Dictionary{{"storeNames", fnd::Array{"iCloud", "iCloud-2", "iCloud-3", "..", 7}}});
    writeStoreFolder("iCloud", "iCloud", 0, fnd::Dictionary{{"noteCount", 4}});
    // The 2 is the number of unsent changes, which the alert repeats.
    writeStoreFolder("iCloud-2", "iCloud", 2);
    writeStoreFolder("iCloud-3", "iCloud", 0, fnd::Dictionary{{"noteCount", 1}});
    // With this configuration unreadable, the unsent changes cannot be counted, so the store has
    // to be kept.
    std::ofstream(VDNotesController::noteStoreURLWithName("iCloud-3") / "config.plist") << "damaged";
    // This store is not loaded; being switched on is what protects its folder and caches.
    defaults.setBool("dropbox-enabled", true);
    defaults.setObject("dropbox", fnd::Dictionary{{"storeNames", fnd::Array{"Dropbox-a"}}});
    writeStoreFolder("Dropbox-a", "Dropbox");
    auto loaded = loadStore("Local", "local");
    std::filesystem::create_directories(loaded->storeURL());
    makeScreen();

    screen->tableViewDidSelectRowAtIndexPath(table(), ui::IndexPath::forRow(0, 5));
    driver->advance(0.5);
    auto sheet = presentedAlert(*screen);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), vd_settingsText("storesettings_deleteunusedalert_msg"));
    ASSERT_EQ(sheet->actions().size(), 2u);
    sheet->performAction(sheet->actions()[1]);
    driver->advance(0.5); // the sheet goes, then its action runs
    EXPECT_TRUE(touchesRefused());
    // Checks, moves the clock on by 50 ms if the screen is still busy, and checks again, so the
    // deletion's timed steps can finish.
    ASSERT_TRUE(pumpUntil([&] { return !touchesRefused() || (driver->advance(0.05), !touchesRefused()); }));
    driver->advance(0.5);

    const auto cache = [](const std::string& name, const char* prefix) {
        return std::filesystem::exists(VDNoteResourceCaches::cacheDirectoryURLForStoreWithFilename(name, prefix));
    };
    EXPECT_FALSE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("iCloud")));
    EXPECT_FALSE(cache("iCloud", VDNoteStoreImageCachePrefix));
    EXPECT_FALSE(cache("iCloud", VDNoteStoreThumbnailCachePrefix));
    EXPECT_TRUE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("iCloud-2")));
    EXPECT_TRUE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("Dropbox-a")));
    EXPECT_TRUE(cache("Dropbox-a", VDNoteStoreImageCachePrefix));
    // The kept folder stays recorded and the kind stays off.
    EXPECT_TRUE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("iCloud-3")));
    // Only the deleted store leaves the record; the others keep their order, so they are found
    // again when the kind is switched on.
    EXPECT_EQ(defaults.objectForKey("icloud")["storeNames"], fnd::Value(fnd::Array{"iCloud-2", "iCloud-3"}));
    EXPECT_TRUE(controller->isStoreTypeDeactivated("iCloud"));
    // A kind without a record must not gain one through the deletion.
    EXPECT_TRUE(defaults.objectForKey("evernote").isNull());
    // The damaged store's statistics still count.
    EXPECT_EQ(screen->footerStringForStoreType("iCloud"),
              vd_settingsFormat("storesettings_notesfooter_01", {"1"}) + " " +
                  vd_settingsFormat("storesettings_notesfooter_details", {"Zero KB", "Zero KB"}));

    // A second alert, shown after the deletion because something was kept.
    auto kept = presentedAlert(*screen);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->title(), vd_settingsText("storesettings_deleteunused_kept_title"));
    EXPECT_NE(
        kept->message().value_or("").find(vd_settingsFormat("storesettings_deleteunused_kept_line", {"iCloud-2", "2"})),
        std::string::npos);
    EXPECT_NE(kept->message().value_or("").find(
                  vd_settingsFormat("storesettings_deleteunused_kept_unreadable", {"iCloud-3"})),
              std::string::npos);
    // The deleted store must not be listed. The opening bracket matters: "iCloud" alone would also
    // match "iCloud-2".
    EXPECT_EQ(kept->message().value_or("").find("iCloud ("), std::string::npos);
}

// Deletion needs a clear "off". A value that is not a boolean says nothing about the user's
// choice, so the kind's folders stay. The controller is called directly and no screen is made.
TEST_F(StoresScreen, ADamagedEnabledValueCountsAsNeverConfigured) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject("evernote-enabled", "no");
    defaults.setObject("evernote", fnd::Dictionary{{"storeNames", fnd::Array{"Evernote"}}});
    writeStoreFolder("Evernote", "Evernote");
    EXPECT_FALSE(controller->isStoreTypeDeactivated("Evernote"));
    bool done = false;
    controller->deleteUnusedNoteStoresContentsWithCompletionHandler([&](const std::vector<VDKeptNoteStore>& kept) {
        // The store is not reported as kept either, since its kind was never a candidate for
        // deletion.
        EXPECT_TRUE(kept.empty());
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("Evernote")));
}

} // namespace
