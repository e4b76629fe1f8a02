#include "VDNavigationController.h"

#include "DeviceAdditions.h"
#include "UI/Appearance.h"
#include "UI/NavigationBar.h"

using namespace ui;

namespace {

std::optional<TextAttributes> titleAttributes(const VDAppearanceTheme& theme) {
    if (!theme.barTitleAttributes) {
        return std::nullopt;
    }
    TextAttributes attributes;
    if (auto it = theme.barTitleAttributes->find(kForegroundColorAttributeName);
        it != theme.barTitleAttributes->end()) {
        attributes.foregroundColor = it->second;
    }
    return attributes;
}

} // namespace

std::shared_ptr<VDAppearanceTheme> VDNavigationController::appearanceTheme() const {
    return VDAppearance::sharedAppearance().defaultTheme;
}

void VDNavigationController::setUpClass(std::type_index receivingClass) {
    NavigationController::setUpClass(receivingClass);
    auto theme = appearanceTheme();
    if (!theme) {
        return;
    }
    // The values are read from the theme when a bar takes them, not now: the application fills its themes in when
    // it starts, which may come after a first screen of this class was made.
    Appearance::appearanceWhenContainedInInstancesOfClass<NavigationBar>(receivingClass)
        .set("barTintColor", [theme](NavigationBar& bar) { bar.setBarTintColor(theme->barTintColor); })
        .set("titleTextAttributes",
             [theme](NavigationBar& bar) { bar.setTitleTextAttributes(titleAttributes(*theme)); });
    Appearance::appearanceWhenContainedInInstancesOfClass<Toolbar>(receivingClass)
        .set("barTintColor", [theme](Toolbar& bar) { bar.setBarTintColor(theme->toolbarTintColor); });
}

void VDNavigationController::loadView() {
    NavigationController::loadView();
    auto theme = appearanceTheme();
    if (!theme) {
        return;
    }
    navigationBar().setTintColor(theme->barItemsTintColor());
    toolbar().setTintColor(theme->toolbarItemsTintColor());
    view()->setTintColor(theme->tintColorForLightContent);
}

std::function<void(bool)> VDNavigationController::willDismissCallback() const {
    std::lock_guard lock(callbackMutex_);
    return willDismissCallback_;
}

void VDNavigationController::setWillDismissCallback(std::function<void(bool)> callback) {
    std::lock_guard lock(callbackMutex_);
    willDismissCallback_ = std::move(callback);
}

std::function<void(bool)> VDNavigationController::didDismissCallback() const {
    std::lock_guard lock(callbackMutex_);
    return didDismissCallback_;
}

void VDNavigationController::setDidDismissCallback(std::function<void(bool)> callback) {
    std::lock_guard lock(callbackMutex_);
    didDismissCallback_ = std::move(callback);
}

std::optional<gfx::Color> VDNavigationController::barTintColor() const {
    if (overridenBarTintColor_) {
        return overridenBarTintColor_;
    }
    auto theme = appearanceTheme();
    return theme ? theme->barTintColor : std::nullopt;
}

void VDNavigationController::setBarTintColor(std::optional<gfx::Color> color) {
    overridenBarTintColor_ = std::move(color);
    navigationBar().setBarTintColor(barTintColor());
}

bool VDNavigationController::isBarTintDark() const {
    if (!overridenBarTintColor_) {
        auto theme = appearanceTheme();
        return theme && theme->isBarTintDark;
    }
    return isBarTintDark_;
}

StatusBarStyle VDNavigationController::preferredStatusBarStyle() const {
    return isBarTintDark() ? StatusBarStyle::LightContent : StatusBarStyle::Default;
}

void VDNavigationController::viewWillDisappear(bool animated) {
    NavigationController::viewWillDisappear(animated);
    if (auto callback = willDismissCallback()) {
        callback(animated);
    }
}

void VDNavigationController::viewDidDisappear(bool animated) {
    NavigationController::viewDidDisappear(animated);
    if (auto callback = didDismissCallback()) {
        callback(animated);
    }
}

std::shared_ptr<VDAppearanceTheme> VDGenericNavigationController::appearanceTheme() const {
    return VDAppearance::sharedAppearance().genericTheme;
}

std::uint32_t VDGenericNavigationController::supportedInterfaceOrientations() const {
    return ex_isiPad() ? kInterfaceOrientationMaskAll : kInterfaceOrientationMaskPortrait;
}

bool VDGenericNavigationController::shouldAutorotate() const {
    return ex_isiPad();
}

StatusBarStyle VDPresentedViewController::preferredStatusBarStyle() const {
    ViewController* presenting = presentingViewController();
    return presenting ? presenting->preferredStatusBarStyle() : StatusBarStyle::Default;
}
