#include "VDSettingsApplicationServices.h"

#include "Foundation/Device.h"
#include "UI/Appearance.h"
#include "UI/NavigationBar.h"
#include "VDAppDelegate.h"
#include "VDAppearance.h"
#include "VDApplicationCategories.h"
#include "VDImagePickerController.h"
#include "VDSettingsOptionsSupport.h"

namespace {

// On a phone the chooser's bars take the generic theme's bar colours, for the rest of the run (as the platform's
// appearance settings do); on a tablet they keep their own. Either way the bar items take the theme's tint.
void themeImagePicker(VDImagePickerController& picker) {
    const auto theme = VDAppearance::sharedAppearance().genericTheme;
    if (!theme) {
        return;
    }
    const bool pad = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
    if (!pad) {
        const auto barTint = theme->barTintColor;
        std::optional<ui::TextAttributes> title;
        if (theme->barTitleAttributes) {
            ui::TextAttributes attributes;
            if (const auto it = theme->barTitleAttributes->find(kForegroundColorAttributeName);
                it != theme->barTitleAttributes->end()) {
                attributes.foregroundColor = it->second;
            }
            title = attributes;
        }
        ui::Appearance::appearanceWhenContainedIn<ui::NavigationBar, ui::ImagePickerController>()
            .set("barTintColor", [barTint](ui::NavigationBar& bar) { bar.setBarTintColor(barTint); })
            .set("titleTextAttributes", [title](ui::NavigationBar& bar) { bar.setTitleTextAttributes(title); });
        picker.navigationBar().setBarTintColor(barTint);
        picker.navigationBar().setTitleTextAttributes(title);
    }
    picker.navigationBar().setTintColor(pad ? theme->tintColorForDarkContent : theme->barItemsTintColor());
}

} // namespace

void VDInstallSettingsApplicationServices() {
    VDSettingsApplicationServices services;
    services.requestPhotoLibraryAccess = [](ui::ViewController& presenting, std::function<void(bool)> completion) {
        vd_requestAccessWithPresentingViewController(presenting, std::move(completion));
    };
    services.createSampleNotes = [] {
        if (auto delegate = VDAppDelegate::sharedAppDelegate()) {
            delegate->createSampleNotesFromSettingsScreen();
        }
    };
    services.themeImagePicker = themeImagePicker;
    vd_setSettingsApplicationServices(std::move(services));
}
