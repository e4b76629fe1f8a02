/*
 * Checks that turning a window follows the orientation mask given by the application's delegate.
 * Each case resets the shared application, installs a delegate if the case has a mask, and turns a
 * new window from portrait without animation. It then reads the delegate's call count, the status
 * bar orientation and the window's width. The application is state shared by all cases, so it is
 * reset before each one and once more at the end.
 */
#include <gtest/gtest.h>

#include "UI/Application.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace {

class MaskDelegate : public ui::ApplicationDelegate {
public:
    std::uint32_t mask = ui::kInterfaceOrientationMaskAll;
    int asked = 0;
    std::uint32_t supportedInterfaceOrientationsForWindow(ui::Application&, ui::Window&) override {
        ++asked;
        return mask;
    }
};

// The window asks the application's delegate before it turns and stays as it is when the orientation is not
// allowed; without a delegate every orientation is.
TEST(OrientationMaskTest, TheWindowTurnsOnlyToOrientationsTheDelegateAllows) {
    using O = ui::InterfaceOrientation;
    struct Case {
        std::optional<std::uint32_t> mask; // none: no delegate
        O to;
        bool turns;
    };
    const Case cases[] = {
        {ui::kInterfaceOrientationMaskPortrait, O::LandscapeLeft, false},
        {ui::kInterfaceOrientationMaskPortrait, O::PortraitUpsideDown, false},
        {ui::kInterfaceOrientationMaskAllButUpsideDown, O::LandscapeRight, true},
        {ui::kInterfaceOrientationMaskAllButUpsideDown, O::PortraitUpsideDown, false},
        {ui::kInterfaceOrientationMaskAll, O::PortraitUpsideDown, true},
        {std::nullopt, O::LandscapeLeft, true},
    };
    auto& application = ui::Application::sharedApplication();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask.value_or(0)) + " to " + std::to_string(int(c.to)));
        application.resetForTesting();
        // Made even when the case has no mask, so that its count can be read afterwards: a
        // delegate that was not installed must stay at 0.
        auto delegate = std::make_shared<MaskDelegate>();
        if (c.mask) {
            delegate->mask = *c.mask;
            application.setDelegate(delegate);
        }
        auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
        window->setRootViewController(std::make_shared<ui::ViewController>());
        window->makeKeyAndVisible();
        ui::ViewController::rotateWindowToInterfaceOrientation(*window, c.to, 0);
        EXPECT_EQ(delegate->asked, c.mask ? 1 : 0);
        EXPECT_EQ(application.statusBarOrientation(), c.turns ? c.to : O::Portrait);
        // Only a turn to landscape swaps the sides and makes the 375 by 667 window 667 wide. An
        // allowed turn to upside down changes the orientation but keeps the width at 375.
        const bool landscape = c.turns && (c.to == O::LandscapeLeft || c.to == O::LandscapeRight);
        EXPECT_EQ(window->bounds().size.width, landscape ? 667 : 375);
    }
    application.resetForTesting();
}

} // namespace
