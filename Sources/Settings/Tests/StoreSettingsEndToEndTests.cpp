// The note-store settings end to end against the Dropbox and Evernote emulators on loopback: Dropbox is switched on
// through the browser sign-in (the test follows the opened authorise address as a browser would), a second store is
// added on a folder picked in the chooser, then removed by a swipe: its folder and caches on this computer go, its
// files in the account stay. Evernote is switched on through a sign-in on a worker.
#include <httplib.h>

#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/EvernoteEmulator.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Http/HttpClient.h"
#include "Services/Http/RedirectListener.h"
#include "SettingsTestSupport.h"
#include "VDAccountManager.h"
#include "VDDropboxChooserController.h"
#include "VDNoteResourceCaches.h"
#include "VDSettingsStoreCell.h"
#include "VDSettingsStoreDetailsViewController.h"
#include "VDSettingsStoresViewController.h"
#include "VDStoreSettingsRules.h"

using namespace settings_test;

namespace {

class StoreSettingsEndToEnd : public ScreenTest {
protected:
    std::unique_ptr<svc::emu::EmulatorProcess> emulator;
    std::vector<std::thread> browsers;

    void SetUp() override {
        ScreenTest::SetUp();
        emulator = std::make_unique<svc::emu::EmulatorProcess>("dropbox");
        fnd::Error error;
        ASSERT_TRUE(emulator->start(&error)) << error.description();
        nlohmann::json files = nlohmann::json::array();
        for (const char* path : {"/Notes/Work/20170102-AB12-meta.json", "/Notes/Work/20170103-CD34-meta.json",
                                 "/Notes/Archive/readme.txt"}) {
            files.push_back({{"path", path}, {"content", "{}"}});
        }
        ASSERT_TRUE(emulator->control("dropbox/putFiles", {{"files", files}}));
        svc::dbx::Configuration configuration;
        configuration.useEndpoint(emulator->baseURL());
        configuration.appKey = "testappkey";
        configuration.timeout = 10;
        auto account = std::make_shared<vd_dropbox::DropboxAccount>(configuration, keychain);
        // Any free port: the browser registers the address the sign-in names, as the app's developer does once.
        account->setRedirectPort(0);
        vd_dropbox::DropboxAccount::setShared(account);
        vd_dropbox::DropboxNoteStore::registerClass();
    }
    void TearDown() override {
        ScreenTest::TearDown();
        for (auto& browser : browsers) {
            browser.join();
        }
        emulator.reset();
    }

    // A browser: fetches the authorise page (the emulator approves at once) and follows its redirect to the
    // program's loopback listener.
    void browse(const std::string& address) {
        const std::string base = emulator->baseURL();
        const int port = emulator->port();
        const auto query = svc::http::parseQuery(address.substr(address.find('?') + 1));
        ASSERT_TRUE(emulator->control("dropbox/registerApp", {{"appKey", query.at("client_id")}}));
        if (query.count("redirect_uri")) {
            ASSERT_TRUE(emulator->control("dropbox/registerRedirectURI",
                                          {{"appKey", query.at("client_id")}, {"uri", query.at("redirect_uri")}}));
        }
        browsers.emplace_back([address, base, port] {
            httplib::Client web("127.0.0.1", port);
            auto page = web.Get(address.substr(base.size()));
            ASSERT_TRUE(page);
            const std::string location = page->get_header_value("Location");
            const std::string rest = location.substr(std::string("http://127.0.0.1:").size());
            httplib::Client back("127.0.0.1", std::stoi(rest));
            back.Get(rest.substr(rest.find('/')));
        });
    }

    std::size_t dropboxStores() const {
        const auto stores = controller->noteStoresWithType("Dropbox");
        return stores ? stores->size() : 0;
    }
    bool touchesTaken() { return navigation->view()->isUserInteractionEnabled(); }

    // Moves the screen's clock on in steps of 50 ms until the condition holds, running the main queue between the
    // steps for up to 20 ms of real time each while the work of the browser, the emulator and the stores goes on on
    // real threads; false after 400 steps.
    bool settleUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 400; ++i) {
            if (fnd::MainLoop::runUntil(condition, 0.02)) {
                return true;
            }
            driver->advance(0.05);
        }
        return condition();
    }
};

} // namespace

TEST_F(StoreSettingsEndToEnd, DropboxIsLinkedInTheBrowserAndAChosenFolderIsAddedThenSwipedAway) {
    VDStoreSettingsServices services;
    services.linkAccount = [this](const std::string& type, std::function<void(const fnd::Error&)>) {
        ASSERT_EQ(type, "Dropbox");
        fnd::DispatchQueue::global()->async([this] {
            fnd::Error error;
            EXPECT_TRUE(VDAccountManager::sharedManager().linkDropbox([this](const std::string& url) { browse(url); },
                                                                      10, false, &error))
                << error.description();
        });
    };
    services.cloudAccountStatus = [] { return std::int64_t(3); };
    auto stores = ui::ViewController::make<VDSettingsStoresViewController>(controller, services);
    show(stores);
    ASSERT_TRUE(settleUntil([&] { return stores->accountStatus() != 0; }));
    const auto& types = stores->storeTypes();
    const std::size_t dropbox =
        static_cast<std::size_t>(std::find(types.begin(), types.end(), "Dropbox") - types.begin());
    auto cell = std::dynamic_pointer_cast<VDSettingsStoreCell>(
        stores->tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(0, dropbox)));
    ASSERT_TRUE(cell);

    // Switched on: the sign-in runs in the browser, then the kind starts with its store on the default folder.
    cell->switchControl()->setOn(true);
    cell->switchControl()->sendActionsForControlEvents(ui::kControlEventValueChanged);
    ASSERT_TRUE(settleUntil([&] { return vd_dropbox::DropboxAccount::shared()->isLinked(); }));
    ASSERT_TRUE(settleUntil([&] {
        return dropboxStores() == 1 && !stores->disableTableViewUpdates() && touchesTaken() &&
               stores->tableViewNumberOfRowsInSection(*stores->tableView(), dropbox) == 2;
    }));

    // Store Folders, then Add: the chooser goes into "/Notes/Work" and selects it.
    stores->tableViewDidSelectRowAtIndexPath(*stores->tableView(), ui::IndexPath::forRow(1, dropbox));
    ASSERT_TRUE(settleUntil([&] { return navigation->viewControllers().size() == 2; }));
    auto details = std::dynamic_pointer_cast<VDSettingsStoreDetailsViewController>(navigation->viewControllers()[1]);
    ASSERT_TRUE(details);
    details->addStoreAction();
    std::shared_ptr<VDDropboxChooserController> chooser;
    ASSERT_TRUE(settleUntil([&] {
        chooser = details->presentedChooser();
        return chooser && chooser->isContentsOfDirectoryLoaded() && !chooser->showsActivityIndicator();
    }));
    // The presentation comes to rest before the first tap, as a user's would.
    driver->advance(1);
    for (const char* name : {"Notes", "Work"}) {
        SCOPED_TRACE(name);
        const auto& folders = *chooser->displayedMetadatas();
        const auto it =
            std::find_if(folders.begin(), folders.end(), [&](const svc::dbx::Metadata& m) { return m.name == name; });
        ASSERT_NE(it, folders.end());
        chooser->tableViewDidSelectRowAtIndexPath(*chooser->tableView(),
                                                  ui::IndexPath::forRow(std::size_t(it - folders.begin()), 0));
        auto* container = chooser->navigationController();
        ASSERT_TRUE(container);
        ASSERT_TRUE(settleUntil([&] {
            auto top = std::dynamic_pointer_cast<VDDropboxChooserController>(container->viewControllers().back());
            if (top && top != chooser && top->isContentsOfDirectoryLoaded() && !top->showsActivityIndicator()) {
                chooser = top;
                return true;
            }
            return false;
        }));
    }
    EXPECT_EQ(chooser->directoryPath(), "/Notes/Work");
    EXPECT_EQ(chooser->numberOfNotesInDirectory(), 2u);
    chooser->doneAction();
    chooser.reset();
    ASSERT_TRUE(settleUntil([&] { return details->noteStores().size() == 2 && touchesTaken(); }));
    EXPECT_EQ(details->tableView()->numberOfRowsInSection(0), 2u);
    auto added = std::dynamic_pointer_cast<vd_dropbox::DropboxNoteStore>(details->noteStores()[1]);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->dropboxPath(), "/Notes/Work");
    const auto addedFolder = added->storeURL();
    const std::string addedName = addedFolder.filename().string();

    // Back on the note stores screen, the kind reads two store folders.
    navigation->popViewControllerAnimated(false);
    ASSERT_TRUE(settleUntil([&] { return navigation->viewControllers().size() == 1; }));
    stores->tableView()->reloadData();
    stores->tableView()->layoutIfNeeded();
    auto folders = stores->tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(1, dropbox));
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->detailTextLabel()->text(), vd_settingsFormat("storesettings_storefolders_summary_multi", {"2"}));

    // Swiped away on the details screen: the store and its caches on this computer go, its files stay.
    navigation->pushViewController(details, false);
    ASSERT_TRUE(settleUntil([&] { return details->isViewLoaded() && details->tableView()->window(); }));
    added.reset();
    driver->advance(0.5);
    details->tableView()->layoutIfNeeded();
    details->tableView()->showSwipeActionsForRowAtIndexPath(ui::IndexPath::forRow(1, 0));
    ASSERT_EQ(details->tableView()->swipeActionButtons().size(), 1u);
    std::static_pointer_cast<ui::Button>(details->tableView()->swipeActionButtons()[0])
        ->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    ASSERT_TRUE(settleUntil([&] { return dropboxStores() == 1 && touchesTaken(); }));
    EXPECT_EQ(details->tableView()->numberOfRowsInSection(0), 1u);
    EXPECT_FALSE(std::filesystem::exists(addedFolder));
    for (const char* prefix : {VDNoteStoreImageCachePrefix, VDNoteStoreThumbnailCachePrefix}) {
        EXPECT_FALSE(
            std::filesystem::exists(VDNoteResourceCaches::cacheDirectoryURLForStoreWithFilename(addedName, prefix)));
    }
    auto stats = emulator->control("dropbox/stats");
    ASSERT_TRUE(stats);
    EXPECT_GE((*stats)["files"].get<int>(), 3);
}

namespace {

// Evernote switched on against its emulator: the sign-in runs on a worker, as the screen's browser sign-in does, and
// keeps the credentials there.
class EvernoteSettingsEndToEnd : public ScreenTest {
protected:
    std::unique_ptr<svc::emu::EmulatorProcess> emulator;
    std::vector<std::thread> browsers;

    void SetUp() override {
        ScreenTest::SetUp();
        emulator = std::make_unique<svc::emu::EmulatorProcess>("evernote");
        fnd::Error error;
        ASSERT_TRUE(emulator->start(&error)) << error.description();
        auto session = std::make_shared<svc::evernote::EvernoteSession>(keychain);
        session->setClientLimits({.timeout = 10});
        session->setup(emulator->baseURL(), svc::emu::kEvernoteTestConsumerKey, svc::emu::kEvernoteTestConsumerSecret);
        svc::evernote::EvernoteSession::setShared(session);
    }
    void TearDown() override {
        ScreenTest::TearDown();
        for (auto& browser : browsers) {
            browser.join();
        }
        svc::evernote::EvernoteSession::setShared(nullptr);
        emulator.reset();
    }

    // A browser: the authorise page (the emulator approves at once) sends it back to the program's listener.
    void follow(const std::string& address) {
        browsers.emplace_back([address] {
            svc::http::HttpClient http(fnd::DispatchQueue::serial("browser"));
            svc::http::Request request;
            request.url = address;
            request.timeout = 10;
            auto answer = http.perform(request, nullptr);
            ASSERT_TRUE(answer && answer->status == 302) << address;
            request.url = answer->header("Location").value_or("");
            EXPECT_TRUE(http.perform(request, nullptr));
        });
    }
};

} // namespace

TEST_F(EvernoteSettingsEndToEnd, ASignInOnAWorkerTurnsEvernoteOnFromTheMainQueue) {
    VDStoreSettingsServices services;
    services.linkAccount = [this](const std::string& type, std::function<void(const fnd::Error&)> notLinked) {
        ASSERT_EQ(type, "Evernote");
        fnd::DispatchQueue::global()->async([this, notLinked] {
            fnd::Error error;
            if (!VDAccountManager::sharedManager().linkEvernote([this](const std::string& url) { follow(url); }, 10,
                                                                false, &error)) {
                notLinked(error);
            }
        });
    };
    services.cloudAccountStatus = [] { return std::int64_t(3); };
    auto stores = ui::ViewController::make<VDSettingsStoresViewController>(controller, services);
    show(stores);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return stores->accountStatus() != 0; }, 10));
    const auto& types = stores->storeTypes();
    const std::size_t evernote =
        static_cast<std::size_t>(std::find(types.begin(), types.end(), "Evernote") - types.begin());
    auto cell = std::dynamic_pointer_cast<VDSettingsStoreCell>(
        stores->tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(0, evernote)));
    ASSERT_TRUE(cell);

    // The link is told on the main queue, where the screen shows its HUD and turns the kind on.
    cell->switchControl()->setOn(true);
    cell->switchControl()->sendActionsForControlEvents(ui::kControlEventValueChanged);
    for (int step = 0; step < 400 && !controller->isStoreTypeActivated("Evernote"); ++step) {
        fnd::MainLoop::runUntil([&] { return controller->isStoreTypeActivated("Evernote"); }, 0.02);
        driver->advance(0.05);
    }
    EXPECT_TRUE(VDAccountManager::sharedManager().isLinkedWithEvernote());
    EXPECT_TRUE(controller->isStoreTypeActivated("Evernote"));
    EXPECT_EQ(presentedAlert(*stores), nullptr);
}
