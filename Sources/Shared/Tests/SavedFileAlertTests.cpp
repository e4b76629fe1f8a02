// The confirmation that ends a save: it names the file and its folder, and Show in Folder hands the folder to the
// desktop.
#include <gtest/gtest.h>

#include "Foundation/Bundle.h"
#include "UI/Application.h"
#include "VDSavedFileAlert.h"

namespace {

TEST(SavedFileAlert, NamesTheFileAndItsFolderAndShowsTheFolderOnRequest) {
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    auto& application = ui::Application::sharedApplication();
    application.resetForTesting();
    const auto alert = vd_savedFileAlert("/home/ada/Documents/Note 2026-12-17 001.png");
    EXPECT_EQ(alert->title(), "Saved");
    EXPECT_EQ(alert->message(), "“Note 2026-12-17 001.png” is saved in /home/ada/Documents.");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "Show in Folder");
    EXPECT_EQ(alert->actions()[1]->title(), "OK");
    alert->actions()[0]->handler()(*alert->actions()[0]);
    EXPECT_EQ(application.openedURLs(), std::vector<std::string>{"/home/ada/Documents"});
    application.resetForTesting();
}

} // namespace
