#include "BrowserScreens.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Foundation/Clock.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "ScreenSupport.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "VDAppearance.h"
#include "VDDatePickerViewController.h"
#include "VDNavigationController.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"
#include "VDSidebarBackground.h"
#include "VDSlidingSplitViewController.h"
#include "VDTagPickerViewController.h"
#include "VDTagsViewController.h"

namespace browserscreens {

namespace {

namespace fs = std::filesystem;

using screensupport::NamedStore;

struct Screen {
    ui::WindowRef window;
    std::shared_ptr<VDNotesListFixture> fixture;
    std::shared_ptr<VDSlidingSplitViewController> split;
    std::shared_ptr<VDNotesViewController> list;
    std::shared_ptr<VDTagsViewController> sidebar;
    std::shared_ptr<VDNoteStore> extraStore;
};

using screensupport::settle;

} // namespace

std::shared_ptr<void> browserScreen(ui::WindowRef* window, State state) {
    const fs::path folder = screensupport::scratchFolder("browser");
    fnd::Sandbox::setRoot(folder / "sandbox");
    fnd::UserDefaults::resetStandard();
    fnd::UbiquitousKeyValueStore::resetDefaultStore();
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    const bool phone = state == State::DateSheetPhone;
    screensupport::useScreen(phone);

    // The program's themes: the list's dark bar.
    VDAppearance::sharedAppearance().initizalizeDefaults();
    auto screen = std::make_shared<Screen>();
    VDNotesListFixtureOptions options;
    options.months = 3;
    options.notesPerMonth = phone ? 4 : 6;
    screen->fixture = vd_makeNotesListFixture(folder / "stores", options);
    if (!screen->fixture) {
        return nullptr;
    }
    auto controller = screen->fixture->controller;
    // The iCloud store is starting to sync; a read-only Dropbox store stopped on an error.
    screen->fixture->stores[1]->syncStatus().set(VDSyncStatus::Starting);
    screen->extraStore = std::make_shared<NamedStore>("Dropbox", "Dropbox");
    screen->extraStore->setIsReadOnly(true);
    screen->extraStore->lastSyncError().set(
        fnd::Error::withDescription("VDErrorDomain", 401, "The Dropbox account is no longer linked."));
    auto stores = screen->fixture->stores;
    stores.push_back(screen->extraStore);
    controller->setNoteStores(stores);
    controller->updateNotes();
    controller->setColorIndex(0, "work");
    controller->setColorIndex(3, "ideas");
    controller->setColorIndex(6, "école");
    controller->setColorIndex(9, "home");

    screen->list = ui::ViewController::make<VDNotesViewController>(controller);
    screen->list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
    screen->list->setStoresLoadedProvider([] { return true; });
    screen->split = ui::ViewController::make<VDSlidingSplitViewController>();
    screen->split->setSidebarWidth(phone ? 280 : 320);
    screen->split->setStatusBarStyle(ui::StatusBarStyle::LightContent);
    screen->split->setContentViewController(std::make_shared<VDNavigationController>(screen->list));
    screen->sidebar = ui::ViewController::make<VDTagsViewController>(controller);
    screen->split->setSidebarViewController(screen->sidebar);
    std::weak_ptr<VDSlidingSplitViewController> weakSplit = screen->split;
    screen->list->setSidebarToggleHandler([weakSplit] {
        if (auto split = weakSplit.lock()) {
            split->setSidebarOpened(!split->sidebarOpened(), true);
        }
    });
    screen->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    screen->window->setRootViewController(screen->split);
    screen->window->makeKeyAndVisible();
    settle(screen->window, 0.5);
    screensupport::waitForThumbnails(screen->window, *screen->list);

    auto& list = *screen->list;
    switch (state) {
    case State::Sidebar:
    case State::SidebarSwiped:
        screen->sidebar->setSelectedTags({"work"});
        screen->split->setSidebarOpened(true, false);
        settle(screen->window, 0.5);
        if (state == State::SidebarSwiped) {
            if (auto cell = std::dynamic_pointer_cast<VDSidebarCell>(
                    screen->sidebar->tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(3, 1)))) {
                cell->setSwiped(true, false);
            }
        }
        break;
    case State::SidebarPicture: {
        // The built-in picture, picked as if from the photo library: stored blurred and darkened, then shown.
        bool stored = false;
        vd_prepareSidebarBackgroundFromImage(ui::Image::imageNamed(kVDBuiltInSidebarBackgroundName),
                                             [&stored](bool) { stored = true; });
        fnd::MainLoop::runUntil([&stored] { return stored; }, 30);
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, fnd::Value(std::int64_t(2)));
        screen->sidebar->updateBackgroundStyleAnimated(false);
        screen->split->setSidebarOpened(true, false);
        settle(screen->window, 0.5);
        break;
    }
    case State::Filtered:
        screen->sidebar->setSelectedTags({"work"});
        settle(screen->window, 0.5);
        screensupport::waitForThumbnails(screen->window, *screen->list);
        break;
    case State::SearchEmpty:
    case State::Search:
        list.setSearchActive(true, false);
        settle(screen->window, 0.5);
        if (state == State::Search) {
            list.searchBar()->textField()->insertText("ho");
            settle(screen->window, 0.5);
            screensupport::waitForThumbnails(screen->window, *screen->list);
        }
        break;
    case State::Selection:
    case State::TagPicker:
    case State::MoveSheet:
    case State::DateSheet:
    case State::DateSheetPhone: {
        list.setSelectionMode(true, false);
        for (std::size_t item : {0, 1, 3}) {
            list.collectionViewShouldSelectItemAtIndexPath(*list.collectionView(), ui::IndexPath::forItem(item, 0));
        }
        settle(screen->window, 0.5);
        if (state == State::TagPicker) {
            list.editTagsForSelectedNotesAction();
            settle(screen->window, 1.0);
            // "home" turned on for all three; the search "o" lists the tags holding it under the new-tag row.
            if (auto* navigation = dynamic_cast<ui::NavigationController*>(
                    screen->split->contentViewController()->presentedViewController())) {
                if (auto* picker = dynamic_cast<VDTagPickerViewController*>(navigation->topViewController())) {
                    picker->setSearchText("o");
                    const auto& tags = picker->filteredTags();
                    const auto home = std::find(tags.begin(), tags.end(), "home");
                    if (home != tags.end()) {
                        picker->selectRow(static_cast<std::size_t>(home - tags.begin()) + 1);
                    }
                }
            }
            settle(screen->window, 0.5);
        } else if (state == State::MoveSheet) {
            list.presentViewControllerToMoveNotes(list.selectedNotes());
            settle(screen->window, 1.0);
        } else if (state != State::Selection) {
            const auto& items = list.navigationItem().leftBarButtonItems();
            list.pickDateForSelectedNotesAction(items.empty() ? nullptr : items.back());
            settle(screen->window, 1.0);
        }
        break;
    }
    }
    *window = screen->window;
    return screen;
}

} // namespace browserscreens
