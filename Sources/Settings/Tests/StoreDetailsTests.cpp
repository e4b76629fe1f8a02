/*
 * Tests a service's store list by driving it as a table and a folder chooser would. Real Dropbox
 * stores are opened on sandbox folders and put into the controller's list, the screen is then
 * built on that controller, and rows are added or removed through the screen's own entry points.
 * Two kinds of time are at work: animations and delays follow the manual clock that the driver
 * moves, while background work runs in real time under pumpUntil. Waits that depend on both move
 * the clock from inside their condition.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "VDDropboxChooserController.h"
#include "VDSettingsStoreCell.h"
#include "VDSettingsStoreDetailsViewController.h"
#include "VDSettingsStoresViewController.h"

using namespace settings_test;

namespace {

class StoreDetails : public ScreenTest {
protected:
    std::shared_ptr<VDSettingsStoreDetailsViewController> screen;
    // Counted by the observer below, so a test can tell an add that was announced from one that
    // was cancelled.
    int configuredNotifications = 0;
    // Its callback writes to this fixture, so the token must be dropped while the fixture is still
    // alive.
    std::unique_ptr<fnd::ObservationToken> configuredObserver;

    // The base set-up registers the scripted store under the Dropbox class name, so the real class
    // has to be registered after it. In the opposite order, a store added by the screen would not
    // cast to DropboxNoteStore.
    void SetUp() override {
        ScreenTest::SetUp();
        vd_dropbox::DropboxNoteStore::registerClass();
        fnd::UserDefaults::standard().setBool("dropbox-enabled", true);
        configuredObserver = fnd::NotificationCenter::defaultCenter().addObserver(
            VDApplicationDidConfiguredNewStoreNotification, nullptr, nullptr,
            [this](const fnd::Notification&) { ++configuredNotifications; });
    }
    // Drops the observer before the base unloads the stores, and this fixture's hold on the screen
    // before the navigation container and the controller are released.
    void TearDown() override {
        configuredObserver.reset();
        screen.reset();
        ScreenTest::TearDown();
    }

    // A Dropbox store on a folder, without an account (it is never started here).
    VDNoteStorePtr dropboxStore(const std::string& name, const std::string& remotePath) {
        fnd::Error error;
        auto store = VDNoteStore::open<vd_dropbox::DropboxNoteStore>(
            VDNotesController::noteStoreURLWithName(name), {{"storeType", "Dropbox"}, {"remotePath", remotePath}},
            &error, [] { return std::shared_ptr<svc::dbx::DropboxClient>(); });
        EXPECT_TRUE(store) << error.description();
        // This is a copy of the controller's list, so the longer list has to be set back before
        // the controller knows the new store.
        auto stores = controller->noteStores();
        stores.push_back(store);
        controller->setNoteStores(stores);
        return store;
    }
    void makeScreen() {
        screen = ui::ViewController::make<VDSettingsStoreDetailsViewController>("Dropbox", controller);
        show(screen);
    }
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const auto& store : screen->noteStores()) {
            names.push_back(store->filename());
        }
        return names;
    }
    // Looks at the navigation container's view, not the screen's own, because that is where
    // touches are switched off during an add or a removal.
    bool touchesRefused() { return !navigation->view()->isUserInteractionEnabled(); }
};

// The default folder is added last and spelled in lower case, yet it must be listed first. The
// other two follow their store folder names, not their remote paths: Dropbox-a on /Work comes
// before Dropbox-c on /Archive.
TEST_F(StoreDetails, ListsTheDefaultFolderFirstThenByFolderAndOnlyLetsExtraStoresGo) {
    dropboxStore("Dropbox-a", "/Work");
    dropboxStore("Dropbox-c", "/Archive");
    auto readOnly = dropboxStore("Dropbox-b", "/apps/vindel");
    readOnly->setIsReadOnly(true);
    makeScreen();
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Dropbox-b", "Dropbox-a", "Dropbox-c"}));
    auto& table = *screen->tableView();
    auto first = std::dynamic_pointer_cast<VDSettingsDetailStoreCell>(table.cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    // The default folder's row is titled with the service name and shows its path as the detail,
    // while the row below takes the last part of its path, Work, as its title.
    EXPECT_EQ(first->titleLabel()->text(), "Dropbox");
    EXPECT_EQ(first->detailTitleLabel()->text(), "/apps/vindel");
    // The badge marks the read-only store; the writable one in the next row has no image.
    EXPECT_TRUE(first->titleBadgeImageView()->image());
    auto second = std::dynamic_pointer_cast<VDSettingsDetailStoreCell>(table.cellForRowAtIndexPath({0, 1}));
    EXPECT_EQ(second->titleLabel()->text(), "Work");
    EXPECT_FALSE(second->titleBadgeImageView()->image());
    EXPECT_EQ(screen->tableViewEditingStyleForRowAtIndexPath(table, {0, 1}), ui::TableViewCellEditingStyle::Delete);

    // Add: the used folders cannot be chosen; Cancel adds and posts nothing.
    screen->addStoreAction();
    driver->advance(0.5);
    auto chooser = screen->presentedChooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->disabledDirectoryURLs(), (std::vector<std::string>{"/apps/vindel", "/Work", "/Archive"}));
    // Calls the chooser's completion directly, with no path, as a cancel would. The clock then
    // moves so that the dismissal can finish.
    chooser->completionBlock()(std::nullopt, false);
    driver->advance(1);
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_EQ(configuredNotifications, 0);
    EXPECT_EQ(controller->noteStores().size(), 3u);
}

TEST_F(StoreDetails, ASingleStoreCannotBeRemoved) {
    dropboxStore("Dropbox-a", "/Apps/Vindel");
    makeScreen();
    EXPECT_EQ(screen->tableViewEditingStyleForRowAtIndexPath(*screen->tableView(), {0, 0}),
              ui::TableViewCellEditingStyle::None);
}

TEST_F(StoreDetails, AddingAStoreOnTheChosenFolderInsertsItsRow) {
    dropboxStore("Dropbox-a", "/Apps/Vindel");
    makeScreen();
    screen->addStoreAction();
    driver->advance(0.5);
    auto chooser = screen->presentedChooser();
    ASSERT_TRUE(chooser);
    chooser->completionBlock()(std::string("/Notes/Work"), true);
    driver->advance(1);
    // Touches stay off from the choice of a folder until the new store is in place.
    EXPECT_TRUE(touchesRefused());
    // pumpUntil leaves the manual clock alone, so each failed check moves it by 0.05 seconds and
    // then yields false through the comma operator. Without that, work waiting on the clock would
    // not come due and the wait would run into its ten-second limit.
    ASSERT_TRUE(pumpUntil([&] { return configuredNotifications == 1 || (driver->advance(0.05), false); }));
    EXPECT_FALSE(touchesRefused());
    ASSERT_EQ(screen->noteStores().size(), 2u);
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 2u);
    auto added = std::dynamic_pointer_cast<vd_dropbox::DropboxNoteStore>(screen->noteStores()[1]);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->dropboxPath(), "/Notes/Work");
    // The chosen path must also be in the configuration on disk, not just in the open store.
    EXPECT_EQ(fnd::readPropertyListFile(added->storeURL() / "config.plist")->operator[]("remotePath"),
              fnd::Value("/Notes/Work"));
}

TEST_F(StoreDetails, RemovingAStoreKeepsTheHUDHalfASecondAndAsksFirstWhenChangesWait) {
    dropboxStore("Dropbox-a", "/Apps/Vindel");
    dropboxStore("Dropbox-b", "/Work");
    auto pending = dropboxStore("Dropbox-c", "/Zeta");
    makeScreen();
    ASSERT_EQ(listedNames(), (std::vector<std::string>{"Dropbox-a", "Dropbox-b", "Dropbox-c"}));

    // Read from the manual clock before the removal begins, because the half second is measured
    // from there.
    const double start = fnd::Clock::shared().now();
    screen->tableViewCommitEditingStyleForRowAtIndexPath(*screen->tableView(), ui::TableViewCellEditingStyle::Delete,
                                                         {0, 1});
    EXPECT_TRUE(touchesRefused());
    ASSERT_TRUE(screen->activityHUD());
    // These waits do not move the manual clock, so the store is gone from both lists while the
    // HUD's minimum time is still running.
    ASSERT_TRUE(pumpUntil([&] { return controller->noteStores().size() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return screen->noteStores().size() == 2; }));
    EXPECT_TRUE(touchesRefused());
    // Brings the time since the start to 0.45 seconds, just short of the half second; the next
    // step of 0.1 makes it 0.55 and the HUD must be gone. The max keeps the step from being
    // negative if more time has already passed.
    driver->advance(std::max(0.0, 0.45 - (fnd::Clock::shared().now() - start)));
    EXPECT_TRUE(touchesRefused());
    driver->advance(0.1);
    EXPECT_FALSE(touchesRefused());
    EXPECT_FALSE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("Dropbox-b")));
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 2u);

    // Unsent changes: asked first; Cancel leaves it, the destructive choice removes it.
    {
        // Writes the unsent rows straight into the store's database. The table is created only if
        // the store has not made one already.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((pending->storeURL() / "notes.db").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS transactions (id INTEGER PRIMARY KEY);"
                     "INSERT INTO transactions DEFAULT VALUES; INSERT INTO transactions DEFAULT VALUES;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // The count is read back instead of assumed to be two, and the alert's text is checked against
    // it. It must be above zero, or the removal would go ahead without asking.
    const auto count = VDNotesController::queuedTransactionCountForNoteStoreWithName("Dropbox-c");
    ASSERT_TRUE(count && *count > 0);
    // Row 1 is Dropbox-c now, since the row of Dropbox-b is gone.
    screen->tableViewCommitEditingStyleForRowAtIndexPath(*screen->tableView(), ui::TableViewCellEditingStyle::Delete,
                                                         {0, 1});
    driver->advance(0.5);
    auto alert = presentedAlert(*screen);
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->message().value_or("").find(std::to_string(*count)), std::string::npos);
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[1]->title(), vd_settingsText("storedetails_remove_pending_confirm"));
    EXPECT_EQ(alert->actions()[1]->style(), ui::AlertActionStyle::Destructive);
    // Action 0 is Cancel and action 1 the destructive choice; after Cancel both remaining stores
    // must still be in the controller's list.
    alert->performAction(alert->actions()[0]);
    driver->advance(0.5);
    EXPECT_EQ(controller->noteStores().size(), 2u);

    screen->tableViewCommitEditingStyleForRowAtIndexPath(*screen->tableView(), ui::TableViewCellEditingStyle::Delete,
                                                         {0, 1});
    driver->advance(0.5);
    alert = presentedAlert(*screen);
    ASSERT_TRUE(alert);
    alert->performAction(alert->actions()[1]);
    ASSERT_TRUE(pumpUntil([&] { return screen->noteStores().size() == 1 || (driver->advance(0.05), false); }));
    // Goes past the half second for which the HUD stays up before the table's rows are counted.
    driver->advance(0.6);
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 1u);
    // Its unsent changes were set aside rather than deleted.
    EXPECT_FALSE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("Dropbox-c")));
    EXPECT_TRUE(std::filesystem::exists(VDNotesController::damagedNoteStoresDirectoryURL()));
}

} // namespace
