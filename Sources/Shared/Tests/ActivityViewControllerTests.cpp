// The program's share sheet: the entries it offers for the kinds of item (the kit's file activities never for text
// alone, the excluded contact and pasteboard entries never), and the status-bar style it keeps from the screen that
// presents it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MorvUI/MVDocumentPickerActivity.h"
#include "MorvUI/MVOpenInActivity.h"
#include "UI/SystemActivities.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDActivityViewController.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> offeredTypes(VDActivityViewController& sheet) {
    std::vector<std::string> types;
    for (const auto& activity : sheet.availableActivities()) {
        types.push_back(activity->activityType());
    }
    return types;
}

bool offers(const std::vector<std::string>& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

class TestActivitiesShown {
public:
    TestActivitiesShown() { ui::setTestActivitiesShown(true); }
    ~TestActivitiesShown() { ui::setTestActivitiesShown(false); }
};

TEST(ShareSheetTest, KitFileEntriesNeedAFileOrPictureAndExcludedEntriesNeverShow) {
    TestActivitiesShown shown;
    struct Case {
        const char* what;
        std::vector<std::any> items;
        bool kitEntries;
    };
    const std::vector<Case> cases = {
        {"a string alone", {std::string("some words")}, false},
        {"a file", {fs::path("/tmp/Note.jpeg")}, true},
        {"a string and a file", {std::string("words"), fs::path("/tmp/Note.jpeg")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ui::ActivityRef> activities = {
            std::make_shared<MVDocumentPickerActivity>(ui::DocumentPickerMode::ExportToService),
            std::make_shared<MVOpenInActivity>()};
        auto sheet = std::make_shared<VDActivityViewController>(c.items, activities);
        sheet->setExcludedActivityTypes({ui::kActivityTypeAssignToContact, ui::kActivityTypeCopyToPasteboard});
        const auto types = offeredTypes(*sheet);
        EXPECT_EQ(offers(types, kMVOpenInActivityType), c.kitEntries);
        EXPECT_EQ(offers(types, kMVDocumentPickerActivityType), c.kitEntries);
        EXPECT_FALSE(offers(types, ui::kActivityTypeAssignToContact));
        EXPECT_FALSE(offers(types, ui::kActivityTypeCopyToPasteboard));
    }
}

class LightScreen : public ui::ViewController {
public:
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
};

TEST(ShareSheetTest, KeepsTheStatusBarStyleOfTheScreenThatPresentsIt) {
    auto window = ui::View::make<ui::Window>(ui::Rect(0, 0, 768, 1024));
    auto screen = std::make_shared<LightScreen>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    ui::TestDriver driver(window);
    auto sheet = std::make_shared<VDActivityViewController>(std::vector<std::any>{fs::path("/tmp/a.pdf")},
                                                            std::vector<ui::ActivityRef>{});
    EXPECT_EQ(sheet->preferredStatusBarStyle(), ui::StatusBarStyle::Default);
    screen->presentViewController(sheet, false);
    driver.advance(1);
    EXPECT_EQ(sheet->preferredStatusBarStyle(), ui::StatusBarStyle::LightContent);
    sheet->dismissViewControllerAnimated(false);
    driver.advance(1);
    window->setRootViewController(nullptr);
}

} // namespace
