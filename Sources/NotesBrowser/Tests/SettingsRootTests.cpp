/*
 * Checks that the settings screen ends with the note stores screen on top of its navigation stack,
 * whichever of two ways leads there. Each run gets a sandbox folder of its own and fresh user
 * defaults. The test then shows a window with the settings screen inside a navigation controller,
 * and either sets a flag beforehand or selects the table's one row. Both ways meet in the same
 * closing checks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Foundation/Bundle.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDBrowserTexts.h"
#include "VDLocalNoteStore.h"
#include "VDNotesController.h"
#include "VDSettingsStoresViewController.h"
#include "VDSettingsViewController.h"

namespace {

class SettingsRoot : public ::testing::TestWithParam<bool> {
protected:
    // The process id and the parameter both go into the name, so the false run (ending in "-0")
    // and the true run (ending in "-1") never share a folder, even side by side.
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("settings-root-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
    void SetUp() override {
        std::filesystem::remove_all(root);
        fnd::Sandbox::setRoot(root);
        fnd::UserDefaults::resetStandard();
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        VDLocalNoteStore::registerClass();
    }
    void TearDown() override {
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root);
    }
};

// Opened directly on the note stores (the sidebar's sync-error alert), or on its one row, which a tap follows.
TEST_P(SettingsRoot, TheStorageRowLeadsToTheNoteStoresScreen) {
    const bool direct = GetParam();
    auto controller = VDNotesController::create();
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    ui::TestDriver driver(window);
    auto settings = std::make_shared<VDSettingsViewController>(controller);
    // Must come before the window is shown, because the flag is acted on when the view is about to
    // appear.
    settings->setPushStoresViewWhenViewWillAppear(direct);
    auto navigation = std::make_shared<ui::NavigationController>(settings);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.advance(1);
    if (!direct) {
        ASSERT_EQ(navigation->viewControllers().size(), 1u);
        auto& table = *settings->tableView();
        ASSERT_EQ(table.numberOfSections(), 1u);
        ASSERT_EQ(table.numberOfRowsInSection(0), 1u);
        table.layoutIfNeeded();
        auto cell = table.cellForRowAtIndexPath(ui::IndexPath::forRow(0, 0));
        // Stops here on a null cell, which the next line would dereference.
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), vd_browserText("settings_label_storage"));
        settings->tableViewDidSelectRowAtIndexPath(table, ui::IndexPath::forRow(0, 0));
        driver.advance(1);
    }
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto stores = std::dynamic_pointer_cast<VDSettingsStoresViewController>(navigation->viewControllers().back());
    ASSERT_TRUE(stores);
    EXPECT_EQ(stores->notesController(), controller);
    // The direct run switched this on, so the push has to switch it off again.
    EXPECT_FALSE(settings->pushStoresViewWhenViewWillAppear());
}

INSTANTIATE_TEST_SUITE_P(DirectOrByTap, SettingsRoot, ::testing::Bool());

} // namespace
