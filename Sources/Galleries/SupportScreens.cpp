#include "SupportScreens.h"

#include <string>
#include <vector>

#include "DGDiagnosisViewController.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "ScreenSupport.h"
#include "System/MailClient.h"
#include "VDNavigationController.h"
#include "VDSettingsSupportViewController.h"

namespace supportscreens {

namespace {

// A plain controller standing for a screen under the one shown: only its title shows, on the Back button.
ui::ViewControllerRef titled(const std::string& title) {
    auto controller = std::make_shared<ui::ViewController>();
    controller->setTitle(title);
    return controller;
}

} // namespace

std::shared_ptr<void> supportScreen(ui::WindowRef* window, SupportScreen which) {
    // Whether a mail program is set up is the screen's choice, not the machine's that renders it.
    auto& mail = sys::MailClient::shared();
    mail.setTestMode(true);
    mail.setTestCanSendMail(which != SupportScreen::DiagnosisNoMail);
    // Usage statistics on, as the program's registered default has them.
    fnd::UserDefaults::standard().setBool(kDGAnalyticsEnabledDefaultsKey, true);
    auto kept = std::make_shared<screensupport::KeptWindow>();
    kept->cleanUp = [] {
        sys::MailClient::shared().setTestMode(false);
        fnd::UserDefaults::standard().removeObject(kDGAnalyticsEnabledDefaultsKey);
    };

    std::shared_ptr<ui::ViewController> screen;
    if (which == SupportScreen::Support) {
        screen = std::make_shared<VDSettingsSupportViewController>();
        screen->setTitle(ex_translate("settings_label_helpsupport"));
    } else {
        auto diagnosis = std::make_shared<DGDiagnosisViewController>();
        diagnosis->setAllowSendingEmail(which != SupportScreen::DiagnosisSettings);
        diagnosis->setShowAnalyticsOptions(true);
        diagnosis->setTitle(ex_translate("settings_diagnosis"));
        screen = diagnosis;
    }
    // The support settings are pushed from the settings root, and push the diagnosis in turn: the screens that
    // come that way sit on the controllers that pushed them, so that the bar shows its Back button.
    std::vector<ui::ViewControllerRef> stack;
    if (which == SupportScreen::Support || which == SupportScreen::DiagnosisSettings) {
        stack.push_back(titled(ex_translate("settings_title")));
    }
    if (which == SupportScreen::DiagnosisSettings) {
        stack.push_back(titled(ex_translate("settings_label_helpsupport")));
    }
    stack.push_back(screen);
    auto navigation = std::make_shared<VDGenericNavigationController>();
    navigation->setViewControllers(stack, false);
    return screensupport::presentFormSheet(kept, navigation, window);
}

} // namespace supportscreens
