// MVActivityHUD: the modal progress display: a dark rounded box centred on the screen (or on a given view) that
// holds a spinner, a thin progress bar or an image, an optional status text and an optional cancel button, over a
// mask that can dim the covered area and block touches. The shared HUD lives in an overlay window of its own above
// the application's window; a screen may also keep its own instance and show it over one of its views.
// MVActivityProgressBar is the bar inside the box; MVActivityHUDViewController is the root controller of the
// overlay window and leaves the status bar as the screen below has it.
// The shared HUD is made once and lives for the process; own instances live as long as their owner keeps them.
// Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoopTimer.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/Image.h"
#include "UI/Keyboard.h"
#include "UI/Label.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

enum MVActivityHUDMaskType : unsigned {
    MVActivityHUDMaskTypePassThrough = 1,
    MVActivityHUDMaskTypeTransparent = 2,
    MVActivityHUDMaskTypeDimmed = 3,
    MVActivityHUDMaskTypeVignette = 4,
};

enum MVActivityProgressBarStyle : unsigned {
    MVActivityProgressBarStyleFramed = 0,
    MVActivityProgressBarStyleLine = 1,
};

// Posted by the application when the status bar turns; the shared HUD re-centres its box on it.
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

class MVActivityProgressBar : public ui::View {
public:
    explicit MVActivityProgressBar(unsigned style);

    unsigned style() const { return style_; }
    const ui::ViewRef& sliderView() const { return sliderView_; }
    void setSliderView(ui::ViewRef view) { sliderView_ = std::move(view); }
    // The fraction shown; not clamped, so a value above 1 makes the slider wider than the bar.
    double progress() const { return progress_; }
    void setProgress(double progress) { setProgress(progress, false); }
    // Nothing when the value is the current one; animated over 0.24 s when asked.
    void setProgress(double progress, bool animated);

    ui::Size sizeThatFits(ui::Size size) const override;
    void layoutSubviews() override;

private:
    unsigned style_;
    ui::ViewRef sliderView_;
    double progress_ = 0;
};

// The root controller of the shared HUD's overlay window.
class MVActivityHUDViewController : public ui::ViewController {
public:
    // The front-most controller of the application's first window's root controller; null without a window.
    ui::ViewController* topMostViewController() const;
    ui::StatusBarStyle preferredStatusBarStyle() const override;
    bool prefersStatusBarHidden() const override;
};

class MVActivityHUD : public ui::View {
public:
    explicit MVActivityHUD(const ui::Rect& frame = ui::Rect());
    ~MVActivityHUD() override;

    // Class operations: they act on the shared HUD, shown in its overlay window.
    static std::shared_ptr<MVActivityHUD> sharedView();
    static void showWithStatus(std::optional<std::string> status, unsigned maskType, bool indeterminateProgress,
                               std::optional<std::string> cancelButtonTitle, std::function<void()> cancelBlock);
    static void showWithStatus(std::optional<std::string> status, unsigned maskType);
    static void showImage(ui::ImagePtr image, std::optional<std::string> status);
    // YES exactly when the shared HUD's alpha is 1.
    static bool isVisible();
    // Forwards to the shared HUD of the instance operations of the same names.
    static void sharedSetStatus(std::optional<std::string> status);
    static void sharedSetProgressValue(double progress);
    static void sharedShowImage(ui::ImagePtr image, std::optional<std::string> status, double duration);
    static void sharedDismiss(std::function<void()> completion = nullptr);

    // Shows the HUD, or updates it in place when it is already shown. With a view it covers that view's bounds;
    // without one it lives in the overlay window.
    void showWithStatus(std::optional<std::string> status, const ui::ViewRef& view, unsigned maskType,
                        bool indeterminateProgress, std::optional<std::string> cancelButtonTitle,
                        std::function<void()> cancelBlock);
    void setStatus(std::optional<std::string> status);
    const std::optional<std::string>& status() const { return status_; }
    void setProgressValue(double progress);
    // Shows the image (showing the shared HUD first when it is not visible) and dismisses after `duration`.
    void showImage(ui::ImagePtr image, std::optional<std::string> status, double duration);
    void dismiss() { dismissWithCompletion(nullptr); }
    void dismissWithCompletion(std::function<void()> completion);

    // The parts; each is made on first use and put back into the box when it has no superview.
    const ui::ViewRef& hudView();
    const std::shared_ptr<ui::Label>& stringLabel();
    const std::shared_ptr<ui::ImageView>& imageView();
    const std::shared_ptr<ui::ActivityIndicatorView>& spinnerView();
    const std::shared_ptr<MVActivityProgressBar>& progressBar();
    const std::shared_ptr<MVSmallButton>& cancelButton();
    // The box as it is, without making it (null while hidden).
    const ui::ViewRef& currentHudView() const { return hudView_; }

    const std::shared_ptr<ui::Window>& overlayWindow() const { return overlayWindow_; }
    unsigned maskType() const { return maskType_; }
    void setMaskType(unsigned maskType) { maskType_ = maskType; }
    bool indeterminateProgress() const { return indeterminateProgress_; }
    void setIndeterminateProgress(bool i) { indeterminateProgress_ = i; }
    const std::optional<std::string>& localizedCancelString() const { return localizedCancelString_; }
    void setLocalizedCancelString(std::optional<std::string> s) { localizedCancelString_ = std::move(s); }
    const std::function<void()>& cancelBlock() const { return cancelBlock_; }
    void setCancelBlock(std::function<void()> block) { cancelBlock_ = std::move(block); }
    const fnd::RunLoopTimerPtr& fadeOutTimer() const { return fadeOutTimer_; }
    double visibleKeyboardHeight() const { return 0; }

    // Centres the box (see positionHUD in the layout): in its superview's bounds, or for a HUD placed straight in a
    // window above the keyboard and turned with the status bar.
    void positionHUD(const fnd::Notification* notification);
    void moveToPoint(ui::Point point, double rotateAngle);
    void registerNotifications();
    void cancelButtonAction(ui::Control* sender);

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect) override;

protected:
    // The size of the status text laid out within `maxWidth` x 200 points, rounded up to whole points.
    virtual ui::Size measuredStatusSize(const std::string& status, double maxWidth);

private:
    void setFadeOutTimer(fnd::RunLoopTimerPtr timer);

    std::shared_ptr<ui::Window> overlayWindow_;
    std::shared_ptr<MVActivityHUDViewController> overlayController_;
    ui::ViewRef hudView_;
    std::shared_ptr<ui::Label> stringLabel_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::ActivityIndicatorView> spinnerView_;
    std::shared_ptr<MVActivityProgressBar> progressBar_;
    std::shared_ptr<MVSmallButton> cancelButton_;
    std::unique_ptr<fnd::ObservationToken> highlightedToken_, selectedToken_;
    std::unique_ptr<fnd::ObservationToken> orientationToken_;

    unsigned maskType_ = 0;
    std::optional<std::string> status_;
    bool indeterminateProgress_ = false;
    std::optional<std::string> localizedCancelString_;
    std::function<void()> cancelBlock_;
    fnd::RunLoopTimerPtr fadeOutTimer_;
};

// The application's own window, where dimming and status-bar updates go: the first window that is not an overlay
// of the HUD; null when there is none.
ui::Window* mv_applicationWindow();
