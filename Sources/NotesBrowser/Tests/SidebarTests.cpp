// The sidebar on a window beside the notes list, over the list fixture's two stores (Local, iCloud) whose notes
// carry the tags "work", "ideas", "école" and "home": rows and filters, the swipe rows, renaming and deleting
// tags; and the tag picker's rows, Done and Cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "UI/AlertController.h"
#include "UI/Keyboard.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDColorPickerController.h"
#include "VDNotesListTestCase.h"
#include "VDNotesViewController.h"
#include "VDSidebarBackground.h"
#include "VDSlidingSplitViewController.h"
#include "VDTagPickerViewController.h"
#include "VDTagsViewController.h"

using namespace ui;

namespace {

class Sidebar : public VDNotesListTestCase {
protected:
    Sidebar() : VDNotesListTestCase("sidebar") {}
    std::shared_ptr<VDSlidingSplitViewController> split;
    std::shared_ptr<VDNotesViewController> list;
    std::shared_ptr<VDTagsViewController> sidebar;

    void prepareSandbox() override {
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    }
    void SetUp() override {
        VDNotesListFixtureOptions options;
        options.months = 2;
        options.notesPerMonth = 6;
        ASSERT_NO_FATAL_FAILURE(makeStores(options));
        makeWindow();
        list = makeList([] { return true; });
        split = ViewController::make<VDSlidingSplitViewController>();
        split->setSidebarWidth(320);
        split->setContentViewController(std::make_shared<NavigationController>(list));
        sidebar = ViewController::make<VDTagsViewController>(controller);
        split->setSidebarViewController(sidebar);
        showRoot(split);
        split->setSidebarOpened(true, false);
        driver->advance(0.5);
        window->layoutIfNeeded();
    }
    std::shared_ptr<VDSidebarCell> cell(std::size_t section, std::size_t row) {
        return std::dynamic_pointer_cast<VDSidebarCell>(
            sidebar->tableView()->cellForRowAtIndexPath(IndexPath::forRow(row, section)));
    }
    Point centre(std::size_t section, std::size_t row) {
        const auto& table = sidebar->tableView();
        const Rect r = table->convertRectToView(table->rectForRowAtIndexPath(IndexPath::forRow(row, section)), nullptr);
        return {r.midX(), r.midY()};
    }
    std::vector<VDNotePtr> notesWithTag(const std::string& tag) {
        std::vector<VDNotePtr> found;
        for (const auto& note : controller->notes().get()) {
            if (note->tags() && note->tags()->count(tag)) {
                found.push_back(note);
            }
        }
        return found;
    }
    AlertController* presentedAlert() const {
        return dynamic_cast<AlertController*>(sidebar->presentedViewController());
    }
    void press(const std::string& key, std::uint32_t modifiers = kKeyModifierNone) {
        driver->pressKey(key, "", modifiers);
        driver->advance(1.0);
    }
    void dismissAlertIfAny() {
        driver->advance(1.0);
        if (auto* alert = presentedAlert()) {
            alert->dismissViewControllerAnimated(false);
            driver->advance(0.5);
        }
    }
};

TEST_F(Sidebar, ListsStoresAndTagsAndATapFiltersTheListAndClosesTheSidebar) {
    ASSERT_EQ(sidebar->stores().size(), 2u);
    EXPECT_EQ(sidebar->stores()[0]->type(), "local");
    EXPECT_EQ(sidebar->tags(), (std::vector<std::string>{"école", "home", "ideas", "work"}));
    // All-stores row, then the stores; all-tags row, then the tags.
    EXPECT_EQ(sidebar->tableView()->numberOfRowsInSection(0), 3u);
    EXPECT_EQ(sidebar->tableView()->numberOfRowsInSection(1), 5u);
    ASSERT_TRUE(cell(0, 0) && cell(1, 0));
    EXPECT_EQ(cell(0, 0)->swipeTextField()->text(), "All Stores");
    EXPECT_TRUE(cell(0, 0)->checked());
    EXPECT_TRUE(cell(1, 0)->checked());
    // The iCloud row shows its sync dot; the local one does not.
    EXPECT_FALSE(cell(0, 1)->indicatorVisible());
    EXPECT_TRUE(cell(0, 2)->indicatorVisible());

    driver->tap(centre(1, 4)); // "work"
    driver->advance(1.0);
    EXPECT_EQ(list->filteredTags(), std::optional<VDTagSet>(VDTagSet{"work"}));
    EXPECT_FALSE(split->sidebarOpened());
    for (const auto& section : *list->notesInSections()) {
        for (const auto& note : section.notes) {
            EXPECT_TRUE(note->tags() && note->tags()->count("work"));
        }
    }

    split->setSidebarOpened(true, false);
    driver->advance(0.5);
    window->layoutIfNeeded();
    driver->tap(centre(0, 2)); // the iCloud store
    driver->advance(1.0);
    EXPECT_EQ(list->filteredStore(), sidebar->stores()[1]);
    split->setSidebarOpened(true, false);
    driver->advance(0.5);
    window->layoutIfNeeded();
    ASSERT_TRUE(cell(0, 2) && cell(0, 0));
    EXPECT_TRUE(cell(0, 2)->checked());
    EXPECT_FALSE(cell(0, 0)->checked());
}

TEST_F(Sidebar, WithOneStoreLeftItIsTheCheckedStoreFilter) {
    controller->setNoteStores({fixture->stores[0]});
    controller->updateNotes();
    driver->advance(1.0);
    window->layoutIfNeeded();
    ASSERT_EQ(sidebar->stores().size(), 1u);
    EXPECT_EQ(sidebar->tableView()->numberOfRowsInSection(0), 1u); // no all-stores row
    EXPECT_EQ(sidebar->selectedStore(), fixture->stores[0]);
    EXPECT_EQ(list->filteredStore(), fixture->stores[0]);
    ASSERT_TRUE(cell(0, 0));
    EXPECT_TRUE(cell(0, 0)->checked());
}

// The settings button presents, from the split container, what the installed settings maker makes for the
// sidebar's notes controller; without a maker it presents nothing.
TEST_F(Sidebar, TheSettingsButtonPresentsWhatTheInstalledMakerMakes) {
    std::vector<std::pair<std::shared_ptr<VDNotesController>, bool>> asked;
    VDTagsViewController::setSettingsMaker([&](const std::shared_ptr<VDNotesController>& notes, bool pushStores) {
        asked.emplace_back(notes, pushStores);
        return std::make_shared<NavigationController>(std::make_shared<ViewController>());
    });
    sidebar->settingsButton()->sendActionsForControlEvents(kControlEventTouchUpInside);
    driver->advance(1.0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, controller);
    EXPECT_FALSE(asked[0].second);
    EXPECT_TRUE(dynamic_cast<NavigationController*>(split->presentedViewController()));
    split->dismissViewControllerAnimated(false, nullptr);
    driver->advance(0.5);

    VDTagsViewController::setSettingsMaker(nullptr);
    sidebar->presentSettingsViewControllerAnimated(false, true);
    driver->advance(0.5);
    EXPECT_FALSE(split->presentedViewController());
}

TEST_F(Sidebar, ATapOnTheListClosesTheOpenSidebarButNotInSelectionMode) {
    list->setSelectionMode(true, false);
    driver->tap({600, 500});
    driver->advance(1.0);
    EXPECT_TRUE(split->sidebarOpened());
    list->setSelectionMode(false, false);
    driver->tap({600, 500});
    driver->advance(1.0);
    EXPECT_FALSE(split->sidebarOpened());
}

// Escape closes the open sidebar (and nothing of the list behind it).
TEST_F(Sidebar, EscapeClosesTheOpenSidebar) {
    press("Escape");
    EXPECT_FALSE(split->sidebarOpened());
    EXPECT_FALSE(list->searchActive());
    EXPECT_FALSE(list->selectionMode());
}

// A key that acts on the list closes the open sidebar first, so that what it opens (the search field, the add sheet
// from the bar's +) is in the window.
TEST_F(Sidebar, TheListsKeysCloseTheOpenSidebarFirst) {
    const auto inWindow = [&](const View& view) {
        const Rect frame = view.convertRectToView(view.bounds(), nullptr);
        return frame.x() >= 0 && frame.maxX() <= window->bounds().width() + 0.5;
    };
    press("F", kKeyModifierControl);
    EXPECT_FALSE(split->sidebarOpened());
    ASSERT_TRUE(list->searchActive());
    ASSERT_TRUE(list->searchBar());
    EXPECT_TRUE(inWindow(*list->searchBar()->textField()));
    list->setSearchActive(false, false);

    split->setSidebarOpened(true, false);
    driver->advance(0.5);
    ASSERT_TRUE(split->sidebarOpened());
    press("N", kKeyModifierControl);
    EXPECT_FALSE(split->sidebarOpened());
    ASSERT_TRUE(list->presentedViewController()) << "Control-N opens the add sheet";
    EXPECT_TRUE(inWindow(list->navigationController()->navigationBar()));
}

TEST_F(Sidebar, SwipeButtonsAreEquallyWideAndATapElsewhereOnlyClosesTheOpenRow) {
    auto work = cell(1, 4);
    ASSERT_TRUE(work);
    work->setSwiped(true, false);
    window->layoutIfNeeded();
    const double deleteWidth = work->swipeDeleteButton()->frame().width();
    EXPECT_EQ(deleteWidth, work->swipeAccessoryButton()->frame().width());
    EXPECT_GE(deleteWidth, 44);
    EXPECT_EQ(work->swipeLength(), 2 * deleteWidth);
    EXPECT_FALSE(work->scrollButtonsView()->isHidden());

    // A tap on another row closes the open one and neither selects nor filters.
    driver->tap(centre(1, 2));
    driver->advance(1.0);
    EXPECT_FALSE(work->swiped());
    EXPECT_FALSE(list->filteredTags());
    EXPECT_TRUE(split->sidebarOpened());

    // The store rows do not swipe; a tag row's Delete takes the tag off every note.
    EXPECT_FALSE(cell(0, 1)->swipeEnabled());
    ASSERT_FALSE(notesWithTag("home").empty());
    cell(1, 2)->setSwiped(true, false);
    window->layoutIfNeeded();
    sidebar->tableViewDidSelectSwipeButtonType(*sidebar->tableView(), VDSwipeButtonTypeDelete, IndexPath::forRow(2, 1));
    driver->advance(1.0);
    EXPECT_TRUE(notesWithTag("home").empty());
    EXPECT_EQ(sidebar->tags(), (std::vector<std::string>{"école", "ideas", "work"}));
}

// The colour button of a tag row opens the colour grid (margins of 4); closing it without a pick changes nothing, a
// pick stores the tag's colour index and tints the button.
TEST_F(Sidebar, TheTagColourButtonOpensTheColourGridAndOnlyAPickChangesTheTag) {
    auto work = cell(1, 4);
    ASSERT_TRUE(work);
    const std::int64_t before = controller->colorIndexForTag("work");
    auto open = [&] {
        sidebar->tableViewLeftAccessoryButtonTappedForRowWithIndexPath(*sidebar->tableView(), IndexPath::forRow(4, 1));
        driver->advance(0.5);
        return dynamic_cast<VDColorPickerController*>(split->presentedViewController());
    };
    auto* picker = open();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->popupLayoutMargins(), (EdgeInsets{4, 4, 4, 4}));
    EXPECT_EQ(picker->colors(), VDNotesController::tagsIndexedColors());
    driver->tap({760, 1015});
    // The dismissal may wait for the main queue as well as the clock on a loaded machine.
    EXPECT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            driver->advance(0.1);
            return split->presentedViewController() == nullptr;
        },
        5));
    EXPECT_EQ(controller->colorIndexForTag("work"), before);

    picker = open();
    ASSERT_TRUE(picker);
    const std::int64_t pick = before == 5 ? 6 : 5;
    auto swatch = picker->collectionView()->cellForItemAtIndexPath({0, std::size_t(pick)});
    ASSERT_TRUE(swatch);
    const Rect r = swatch->convertRectToView(swatch->bounds(), nullptr);
    driver->tap({r.midX(), r.midY()});
    driver->advance(0.6);
    EXPECT_EQ(controller->colorIndexForTag("work"), pick);
    EXPECT_EQ(work->swipeLeftButton()->tintColor(), VDNotesController::tagsIndexedColors()[std::size_t(pick)]);
}

TEST_F(Sidebar, RenamingCleansTheNameMovesEveryNoteAndRefusesBadNames) {
    const auto before = notesWithTag("work");
    ASSERT_FALSE(before.empty());
    controller->setColorIndex(3, "work");
    // Renaming through the row: Rename turns the name into a field; Return reports it.
    sidebar->tableViewDidSelectSwipeButtonType(*sidebar->tableView(), VDSwipeButtonTypeAccessory,
                                               IndexPath::forRow(4, 1));
    driver->advance(0.5);
    ASSERT_TRUE(cell(1, 4)->textEditing());
    EXPECT_FALSE(cell(1, 4)->canSwipe());
    cell(1, 4)->swipeTextField()->setText("  Work\n  Items ");
    sidebar->tableView()->commitTextEditing();
    driver->advance(1.0);
    EXPECT_TRUE(notesWithTag("work").empty());
    EXPECT_EQ(notesWithTag("work items").size(), before.size());
    EXPECT_EQ(controller->colorIndexForTag("work items"), 3);

    // Refused names change nothing and say why; a blank restores the old name silently.
    const auto tagsBefore = controller->tags().get();
    EXPECT_EQ(sidebar->renameTag("home", std::string("bad\x01name")), VDTagRenamePlan::Refused);
    driver->advance(1.0);
    ASSERT_TRUE(presentedAlert());
    presentedAlert()->dismissViewControllerAnimated(false);
    driver->advance(0.5);
    EXPECT_EQ(sidebar->renameTag("home", "   "), VDTagRenamePlan::Restore);
    EXPECT_EQ(sidebar->renameTag("home", std::string(101, 'a')), VDTagRenamePlan::Refused);
    EXPECT_EQ(controller->tags().get(), tagsBefore);

    // A store that refuses is named in one alert; the other store's notes keep their new name.
    const auto refusing = fixture->stores[1];
    sidebar->setSetTagsFunction(
        [refusing](VDNoteStore& store, const std::optional<VDTagSet>& tags, const VDNotePtr& note, fnd::Error* error) {
            if (&store == refusing.get()) {
                if (error) {
                    *error = fnd::Error::withDescription("VDErrorDomain", 7, "The store is read-only");
                }
                return false;
            }
            return store.setTags(tags, note, error);
        });
    dismissAlertIfAny();
    EXPECT_EQ(sidebar->renameTag("ideas", "Thoughts"), VDTagRenamePlan::Rename);
    driver->advance(1.0);
    ASSERT_TRUE(presentedAlert());
    EXPECT_NE(presentedAlert()->message().value_or("").find("read-only"), std::string::npos);
    for (const auto& note : notesWithTag("thoughts")) {
        EXPECT_NE(note->store(), refusing);
    }
    for (const auto& note : notesWithTag("ideas")) {
        EXPECT_EQ(note->store(), refusing);
    }
}

TEST_F(Sidebar, TheKeyboardRaisesTheTableBottomInsetByWhatItCovers) {
    const auto& table = sidebar->tableView();
    struct Case {
        const char* name;
        Rect keyboard;
        double inset;
    };
    const Case cases[] = {
        {"docked across the bottom", Rect(0, 1024 - 264, 768, 264), 264},
        {"beside the sidebar, covering none of it", Rect(400, 700, 368, 324), 0},
        {"reaching past the screen's bottom", Rect(0, 900, 768, 300), 124},
    };
    for (const Case& c : cases) {
        KeyboardSimulator::show(c.keyboard);
        driver->advance(0.5);
        EXPECT_EQ(table->contentInset().bottom, c.inset) << c.name;
        EXPECT_EQ(table->contentInset().top, 0) << c.name;
        KeyboardSimulator::hide(c.keyboard);
        driver->advance(0.5);
        EXPECT_EQ(table->contentInset().bottom, 0) << c.name;
    }
    // Hidden behind a full-screen presentation, the sidebar no longer follows the keyboard.
    sidebar->viewWillDisappear(false);
    KeyboardSimulator::show(cases[0].keyboard);
    driver->advance(0.5);
    EXPECT_EQ(table->contentInset().bottom, 0);
    KeyboardSimulator::hide(cases[0].keyboard);
    sidebar->viewWillAppear(false);
}

TEST_F(Sidebar, BackgroundFollowsTheStoredStyleAndOnlyItsKeys) {
    // Nothing stored: the built-in picture.
    EXPECT_TRUE(sidebar->backgroundImageView()->image());
    auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    store.setObject(kVDThemeBackgroundStyleKey, fnd::Value(std::int64_t(1)));
    sidebar->updateBackgroundStyleAnimated(false);
    EXPECT_FALSE(sidebar->backgroundImageView()->image());
    // Another device: a change of the unblurred picture alone does nothing; a change of the style cross-fades.
    store.setObject(kVDThemeBackgroundStyleKey, fnd::Value(std::int64_t(0)));
    auto announce = [&](const char* key) {
        fnd::NotificationCenter::defaultCenter().post(
            fnd::kUbiquitousKeyValueStoreDidChangeExternallyNotification, &store,
            {{fnd::kUbiquitousKeyValueStoreChangedKeysKey, fnd::Value(fnd::Array{fnd::Value(std::string(key))})}});
        driver->advance(0.6);
    };
    announce(kVDThemeBackgroundImageDataKey);
    EXPECT_FALSE(sidebar->backgroundImageView()->image());
    announce(kVDThemeBackgroundStyleKey);
    EXPECT_TRUE(sidebar->backgroundImageView()->image());
    store.removeObject(kVDThemeBackgroundStyleKey);
}

TEST(SidebarCellSpring, APushMakesTheContentJumpRightAndSwingBackToRest) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 200));
    TestDriver driver(window);
    auto cell = View::make<VDSidebarCell>(TableViewCellStyle::Default, "Cell");
    cell->setFrame(Rect(0, 0, 320, 44));
    window->addSubview(cell);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    const auto& content = cell->scrollView();
    EXPECT_FALSE(cell->dynamicsEnabled());
    // Without dynamics a push does nothing.
    cell->setSpringPushMagnitude(300);
    driver.advance(0.1);
    EXPECT_EQ(content->frame().minX(), 0);

    cell->setSpringPushMagnitude(0);
    cell->setDynamicsEnabled(true);
    ASSERT_TRUE(cell->dynamicsEnabled());
    cell->setSpringPushMagnitude(600);
    double furthest = 0;
    for (int i = 0; i < 30; ++i) {
        driver.advance(1.0 / 60);
        furthest = std::max(furthest, content->frame().minX());
    }
    EXPECT_GT(furthest, 1) << "the content jumped to the right";
    driver.advance(4);
    EXPECT_NEAR(content->frame().minX(), 0, 0.5) << "the spring pulled it back";
    EXPECT_NEAR(content->frame().minY(), 0, 0.5);
    // Switched off, the content lies in the row again.
    cell->setDynamicsEnabled(false);
    EXPECT_EQ(content->frame(), cell->contentView()->bounds());
    cell->removeFromSuperview();
}

// ---- Tag picker -------------------------------------------------------------------------------------------------

class TagPickerSheet : public Sidebar {
protected:
    std::shared_ptr<VDTagPickerViewController> picker;
    std::vector<bool> completions;

    void present(std::vector<VDNotePtr> notes) {
        picker = std::make_shared<VDTagPickerViewController>(std::move(notes), controller);
        picker->setCompletionBlock([this](bool done) { completions.push_back(done); });
        list->presentViewController(std::make_shared<NavigationController>(picker), false, nullptr);
        driver->advance(0.5);
    }
    std::size_t rowOf(const std::string& tag) {
        const auto& tags = picker->filteredTags();
        return static_cast<std::size_t>(std::find(tags.begin(), tags.end(), tag) - tags.begin()) +
               (picker->showsNewTagCell() ? 1 : 0);
    }
};

TEST_F(TagPickerSheet, MixedStatesTapsAndNewTags) {
    // Two notes, "work" on one of them only.
    const auto work = notesWithTag("work");
    ASSERT_FALSE(work.empty());
    VDNotePtr other;
    for (const auto& note : controller->notes().get()) {
        if (!note->tags() || note->tags()->empty()) {
            other = note;
            break;
        }
    }
    ASSERT_TRUE(other);
    present({work[0], other});
    EXPECT_EQ(picker->tagsDataSource().at("work").state, VDTagPickerTagStateMixed);
    EXPECT_EQ(picker->tableView()->numberOfRowsInSection(0), picker->filteredTags().size());

    // Blanks offer nothing to add; a name with capitals and runs of blanks is offered cleaned.
    picker->setSearchText("    ");
    EXPECT_EQ(picker->newTagRow().kind, VDTagPickerNewTagRow::Refused);
    picker->selectRow(0);
    EXPECT_EQ(picker->tagsDataSource().count(""), 0u);
    picker->setSearchText("  Foo   BAR ");
    ASSERT_EQ(picker->newTagRow().kind, VDTagPickerNewTagRow::Offer);
    EXPECT_EQ(picker->newTagRow().name.name, "foo bar");
    // The search runs in the search controller: its results table shows the new-tag row over the sheet.
    ASSERT_TRUE(picker->searchController()->isActive());
    const auto results = picker->resultsTableView();
    ASSERT_TRUE(results && results->window());
    EXPECT_FALSE(results->isHidden());
    EXPECT_EQ(results->numberOfRowsInSection(0), 1u);
    picker->selectRow(0);
    // Adding the tag ends the search: the picker's own list shows every tag, the new one on.
    EXPECT_FALSE(picker->searchController()->isActive());
    EXPECT_EQ(picker->searchBar()->text(), "");
    EXPECT_EQ(picker->tableView()->numberOfRowsInSection(0), picker->filteredTags().size());
    EXPECT_EQ(picker->tagsDataSource().at("foo bar").state, VDTagPickerTagStateOn);
    // A tap on a row of the results toggles that tag.
    picker->setSearchText("ide");
    window->layoutIfNeeded();
    driver->advance(0.3);
    ASSERT_EQ(results->numberOfRowsInSection(0), 2u);
    const Rect ideasRow = results->convertRectToView(results->rectForRowAtIndexPath(IndexPath::forRow(1, 0)), nullptr);
    driver->tap({ideasRow.midX(), ideasRow.midY()});
    driver->advance(0.3);
    EXPECT_EQ(picker->tagsDataSource().at("ideas").state, VDTagPickerTagStateOn);
    picker->selectRow(1);
    EXPECT_EQ(picker->tagsDataSource().at("ideas").state, VDTagPickerTagStateOff);
    picker->setSearchText("");
    picker->searchController()->setActive(false);
    picker->setSearchText("Second");
    picker->selectRow(0);
    EXPECT_FALSE(picker->showsNewTagCell());
    EXPECT_NE(picker->tagsDataSource().at("foo bar").colorIndex, picker->tagsDataSource().at("second").colorIndex);
    // Searching is plain text: "%" finds nothing here.
    picker->setSearchText("%");
    EXPECT_TRUE(picker->filteredTags().empty());
    picker->setSearchText("");

    picker->selectRow(rowOf("work"));   // mixed → on
    picker->selectRow(rowOf("second")); // on → off
    picker->doneAction();
    driver->advance(1.0);
    EXPECT_EQ(completions, std::vector<bool>{true});
    for (const auto& note : {work[0], other}) {
        ASSERT_TRUE(note->tags());
        EXPECT_TRUE(note->tags()->count("work"));
        EXPECT_TRUE(note->tags()->count("foo bar"));
        EXPECT_FALSE(note->tags()->count("second"));
    }
    // A new tag switched off again still keeps its colour.
    EXPECT_NE(controller->colorIndexForTag("second"), VDNotesController::NotFound);
}

TEST_F(TagPickerSheet, CancelWritesNothingAndReportsOnce) {
    const auto work = notesWithTag("work");
    ASSERT_FALSE(work.empty());
    const auto tags = work[0]->tags();
    present({work[0]});
    picker->selectRow(rowOf("work"));
    picker->setSearchText("fresh");
    picker->selectRow(0);
    picker->cancelAction();
    driver->advance(1.0);
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_EQ(work[0]->tags(), tags);
    EXPECT_EQ(controller->colorIndexForTag("fresh"), VDNotesController::NotFound);
}

} // namespace

TEST_F(Sidebar, FillsItsPaneAfterTheWindowWasLandscape) {
    // Closed, the window made wide and short (maximised on a desktop), then its first size again, then opened.
    split->setSidebarOpened(false, false);
    driver->advance(0.5);
    for (const Size size : {Size{1400, 900}, Size{768, 1024}}) {
        ViewController::transitionWindowToSize(*window, size, 0);
        driver->advance(0.5);
    }
    split->setSidebarOpened(true, false);
    driver->advance(0.5);
    window->layoutIfNeeded();
    const View* pane = sidebar->view()->superview();
    ASSERT_TRUE(pane);
    EXPECT_EQ(sidebar->view()->frame(), pane->bounds());
    // The first store's row shows its title inside the sidebar, where a tap finds it.
    ASSERT_TRUE(cell(0, 1));
    const Rect title = cell(0, 1)->swipeTextField()->convertRectToView(cell(0, 1)->swipeTextField()->bounds(), nullptr);
    EXPECT_GE(title.minX(), 0);
    EXPECT_LE(title.maxX(), 320);
}
