#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "UI/NavigationBar.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDAppearance.h"
#include "VDNavigationController.h"

using namespace ui;

namespace {

class NavigationContainersTest : public ::testing::Test {
protected:
    void SetUp() override {
        VDAppearance::sharedAppearance().initizalizeDefaults();
        window = View::make<Window>(Rect(0, 0, 320, 568));
        driver = std::make_unique<TestDriver>(window);
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        driver.reset();
        fnd::Device::setCurrentForTesting(std::nullopt);
        ex_resetDeviceAdditionsForTesting();
    }
    static void useDevice(fnd::UserInterfaceIdiom idiom) {
        fnd::Device device;
        device.userInterfaceIdiom = idiom;
        fnd::Device::setCurrentForTesting(device);
        ex_resetDeviceAdditionsForTesting();
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
};

// A screen whose dark bar asks for the light status bar.
class DarkScreen : public ViewController {
public:
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
};

TEST_F(NavigationContainersTest, GenericContainerTurnsOnlyOnATablet) {
    struct Case {
        fnd::UserInterfaceIdiom idiom;
        std::uint32_t orientations;
        bool autorotates;
    };
    for (const Case& c :
         {Case{fnd::UserInterfaceIdiom::Phone, 2, false}, Case{fnd::UserInterfaceIdiom::Pad, 30, true}}) {
        useDevice(c.idiom);
        auto sheet = std::make_shared<VDGenericNavigationController>(std::make_shared<ViewController>());
        EXPECT_EQ(sheet->supportedInterfaceOrientations(), c.orientations);
        EXPECT_EQ(sheet->shouldAutorotate(), c.autorotates);
    }
}

TEST_F(NavigationContainersTest, PresentedContainerTakesItsPresentersStatusBarStyle) {
    auto lone = std::make_shared<VDPresentedViewController>(std::make_shared<ViewController>());
    EXPECT_EQ(lone->preferredStatusBarStyle(), StatusBarStyle::Default) << "nothing presents it";

    for (auto [presenter, expected] :
         {std::pair<ViewControllerRef, StatusBarStyle>{std::make_shared<DarkScreen>(), StatusBarStyle::LightContent},
          {std::make_shared<ViewController>(), StatusBarStyle::Default}}) {
        window->setRootViewController(presenter);
        auto container = std::make_shared<VDPresentedViewController>(std::make_shared<ViewController>());
        presenter->presentViewController(container, false);
        EXPECT_EQ(container->preferredStatusBarStyle(), expected);
        presenter->dismissViewControllerAnimated(false);
    }
}

TEST_F(NavigationContainersTest, EachContainerClassPaintsItsBarsWithItsOwnTheme) {
    const auto& appearance = VDAppearance::sharedAppearance();
    ASSERT_NE(appearance.defaultTheme->barTintColor, appearance.genericTheme->barTintColor);

    auto plain = std::make_shared<VDNavigationController>(std::make_shared<ViewController>());
    window->setRootViewController(plain);
    EXPECT_EQ(plain->navigationBar().barTintColor(), appearance.defaultTheme->barTintColor);
    EXPECT_EQ(plain->toolbar().barTintColor(), appearance.defaultTheme->toolbarTintColor);
    EXPECT_EQ(plain->navigationBar().tintColor(), appearance.defaultTheme->barItemsTintColor());

    auto generic = std::make_shared<VDGenericNavigationController>(std::make_shared<ViewController>());
    plain->presentViewController(generic, false);
    EXPECT_EQ(generic->navigationBar().barTintColor(), appearance.genericTheme->barTintColor);
    EXPECT_EQ(generic->toolbar().barTintColor(), appearance.genericTheme->toolbarTintColor);
    EXPECT_EQ(plain->navigationBar().barTintColor(), appearance.defaultTheme->barTintColor);
}

TEST_F(NavigationContainersTest, OverriddenBarColourDecidesWithTheStoredDarkness) {
    auto container = std::make_shared<VDNavigationController>(std::make_shared<ViewController>());
    const auto& theme = *VDAppearance::sharedAppearance().defaultTheme;
    EXPECT_EQ(container->isBarTintDark(), theme.isBarTintDark);

    const gfx::Color red = gfx::Color::colorWithRed(1, 0, 0, 1);
    container->setBarTintColor(red);
    EXPECT_EQ(container->navigationBar().barTintColor(), red);
    EXPECT_FALSE(container->isBarTintDark()) << "no darkness stored yet";
    container->setIsBarTintDark(true);
    EXPECT_EQ(container->preferredStatusBarStyle(), StatusBarStyle::LightContent);

    container->setBarTintColor(std::nullopt);
    EXPECT_EQ(container->navigationBar().barTintColor(), theme.barTintColor);
    EXPECT_EQ(container->isBarTintDark(), theme.isBarTintDark) << "the theme decides again";
}

TEST_F(NavigationContainersTest, DisappearanceCallbacksRunWhenCovered) {
    auto container = std::make_shared<VDNavigationController>(std::make_shared<ViewController>());
    window->setRootViewController(container);
    std::vector<std::string> calls;
    container->setWillDismissCallback([&](bool animated) { calls.push_back(animated ? "will animated" : "will"); });
    container->setDidDismissCallback([&](bool animated) { calls.push_back(animated ? "did animated" : "did"); });
    container->presentViewController(std::make_shared<ViewController>(), true);
    driver->advance(0.5);
    EXPECT_EQ(calls, (std::vector<std::string>{"will animated", "did animated"}));
}

} // namespace
