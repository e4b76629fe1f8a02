/*
 * Shows a rounded progress box over the application, holding a spinner, a progress bar or an
 * image, with an optional status text and cancel button. The class-level calls forward to one
 * shared HUD. When that HUD has no parent and is given no view, it builds its own overlay window,
 * whose controller takes the status bar's look from the controller beneath. A show call stores the
 * state (mask, status, cancel block, progress mode), and the next layout pass turns that state
 * into sizes and frames. Dismissal fades out, then drops the box and the overlay window, so the
 * next show builds them again through the lazy accessors.
 */
#include "MorvUI/MVActivityHUD.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Graphics/Context.h"
#include "MorvUI/UIViewAdditions.h"
#include "UI/Application.h"
#include "UI/Font.h"
#include "UI/Screen.h"
#include "UI/TextLayout.h"

using namespace ui;

namespace {

// The overlay windows of HUDs, told apart from the application's own window.
class MVActivityHUDOverlayWindow : public Window {
public:
    using Window::Window;
};

const gfx::Color kWhite = gfx::Color::colorWithWhite(1, 1);

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double roundHUDHalfAway(double v) {
    return std::round(v);
}

// The factor is combined with the transform already there rather than replacing it, so scaling by
// 1.3 and later by 1/1.3 ends where it began.
AffineTransform scaled(const AffineTransform& t, double s) {
    return AffineTransform::scale(s, s).concat(t);
}

} // namespace

// Overlay windows are skipped by type, so tinting and sizing act on the application's window even
// while a HUD's own window is in the list. Null when no other window exists; callers check for it.
Window* mv_applicationWindow() {
    for (Window* window : Application::sharedApplication().windows()) {
        if (!dynamic_cast<MVActivityHUDOverlayWindow*>(window)) {
            return window;
        }
    }
    return nullptr;
}

// ---- Progress bar --------------------------------------------------------------------------------------------------

MVActivityProgressBar::MVActivityProgressBar(unsigned style) : View(Rect()), style_(style) {
    sliderView_ = View::make(Rect());
    addSubview(sliderView_);
    switch (style_) {
    case MVActivityProgressBarStyleFramed:
        setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
        layer()->setBorderWidth(2);
        layer()->setBorderColor(kWhite);
        layer()->setCornerRadius(10);
        sliderView_->setBackgroundColor(kWhite);
        sliderView_->layer()->setCornerRadius(6);
        break;
    case MVActivityProgressBarStyleLine:
        setBackgroundColor(gfx::Color::colorWithWhite(1, 0.28));
        sliderView_->setBackgroundColor(kWhite);
        break;
    // An unknown style gets no colours, a fitting size of zero, and a slider that layout never
    // places.
    default:
        break;
    }
}

// Progress is a fraction of the bar's width: 0.5 on a line bar 200 wide fills 100. An equal value
// returns early and starts no animation.
void MVActivityProgressBar::setProgress(double progress, bool animated) {
    if (progress == progress_) {
        return;
    }
    progress_ = progress;
    if (animated) {
        View::animateWithDuration(
            0.24, 0, kAnimationOptionAllowUserInteraction,
            [this] {
                // The layout is forced inside the animation block so that the slider's new frame
                // is set there and animates; left pending, it would be applied later, outside the
                // block.
                setNeedsLayout();
                layoutIfNeeded();
            },
            nullptr);
    } else {
        setNeedsLayout();
    }
}

// The HUD's layout asks for this with an empty size: the line style then answers 0 by 2, which
// leaves the box's width to the text, the button or the margins.
Size MVActivityProgressBar::sizeThatFits(Size size) const {
    switch (style_) {
    case MVActivityProgressBarStyleFramed:
        return {std::max(size.width, 20.0), 20};
    case MVActivityProgressBarStyleLine:
        return {size.width, 2};
    default:
        return {0, 0};
    }
}

void MVActivityProgressBar::layoutSubviews() {
    if (!sliderView_) {
        return;
    }
    const Rect b = bounds();
    if (style_ == MVActivityProgressBarStyleLine) {
        const double p = roundHUDHalfAway(progress_ * b.width());
        // The fill is never narrower than the bar is high, so zero progress still shows a small
        // square piece.
        sliderView_->setFrame(Rect(b.x(), b.y(), std::max(p, b.height()), b.height()));
    } else if (style_ == MVActivityProgressBarStyleFramed) {
        // The 4 point inset leaves a gap inside the frame. A bar of 200 by 20 has an inner area of
        // 192 by 12: progress 0.5 gives a slider 96 wide, and 0 gives 12 by 12, which the corner
        // radius of 6 turns into a dot.
        const Rect i = insetRect(b, {4, 4, 4, 4});
        const double p = roundHUDHalfAway(progress_ * i.width());
        sliderView_->setFrame(Rect(i.x(), i.y(), std::max(p, i.height()), i.height()));
    }
}

// ---- Overlay controller --------------------------------------------------------------------------------------------

ViewController* MVActivityHUDViewController::topMostViewController() const {
    auto windows = Application::sharedApplication().windows();
    // Null when there is no window or it has no root controller; the two status bar methods then
    // fall back to light content and a visible bar.
    if (windows.empty() || !windows.front()->rootViewController()) {
        return nullptr;
    }
    return ex_frontMostViewController(windows.front()->rootViewController().get());
}

StatusBarStyle MVActivityHUDViewController::preferredStatusBarStyle() const {
    ViewController* top = topMostViewController();
    if (!top) {
        return StatusBarStyle::LightContent;
    }
    if (auto* navigation = top->navigationController()) {
        return reinterpret_cast<ViewController*>(navigation)->preferredStatusBarStyle();
    }
    return top->preferredStatusBarStyle();
}

bool MVActivityHUDViewController::prefersStatusBarHidden() const {
    ViewController* top = topMostViewController();
    return top ? top->prefersStatusBarHidden() : false;
}

// ---- HUD -----------------------------------------------------------------------------------------------------------

MVActivityHUD::MVActivityHUD(const Rect& frame) : View(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    setOpaque(false);
    setUserInteractionEnabled(true);
    // The HUD starts transparent, which makes the first show take its fade-in branch, as that
    // branch tests for an alpha other than 1.
    setAlpha(0);
    setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
}

MVActivityHUD::~MVActivityHUD() {
    if (fadeOutTimer_) {
        fadeOutTimer_->invalidate();
    }
    // The button's observers hold a bare pointer to this HUD and read its button, so their tokens
    // are let go before the members are destroyed.
    highlightedToken_.reset();
    selectedToken_.reset();
    orientationToken_.reset();
}

// Made on first use with the main screen's bounds and held by a static pointer, so dismissing it
// takes it off the screen without destroying it.
std::shared_ptr<MVActivityHUD> MVActivityHUD::sharedView() {
    static std::once_flag once;
    static std::shared_ptr<MVActivityHUD> shared;
    std::call_once(once, [] { shared = View::make<MVActivityHUD>(Screen::mainScreen()->bounds()); });
    return shared;
}

void MVActivityHUD::showWithStatus(std::optional<std::string> status, unsigned maskType, bool indeterminateProgress,
                                   std::optional<std::string> cancelButtonTitle, std::function<void()> cancelBlock) {
    // The null view sends the HUD to its own overlay window, unless it already has a parent.
    sharedView()->showWithStatus(std::move(status), nullptr, maskType, indeterminateProgress,
                                 std::move(cancelButtonTitle), std::move(cancelBlock));
}

void MVActivityHUD::showWithStatus(std::optional<std::string> status, unsigned maskType) {
    showWithStatus(std::move(status), maskType, true, std::nullopt, nullptr);
}

void MVActivityHUD::showImage(ImagePtr image, std::optional<std::string> status) {
    sharedShowImage(std::move(image), std::move(status), 0.8);
}

bool MVActivityHUD::isVisible() {
    // Alpha must be exactly 1. showImage relies on this to decide whether it must bring the HUD up
    // first. Asking creates the shared HUD if there is none yet.
    return sharedView()->alpha() == 1;
}

void MVActivityHUD::sharedSetStatus(std::optional<std::string> status) {
    sharedView()->setStatus(std::move(status));
}

void MVActivityHUD::sharedSetProgressValue(double progress) {
    sharedView()->setProgressValue(progress);
}

void MVActivityHUD::sharedShowImage(ImagePtr image, std::optional<std::string> status, double duration) {
    sharedView()->showImage(std::move(image), std::move(status), duration);
}

void MVActivityHUD::sharedDismiss(std::function<void()> completion) {
    sharedView()->dismissWithCompletion(std::move(completion));
}

// The parts.

const ViewRef& MVActivityHUD::hudView() {
    // Dismissal releases the box, so this runs again at the next show, and the new box starts
    // without the scale that the fade-out left on the old one.
    if (!hudView_) {
        hudView_ = View::make(Rect());
        hudView_->layer()->setCornerRadius(10);
        hudView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.8));
        hudView_->setAutoresizingMask(kAutoresizingFlexibleBottomMargin | kAutoresizingFlexibleTopMargin |
                                      kAutoresizingFlexibleRightMargin | kAutoresizingFlexibleLeftMargin);
    }
    if (!hudView_->superview()) {
        addSubview(hudView_);
    }
    return hudView_;
}

const std::shared_ptr<Label>& MVActivityHUD::stringLabel() {
    if (!stringLabel_) {
        stringLabel_ = View::make<Label>(Rect());
        stringLabel_->setFont(Font::systemFontOfSize(17));
        stringLabel_->setTextColor(kWhite);
        stringLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
        stringLabel_->setTextAlignment(TextAlignment::Center);
        stringLabel_->setNumberOfLines(0);
        stringLabel_->setLineBreakMode(LineBreakMode::ByWordWrapping);
    }
    // The parts hang from the box, not from the HUD itself, so asking for one also creates and
    // attaches the box when needed.
    if (!stringLabel_->superview()) {
        hudView()->addSubview(stringLabel_);
    }
    return stringLabel_;
}

const std::shared_ptr<ImageView>& MVActivityHUD::imageView() {
    if (!imageView_) {
        imageView_ = View::make<ImageView>(Rect());
    }
    if (!imageView_->superview()) {
        hudView()->addSubview(imageView_);
    }
    return imageView_;
}

const std::shared_ptr<ActivityIndicatorView>& MVActivityHUD::spinnerView() {
    if (!spinnerView_) {
        spinnerView_ = View::make<ActivityIndicatorView>(ActivityIndicatorViewStyle::WhiteLarge);
        // Stopping the spinner is what hides it; the code that switches to the bar or to an image
        // does nothing else to remove it.
        spinnerView_->setHidesWhenStopped(true);
        // Layout reads the spinner's bounds as its content size, so they must be set here.
        spinnerView_->sizeToFit();
    }
    if (!spinnerView_->superview()) {
        hudView()->addSubview(spinnerView_);
    }
    return spinnerView_;
}

const std::shared_ptr<MVActivityProgressBar>& MVActivityHUD::progressBar() {
    if (!progressBar_) {
        progressBar_ = View::make<MVActivityProgressBar>(MVActivityProgressBarStyleLine);
        // This sets the height of 2 that layout later reads back from the bounds; layout itself
        // changes the bar's width and position.
        progressBar_->sizeToFit();
    }
    if (!progressBar_->superview()) {
        hudView()->addSubview(progressBar_);
    }
    return progressBar_;
}

const std::shared_ptr<MVSmallButton>& MVActivityHUD::cancelButton() {
    if (!cancelButton_) {
        cancelButton_ = View::make<MVSmallButton>(Rect());
        cancelButton_->titleLabel()->setFont(Font::systemFontOfSize(13, 0.23));
        cancelButton_->setTitleColor(kWhite, kControlStateNormal);
        cancelButton_->layer()->setBorderWidth(1);
        cancelButton_->layer()->setBorderColor(kWhite);
        cancelButton_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
        // The button lights up while it is pressed or selected.
        auto restyle = [this](const auto&) {
            const bool lit = cancelButton_->isHighlighted() || cancelButton_->isSelected();
            cancelButton_->setBackgroundColor(gfx::Color::colorWithWhite(1, lit ? 0.2 : 0));
        };
        // One closure serves both properties and reads both states afresh, so a selected button
        // stays lit when the press on it ends.
        highlightedToken_ = cancelButton_->highlightedProperty().observe({}, nullptr, restyle);
        selectedToken_ = cancelButton_->selectedProperty().observe({}, nullptr, restyle);
        cancelButton_->addTarget(
            nullptr, [this](Control& sender, Event*) { cancelButtonAction(&sender); }, kControlEventTouchUpInside);
    }
    if (!cancelButton_->superview()) {
        hudView()->addSubview(cancelButton_);
    }
    return cancelButton_;
}

// Showing.

void MVActivityHUD::showWithStatus(std::optional<std::string> status, const ViewRef& view, unsigned maskType,
                                   bool indeterminateProgress, std::optional<std::string> cancelButtonTitle,
                                   std::function<void()> cancelBlock) {
    // The dimmed tint lasts until the completion of a dismissal sets it back to automatic.
    if (Window* appWindow = mv_applicationWindow()) {
        appWindow->setTintAdjustmentMode(TintAdjustmentMode::Dimmed);
    }
    // The title is applied at layout. Whether the button appears depends on the cancel block, not
    // on this title.
    localizedCancelString_ = std::move(cancelButtonTitle);

    if (view) {
        setFrame(view->bounds());
        if (superview() == view.get()) {
            view->bringSubviewToFront(this);
        } else {
            // The qualified call takes the base class's pointer to this very view; the unqualified
            // name would be the static method that returns the shared HUD.
            view->addSubview(View::sharedView());
        }
    } else if (!superview()) {
        Window* appWindow = mv_applicationWindow();
        const Rect windowFrame = appWindow ? appWindow->bounds() : Screen::mainScreen()->bounds();
        overlayWindow_ = std::make_shared<MVActivityHUDOverlayWindow>(windowFrame);
        overlayWindow_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        overlayWindow_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
        // Touches stay off until the mask type is stored further down, where the final setting is
        // made.
        overlayWindow_->setUserInteractionEnabled(false);
        // The HUD holds this controller, whose view in turn holds the HUD. The dismissal's
        // completion breaks that cycle by resetting the window and the controller.
        overlayController_ = ViewController::make<MVActivityHUDViewController>();
        overlayWindow_->setRootViewController(overlayController_);
        setFrame(overlayWindow_->bounds());
        overlayController_->view()->addSubview(View::sharedView());
    } else if (overlayWindow_) {
        setFrame(overlayWindow_->bounds());
    }

    // Cancels the timer of an earlier showImage, which would otherwise dismiss the status being
    // shown now.
    setFadeOutTimer(nullptr);
    // Layout prefers an image over the spinner and the bar, so one left from an earlier showImage
    // has to go.
    imageView()->setImage(nullptr);
    maskType_ = maskType;
    cancelBlock_ = std::move(cancelBlock);
    if (indeterminateProgress) {
        spinnerView()->startAnimating();
    } else {
        spinnerView()->stopAnimating();
    }
    progressBar()->setHidden(indeterminateProgress);
    // The reset is not animated, so the bar does not run backwards from the last operation's
    // value.
    progressBar()->setProgress(0, false);
    indeterminateProgress_ = indeterminateProgress;
    status_ = std::move(status);
    setNeedsLayout();

    if (overlayWindow_) {
        // Pass-through leaves the overlay window deaf to touches; with the other masks it takes
        // them.
        overlayWindow_->setUserInteractionEnabled(maskType_ != MVActivityHUDMaskTypePassThrough);
        overlayWindow_->setHidden(false);
    }
    positionHUD(nullptr);

    // A HUD that is already opaque is updated in place, without the zoom and fade. Otherwise the
    // box starts 1.3 times too large and shrinks back while it fades in.
    if (alpha() != 1) {
        if (!view) {
            registerNotifications();
        }
        hudView()->setTransform(scaled(hudView()->transform(), 1.3));
        View::animateWithDuration(
            0.15, 0,
            kAnimationOptionCurveEaseOut | kAnimationOptionAllowUserInteraction | kAnimationOptionBeginFromCurrentState,
            [this] {
                hudView()->setTransform(scaled(hudView()->transform(), 1 / 1.3));
                setAlpha(1);
            },
            nullptr);
    }
    // The backdrop depends on the mask type, which may have changed since it was last drawn.
    setNeedsDisplay();
}

// Changes the text without showing the HUD; an equal status costs no layout.
void MVActivityHUD::setStatus(std::optional<std::string> status) {
    if (status != status_) {
        status_ = std::move(status);
        setNeedsLayout();
    }
}

void MVActivityHUD::setProgressValue(double progress) {
    progressBar()->setProgress(progress, true);
}

void MVActivityHUD::showImage(ImagePtr image, std::optional<std::string> status, double duration) {
    // This must come before the image is set, because showing clears the image and the timer. A
    // HUD that is already visible keeps its mask type and cancel block.
    if (!isVisible()) {
        showWithStatus(std::nullopt, MVActivityHUDMaskTypePassThrough, true, std::nullopt, nullptr);
    }
    imageView()->setImage(std::move(image));
    imageView()->setHidden(false);
    spinnerView()->stopAnimating();
    status_ = std::move(status);
    setNeedsLayout();
    // The timer holds a weak pointer, so waiting for it does not keep the HUD alive.
    std::weak_ptr<MVActivityHUD> weakSelf = std::static_pointer_cast<MVActivityHUD>(View::sharedView());
    auto timer = fnd::RunLoopTimer::create(duration, false, [weakSelf](const fnd::RunLoopTimerPtr&) {
        if (auto self = weakSelf.lock()) {
            self->dismiss();
        }
    });
    timer->schedule(fnd::DispatchQueue::main());
    // The new timer replaces the old one, so the time starts over: with 0.8 seconds each, a second
    // image shown after 0.5 keeps the HUD up until 1.3.
    setFadeOutTimer(timer);
}

void MVActivityHUD::setFadeOutTimer(fnd::RunLoopTimerPtr timer) {
    // Passing the timer already held leaves it running; any other value, null included, stops the
    // old one.
    if (fadeOutTimer_ && fadeOutTimer_ != timer) {
        fadeOutTimer_->invalidate();
    }
    fadeOutTimer_ = std::move(timer);
}

void MVActivityHUD::dismissWithCompletion(std::function<void()> completion) {
    // Cleared before the fade starts, so a press on the button during the fade finds nothing to
    // run.
    cancelBlock_ = nullptr;
    std::weak_ptr<MVActivityHUD> weakSelf = std::static_pointer_cast<MVActivityHUD>(View::sharedView());
    View::animateWithDuration(
        0.15, 0, kAnimationOptionCurveEaseIn | kAnimationOptionAllowUserInteraction,
        [this] {
            // Uses the member rather than the accessor, which would build a box just to fade it.
            if (hudView_) {
                hudView_->setTransform(scaled(hudView_->transform(), 0.8));
            }
            setAlpha(0);
        },
        [weakSelf, completion = std::move(completion)](bool) {
            auto self = weakSelf.lock();
            // A show during the fade puts alpha back to 1. The HUD is then kept as it is, and the
            // caller's completion does not run.
            if (!self || self->alpha() != 0) {
                return;
            }
            self->orientationToken_.reset();
            if (self->hudView_) {
                self->hudView_->removeFromSuperview();
                self->hudView_.reset();
            }
            if (self->overlayWindow_) {
                self->overlayWindow_->setHidden(true);
                self->overlayWindow_->removeFromSuperview();
                self->overlayWindow_.reset();
                self->overlayController_.reset();
            }
            // The HUD may be the last owner of itself through its superview: keep it alive through the call.
            self->removeFromSuperview();
            if (Window* appWindow = mv_applicationWindow()) {
                appWindow->setTintAdjustmentMode(TintAdjustmentMode::Automatic);
                if (auto root = appWindow->rootViewController()) {
                    // The overlay's controller is gone, so the application's root is asked to
                    // state its status bar look again.
                    root->setNeedsStatusBarAppearanceUpdate();
                }
            }
            if (completion) {
                completion();
            }
        });
}

void MVActivityHUD::cancelButtonAction(Control*) {
    if (cancelBlock_) {
        cancelBlock_();
    }
}

void MVActivityHUD::registerNotifications() {
    std::weak_ptr<MVActivityHUD> weakSelf = std::static_pointer_cast<MVActivityHUD>(View::sharedView());
    // Storing the token replaces that of an earlier registration. The handler passes the
    // notification on, which makes positionHUD animate the move.
    orientationToken_ = fnd::NotificationCenter::defaultCenter().addObserver(
        kApplicationDidChangeStatusBarOrientationNotification, nullptr, nullptr,
        [weakSelf](const fnd::Notification& notification) {
            if (auto self = weakSelf.lock()) {
                self->positionHUD(&notification);
            }
        });
}

// Layout and centring.

Size MVActivityHUD::measuredStatusSize(const std::string& status, double maxWidth) {
    TextAttributes attributes;
    attributes.font = stringLabel()->font();
    const Rect used = boundingRectWithSize(AttributedString(status, attributes), Size(maxWidth, 200));
    // Rounded up so the label is never smaller than its text: 57.2 by 20.3 becomes 58 by 21. Text
    // is limited to a height of 200.
    return {std::ceil(std::min(used.width(), maxWidth)), std::ceil(std::min(used.height(), 200.0))};
}

// Works in two passes: first it adds up the heights of content, status and button to size the box,
// then it walks y down the same parts to place them. The gaps in both passes must agree, or the
// parts will not fit the box.
void MVActivityHUD::layoutSubviews() {
    View::layoutSubviews();
    if (overlayWindow_) {
        if (Window* appWindow = mv_applicationWindow()) {
            // Keeps the overlay as large as the application's window when that changes size.
            overlayWindow_->setBounds(appWindow->bounds());
        }
    }
    const bool hasStatus = status_.has_value();
    const bool hasCancel = static_cast<bool>(cancelBlock_);
    const double margin = (hasStatus || hasCancel) ? 24 : 32;
    const ImagePtr image = imageView()->image();
    const bool barShown = !image && !indeterminateProgress_;
    const double topMargin = barShown ? 28 : margin;

    // The bar's content size is its fitting size, not its current bounds: those are the previous layout's width,
    // and taking them would widen an untitled determinate box at every layout pass.
    Size content;
    if (image) {
        content = image->size();
    } else if (indeterminateProgress_) {
        content = spinnerView()->bounds().size;
    } else {
        content = progressBar()->sizeThatFits(Size());
    }
    double w = std::max(content.width, 0.0);
    double h = content.height;
    if (hasCancel) {
        // 42 is the gap of 18 above the button plus its height of 24, as placed below; 92 is its
        // width.
        h += 42;
        w = std::max(w, 92.0);
    }
    const double shortSide = std::min(bounds().width(), bounds().height());
    // Wide views keep text well away from the edges: at 1024 by 768 the allowance is 338, which
    // leaves 768 - 48 - 338 = 382 for text. At 375 by 667 it is 32, which leaves 295.
    const double sideAllowance = bounds().width() >= 600 ? roundHUDHalfAway(shortSide * 0.44) : 32;
    double statusHeight = 0;
    if (hasStatus) {
        const double maxWidth = shortSide - 2 * margin - sideAllowance;
        const Size measured = measuredStatusSize(*status_, maxWidth);
        statusHeight = measured.height;
        if (barShown && measured.width < maxWidth) {
            // A bar gets 64 points more than its text, up to the limit: with a limit of 295, text
            // 100 wide gives 164, and text 280 wide gives 295.
            w = std::min(measured.width + 64, maxWidth);
        }
        h += 20 + measured.height;
        w = std::max({w, measured.width, 100.0});
    }
    const ViewRef& box = hudView();
    // Setting the bounds alone keeps the centre chosen by positionHUD. An image of 40 by 40 with a
    // status of 120 by 21 has a margin of 24, so the box is 120 + 48 = 168 wide and 40 + 20 + 21 +
    // 48 = 129 high.
    box->setBounds(Rect(0, 0, w + 2 * margin, h + margin + topMargin));
    const double boxWidth = box->bounds().width();
    auto centredX = [boxWidth](double width) { return roundHUDHalfAway(boxWidth / 2 - width / 2); };

    double y = topMargin;
    if (image) {
        const Size s = image->size();
        imageView()->setFrame(Rect(centredX(s.width), y, s.width, s.height));
        y += s.height;
    } else {
        // Parts not in use are given an empty frame here, as the label and the button are below.
        imageView()->setFrame(Rect());
        if (indeterminateProgress_) {
            const Size s = spinnerView()->bounds().size;
            spinnerView()->setFrame(Rect(centredX(s.width), y, s.width, s.height));
            y += s.height;
        } else {
            // The bar keeps 16 points from each side of the box, whatever the margin: a box 212
            // wide has a bar of 180.
            const double barWidth = boxWidth - 32;
            const double barHeight = progressBar()->bounds().height();
            progressBar()->setFrame(Rect(centredX(barWidth), y, barWidth, barHeight));
            y += barHeight;
        }
    }
    if (hasStatus) {
        y += 20;
        // The label spans the box between its margins, not just the measured width, so its centred
        // text sits in the middle of a wider box.
        stringLabel()->setFrame(Rect(margin, y, boxWidth - 2 * margin, statusHeight));
        y += statusHeight;
    } else {
        stringLabel()->setFrame(Rect());
    }
    if (hasCancel) {
        cancelButton()->setTitle(localizedCancelString_, kControlStateNormal);
        cancelButton()->setFrame(Rect(roundHUDHalfAway(boxWidth / 2 - 46), y + 18, 92, 24));
        cancelButton()->layer()->setCornerRadius(12);
    } else {
        cancelButton()->setFrame(Rect());
    }
    stringLabel()->setText(status_);
}

void MVActivityHUD::positionHUD(const fnd::Notification* notification) {
    const ViewRef& box = hudView();
    // When the parent is not itself a window, the box is centred in the HUD's bounds and the
    // orientation and keyboard are left out. The overlay takes this path, since there the parent
    // is the controller's view.
    if (!superview() || !dynamic_cast<Window*>(superview())) {
        const Rect b = bounds();
        box->setCenter(Point(b.x() + b.width() / 2, b.y() + b.height() / 2));
        return;
    }
    Application& application = Application::sharedApplication();
    const InterfaceOrientation orientation = application.statusBarOrientation();
    const bool portrait =
        orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
    double keyboardHeight = 0;
    double duration = 0;
    if (notification) {
        const auto& info = notification->userInfo;
        // The keyboard's names and frames as the interface layer posts them (a frame is a dictionary of x, y,
        // width and height).
        if (notification->name == ui::kKeyboardWillShowNotification ||
            notification->name == ui::kKeyboardDidShowNotification) {
            if (auto it = info.find(ui::kKeyboardFrameBeginUserInfoKey);
                it != info.end() && it->second.getDictionary()) {
                const Rect frame = ui::KeyboardSimulator::rectFromValue(it->second);
                // The frame is read in unrotated coordinates, so in landscape the keyboard's
                // height is its width.
                keyboardHeight = portrait ? frame.height() : frame.width();
            }
        }
        if (auto it = info.find(ui::kKeyboardAnimationDurationUserInfoKey); it != info.end()) {
            duration = it->second.doubleValue();
        }
    } else {
        // Without a notification there is nothing to read a keyboard frame from, so the height now
        // on screen is asked for.
        keyboardHeight = visibleKeyboardHeight();
    }
    const Rect screen = Screen::mainScreen()->bounds();
    double width = screen.width(), height = screen.height();
    const Rect statusBar = application.statusBarFrame();
    double statusBarHeight = statusBar.height();
    if (!portrait) {
        // The sides are swapped so that the sums below use width and height as the user sees them;
        // the switch further down turns the result back into unrotated coordinates.
        std::swap(width, height);
        statusBarHeight = statusBar.width();
    }
    double activeHeight = keyboardHeight > 0 ? height + 2 * statusBarHeight : height;
    activeHeight -= keyboardHeight;
    // The box sits a little above the middle. With a height of 568, a status bar of 20 and a
    // keyboard of 216, the active height is 568 + 40 - 216 = 392, and y is 176.
    double y = std::floor(0.45 * activeHeight);
    // An odd size needs a centre on a half point for its edges to fall on whole ones: a box 129
    // high centred at 176.5 has its top at 112.
    if (static_cast<long>(box->bounds().height()) % 2 == 1) {
        y += 0.5;
    }
    double x = std::ceil(width / 2);
    if (static_cast<long>(box->bounds().width()) % 2 == 1) {
        x += 0.5;
    }
    Point centre(x, y);
    double angle = 0;
    switch (orientation) {
    case InterfaceOrientation::PortraitUpsideDown:
        centre = Point(x, height - y), angle = M_PI;
        break;
    case InterfaceOrientation::LandscapeLeft:
        // On a 320 by 568 screen in this orientation, x is 284 and y is 144, so the centre is
        // (144, 284); in the other landscape it is (176, 284).
        centre = Point(y, x), angle = -M_PI / 2;
        break;
    case InterfaceOrientation::LandscapeRight:
        centre = Point(height - y, x), angle = M_PI / 2;
        break;
    default:
        break;
    }
    if (notification) {
        // The move takes the duration named in the notification, or 0 if it names none.
        View::animateWithDuration(
            duration, 0, kAnimationOptionAllowUserInteraction, [this, centre, angle] { moveToPoint(centre, angle); },
            nullptr);
    } else {
        moveToPoint(centre, angle);
    }
}

void MVActivityHUD::moveToPoint(Point point, double rotateAngle) {
    // This replaces the whole transform, including any scale. The show call therefore positions
    // the box first and applies its zoom afterwards.
    hudView()->setTransform(AffineTransform::rotation(rotateAngle));
    hudView()->setCenter(point);
}

void MVActivityHUD::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    const Rect b = bounds();
    // Mask types other than these two paint nothing, which leaves the HUD's clear background.
    if (maskType_ == MVActivityHUDMaskTypeDimmed) {
        context->setFillColor(gfx::Color::colorWithWhite(0, 0.2));
        context->fillRect(b);
    } else if (maskType_ == MVActivityHUDMaskTypeVignette) {
        // Clear at the centre to 75% black at the shorter side's length, extended beyond its end.
        const double cx = b.x() + b.width() / 2, cy = b.y() + b.height() / 2;
        // In a 320 by 568 view the radius is 320: halfway, at 160 from the centre, the black is at
        // 37.5%, and the corners, about 326 away, have the full 75%.
        const double radius = std::min(b.width(), b.height());
        cairo_t* cr = context->cairo();
        cairo_save(cr);
        cairo_pattern_t* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
        cairo_pattern_add_color_stop_rgba(pattern, 0, 0, 0, 0, 0);
        cairo_pattern_add_color_stop_rgba(pattern, 1, 0, 0, 0, 0.75);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
        cairo_fill(cr);
        // The context took its own reference when the pattern became its source, so this gives up
        // only the one from the creation.
        cairo_pattern_destroy(pattern);
        cairo_restore(cr);
    }
}
