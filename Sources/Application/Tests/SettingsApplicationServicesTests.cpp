// The shell's services of the general and display settings: the photo request through the program's own request
// (an explanation when access was refused), and the sample notes without an application delegate.
#include <gtest/gtest.h>

#include "Photos/PhotoLibrary.h"
#include "UI/AlertController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDSettingsApplicationServices.h"
#include "VDSettingsOptionsSupport.h"

namespace {

TEST(SettingsApplicationServices, ThePhotoRequestExplainsARefusalAndReportsIt) {
    VDInstallSettingsApplicationServices();
    const auto& services = vd_settingsApplicationServices();
    ASSERT_TRUE(services.requestPhotoLibraryAccess && services.createSampleNotes && services.themeImagePicker);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    ui::TestDriver driver(window);
    auto screen = ui::ViewController::make<ui::ViewController>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();

    std::vector<bool> answers;
    photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::Authorized);
    services.requestPhotoLibraryAccess(*screen, [&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers, std::vector<bool>{true});

    photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::Denied);
    services.requestPhotoLibraryAccess(*screen, [&](bool granted) { answers.push_back(granted); });
    driver.advance(0.5);
    auto* alert = dynamic_cast<ui::AlertController*>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(answers.size(), 1u); // nothing until the alert is closed
    alert->performAction(alert->actions().front());
    driver.advance(0.5);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));

    services.createSampleNotes(); // without an application delegate: nothing happens
    photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::NotDetermined);
    vd_setSettingsApplicationServices({});
}

} // namespace
