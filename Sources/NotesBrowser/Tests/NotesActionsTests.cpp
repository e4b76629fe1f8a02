// The notes list's search mode, its bar in each mode, the actions on selected notes (delete, date) and the move
// sheet, over the list fixture's two stores; store calls that fail are reported in one alert. The add button's
// popover is as large as its sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "UI/AlertController.h"
#include "UI/KeyCommands.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDActivityCollectionCell.h"
#include "VDDatePickerViewController.h"
#include "VDNoteCreationViewController.h"
#include "VDNotesCollectionCell.h"
#include "VDNotesListTestCase.h"
#include "VDNotesTransferViewController.h"
#include "VDNotesViewController.h"

using namespace ui;

namespace {

class NotesActions : public VDNotesListTestCase {
protected:
    NotesActions() : VDNotesListTestCase("notes-actions") {}
    std::shared_ptr<VDNotesViewController> list;
    std::shared_ptr<NavigationController> navigation;

    void SetUp() override {
        VDNotesListFixtureOptions options;
        options.months = 2;
        options.notesPerMonth = 6;
        ASSERT_NO_FATAL_FAILURE(makeStores(options));
        makeWindow();
        list = makeList([] { return true; });
        navigation = std::make_shared<NavigationController>(list);
        showRoot(navigation, 0.5);
        window->layoutIfNeeded();
    }
    std::size_t listedNotes() const {
        std::size_t count = 0;
        for (const auto& section : *list->notesInSections()) {
            count += section.notes.size();
        }
        return count;
    }
    Point centreOfItem(std::size_t item, std::size_t section = 0) {
        window->layoutIfNeeded();
        auto& grid = *list->collectionView();
        const Rect f = grid.cellForItemAtIndexPath(IndexPath::forItem(item, section))->frame();
        return grid.convertPointToView({f.midX(), f.midY()}, nullptr);
    }
    AlertController* presentedAlert() const { return dynamic_cast<AlertController*>(list->presentedViewController()); }
};

TEST_F(NotesActions, SearchDimsFiltersAsOneTypesAndRestoresTheScrollOffset) {
    const std::size_t all = listedNotes();
    list->collectionView()->setContentOffset({0, 60});
    list->setSearchActive(true, true);
    ASSERT_TRUE(list->searchBar());
    EXPECT_EQ(list->navigationItem().titleView(), list->searchBar());
    EXPECT_TRUE(list->navigationItem().leftBarButtonItems().empty());
    EXPECT_TRUE(list->navigationItem().rightBarButtonItems().empty());
    driver->advance(0.34);
    ASSERT_TRUE(list->emptySearchOverlayControl());
    EXPECT_DOUBLE_EQ(list->emptySearchOverlayControl()->alpha(), 1);
    EXPECT_EQ(listedNotes(), all);

    // One typed character removes the dimming and filters.
    driver->typeText("w");
    driver->advance(0.1);
    EXPECT_FALSE(list->emptySearchOverlayVisible());
    EXPECT_FALSE(list->emptySearchOverlayControl());
    EXPECT_LT(listedNotes(), all);
    EXPECT_GT(listedNotes(), 0u);
    // SQL or FTS syntax is plain text: nothing carries it.
    driver->typeText("%");
    driver->advance(0.1);
    EXPECT_EQ(listedNotes(), 0u);
    // The clear button dims again over the whole list, the cards it brings back included.
    list->searchBar()->clearTextFieldAction();
    driver->advance(0.1);
    EXPECT_TRUE(list->emptySearchOverlayVisible());
    EXPECT_EQ(listedNotes(), all);
    window->layoutIfNeeded();
    const auto& grid = list->collectionView()->subviews();
    const auto overlay = std::find(grid.begin(), grid.end(), list->emptySearchOverlayControl());
    ASSERT_NE(overlay, grid.end());
    ASSERT_FALSE(list->collectionView()->visibleCells().empty());
    for (const auto& cell : list->collectionView()->visibleCells()) {
        EXPECT_LT(std::find(grid.begin(), grid.end(), cell), overlay) << "a card drawn over the dimming";
    }

    // Leaving while results show: pictures of the results and of the search bar fade out over the whole list
    // and the rebuilt bar.
    driver->typeText("w");
    driver->advance(0.1);
    auto snapshots = [](View& v) {
        std::size_t n = 0;
        for (const auto& sub : v.subviews()) {
            n += dynamic_cast<ImageView*>(sub.get()) && !sub->isUserInteractionEnabled() ? 1 : 0;
        }
        return n;
    };
    const std::size_t listPictures = snapshots(*list->view()), barPictures = snapshots(navigation->navigationBar());
    list->setSearchActive(false, true);
    EXPECT_EQ(snapshots(*list->view()), listPictures + 1);
    EXPECT_EQ(snapshots(navigation->navigationBar()), barPictures + 1);
    driver->advance(0.5);
    EXPECT_EQ(snapshots(*list->view()), listPictures);
    EXPECT_EQ(snapshots(navigation->navigationBar()), barPictures);
    EXPECT_FALSE(list->searchBar());
    EXPECT_FALSE(list->emptySearchOverlayControl());
    EXPECT_DOUBLE_EQ(list->collectionView()->contentOffset().y, 60);
    EXPECT_EQ(list->navigationItem().rightBarButtonItems().size(), 2u); // add and search
}

TEST_F(NotesActions, BarOfEachModeAndTheFilterIcon) {
    auto bar = list->navigationBarModel();
    ASSERT_EQ(bar.leftItems.size(), 1u);
    EXPECT_EQ(bar.leftItems[0].imageName, std::optional<std::string>("barItemFilter"));
    list->setFilteredTags(VDTagSet{"work"});
    EXPECT_EQ(list->navigationBarModel().leftItems[0].imageName, std::optional<std::string>("barItemFilterFilled"));
    list->setFilteredTags(std::nullopt);

    auto cardAt = [&](std::size_t item) {
        window->layoutIfNeeded();
        return std::dynamic_pointer_cast<VDNotesCollectionCell>(
            list->collectionView()->cellForItemAtIndexPath(IndexPath::forItem(item, 0)));
    };
    ASSERT_TRUE(cardAt(0));
    EXPECT_EQ(cardAt(0)->storeRibbonStyle(), 0u);
    driver->longPress(centreOfItem(0));
    ASSERT_TRUE(list->selectionMode());
    driver->advance(0.5);
    // The pressed card is ticked, and no longer looks pressed.
    EXPECT_TRUE(cardAt(0)->checked());
    EXPECT_FALSE(cardAt(0)->isHighlighted());
    EXPECT_DOUBLE_EQ(cardAt(0)->highlightedView()->alpha(), 0);
    // Every card names its store in its ribbon and cannot be swiped while notes are selected.
    for (std::size_t item : {0u, 1u, 2u}) {
        ASSERT_TRUE(cardAt(item));
        EXPECT_EQ(cardAt(item)->storeRibbonStyle(), 2u) << item;
        EXPECT_FALSE(cardAt(item)->storeRibbonView()->isHidden()) << item;
        EXPECT_FALSE(cardAt(item)->swipeEnabled()) << item;
    }
    // Two writable stores: tags, move, delete, archive and date, then Done.
    EXPECT_EQ(list->navigationItem().leftBarButtonItems().size(), 5u);
    EXPECT_EQ(list->navigationItem().rightBarButtonItems().size(), 1u);
    for (const auto& item : list->navigationItem().leftBarButtonItems()) {
        EXPECT_TRUE(item->isEnabled());
    }
    // A tap ticks a second note; unticking both leaves the mode on with every action disabled.
    driver->tap(centreOfItem(1));
    driver->advance(0.1);
    EXPECT_EQ(list->selectedNotes().size(), 2u);
    driver->tap(centreOfItem(1));
    driver->tap(centreOfItem(0));
    driver->advance(0.1);
    EXPECT_TRUE(list->selectionMode());
    for (const auto& item : list->navigationItem().leftBarButtonItems()) {
        EXPECT_FALSE(item->isEnabled());
    }
    // Leaving the mode gives the cards the ribbon style of the settings again.
    list->setSelectionMode(false, false);
    driver->advance(0.1);
    EXPECT_EQ(cardAt(0)->storeRibbonStyle(), 0u);
    EXPECT_TRUE(cardAt(0)->swipeEnabled());
}

TEST_F(NotesActions, DeletingNotesOfTwoStoresCallsEachStoreOnceAndReportsAFailure) {
    driver->longPress(centreOfItem(0));
    driver->tap(centreOfItem(1));
    driver->tap(centreOfItem(2));
    driver->advance(0.2);
    ASSERT_EQ(list->selectedNotes().size(), 3u);
    std::map<const VDNoteStore*, std::size_t> calls;
    const auto refusing = fixture->stores[1];
    list->setRemoveNotesFunction([&](VDNoteStore& store, const std::vector<VDNotePtr>& notes, fnd::Error* error) {
        calls[&store] += notes.size() > 0 ? 1 : 0;
        if (&store == refusing.get()) {
            if (error) {
                *error = fnd::Error::withDescription("VDErrorDomain", 9, "The service refused");
            }
            return false;
        }
        return true;
    });
    list->deleteSelectedNotesAction();
    driver->advance(0.5);
    ASSERT_TRUE(presentedAlert());
    EXPECT_EQ(presentedAlert()->title(), std::optional<std::string>("Delete 3 Notes"));
    presentedAlert()->performAction(presentedAlert()->actions()[1]);
    // The handler runs once the alert has gone.
    for (int step = 0; step < 100 && calls.empty(); ++step) {
        driver->advance(1.0 / 60);
    }
    EXPECT_EQ(calls.size(), 2u);
    for (const auto& [store, count] : calls) {
        EXPECT_EQ(count, 1u);
    }
    EXPECT_TRUE(list->selectionMode());
    driver->advance(0.45);
    EXPECT_FALSE(list->selectionMode()); // 0.4 s after the confirmation
    ASSERT_TRUE(presentedAlert());
    EXPECT_NE(presentedAlert()->message().value_or("").find("The service refused"), std::string::npos);
}

TEST_F(NotesActions, TheKeysSearchAndInSelectionModeDeleteWithTheConfirmationOrLeave) {
    const auto press = [&](const std::string& key, std::uint32_t modifiers = kKeyModifierNone) {
        driver->pressKey(key, "", modifiers);
        driver->advance(0.5);
    };
    // Outside selection mode Delete has nothing to act on; Control-F starts the search and Escape ends it.
    Press del;
    del.key = "Delete";
    EXPECT_FALSE(performKeyCommand(*window, del));
    press("F", kKeyModifierControl);
    EXPECT_TRUE(list->searchActive());
    press("Escape");
    EXPECT_FALSE(list->searchActive());

    // In selection mode Control-F does not search; Backspace asks before deleting, and the alert's Cancel (Escape)
    // keeps the note and the mode; Escape then leaves the mode.
    driver->longPress(centreOfItem(0));
    driver->advance(0.2);
    ASSERT_TRUE(list->selectionMode());
    press("F", kKeyModifierControl);
    EXPECT_FALSE(list->searchActive());
    const std::size_t before = listedNotes();
    press("Backspace");
    ASSERT_TRUE(presentedAlert()) << "Backspace deletes only after the confirmation";
    press("Escape");
    EXPECT_FALSE(presentedAlert());
    EXPECT_EQ(listedNotes(), before);
    EXPECT_TRUE(list->selectionMode());
    press("Escape");
    EXPECT_FALSE(list->selectionMode());
}

TEST_F(NotesActions, DatesGoOneSecondApartAndTheModeEndsAfterDone) {
    driver->longPress(centreOfItem(2));
    driver->tap(centreOfItem(0));
    driver->tap(centreOfItem(1));
    driver->advance(0.2);
    const auto selected = list->selectedNotes();
    ASSERT_EQ(selected.size(), 3u);
    std::vector<std::pair<VDNotePtr, fnd::Date>> given;
    list->setSetCreationDateFunction([&](VDNoteStore&, fnd::Date date, const VDNotePtr& note, fnd::Error*) {
        given.emplace_back(note, date);
        return true;
    });
    list->pickDateForSelectedNotesAction(nullptr);
    driver->advance(1.0);
    auto* container = dynamic_cast<NavigationController*>(navigation->presentedViewController());
    ASSERT_TRUE(container);
    auto* sheet = dynamic_cast<VDDatePickerViewController*>(container->topViewController());
    ASSERT_TRUE(sheet);
    // The picker opens on the newest note's date, whichever note comes first.
    EXPECT_EQ(sheet->datePicker()->date(), *sheet->newestNote()->creationDate());
    const fnd::Date d = sheet->datePicker()->date();
    sheet->doneAction();
    driver->advance(1.0);
    ASSERT_EQ(given.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(given[i].first, selected[i]);
        EXPECT_DOUBLE_EQ(given[i].second.unixTime(), d.unixTime() + static_cast<double>(i));
    }
    EXPECT_FALSE(list->selectionMode());
}

} // namespace

namespace {

TEST_F(NotesActions, TheAddPopoverIsAsLargeAsItsSheetSoEverySourceShowsWhole) {
    fnd::Device tablet;
    tablet.userInterfaceIdiom = fnd::UserInterfaceIdiom::Pad;
    fnd::Device::setCurrentForTesting(tablet);
    struct Restore {
        ~Restore() { fnd::Device::setCurrentForTesting(std::nullopt); }
    } restore;
    std::shared_ptr<BarButtonItem> add;
    for (const auto& item : list->navigationItem().rightBarButtonItems()) {
        if (item->accessibilityIdentifier() == "axAddNote") {
            add = item;
        }
    }
    ASSERT_TRUE(add);
    list->addNoteAction(add);
    driver->advance(1.0);
    window->layoutIfNeeded();
    auto* container = dynamic_cast<NavigationController*>(navigation->presentedViewController());
    ASSERT_TRUE(container);
    EXPECT_EQ(container->modalPresentationStyle(), ModalPresentationStyle::Popover);
    auto* sheet = dynamic_cast<VDNoteCreationViewController*>(container->topViewController());
    ASSERT_TRUE(sheet);
    const Size wanted = sheet->preferredContentSize();
    EXPECT_EQ(container->preferredContentSize(), Size(wanted.width, wanted.height + NavigationBar::kHeight));
    EXPECT_EQ(container->view()->bounds().size, container->preferredContentSize());

    // Every source lies whole inside the popover, the last ("Empty Note") too, with its whole label.
    const Rect popover = container->view()->convertRectToView(container->view()->bounds(), nullptr);
    for (const auto& source : sheet->sources()) {
        const std::string identifier = "axNoteSource" + std::to_string(static_cast<int>(source));
        auto cell =
            std::dynamic_pointer_cast<VDActivityCollectionCell>(driver->findViewByAccessibilityIdentifier(identifier));
        ASSERT_TRUE(cell) << identifier;
        const Rect shown = cell->convertRectToView(cell->bounds(), nullptr);
        EXPECT_GE(shown.minX(), popover.minX()) << identifier;
        EXPECT_LE(shown.maxX(), popover.maxX()) << identifier;
        const auto& label = *cell->textLabel();
        EXPECT_LE(label.sizeThatFits({1e6, 1e6}).width, label.bounds().width()) << identifier;
    }
    navigation->dismissViewControllerAnimated(false);
}

TEST_F(NotesActions, MoveSheetOffersTheOtherStoreAndMovesTheNotes) {
    // Two notes of the local store: the local store is not offered.
    std::vector<VDNotePtr> notes;
    for (const auto& note : fixture->notes) {
        if (note->store() == fixture->stores[0] && notes.size() < 2) {
            notes.push_back(note);
        }
    }
    ASSERT_EQ(notes.size(), 2u);
    std::vector<std::pair<std::string, std::size_t>> recorded;
    list->setMoveRecorder(
        [&](const std::string& service, std::size_t count) { recorded.emplace_back(service, count); });
    list->presentViewControllerToMoveNotes(notes);
    driver->advance(1.0);
    auto* container = dynamic_cast<NavigationController*>(navigation->presentedViewController());
    ASSERT_TRUE(container);
    auto* sheet = dynamic_cast<VDNotesTransferViewController*>(container->topViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), std::optional<std::string>("Move 2 Notes"));
    ASSERT_EQ(sheet->stores(), std::vector<VDNoteStorePtr>{fixture->stores[1]});

    sheet->moveNotesToStore(fixture->stores[1]);
    // The copies run on a worker thread that waits for the main queue: advance until the sheet has gone.
    for (int i = 0; i < 500 && navigation->presentedViewController(); ++i) {
        driver->advance(0.05);
        fnd::MainLoop::runUntil([&] { return !navigation->presentedViewController(); }, 0.05);
    }
    EXPECT_FALSE(navigation->presentedViewController());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].second, 2u);
    for (const auto& note : notes) {
        const auto& all = controller->notes().get();
        EXPECT_EQ(std::find(all.begin(), all.end(), note), all.end()); // the sources are gone
    }
}

} // namespace
