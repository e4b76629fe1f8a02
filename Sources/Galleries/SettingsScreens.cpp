/*
 * Builds the note-store settings screens from real view controllers over stores whose state is set
 * by hand. settingsScreen prepares a sandbox, the defaults and the statistics files, opens the
 * stores, gives them to a controller and presents the chosen screen as a form sheet, then performs
 * the taps or swipes that the variant needs. The holder it returns owns the window, the controller
 * and the stores, and puts the global state back when it goes. That state (sandbox root, defaults,
 * registered local class, hold flag) is shared by the process.
 */
#include "SettingsScreens.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "ScreenSupport.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "UI/Screen.h"
#include "VDLocalNoteStore.h"
#include "VDNavigationController.h"
#include "VDNotesController.h"
#include "VDSettingsStoreDetailsViewController.h"
#include "VDSettingsStoresViewController.h"
#include "VDStoreSettingsRules.h"

namespace settingsscreens {

namespace {

namespace fs = std::filesystem;

// A local store whose start waits until the screen goes, so that the activation HUD stays up.
class HeldLocalNoteStore : public VDLocalNoteStore {
public:
    // The state is static so that hold() can set it before any store exists; one flag holds each
    // instance of the class.
    static inline std::mutex mutex;
    static inline std::condition_variable condition;
    static inline bool held = false;

    static void hold(bool h) {
        std::lock_guard lock(mutex);
        held = h;
        // Waiters test the flag again on waking, so the notification sent when it is set to true
        // lets none of them go.
        condition.notify_all();
    }
    // Blocks its thread until hold(false), and passes straight through when nothing is held. It
    // must not run on the thread that drops the screen, which would then never reach the release
    // in ~SettingsKept. The lock is given up before the real start, so a slow start does not block
    // hold().
    bool startServiceSyncing(fnd::Error* error) override {
        std::unique_lock lock(mutex);
        condition.wait(lock, [] { return !held; });
        lock.unlock();
        return VDLocalNoteStore::startServiceSyncing(error);
    }
};

// A store of any kind, local underneath, whose sync state the screen sets: the rows show what they would for a
// service store in that state.
class ScriptedNoteStore : public VDLocalNoteStore {
public:
    std::string type() const override { return type_; }
    std::string name() const override { return name_; }
    // The type and name are set before the base class opens the store, so type() and name()
    // already answer correctly if it asks. A type without a registered class serves as its own
    // name: "Evernote" would then be called "Evernote".
    bool initWithURL(const fs::path& url, const fnd::Dictionary& configuration, fnd::Error* error) override {
        type_ = fnd::Value(configuration)["storeType"].stringValue();
        const auto storeClass = VDNoteStore::classForStoreType(type_);
        name_ = storeClass ? storeClass->serviceName() : type_;
        return VDLocalNoteStore::initWithURL(url, configuration, error);
    }

private:
    std::string type_;
    std::string name_;
};

// The keys that ~SettingsKept clears. A screen that writes another key must add it here, or the
// value stays set after the screen goes.
const char* const kDefaultsKeys[] = {"local-enabled",    "local",    "icloud-enabled",  "icloud",
                                     "evernote-enabled", "evernote", "dropbox-enabled", "dropbox"};

struct SettingsKept {
    ui::WindowRef window;
    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<VDNotesController> controller;
    std::vector<VDNoteStorePtr> stores;
    fs::path previousRoot;
    fs::path sandbox;

    // The order matters. The held start is released first, so that no thread is left waiting, and
    // the plain local class is registered again for later screens. The user interface goes before
    // the controller, and the stores are dropped before the defaults, the sandbox root and the
    // folder they lived in.
    ~SettingsKept() {
        HeldLocalNoteStore::hold(false);
        VDLocalNoteStore::registerClass();
        window.reset();
        root.reset();
        // The controller is still null if clearing the old sandbox folder throws during the
        // set-up.
        if (controller) {
            controller->setNoteStores({});
        }
        stores.clear();
        controller.reset();
        auto& defaults = fnd::UserDefaults::standard();
        for (const char* key : kDefaultsKeys) {
            defaults.removeObject(key);
        }
        fnd::Sandbox::setRoot(previousRoot);
        std::error_code ec;
        fs::remove_all(sandbox, ec);
    }
};

using screensupport::settle;

// Creates the store's folder when needed, so the figures can be written before the store is
// opened; an existing folder is kept.
void writeStatistics(const std::string& name, std::int64_t notes, std::int64_t local, std::int64_t total) {
    const auto folder = VDNotesController::noteStoreURLWithName(name);
    fs::create_directories(folder);
    (void)fnd::writePropertyListFile(folder / "stats.plist",
                                     fnd::Dictionary{{"noteCount", notes}, {"localSize", local}, {"totalSize", total}},
                                     fnd::PropertyListFormat::XML);
}

// A scripted store of a kind in a given sync state.
VDNoteStorePtr scriptedStore(const std::string& name, const std::string& type, VDSyncStatus status,
                             std::optional<std::string> failure = std::nullopt) {
    // The "storeType" passed here is what ScriptedNoteStore::initWithURL takes its type and name
    // from. A store that fails to open becomes null, which makes settingsScreen give up.
    fnd::Error error;
    auto store = VDNoteStore::open<ScriptedNoteStore>(VDNotesController::noteStoreURLWithName(name),
                                                      {{"storeType", type}}, &error);
    if (!store) {
        std::cerr << "vindel-screens: store " << name << ": " << error.description() << "\n";
        return nullptr;
    }
    // Set after opening, so that the scripted state replaces whatever opening left. Without a
    // failure text the last error is not touched.
    store->syncStatus().set(status);
    if (failure) {
        store->lastSyncError().set(fnd::Error::withDescription("com.morvane.dropbox.errordomain", 2, *failure));
    }
    return store;
}

// A Dropbox store on a folder, never started.
VDNoteStorePtr dropboxStore(const std::string& name, const std::string& remotePath, bool readOnly) {
    // The client maker returns a null client, so the store has no service connection to work with.
    fnd::Error error;
    auto store = VDNoteStore::open<vd_dropbox::DropboxNoteStore>(
        VDNotesController::noteStoreURLWithName(name), {{"storeType", "Dropbox"}, {"remotePath", remotePath}}, &error,
        [] { return std::shared_ptr<svc::dbx::DropboxClient>(); });
    if (store && readOnly) {
        store->setIsReadOnly(true);
    }
    return store;
}

} // namespace

// Returns null, with *window untouched, when a store cannot be opened. Otherwise the result is a
// SettingsKept behind a void pointer; shared_ptr remembers the original deleter, so the clean-up
// in its destructor still runs.
std::shared_ptr<void> settingsScreen(ui::WindowRef* window, SettingsScreen which) {
    auto kept = std::make_shared<SettingsKept>();
    kept->previousRoot = fnd::Sandbox::root();
    kept->sandbox = fs::temp_directory_path() / ("vindel-settings-screens-" + std::to_string(::getpid()));
    // A folder of the same name may remain from an earlier screen of this process, and its stores
    // must not show up in this one.
    fs::remove_all(kept->sandbox);
    fnd::Sandbox::setRoot(kept->sandbox);
    VDLocalNoteStore::registerClass();
    vd_dropbox::DropboxNoteStore::registerClass();
    kept->controller = VDNotesController::create();

    auto& defaults = fnd::UserDefaults::standard();
    const bool details = which == SettingsScreen::Details || which == SettingsScreen::DetailsSwiped;
    defaults.setBool("dropbox-enabled", true);
    defaults.setObject("dropbox", fnd::Dictionary{{"storeNames", fnd::Array{"Dropbox-k3xq", "Dropbox-w7pa"}}});
    writeStatistics("Dropbox-k3xq", 41, 6'200'000, 18'400'000);
    writeStatistics("Dropbox-w7pa", 9, 800'000, 2'300'000);
    if (details) {
        kept->stores = {dropboxStore("Dropbox-k3xq", "/Apps/Vindel", false),
                        dropboxStore("Dropbox-w7pa", "/Notes/Work", true),
                        dropboxStore("Dropbox-m2rd", "/Archive 2016", false)};
    } else {
        // While activating, the local kind starts switched off and without a store, because the
        // step from off to on is what that screen shows.
        if (which != SettingsScreen::Activating) {
            defaults.setBool("local-enabled", true);
            defaults.setObject("local", fnd::Dictionary{{"storeNames", fnd::Array{"Local"}}});
            writeStatistics("Local", 12, 0, 3'400'000);
            kept->stores.push_back(scriptedStore("Local", "local", VDSyncStatus::Started));
        }
        defaults.setBool("icloud-enabled", false);
        defaults.setBool("evernote-enabled", true);
        defaults.setObject("evernote", fnd::Dictionary{{"storeNames", fnd::Array{"Evernote"}}});
        kept->stores.push_back(scriptedStore("Evernote", "Evernote", VDSyncStatus::Starting));
        kept->stores.push_back(scriptedStore("Dropbox-k3xq", "Dropbox", VDSyncStatus::Started));
        kept->stores.push_back(scriptedStore("Dropbox-w7pa", "Dropbox", VDSyncStatus::Stopped,
                                             "The folder “/Notes/Work” was not found in the Dropbox account."));
    }
    // One missing store abandons the whole screen instead of drawing it with fewer rows; `kept`
    // then goes out of scope and undoes the set-up.
    for (const auto& store : kept->stores) {
        if (!store) {
            return nullptr;
        }
    }
    kept->controller->setNoteStores(kept->stores);

    // The settings as the sidebar presents them: a form sheet over the program's window (here, an empty screen).
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    kept->root = std::make_shared<ui::ViewController>();
    kept->window->setRootViewController(kept->root);
    kept->window->makeKeyAndVisible();

    // Just one of `stores` and `detailsScreen` is set, depending on `details`, and `screen` is
    // that same object for the navigation controller. The switch below uses the one that matches
    // `which` without a null check, so a new case must keep to this pairing.
    std::shared_ptr<ui::ViewController> screen;
    std::shared_ptr<VDSettingsStoresViewController> stores;
    std::shared_ptr<VDSettingsStoreDetailsViewController> detailsScreen;
    if (details) {
        detailsScreen = ui::ViewController::make<VDSettingsStoreDetailsViewController>("Dropbox", kept->controller);
        detailsScreen->setTitle(vd_settingsText("storesettings_storefolders_label"));
        screen = detailsScreen;
    } else {
        VDStoreSettingsServices services;
        // The answer must not be zero, since the wait below takes a zero accountStatus() to mean
        // that none has arrived. Linking an account does nothing and never calls its completion.
        services.cloudAccountStatus = [] { return std::int64_t(3); };
        services.linkAccount = [](const std::string&, std::function<void(const fnd::Error&)>) {};
        stores = ui::ViewController::make<VDSettingsStoresViewController>(kept->controller, services);
        screen = stores;
    }
    auto navigation = std::make_shared<VDGenericNavigationController>(screen);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    kept->root->presentViewController(navigation, false);
    settle();
    // The iCloud account status is asked off the main queue.
    fnd::MainLoop::runUntil([&] { return !stores || stores->accountStatus() != 0; }, 5);
    // Settled a second time because the status may have arrived only during the wait and changed
    // the rows. The details screen has no status to wait for and passes straight through.
    settle();

    switch (which) {
    case SettingsScreen::Activating: {
        // The local kind switches on; its store's start is held, so the HUD stays.
        HeldLocalNoteStore::hold(true);
        // Takes the place of the local class, so that the store opened by the switch is one whose
        // start blocks. This has to come after hold(true) and before switchValueChanged, or the
        // start could finish and take the HUD with it.
        VDNoteStore::registerStoreClass(
            VDNoteStore::StoreClass{"VDLocalNoteStore", [] { return VDLocalNoteStore::serviceName(); }, false,
                                    [](const fs::path& url, const fnd::Dictionary& configuration, fnd::Error* error) {
                                        return std::static_pointer_cast<VDNoteStore>(
                                            VDNoteStore::open<HeldLocalNoteStore>(url, configuration, error));
                                    }});
        stores->switchValueChanged("local", true);
        settle();
        break;
    }
    case SettingsScreen::DeleteUnused:
        // The delete row is the table's last: scrolled into view, then tapped.
        stores->tableView()->scrollToRowAtIndexPath(ui::IndexPath::forRow(0, stores->storeTypes().size() + 1),
                                                    ui::TableViewScrollPosition::Bottom, false);
        // Laid out between scrolling and selecting, so the row is in place when it is selected.
        // Its section follows from the number of store types: with four of them, it would be row 0
        // of section 5.
        stores->tableView()->layoutIfNeeded();
        stores->tableView()->selectRowAtIndexPath(ui::IndexPath::forRow(0, stores->storeTypes().size() + 1), false,
                                                  ui::TableViewScrollPosition::None);
        // The action is called directly, standing in for the tap.
        stores->deleteUnusedStores();
        settle();
        break;
    case SettingsScreen::DetailsSwiped:
        detailsScreen->tableView()->layoutIfNeeded();
        // Row 1 of section 0 is the second row, counted from zero.
        detailsScreen->tableView()->showSwipeActionsForRowAtIndexPath(ui::IndexPath::forRow(1, 0));
        settle();
        break;
    default:
        break;
    }
    // The settle() used here passes no window and so lays nothing out; this brings the layout up
    // to date before the window is handed over.
    kept->window->layoutIfNeeded();
    *window = kept->window;
    return kept;
}

} // namespace settingsscreens
