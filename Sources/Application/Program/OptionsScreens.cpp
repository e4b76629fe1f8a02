#include "OptionsScreens.h"

#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "ScreenSupport.h"
#include "UI/Screen.h"
#include "VDNavigationController.h"
#include "VDSettingsDisplayViewController.h"
#include "VDSettingsGeneralViewController.h"
#include "VDSidebarBackground.h"

namespace optionsscreens {

namespace {

struct Kept {
    ui::WindowRef window;
    std::shared_ptr<ui::ViewController> root;

    ~Kept() {
        window.reset();
        root.reset();
    }
};

} // namespace

std::shared_ptr<void> optionsScreen(ui::WindowRef* window, OptionsScreen which) {
    auto kept = std::make_shared<Kept>();
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    kept->root = std::make_shared<ui::ViewController>();
    kept->window->setRootViewController(kept->root);
    kept->window->makeKeyAndVisible();

    auto& defaults = fnd::UserDefaults::standard();
    std::shared_ptr<ui::ViewController> screen;
    if (which == OptionsScreen::General) {
        defaults.setBool(kVDSaveTakenPicturesToAlbumKey, true);
        defaults.setInteger(kVDCanvasEditingToolOffsetTypeKey, 1);
        screen = std::make_shared<VDSettingsGeneralViewController>();
        screen->setTitle(ex_translate("settings_label_generaloptions"));
    } else {
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, fnd::Value(std::int64_t(1)));
        defaults.setInteger(kVDStoreRibbonStyleKey, 2);
        screen = std::make_shared<VDSettingsDisplayViewController>();
        screen->setTitle(ex_translate("settings_label_displayoptions"));
    }
    // The settings root sits under the screen, as when it pushed it: the bar shows its Back button.
    auto under = std::make_shared<ui::ViewController>();
    under->setTitle(ex_translate("settings_title"));
    auto navigation = std::make_shared<VDGenericNavigationController>(under);
    navigation->pushViewController(screen, false);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    kept->root->presentViewController(navigation, false);
    screensupport::settle();
    kept->window->layoutIfNeeded();
    *window = kept->window;
    return kept;
}

} // namespace optionsscreens
