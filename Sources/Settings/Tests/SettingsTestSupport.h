// What the store settings' screen tests share: a sandbox of the test's own with the manual clock, a notes controller,
// a navigation container in a window, scripted store classes registered under the kinds' class names (a start that
// waits until the test lets it go, or fails), and folders written as a store leaves them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Colors.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVActivityHUD.h"
#include "NoteStoreConstants.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "Services/Keychain/Keychain.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/Tests/WindowFixture.h"
#include "VDLocalNoteStore.h"
#include "VDNoteResourceCaches.h"
#include "VDNotesController.h"

namespace settings_test {

// A local store whose service start waits until the test lets it go, or fails when told to.
class ScriptedStore : public VDLocalNoteStore {
public:
    static inline std::mutex mutex;
    static inline std::condition_variable condition;
    static inline bool held = false;
    static inline bool fails = false;
    // What a failing start answers (a test's own error unless set).
    static inline std::optional<fnd::Error> failure;
    static inline std::string storeType = "local";

    static void reset() {
        std::lock_guard lock(mutex);
        held = false;
        fails = false;
        failure.reset();
    }
    static void release() {
        std::lock_guard lock(mutex);
        held = false;
        condition.notify_all();
    }
    std::string type() const override { return typeOverride_.empty() ? VDLocalNoteStore::type() : typeOverride_; }
    bool initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                     fnd::Error* error) override {
        const auto it = configuration.find("storeType");
        if (it != configuration.end() && it->second.isString() && it->second.stringValue() != "local") {
            typeOverride_ = it->second.stringValue();
        }
        return VDLocalNoteStore::initWithURL(url, configuration, error);
    }
    bool startServiceSyncing(fnd::Error* error) override {
        std::unique_lock lock(mutex);
        condition.wait(lock, [] { return !held; });
        if (fails) {
            fnd::setError(error,
                          failure.value_or(fnd::Error::withDescription("test", 7, "The service refused the start")));
            return false;
        }
        lock.unlock();
        return VDLocalNoteStore::startServiceSyncing(error);
    }

    // Registers the class under a kind's class name, with that kind's service name.
    static void registerAs(const std::string& className, const std::string& serviceName, bool multiple = false) {
        VDNoteStore::registerStoreClass(VDNoteStore::StoreClass{
            className, [serviceName] { return serviceName; }, multiple,
            [](const std::filesystem::path& url, const fnd::Dictionary& configuration, fnd::Error* error) {
                return std::static_pointer_cast<VDNoteStore>(
                    VDNoteStore::open<ScriptedStore>(url, configuration, error));
            }});
    }

private:
    std::string typeOverride_;
};

// A store folder as a store leaves it: its configuration, optionally saved statistics and a database holding
// `pending` unsent transactions, and its two disk caches.
inline void writeStoreFolder(const std::string& name, const std::string& type, std::int64_t pending = 0,
                             std::optional<fnd::Dictionary> statistics = std::nullopt) {
    const auto folder = VDNotesController::noteStoreURLWithName(name);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(fnd::writePropertyListFile(folder / "config.plist", fnd::Dictionary{{"storeType", type}},
                                           fnd::PropertyListFormat::XML));
    if (statistics) {
        ASSERT_TRUE(fnd::writePropertyListFile(folder / "stats.plist", *statistics, fnd::PropertyListFormat::XML));
    }
    if (pending > 0) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "notes.db").c_str(), &db), SQLITE_OK);
        std::string sql = "CREATE TABLE transactions (id INTEGER PRIMARY KEY);";
        for (std::int64_t i = 0; i < pending; ++i) {
            sql += "INSERT INTO transactions DEFAULT VALUES;";
        }
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    for (const char* prefix : {VDNoteStoreImageCachePrefix, VDNoteStoreThumbnailCachePrefix}) {
        const auto cache = VDNoteResourceCaches::cacheDirectoryURLForStoreWithFilename(name, prefix);
        std::filesystem::create_directories(cache);
        std::ofstream(cache / "entry") << "cached";
    }
}

class ScreenTest : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    std::filesystem::path root;
    std::shared_ptr<VDNotesController> controller;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<svc::keychain::FileKeychain> keychain;

    void SetUp() override {
        root =
            std::filesystem::temp_directory_path() / ("settings-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        fnd::Sandbox::setRoot(root / "sandbox");
        fnd::UserDefaults::resetStandard();
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 10.0);
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        keychain = std::make_shared<svc::keychain::FileKeychain>(root / "keychain.plist");
        svc::keychain::Keychain::setShared(keychain);
        svc::dbx::Configuration dropbox;
        dropbox.appKey = "q7w2m9xk4v1ptz8";
        dropbox.timeout = 1;
        dropbox.useEndpoint("http://127.0.0.1:9");
        vd_dropbox::DropboxAccount::setShared(std::make_shared<vd_dropbox::DropboxAccount>(dropbox, keychain));
        ScriptedStore::reset();
        ScriptedStore::registerAs("VDLocalNoteStore", "Local");
        ScriptedStore::registerAs("Vindel.CloudKitNoteStore", "iCloud");
        ScriptedStore::registerAs("VDEvernoteNoteStore", "Evernote");
        ScriptedStore::registerAs("VDDropboxNoteStore", "Dropbox", true);
        controller = VDNotesController::create();
        makeWindow();
    }

    void TearDown() override {
        ScriptedStore::release();
        if (controller && !controller->noteStores().empty()) {
            bool done = false;
            controller->unloadNoteStores(controller->noteStores(), [&] { done = true; });
            pumpUntil([&] { return done; });
        }
        closeWindow(0);
        navigation.reset();
        controller.reset();
        vd_dropbox::DropboxAccount::setShared(nullptr);
        svc::keychain::Keychain::setShared(nullptr);
        VDLocalNoteStore::registerClass();
        VDNoteStore::unregisterStoreClass("Vindel.CloudKitNoteStore");
        VDNoteStore::unregisterStoreClass("VDEvernoteNoteStore");
        vd_dropbox::DropboxNoteStore::registerClass();
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root);
    }

    void show(const std::shared_ptr<ui::ViewController>& screen) {
        navigation = std::make_shared<ui::NavigationController>(screen);
        showRoot(navigation, 0.5);
    }

    // Runs the main queue, without moving the manual clock, until the condition holds (background work runs on real
    // threads meanwhile); false after ten real seconds.
    bool pumpUntil(const std::function<bool()>& condition) { return fnd::MainLoop::runUntil(condition, 10.0); }

    // Links a Dropbox account with made-up credentials (nothing is asked of the service).
    void linkDropbox() {
        fnd::Error error;
        ASSERT_TRUE(vd_dropbox::DropboxAccount::shared()->link({"token", "refresh", 0, "dbid:test"}, &error));
    }

    // A loaded store of a kind, opened on a new folder and put into the controller's list (stopped).
    VDNoteStorePtr loadStore(const std::string& name, const std::string& type) {
        fnd::Error error;
        auto store = VDNoteStore::open<ScriptedStore>(VDNotesController::noteStoreURLWithName(name),
                                                      {{"storeType", type}}, &error);
        EXPECT_TRUE(store) << error.description();
        auto stores = controller->noteStores();
        stores.push_back(store);
        controller->setNoteStores(stores);
        return store;
    }

    std::shared_ptr<ui::AlertController> presentedAlert(ui::ViewController& from) {
        auto* presented = from.presentedViewController();
        return presented ? std::dynamic_pointer_cast<ui::AlertController>(presented->sharedController()) : nullptr;
    }
};

} // namespace settings_test
