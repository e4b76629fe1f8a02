#include "SupportScreens.h"

#include "DGDiagnosisViewController.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "ScreenSupport.h"
#include "System/MailClient.h"
#include "UI/Screen.h"
#include "VDNavigationController.h"
#include "VDSettingsSupportViewController.h"

namespace supportscreens {

namespace {

struct Kept {
    ui::WindowRef window;
    std::shared_ptr<ui::ViewController> root;

    ~Kept() {
        window.reset();
        root.reset();
        sys::MailClient::shared().setTestMode(false);
        fnd::UserDefaults::standard().removeObject(kDGAnalyticsEnabledDefaultsKey);
    }
};

} // namespace

std::shared_ptr<void> supportScreen(ui::WindowRef* window, SupportScreen which) {
    auto kept = std::make_shared<Kept>();
    // Whether a mail program is set up is the screen's choice, not the machine's that renders it.
    auto& mail = sys::MailClient::shared();
    mail.setTestMode(true);
    mail.setTestCanSendMail(which != SupportScreen::DiagnosisNoMail);
    // Usage statistics on, as the program's registered default has them.
    fnd::UserDefaults::standard().setBool(kDGAnalyticsEnabledDefaultsKey, true);

    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    kept->root = std::make_shared<ui::ViewController>();
    kept->window->setRootViewController(kept->root);
    kept->window->makeKeyAndVisible();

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
    auto navigation = std::make_shared<VDGenericNavigationController>(screen);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    kept->root->presentViewController(navigation, false);
    screensupport::settle();
    kept->window->layoutIfNeeded();
    *window = kept->window;
    return kept;
}

} // namespace supportscreens
