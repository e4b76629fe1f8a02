// VDNavigationController: the navigation container that paints its navigation bar, toolbar and tint from the
// appearance theme its class chooses (appearanceTheme, overridden by subclasses), takes its status-bar style from
// the bar's darkness, lets a caller override the bar colour, and reports when its view will and did disappear.
// Each container class configures the appearance proxies of bars inside its own instances once, so every subclass
// gets bars in its own theme's colours. VDGenericNavigationController: the light-barred container of sheets, in
// portrait on phones. VDPresentedViewController: a container whose status bar follows whatever presented it.
// Controllers are shared objects; main queue only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "UI/NavigationController.h"
#include "VDAppearance.h"

class VDNavigationController : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;

    // The theme of this container class: the default theme here.
    virtual std::shared_ptr<VDAppearanceTheme> appearanceTheme() const;

    std::function<void(bool)> willDismissCallback() const;
    void setWillDismissCallback(std::function<void(bool)> callback);
    std::function<void(bool)> didDismissCallback() const;
    void setDidDismissCallback(std::function<void(bool)> callback);

    const std::optional<gfx::Color>& overridenBarTintColor() const { return overridenBarTintColor_; }
    // The overriding colour when set, else the theme's.
    std::optional<gfx::Color> barTintColor() const;
    // Stores the overriding colour (nil: the theme's applies again) and paints the navigation bar with it.
    void setBarTintColor(std::optional<gfx::Color> color);
    // The theme's darkness while no colour overrides it, else the flag last stored.
    bool isBarTintDark() const;
    void setIsBarTintDark(bool dark) { isBarTintDark_ = dark; }

    void loadView() override;
    void setUpClass(std::type_index receivingClass) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override;
    bool prefersStatusBarHidden() const override { return false; }
    ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return ui::StatusBarAnimation::Slide; }
    bool disablesAutomaticKeyboardDismissal() const override { return false; }
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    mutable std::mutex callbackMutex_;
    std::function<void(bool)> willDismissCallback_, didDismissCallback_;
    std::optional<gfx::Color> overridenBarTintColor_;
    bool isBarTintDark_ = false;
};

class VDGenericNavigationController : public VDNavigationController {
public:
    using VDNavigationController::VDNavigationController;

    // The generic theme of the shared appearance.
    std::shared_ptr<VDAppearanceTheme> appearanceTheme() const override;
    // All orientations on a tablet, portrait only on a phone.
    std::uint32_t supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override;
};

class VDPresentedViewController : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;

    // The style of the controller that presents it; the default style when nothing does.
    ui::StatusBarStyle preferredStatusBarStyle() const override;
};
