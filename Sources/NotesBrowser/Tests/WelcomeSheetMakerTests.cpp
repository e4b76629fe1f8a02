// The welcome sheet comes from the maker the application installs: without one the container presents nothing at
// its appearance and stays usable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDSlidingSplitViewController.h"

using namespace ui;

// Clears the maker, shows the container in a visible window and checks twice that nothing is
// presented: after the appearance and after a direct request. Sandbox, defaults and maker are all
// set through static calls before the container exists, because its appearance is what they
// influence. The process id in the directory's name keeps parallel runs apart.
TEST(WelcomeSheetMaker, WithoutAMakerNoSheetIsPresented) {
    const auto root = std::filesystem::temp_directory_path() / ("welcome-maker-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    fnd::Sandbox::setRoot(root);
    fnd::UserDefaults::resetStandard();
    // With the skip flag off, the flag cannot be the reason that no sheet comes up.
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", false);
    VDSlidingSplitViewController::setWelcomeSheetMaker(nullptr);
    {
        auto window = std::make_shared<Window>(Rect(0, 0, 768, 1024));
        TestDriver driver(window);
        auto split = ViewController::make<VDSlidingSplitViewController>();
        split->setSidebarViewController(ViewController::make());
        split->setContentViewController(ViewController::make());
        window->setRootViewController(split);
        window->makeKeyAndVisible();
        driver.advance(1);
        EXPECT_EQ(split->presentedViewController(), nullptr);
        // An explicit request must end as quietly as the appearance did.
        split->presentWelcomeViewControllerAnimated(false);
        EXPECT_EQ(split->presentedViewController(), nullptr);
        window->setRootViewController(nullptr);
    }
    fnd::UserDefaults::resetStandard();
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(root);
}
