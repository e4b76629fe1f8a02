// The create-note sheet: its rules (sources per panel, size, store order and the store it selects first, centring
// insets), its source cell's geometry, and the sheet itself driven as a user would in a phone-sized window over a
// local store and named stores of other types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/Device.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDActivityCollectionCell.h"
#include "VDLocalNoteStore.h"
#include "VDNoteCreationViewController.h"

namespace {

namespace fs = std::filesystem;

// A local store posing as a store of another type and name, as a service store shows in the sheet.
class NamedStore : public VDLocalNoteStore {
public:
    // The type and name come from plain members, so store() can change what an instance reports
    // after it has been opened. The defaults describe an ordinary local store.
    std::string type() const override { return type_; }
    std::string name() const override { return name_; }
    std::string type_ = "local", name_ = "On This Device";
};

// The vectors are compared whole, so the order of the sources is checked as well as their
// presence. The flag takes the empty note entry off the root panel and leaves the other three in
// their places.
TEST(NoteCreationRules, SourcesOfEachPanel) {
    using S = std::vector<VDImageSourceType>;
    EXPECT_EQ(vd_noteCreationSources(VDNoteCreationPanel::Root, false),
              (S{VDImageSourceTypeCamera, VDImageSourceTypePhotoLibrary, VDImageSourceTypeDocumentPicker,
                 VDImageSourceTypeEmptyNote}));
    EXPECT_EQ(vd_noteCreationSources(VDNoteCreationPanel::Root, true),
              (S{VDImageSourceTypeCamera, VDImageSourceTypePhotoLibrary, VDImageSourceTypeDocumentPicker}));
    EXPECT_EQ(vd_noteCreationSources(VDNoteCreationPanel::EmptyNote, false),
              (S{VDImageSourceTypeEmptyPortrait, VDImageSourceTypeEmptyLandscape}));
}

TEST(NoteCreationRules, PreferredSize) {
    struct Case {
        bool selectionHidden, emptyHidden, isPad;
        double width, height;
    };
    // Height depends on the store strip alone: 108 for the sources, plus a 1-point hairline and 44
    // for the stores gives 153, and hiding the strip leaves 108. Width on a phone is the width
    // passed in, whatever is hidden. On a tablet it is fixed by the number of sources: 375 with
    // the empty note entry, 320 without it.
    const Case cases[] = {
        {false, false, false, 414, 153}, {true, false, false, 414, 108}, {false, false, true, 375, 153},
        {false, true, true, 320, 153},   {true, true, true, 320, 108},   {false, true, false, 414, 153},
    };
    for (const auto& c : cases) {
        // 414 is the available width. The tablet rows expect 375 or 320 in spite of it, which
        // shows that it counts on a phone only.
        const ui::Size size = vd_noteCreationPreferredContentSize(c.selectionHidden, c.emptyHidden, c.isPad, 414);
        EXPECT_EQ(size, ui::Size(c.width, c.height)) << c.selectionHidden << c.emptyHidden << c.isPad;
    }
}

// The order is decided in steps: a local store first, then names compared without case and with
// digit runs as numbers, then case as the tie-break. The other types carry no weight.
TEST(NoteCreationRules, StoreOrder) {
    struct Case {
        const char *typeA, *nameA, *typeB, *nameB;
        bool before;
    };
    // Compared character by character, "Notes 10" would come before "Notes 2", since '1' is less
    // than '2'; by value 2 precedes 10. Two pairs of rows swap their names and expect the opposite
    // answer, because a comparison used for sorting must not put two stores before each other.
    const Case cases[] = {
        {"local", "Zed", "Dropbox", "Alpha", true}, // the local store leads whatever its name
        {"Dropbox", "Alpha", "local", "Zed", false},
        {"iCloud", "Notes 2", "Dropbox", "Notes 10", true}, // digit runs by value
        {"iCloud", "Notes 10", "Dropbox", "Notes 2", false},
        {"Evernote", "notes", "Dropbox", "Notes B", true}, // case does not count
        {"Evernote", "Notes", "Dropbox", "notes", true},   // but different names are never equal
        {"Evernote", "notes", "Dropbox", "Notes", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_noteCreationStoreOrdersBefore(c.typeA, c.nameA, c.typeB, c.nameB), c.before)
            << c.nameA << " / " << c.nameB;
    }
}

TEST(NoteCreationRules, CentringInsets) {
    struct Case {
        double width;
        std::vector<double> items;
        double inset;
    };
    // The inset is (width - sum of items - 2 per gap) / 2, floored and never below 2. The third
    // row gives (320 - 360 - 6) / 2 = -23 and is raised to 2. The empty row has no gaps at all:
    // 375 / 2 = 187.5 becomes 187, whereas counting "items - 1" gaps there would give 188.
    const Case cases[] = {
        {375, {90, 90, 90}, 50},    // (375 - 270 - 4) / 2 = 50.5, floored
        {375, {90, 90, 90, 90}, 4}, // (375 - 360 - 6) / 2 = 4.5
        {320, {90, 90, 90, 90}, 2}, // too wide: the least inset, the strip scrolls
        {375, {}, 187},             // nothing to show
        {200, {101}, 49},           // one item, no spacing
    };
    for (const auto& c : cases) {
        // The last argument is the spacing between neighbouring items, so three items add 4 points
        // and four add 6.
        EXPECT_EQ(vd_noteCreationCentringInset(c.width, c.items, 2), c.inset) << c.width << " " << c.items.size();
    }
}

TEST(NoteCreationRules, SourceCellIconMargins) {
    // A line of 14.3 points rounds up to 15: the square starts 17 below the top and ends 36 above the bottom.
    const auto margins = VDActivityCollectionCell::iconMargins(14.3);
    EXPECT_EQ(margins.top, 17);
    EXPECT_EQ(margins.bottom, 36);
}

// Gives each test its own directory of stores, fresh user defaults and a phone-sized window.
// Sandbox, defaults, device and screen are process-wide, so whatever SetUp replaces has to be put
// back in TearDown, or it would leak into the next test.
class NoteCreationSheet : public ::testing::Test {
protected:
    // Set once for the whole suite and not undone in TearDown, as the resources are the same for
    // all of its tests.
    static void SetUpTestSuite() { fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR); }
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's files.
        // Tests of one process share this path, so it is emptied here before use as well as
        // removed in TearDown.
        root_ = fs::temp_directory_path() / ("vindel-note-creation-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fnd::Sandbox::setRoot(root_ / "sandbox");
        fnd::UserDefaults::resetStandard();
        fnd::Device phone;
        // The idiom has to be set explicitly: a Device left at its defaults is what the popover
        // test uses as its tablet.
        phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
        phone.model = "iPhone";
        fnd::Device::setCurrentForTesting(phone);
        // Device and screen are in place before the controller and the window are created, so that
        // nothing made below can pick up other values.
        ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 375, 667), 2);
        controller_ = VDNotesController::create();
        window_ = ui::View::make<ui::Window>(ui::Rect(0, 0, 375, 667));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        parent_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(parent_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        // The view controllers are let go first, then the driver and the notes controller, while
        // the device, defaults and sandbox they were created under still stand. The directory goes
        // last, once the sandbox root no longer points into it.
        window_->setRootViewController(nullptr);
        driver_.reset();
        controller_.reset();
        // Clears the override whichever device it holds, so a test may put a tablet in place of
        // the phone without restoring it.
        fnd::Device::setCurrentForTesting(std::nullopt);
        ui::Screen::setMainScreenForTesting(std::nullopt, 0);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }
    // The filename without its extension is what the tests later find in the user defaults and in
    // the strip's identifiers: "DropboxA" is remembered as "DropboxA" and its cell is
    // "axNoteStore-DropboxA". It must therefore be unique within a test.
    std::shared_ptr<NamedStore> store(const std::string& filename, const std::string& type, const std::string& name,
                                      bool readOnly = false) {
        fnd::Error error;
        // The file is opened as a local store whatever type is asked for. The posed type and name
        // are assigned afterwards and change only what type() and name() return.
        auto made = VDNoteStore::open<NamedStore>(root_ / (filename + ".notestore"),
                                                  {{"storeType", fnd::Value("local")}}, &error);
        EXPECT_TRUE(made) << error.localizedDescription();
        made->type_ = type;
        made->name_ = name;
        made->setIsReadOnly(readOnly);
        return made;
    }
    // Presents a sheet with the attributes as the notes list does on a phone, with a recorder of its completion.
    std::shared_ptr<VDNoteCreationViewController> present(const fnd::Dictionary& attributes = {},
                                                          VDNoteStorePtr preset = nullptr) {
        auto sheet = std::make_shared<VDNoteCreationViewController>(attributes, controller_);
        // Null in most tests, which leaves the choice of store to the sheet. A preset matters
        // where the strip is hidden and nothing can be tapped.
        sheet->setSelectedStore(std::move(preset));
        sheet->setCompletionBlock([this](bool done, VDImageSourceType source, const VDNoteStorePtr& store) {
            reports_.push_back({done, source, store});
        });
        auto container = std::make_shared<ui::NavigationController>(sheet);
        const ui::Size content = sheet->preferredContentSize();
        // The container also holds the navigation bar, so it needs 44 points more than its
        // content: 153 becomes 197.
        container->setPreferredContentSize({content.width, content.height + 44});
        container->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
        container->setTransitioningDelegate(sheetTransitions_);
        parent_->presentViewController(container, true);
        // Runs the presentation animation to its end, so that callers can look up and tap views
        // straight away.
        driver_->advance(1.0);
        return sheet;
    }
    // Taps the item of an identifier on screen, through the strip's handling of a tap on a cell.
    void tap(const std::string& identifier) {
        // Cells are looked up in the view tree, so pending layout has to be done before the
        // search, above all after a panel change.
        window_->layoutIfNeeded();
        auto cell =
            std::dynamic_pointer_cast<ui::CollectionViewCell>(driver_->findViewByAccessibilityIdentifier(identifier));
        // A failed assertion returns from this helper only. The calling test carries on and may
        // report further failures that follow from this one.
        ASSERT_TRUE(cell && cell->collectionView()) << identifier;
        cell->collectionView()->cellWasTapped(*cell);
        // Leaves time for what the tap sets off, be it a change of panel or the sheet's dismissal,
        // so that tests can check the outcome right after tap().
        driver_->advance(1.0);
    }
    // Empty when no store has been remembered, which is the state after SetUp has reset the
    // defaults.
    std::optional<std::string> remembered() const {
        return fnd::UserDefaults::standard().stringForKey(kVDNoteCreationLastSelectedStoreKey);
    }

    // One entry per call of the completion block, so the length of reports_ also shows that a
    // sheet reported once and not twice. A cancelled sheet leaves false, source 0 and no store.
    struct Report {
        bool done;
        VDImageSourceType source;
        VDNoteStorePtr store;
    };
    fs::path root_;
    std::shared_ptr<VDNotesController> controller_;
    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::shared_ptr<ui::ViewController> parent_;
    std::vector<Report> reports_;
    // Held by the fixture, so the delegate outlives the containers that are given it during a
    // test.
    std::shared_ptr<VDEdgeSheetTransitioningDelegate> sheetTransitions_ =
        std::make_shared<VDEdgeSheetTransitioningDelegate>();
};

TEST_F(NoteCreationSheet, OffersWritableStoresLocalFirstAndSelectsTheRememberedOne) {
    auto cloud = store("CloudA", "iCloud", "Notes 10");
    auto dropbox = store("DropboxA", "Dropbox", "Notes 2");
    auto local = store("Local", "local", "On This Device");
    auto readOnly = store("EvernoteA", "Evernote", "Archive", true);
    // Handed over out of order, with the local store last and "Notes 10" ahead of "Notes 2", so
    // that the order expected below can only come from the sheet's own sorting. The read-only
    // store must drop out.
    controller_->setNoteStores({cloud, dropbox, readOnly, local});

    struct Case {
        std::optional<std::string> remembered;
        VDNoteStorePtr expected;
    };
    const Case cases[] = {
        {std::nullopt, local}, // nothing remembered: the first
        {"CloudA", cloud},     // the remembered store
        {"EvernoteA", local},  // remembered but read-only: the first
        {"Gone", local},       // remembered but no longer loaded
    };
    for (const auto& c : cases) {
        // The defaults carry over from one round to the next, so the key is written or removed
        // before each sheet is created.
        if (c.remembered) {
            fnd::UserDefaults::standard().setObject(kVDNoteCreationLastSelectedStoreKey, fnd::Value(*c.remembered));
        } else {
            fnd::UserDefaults::standard().removeObject(kVDNoteCreationLastSelectedStoreKey);
        }
        auto sheet = present();
        EXPECT_EQ(sheet->stores(), (std::vector<VDNoteStorePtr>{local, dropbox, cloud}));
        EXPECT_EQ(sheet->selectedStore(), c.expected) << c.remembered.value_or("none");
        // The strip keeps a selection of its own next to selectedStore(). Both are checked, since
        // the highlighted cell could otherwise differ from the store that would be reported.
        const auto selected = sheet->storeCollectionView()->indexPathsForSelectedItems();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(sheet->stores()[selected[0].item()], c.expected);
        EXPECT_EQ(sheet->preferredContentSize(), ui::Size(375, 153));
        sheet->cancelAction();
        // The dismissal has to finish before the next round, because the same parent presents the
        // next sheet.
        driver_->advance(1.0);
    }
    // Cancelling reports nothing chosen each time and leaves the remembered store as it was.
    ASSERT_EQ(reports_.size(), 4u);
    for (const auto& report : reports_) {
        EXPECT_FALSE(report.done);
        EXPECT_EQ(report.source, 0);
        EXPECT_FALSE(report.store);
    }
    // "Gone" is the value written for the last case. Cancelling replaced it neither with the local
    // store that was selected instead nor with nothing.
    EXPECT_EQ(remembered(), "Gone");
}

TEST_F(NoteCreationSheet, ChoosingASourceReportsItWithTheTappedStoreAndRemembersTheStore) {
    auto local = store("Local", "local", "On This Device");
    auto dropbox = store("DropboxA", "Dropbox", "Dropbox");
    controller_->setNoteStores({local, dropbox});
    auto sheet = present();
    // Below the 44-point bar the strips share the sheet's 153 points: sources 108 (their cells as tall), a
    // hairline, stores 44.
    window_->layoutIfNeeded();
    // Positions include the bar: the sources start at 44 and end at 152, the hairline takes one
    // point, and the stores start at 153 and end at 197, the container's full height.
    EXPECT_EQ(sheet->sourceCollectionView()->frame(), ui::Rect(0, 44, 375, 108));
    EXPECT_EQ(sheet->storeCollectionView()->frame(), ui::Rect(0, 153, 375, 44));
    auto camera = driver_->findViewByAccessibilityIdentifier("axNoteSource1");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->frame().height(), 108);
    std::vector<VDImageSourceType> told;
    sheet->setDidSelectSourceTypeBlock([&](VDImageSourceType source) { told.push_back(source); });
    EXPECT_EQ(sheet->rootTitle(), "New Note");
    // Tapping a store selects it and keeps the sheet open; tapping a source is what completes it.
    // The store therefore has to be tapped first to appear in the report.
    tap("axNoteStore-DropboxA");
    EXPECT_EQ(sheet->selectedStore(), dropbox);
    // The number in a source's identifier is the value of its VDImageSourceType, here the document
    // picker. A new value given to an enumerator would change the identifiers too.
    tap("axNoteSource4");
    EXPECT_EQ(told, std::vector<VDImageSourceType>{VDImageSourceTypeDocumentPicker});
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].done);
    EXPECT_EQ(reports_[0].source, VDImageSourceTypeDocumentPicker);
    EXPECT_EQ(reports_[0].store, dropbox);
    EXPECT_EQ(remembered(), "DropboxA");
    // The sheet dismisses itself after a choice; the time advanced in tap() is enough for that to
    // finish.
    EXPECT_EQ(parent_->presentedViewController(), nullptr);
}

TEST_F(NoteCreationSheet, EmptyNoteOpensItsPanelAndBackReturns) {
    controller_->setNoteStores({store("Local", "local", "On This Device")});
    auto sheet = present();
    // The empty note entry is a way into another panel and not a final choice, so no report may
    // follow until an orientation is picked there.
    tap("axNoteSource8");
    EXPECT_EQ(sheet->selectedPanel(), VDNoteCreationPanel::EmptyNote);
    EXPECT_EQ(sheet->sources(),
              (std::vector<VDImageSourceType>{VDImageSourceTypeEmptyPortrait, VDImageSourceTypeEmptyLandscape}));
    EXPECT_EQ(sheet->title(), "Empty Note");
    EXPECT_TRUE(reports_.empty());
    sheet->backToRootPanelAction();
    driver_->advance(1.0);
    EXPECT_EQ(sheet->sources().size(), 4u);
    EXPECT_EQ(sheet->title(), "New Note");
    // The panel is entered a second time to show that going back leaves it usable. Three taps in
    // all then yield a single report.
    tap("axNoteSource8");
    tap("axNoteSource7");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].done);
    EXPECT_EQ(reports_[0].source, VDImageSourceTypeEmptyLandscape);
}

TEST_F(NoteCreationSheet, WithoutTheStoreStripTheSheetIsShortAndReportsThePresetStore) {
    // A read-only preset store is reported as it is: without the strip no list is built.
    auto preset = store("EvernoteA", "Evernote", "Archive", true);
    // The same store would be left out of a visible list for being read-only, as the test of the
    // offered stores shows. Here it must come through unchanged.
    controller_->setNoteStores({preset});
    auto sheet = present({{kVDNoteCreationSelectionHiddenKey, fnd::Value(true)},
                          {kVDNoteCreationEmptyNoteSelectionHiddenKey, fnd::Value(true)}},
                         preset);
    EXPECT_EQ(sheet->preferredContentSize(), ui::Size(375, 108));
    // There is no strip object at all when the selection is hidden, so code using
    // storeCollectionView() has to allow for null.
    EXPECT_FALSE(sheet->storeCollectionView());
    EXPECT_EQ(sheet->sources().size(), 3u);
    // Three sources of 90 points, 2 apart, centred in 375 points: 50 on either side.
    auto camera = driver_->findViewByAccessibilityIdentifier("axNoteSource1");
    ASSERT_TRUE(camera);
    // (375 - 3 * 90 - 2 * 2) / 2 = 50.5, floored to 50, the same sum as in the centring rule's
    // first row.
    EXPECT_EQ(camera->frame().x(), 50);
    EXPECT_EQ(camera->frame().width(), 90);
    tap("axNoteSource1");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].store, preset);
    EXPECT_EQ(reports_[0].source, VDImageSourceTypeCamera);
}

TEST_F(NoteCreationSheet, StoreListFollowsPermissionChangesWhileShown) {
    auto local = store("Local", "local", "On This Device");
    auto cloud = store("CloudA", "iCloud", "iCloud");
    controller_->setNoteStores({local, cloud});
    fnd::UserDefaults::standard().setObject(kVDNoteCreationLastSelectedStoreKey, fnd::Value("CloudA"));
    auto sheet = present();
    ASSERT_EQ(sheet->selectedStore(), cloud);
    // The permission is changed before the notification is posted, so that a list rebuilt on
    // receiving it already finds the store read-only.
    cloud->setIsReadOnly(true);
    controller_->notificationCenter()->post(VDNoteStoreAccessPermissionsChangedNotification);
    driver_->advance(0.1);
    EXPECT_EQ(sheet->stores(), std::vector<VDNoteStorePtr>{local});
    // The selected store has just left the list, so the selection falls back to the first one
    // remaining and cannot report a store that is no longer offered.
    EXPECT_EQ(sheet->selectedStore(), local);
    // The strip's own item count shows that the cells were reloaded along with stores().
    EXPECT_EQ(sheet->storeCollectionView()->numberOfItemsInSection(0), 1u);
}

} // namespace

namespace {

TEST_F(NoteCreationSheet, InATabletPopoverTheSheetIsClearWithoutCancelAndATapOutsideReportsNothing) {
    fnd::Device tablet;
    // Replaces the phone from SetUp before the sheet is created. The expected 320 points below are
    // the tablet width for three sources, the empty note entry being hidden.
    fnd::Device::setCurrentForTesting(tablet);
    controller_->setNoteStores({store("Local", "local", "On This Device")});
    // Built by hand because present() always uses the custom edge sheet presentation, while this
    // test needs a popover.
    auto sheet = std::make_shared<VDNoteCreationViewController>(
        fnd::Dictionary{{kVDNoteCreationEmptyNoteSelectionHiddenKey, fnd::Value(true)}}, controller_);
    sheet->setCompletionBlock([this](bool done, VDImageSourceType source, const VDNoteStorePtr& store) {
        reports_.push_back({done, source, store});
    });
    auto container = std::make_shared<ui::NavigationController>(sheet);
    // The style is chosen before the popover's presentation controller is asked for and given its
    // anchor, the source view and rectangle.
    container->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    container->popoverPresentationController()->setSourceView(parent_->view());
    container->popoverPresentationController()->setSourceRect(ui::Rect(300, 20, 40, 40));
    parent_->presentViewController(container, true);
    driver_->advance(1.0);
    EXPECT_EQ(sheet->preferredContentSize(), ui::Size(320, 153));
    // The sheet offers no cancel button here, so dismissal from outside is the way to leave it
    // without a choice, and the completion block still has to hear of it.
    EXPECT_FALSE(sheet->navigationItem().leftBarButtonItem());
    EXPECT_EQ(sheet->view()->backgroundColor(), gfx::Color::colorWithWhite(0, 0));
    // Dismissed from outside, as a tap beside the popover does: cancelled, the remembered store untouched.
    parent_->dismissViewControllerAnimated(true);
    driver_->advance(1.0);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_FALSE(reports_[0].done);
    // Nothing was remembered beforehand, so an empty value shows that the local store selected by
    // default was not written on cancelling.
    EXPECT_FALSE(remembered());
}

} // namespace
