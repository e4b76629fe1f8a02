#include <gtest/gtest.h>

#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "UI/Application.h"
#include "UI/ViewController.h"
#include "UI/Window.h"
#include "VDAppDelegate.h"

namespace {

// The delegate's answer for the window: every orientation on a tablet; on a phone portrait and both landscapes
// while rotation is allowed there, else portrait alone.
TEST(AppDelegateOrientationMask, TabletAllPhonePortraitUnlessRotationIsAllowed) {
    struct Case {
        fnd::UserInterfaceIdiom idiom;
        bool allowsRotation;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {fnd::UserInterfaceIdiom::Pad, false, 30},
        {fnd::UserInterfaceIdiom::Pad, true, 30},
        {fnd::UserInterfaceIdiom::Phone, true, 26},
        {fnd::UserInterfaceIdiom::Phone, false, 2},
    };
    auto delegate = VDAppDelegate::create();
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.idiom)) + (c.allowsRotation ? " rotating" : ""));
        fnd::Device device;
        device.userInterfaceIdiom = c.idiom;
        fnd::Device::setCurrentForTesting(device);
        ex_resetDeviceAdditionsForTesting();
        delegate->setAllowsRotationOnIPhone(c.allowsRotation);
        EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(ui::Application::sharedApplication(), *window),
                  c.mask);
    }
    fnd::Device::setCurrentForTesting(std::nullopt);
    ex_resetDeviceAdditionsForTesting();
}

} // namespace
