// The welcome sheet's placeholder: shown over the container at its appearance, it greets the user and its button
// dismisses it, after which the container takes touches again.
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

// Runs the container in a real window under a TestDriver and follows the sheet from its appearance
// to a tap on its button. The sandbox root and the standard defaults are set through static calls,
// so the test points them at its own directory first and puts them back last. The window, driver
// and container live in an inner block that ends before that.
TEST(WelcomePlaceholder, ItsButtonDismissesTheSheet) {
    const auto root = std::filesystem::temp_directory_path() / ("welcome-placeholder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    fnd::Sandbox::setRoot(root);
    fnd::UserDefaults::resetStandard();
    // Set outright, so the outcome does not hang on what an unset key reads as.
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", false);
    {
        auto window = std::make_shared<Window>(Rect(0, 0, 768, 1024));
        TestDriver driver(window);
        auto split = ViewController::make<VDSlidingSplitViewController>();
        split->setSidebarViewController(ViewController::make());
        split->setContentViewController(ViewController::make());
        window->setRootViewController(split);
        window->makeKeyAndVisible();
        driver.advance(1);
        // Fatal, because the next line dereferences the presented controller.
        ASSERT_NE(split->presentedViewController(), nullptr);
        EXPECT_EQ(split->presentedViewController()->title(), std::optional<std::string>("Welcome"));

        auto start = driver.findViewByAccessibilityIdentifier("welcome.start");
        ASSERT_TRUE(start);
        // The tap needs a point in window coordinates; a null target view converts the button's
        // bounds to those.
        const Rect button = start->convertRectToView(start->bounds(), nullptr);
        driver.tap({button.midX(), button.midY()});
        driver.advance(1);
        EXPECT_EQ(split->presentedViewController(), nullptr);
        EXPECT_FALSE(driver.findViewByAccessibilityIdentifier("welcome"));
        window->setRootViewController(nullptr);
    }
    fnd::UserDefaults::resetStandard();
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(root);
}
