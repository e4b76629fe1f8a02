// The general and display settings screens, shown as the settings sheet shows them: a navigation container
// presented over the main screen, on the manual clock, with the shell's services recorded.
#include <gtest/gtest.h>

#include "EXLogCapture.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/PropertyList.h"
#include "MorvUI/MVImagePickerController.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "SettingsTestSupport.h"
#include "UI/Application.h"
#include "UI/Switch.h"
#include "VDNotesViewController.h"
#include "VDPictureSources.h"
#include "VDSettingsDisplayViewController.h"
#include "VDSettingsGeneralViewController.h"
#include "VDSettingsOptionsSupport.h"
#include "VDSidebarBackground.h"
#include "VDTagsViewController.h"
#include "VDTypedSettings.h"

using namespace settings_test;

namespace {

class OptionsScreens : public ScreenTest {
protected:
    std::shared_ptr<ui::ViewController> host;
    bool accessGranted = false;
    int accessRequests = 0;
    int sampleNoteImports = 0;
    // Whether the settings sheet was still presented when the samples were imported.
    bool sheetShownAtImport = false;
    std::shared_ptr<EXLogCapture> log;

    void SetUp() override {
        ScreenTest::SetUp();
        vd_resetSettingWarnings();
        log = EXLogCapture::add();
        VDSettingsApplicationServices services;
        services.requestPhotoLibraryAccess = [this](ui::ViewController&, std::function<void(bool)> completion) {
            ++accessRequests;
            completion(accessGranted);
        };
        services.createSampleNotes = [this] {
            ++sampleNoteImports;
            sheetShownAtImport = host->presentedViewController() != nullptr;
        };
        vd_setSettingsApplicationServices(std::move(services));
        host = ui::ViewController::make<ui::ViewController>();
        showRoot(host);
    }
    void TearDown() override {
        vd_setSettingsApplicationServices({});
        host.reset();
        ScreenTest::TearDown();
    }

    // The screen as the root of a settings sheet presented over the main screen.
    template <typename Screen> std::shared_ptr<Screen> present() {
        auto screen = ui::ViewController::make<Screen>();
        navigation = std::make_shared<ui::NavigationController>(screen);
        host->presentViewController(navigation, false);
        driver->advance(0.5);
        return screen;
    }
    template <typename Screen> ui::TableViewCellRef cellOf(Screen& screen, const std::string& row) {
        auto table = screen.tableView();
        table->reloadData();
        table->layoutIfNeeded();
        const auto path = screen.indexPathForRowIdentifier(row);
        EXPECT_TRUE(path) << row;
        return path ? table->cellForRowAtIndexPath(*path) : nullptr;
    }
    template <typename Screen> void select(Screen& screen, const std::string& row) {
        const auto path = *screen.indexPathForRowIdentifier(row);
        screen.tableView()->selectRowAtIndexPath(path, false, ui::TableViewScrollPosition::None);
        screen.tableViewDidSelectRowAtIndexPath(*screen.tableView(), path);
    }
    std::string detailOf(const ui::TableViewCellRef& cell) {
        return cell && cell->detailTextLabel() ? cell->detailTextLabel()->text().value_or("") : "<no cell>";
    }
    std::shared_ptr<MVSelectionTableViewController> shownList() {
        return std::dynamic_pointer_cast<MVSelectionTableViewController>(navigation->viewControllers().back());
    }
    // Leaves the list with the Back button, having tapped `row` first when given.
    void leaveList(std::optional<std::size_t> row) {
        auto list = shownList();
        ASSERT_TRUE(list);
        if (row) {
            const auto path = ui::IndexPath::forRow(*row, 0);
            list->tableView()->selectRowAtIndexPath(path, false, ui::TableViewScrollPosition::None);
            list->tableViewDidSelectRowAtIndexPath(*list->tableView(), path);
        }
        navigation->popViewControllerAnimated(true);
        driver->advance(0.5);
    }
    std::vector<std::size_t> checkedRows(MVSelectionTableViewController& list) {
        return {list.selectedIndexes().begin(), list.selectedIndexes().end()};
    }
    // Counts a notification and what the given setting held when it came.
    struct Recorder {
        std::vector<fnd::Value> valuesAtPost;
        std::unique_ptr<fnd::ObservationToken> token;
    };
    std::unique_ptr<Recorder> record(const std::string& name, std::function<fnd::Value()> read) {
        auto recorder = std::make_unique<Recorder>();
        auto* raw = recorder.get();
        recorder->token = fnd::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [raw, read](const fnd::Notification&) { raw->valuesAtPost.push_back(read()); });
        return recorder;
    }
};

// ---- General settings -------------------------------------------------------------------------------------------

TEST_F(OptionsScreens, GeneralRowsShowTheStoredSettingsReadByType) {
    const struct {
        fnd::Value offset;
        std::string label;
    } cases[] = {
        {fnd::Value(1), "Medium"},
        {fnd::Value("large"), "None"}, // the wrong type reads as the default
        {fnd::Value(1e30), "None"},    // a real outside 64 bits is never cast
        {fnd::Value(7), ""},           // an integer without a label
    };
    auto screen = present<VDSettingsGeneralViewController>();
    ASSERT_EQ(screen->sections().size(), 3u);
    EXPECT_EQ(screen->sections()[2].items, std::vector<std::string>{"editingToolOffset"});
    for (const auto& c : cases) {
        fnd::UserDefaults::standard().setObject(kVDCanvasEditingToolOffsetTypeKey, c.offset);
        EXPECT_EQ(detailOf(cellOf(*screen, "editingToolOffset")), c.label) << c.offset.description();
    }
    fnd::UserDefaults::standard().setObject(kVDSaveTakenPicturesToAlbumKey, fnd::Value("maybe"));
    auto photo = cellOf(*screen, "photoLibrary");
    auto toggle = std::dynamic_pointer_cast<ui::Switch>(photo->accessoryView());
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(vd_settingsCellIdentifier(*photo), "photoLibrary");
    EXPECT_EQ(log->count("\"canvasEditingToolOffsetType\""), 1u);
    EXPECT_EQ(log->count("\"saveTakenPicturesToAlbum\""), 1u);
    // The file keeps what it held.
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey(kVDSaveTakenPicturesToAlbumKey), fnd::Value("maybe"));
}

TEST_F(OptionsScreens, ThePhotoSwitchStoresOnlyWhenAccessIsGranted) {
    auto screen = present<VDSettingsGeneralViewController>();
    auto toggle = std::dynamic_pointer_cast<ui::Switch>(cellOf(*screen, "photoLibrary")->accessoryView());
    ASSERT_TRUE(toggle);

    accessGranted = false;
    toggle->setOn(true);
    toggle->sendActionsForControlEvents(ui::kControlEventValueChanged);
    driver->advance(0.5);
    EXPECT_EQ(accessRequests, 1);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_TRUE(fnd::UserDefaults::standard().objectForKey(kVDSaveTakenPicturesToAlbumKey).isNull() ||
                !fnd::UserDefaults::standard().boolForKey(kVDSaveTakenPicturesToAlbumKey));

    accessGranted = true;
    toggle->setOn(true);
    toggle->sendActionsForControlEvents(ui::kControlEventValueChanged);
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey(kVDSaveTakenPicturesToAlbumKey), fnd::Value(true));

    toggle->setOn(false);
    toggle->sendActionsForControlEvents(ui::kControlEventValueChanged);
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey(kVDSaveTakenPicturesToAlbumKey), fnd::Value(false));
    EXPECT_EQ(accessRequests, 2); // switching off asks nothing
}

TEST_F(OptionsScreens, RestoringTheSamplesClosesTheSettingsFirst) {
    auto screen = present<VDSettingsGeneralViewController>();
    auto& application = ui::Application::sharedApplication();
    select(*screen, "restoreSamples");
    EXPECT_TRUE(application.isIgnoringInteractionEvents());
    driver->advance(0.09);
    EXPECT_TRUE(application.isIgnoringInteractionEvents());
    EXPECT_TRUE(host->presentedViewController());
    driver->advance(0.02);
    EXPECT_FALSE(application.isIgnoringInteractionEvents());
    EXPECT_EQ(sampleNoteImports, 0); // the dismissal is under way
    driver->advance(1.0);
    EXPECT_EQ(sampleNoteImports, 1);
    EXPECT_FALSE(sheetShownAtImport);
    EXPECT_FALSE(host->presentedViewController());
}

TEST_F(OptionsScreens, TheOffsetListStoresTheChoiceAndNothingWhenNothingIsChecked) {
    auto screen = present<VDSettingsGeneralViewController>();
    auto& defaults = fnd::UserDefaults::standard();

    defaults.setInteger(kVDCanvasEditingToolOffsetTypeKey, 1);
    select(*screen, "editingToolOffset");
    driver->advance(0.5);
    ASSERT_TRUE(shownList());
    EXPECT_EQ(shownList()->title(), "Drawing Tool Offset");
    EXPECT_EQ(checkedRows(*shownList()), std::vector<std::size_t>{1});
    leaveList(2);
    EXPECT_EQ(defaults.objectForKey(kVDCanvasEditingToolOffsetTypeKey), fnd::Value(2));
    EXPECT_EQ(detailOf(cellOf(*screen, "editingToolOffset")), "Large");

    defaults.setObject(kVDCanvasEditingToolOffsetTypeKey, fnd::Value(7));
    select(*screen, "editingToolOffset");
    driver->advance(0.5);
    EXPECT_TRUE(checkedRows(*shownList()).empty());
    leaveList(std::nullopt);
    EXPECT_EQ(defaults.objectForKey(kVDCanvasEditingToolOffsetTypeKey), fnd::Value(7));

    // A value of the wrong type shows the default checked; leaving stores it with its type.
    defaults.setObject(kVDCanvasEditingToolOffsetTypeKey, fnd::Value("large"));
    select(*screen, "editingToolOffset");
    driver->advance(0.5);
    EXPECT_EQ(checkedRows(*shownList()), std::vector<std::size_t>{0});
    leaveList(std::nullopt);
    EXPECT_EQ(defaults.objectForKey(kVDCanvasEditingToolOffsetTypeKey), fnd::Value(0));
}

// ---- Display settings -------------------------------------------------------------------------------------------

TEST_F(OptionsScreens, TheStoredBackgroundStyleIsCheckedReadByType) {
    const struct {
        fnd::Value stored;
        std::string checked;
    } cases[] = {
        {fnd::Value(5), "themeCustom"}, // above 2 counts as 2
        {fnd::Value(1), "themeNeutral"}, {fnd::Value("two"), "themeVindel"},
        {fnd::Value(-1), "themeVindel"}, {fnd::Value(), "themeVindel"},
    };
    auto screen = present<VDSettingsDisplayViewController>();
    for (const auto& c : cases) {
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, c.stored);
        for (const char* row : {"themeVindel", "themeNeutral", "themeCustom"}) {
            EXPECT_EQ(cellOf(*screen, row)->accessoryType() == ui::TableViewCellAccessoryType::Checkmark,
                      row == c.checked)
                << c.stored.description() << " " << row;
        }
    }
    EXPECT_EQ(cellOf(*screen, "themeVindel")->textLabel()->text(), "Rizadavuz (Default)");
    EXPECT_EQ(screen->indexPathForBackgroundStyle(7), ui::IndexPath::forRow(0, 2));
    EXPECT_EQ(log->count("\"themeBackgroundStyle\""), 1u); // "two" and -1: one warning for the run
}

TEST_F(OptionsScreens, ANewStyleClosesTheSettingsAndPostsAfterwardsTheStyleInUsePostsNothing) {
    auto screen = present<VDSettingsDisplayViewController>();
    auto posted = record(kVDTagsViewControllerBackgroundStyleDidChangeNotification,
                         [this] { return fnd::Value(host->presentedViewController() != nullptr); });

    select(*screen, "themeVindel"); // in use: nothing stored differs, nothing posted
    driver->advance(1.0);
    EXPECT_TRUE(posted->valuesAtPost.empty());
    EXPECT_TRUE(host->presentedViewController());
    EXPECT_FALSE(ui::Application::sharedApplication().isIgnoringInteractionEvents());

    select(*screen, "themeNeutral");
    EXPECT_EQ(fnd::UbiquitousKeyValueStore::defaultStore().objectForKey(kVDThemeBackgroundStyleKey), fnd::Value(1));
    EXPECT_EQ(cellOf(*screen, "themeNeutral")->accessoryType(), ui::TableViewCellAccessoryType::Checkmark);
    EXPECT_TRUE(ui::Application::sharedApplication().isIgnoringInteractionEvents());
    driver->advance(0.11);
    EXPECT_TRUE(host->presentedViewController());
    driver->advance(1.0);
    EXPECT_FALSE(ui::Application::sharedApplication().isIgnoringInteractionEvents());
    EXPECT_EQ(posted->valuesAtPost, std::vector<fnd::Value>{fnd::Value(false)}); // once, after the dismissal
}

TEST_F(OptionsScreens, TheRibbonListPostsBeforeStoringAndOnlyOnAChange) {
    auto screen = present<VDSettingsDisplayViewController>();
    auto& defaults = fnd::UserDefaults::standard();
    auto posted = record(kVDNotesViewControllerReloadNotesNotification,
                         [&defaults] { return defaults.objectForKey(kVDStoreRibbonStyleKey); });

    defaults.setInteger(kVDStoreRibbonStyleKey, 0);
    select(*screen, "noteStoreIndicator");
    driver->advance(0.5);
    leaveList(2);
    EXPECT_EQ(posted->valuesAtPost, std::vector<fnd::Value>{fnd::Value(0)});
    EXPECT_EQ(defaults.objectForKey(kVDStoreRibbonStyleKey), fnd::Value(2));
    EXPECT_EQ(detailOf(cellOf(*screen, "noteStoreIndicator")), "Icon and Title");

    select(*screen, "noteStoreIndicator");
    driver->advance(0.5);
    leaveList(2);
    EXPECT_EQ(posted->valuesAtPost.size(), 1u); // the same style posts nothing

    defaults.setObject(kVDStoreRibbonStyleKey, fnd::Value(5));
    EXPECT_EQ(detailOf(cellOf(*screen, "noteStoreIndicator")), "");
    select(*screen, "noteStoreIndicator");
    driver->advance(0.5);
    EXPECT_TRUE(checkedRows(*shownList()).empty());
    leaveList(std::nullopt);
    EXPECT_EQ(defaults.objectForKey(kVDStoreRibbonStyleKey), fnd::Value(5));
    EXPECT_EQ(posted->valuesAtPost.size(), 1u);
    EXPECT_TRUE(navigation->viewControllers().back() == screen);
}

TEST_F(OptionsScreens, APickedPictureBecomesTheBackgroundOnlyOnceStored) {
    const auto pictures = root / "Pictures";
    std::filesystem::create_directories(pictures);
    std::filesystem::copy_file(std::filesystem::path(VINDEL_TESTDATA_DIR) / "pages/opencv-stuff.jpg",
                               pictures / "page.jpg");
    auto screen = present<VDSettingsDisplayViewController>();
    auto posted = record(kVDTagsViewControllerBackgroundStyleDidChangeNotification, [this] {
        return fnd::Value(
            fnd::Array{fnd::UbiquitousKeyValueStore::defaultStore().objectForKey(kVDThemeBackgroundStyleKey),
                       fnd::Value(host->presentedViewController() != nullptr)});
    });

    select(*screen, "themeCustom");
    driver->advance(0.5);
    // The photo picker of the notes list's Photo Library, not a bare list of file names.
    auto picker = std::dynamic_pointer_cast<VDPhotoLibraryPictureSource>(
        navigation->presentedViewController() ? navigation->presentedViewController()->sharedController() : nullptr);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(dynamic_cast<MVImagePickerController*>(picker->topViewController()));

    // Cancelling changes nothing and stays on the screen.
    picker->pickerDidFinish(false, std::nullopt);
    driver->advance(0.5);
    EXPECT_FALSE(navigation->presentedViewController());
    EXPECT_TRUE(posted->valuesAtPost.empty());

    select(*screen, "themeCustom");
    driver->advance(0.5);
    picker = std::dynamic_pointer_cast<VDPhotoLibraryPictureSource>(
        navigation->presentedViewController()->sharedController());
    ASSERT_TRUE(picker);
    MVPhotoAssetResult picked;
    picked.imageData = *fnd::readFileData(pictures / "page.jpg");
    picker->pickerDidFinish(true, std::vector<MVPhotoAssetResult>{picked});
    ASSERT_TRUE(pumpUntil([&] { return !posted->valuesAtPost.empty(); }));
    EXPECT_TRUE(navigation->presentedViewController()); // the chooser stayed while the picture was stored
    driver->advance(1.5);
    const std::vector<fnd::Value> expected{fnd::Value(fnd::Array{fnd::Value(2), fnd::Value(true)}),
                                           fnd::Value(fnd::Array{fnd::Value(2), fnd::Value(false)})};
    EXPECT_EQ(posted->valuesAtPost, expected);
    EXPECT_TRUE(
        fnd::UbiquitousKeyValueStore::defaultStore().objectForKey(kVDThemeBlurredBackgroundImageDataKey).isData());
}

TEST_F(OptionsScreens, APictureThatCannotBeStoredLeavesTheStyleAndSaysSo) {
    fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, fnd::Value(1));
    auto screen = present<VDSettingsDisplayViewController>();
    auto posted = record(kVDTagsViewControllerBackgroundStyleDidChangeNotification, [] { return fnd::Value(); });
    select(*screen, "themeCustom");
    driver->advance(0.5);
    auto picker = navigation->presentedViewController();
    ASSERT_TRUE(picker);
    // A picture without pixels: nothing can be stored from it.
    screen->didFinishPickingBackground(*picker,
                                       std::make_shared<ui::Image>(nullptr, ui::ImageRenderingMode::Automatic,
                                                                   ui::EdgeInsets{}, ui::ImageResizingMode::Stretch));
    // The preparation runs on a worker; the chooser's dismissal then runs on the clock.
    const auto alertShown = [&] { return dynamic_cast<ui::AlertController*>(screen->presentedViewController()); };
    for (int step = 0; step < 200 && !alertShown(); ++step) {
        driver->advance(0.05);
        fnd::MainLoop::runUntil(alertShown, 0.05);
    }
    auto alert = presentedAlert(*screen);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "The picture could not be saved as the background. The background stays as it was.");
    EXPECT_EQ(fnd::UbiquitousKeyValueStore::defaultStore().objectForKey(kVDThemeBackgroundStyleKey), fnd::Value(1));
    EXPECT_TRUE(posted->valuesAtPost.empty());
    EXPECT_TRUE(host->presentedViewController());
}

} // namespace
