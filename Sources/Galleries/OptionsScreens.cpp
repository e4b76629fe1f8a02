/*
 * Builds one of two settings screens inside a navigation controller and hands it to the shared
 * form-sheet presenter, together with the object that keeps it alive. The preferences are written
 * before the screen is created, so it finds them however early it reads them. They go into the
 * process-wide stores, so they stay set after the call.
 */
#include "OptionsScreens.h"

#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "ScreenSupport.h"
#include "VDNavigationController.h"
#include "VDSettingsDisplayViewController.h"
#include "VDSettingsGeneralViewController.h"
#include "VDSidebarBackground.h"

namespace optionsscreens {

std::shared_ptr<void> optionsScreen(ui::WindowRef* window, OptionsScreen which) {
    auto kept = std::make_shared<screensupport::KeptWindow>();
    auto& defaults = fnd::UserDefaults::standard();
    std::shared_ptr<ui::ViewController> screen;
    if (which == OptionsScreen::General) {
        defaults.setBool(kVDSaveTakenPicturesToAlbumKey, true);
        defaults.setInteger(kVDCanvasEditingToolOffsetTypeKey, 1);
        screen = std::make_shared<VDSettingsGeneralViewController>();
        screen->setTitle(ex_translate("settings_label_generaloptions"));
    } else {
        // The two display settings live in different stores: the background style in the key-value
        // store, the ribbon style in the user defaults.
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, fnd::Value(std::int64_t(1)));
        defaults.setInteger(kVDStoreRibbonStyleKey, 2);
        screen = std::make_shared<VDSettingsDisplayViewController>();
        screen->setTitle(ex_translate("settings_label_displayoptions"));
    }
    // The settings root sits under the screen, as when it pushed it: the bar shows its Back button.
    auto under = std::make_shared<ui::ViewController>();
    under->setTitle(ex_translate("settings_title"));
    auto navigation = std::make_shared<VDGenericNavigationController>(under);
    // Pushed without animation, so no transition has to run before the sheet is drawn.
    navigation->pushViewController(screen, false);
    return screensupport::presentFormSheet(kept, navigation, window);
}

} // namespace optionsscreens
