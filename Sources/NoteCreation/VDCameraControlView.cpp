/*
 * Builds the camera controls and the still-with-spinner view, and places them. The control view's
 * constructor creates each subview once and, from the tablet flag, picks the parent of the three
 * buttons; the layout passes then only set frames, from the current bounds and the bar height. The
 * compass and the flash control are framed once in the constructor and follow later size changes
 * through their autoresizing masks. In the snapshot view the picture also stretches by its mask,
 * while the spinner is centred again on each layout pass.
 */
#include "VDCameraControlView.h"

#include <algorithm>
#include <cmath>

#include "MXCameraAppearance.h"
#include "MXCameraShadowView.h"
#include "MXCameraShutterButton.h"
#include "MorvUI/MVExpandableSegmentedControl.h"
#include "MorvUI/MVLabel.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/Font.h"
#include "UI/VisualEffectView.h"

namespace {

// The spacing the controls keep from each other and from the view's edges.
constexpr double kSpacing = 8, kEdge = 16, kButtonHeight = 44, kFlashHeight = 40;
// The shutter's centre line therefore lies 10 + 74 / 2 = 47 points from the right edge, and the
// options button and Cancel line up on it.
constexpr double kTabletShutterSide = 74, kTabletShutterRight = 10, kTabletOptionsGap = 34;

// Callers use only the width of the result; the buttons' height is fixed at kButtonHeight.
ui::Size fittingSize(const ui::View& view) {
    return view.sizeThatFits({0, 0});
}

} // namespace

VDCameraControlView::VDCameraControlView(const ui::Rect& frame, bool tablet) : ui::View(frame), tablet_(tablet) {
    // The part both layouts share: compass (phone only) and the flash control along the top.
    double flashLeft = kSpacing;
    if (!tablet_) {
        compassView_ = mx_compassView();
        const auto size = compassView_->bounds().size;
        // Centres the compass in the 40-point strip of the flash control. The difference is
        // rounded before it is halved, so y can fall on a half point: a height of 25 gives 15 *
        // 0.5 = 7.5.
        compassView_->setFrame({8, std::round(40 - size.height) * 0.5, size.width, size.height});
        compassView_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin | ui::kAutoresizingFlexibleBottomMargin);
        addSubview(compassView_);
        flashLeft = compassView_->frame().maxX() + 14;
    }
    flashSettingsSegmentedControl_ = std::make_shared<MVExpandableSegmentedControl>();
    // The view may be made with an empty frame; without the lower limit a width of 0 and a left of
    // 8 would give a width of -8.
    flashSettingsSegmentedControl_->setFrame({flashLeft, 0, std::max(0.0, frame.size.width - flashLeft), kFlashHeight});
    flashSettingsSegmentedControl_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth |
                                                        ui::kAutoresizingFlexibleBottomMargin);
    flashSettingsSegmentedControl_->setTintColor(gfx::Color::colorWithWhite(1, 1));
    addSubview(flashSettingsSegmentedControl_);

    shadowView_ = std::make_shared<MXCameraShadowView>(ui::Rect());
    // Index 0 puts the shadow under the compass and flash control already added; what is added
    // later lands above it too.
    insertSubviewAtIndex(shadowView_, 0);
    if (!tablet_) {
        bottomView_ = ui::View::make(ui::Rect());
        addSubview(bottomView_);
    }
    shutterButton_ = std::make_shared<MXCameraShutterButton>();
    shutterButton_->setAccessibilityIdentifier("axCameraShutter");
    doneButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    doneButton_->setAccessibilityIdentifier("axDoneButton");
    optionsButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    optionsButton_->setAccessibilityIdentifier("axCameraOptions");
    // On the phone the buttons are children of the bar, so layoutPhone gives their frames in the
    // bar's coordinates; on a tablet they are in this view's own. bottomView_ is null on a tablet
    // and must not be dereferenced there.
    auto& holder = tablet_ ? static_cast<ui::View&>(*this) : *bottomView_;
    holder.addSubview(shutterButton_);
    holder.addSubview(doneButton_);
    holder.addSubview(optionsButton_);
    if (tablet_) {
        // Half of kButtonHeight, which makes the 44-point square from layoutTablet a circle. The
        // border gets its colour in tintColorDidChange.
        optionsButton_->layer()->setCornerRadius(22);
        optionsButton_->layer()->setBorderWidth(1);
        optionsButton_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.1));
    } else {
        optionsButton_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    }
    vibrantTipLabel_ =
        std::make_shared<MVVibrantLabel>(ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::ExtraLight));
    addSubview(vibrantTipLabel_);

    doneButton_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    doneButton_->setContentEdgeInsets({0, 4, 0, 4});
    vibrantTipLabel_->layer()->setCornerRadius(2);
    vibrantTipLabel_->setClipsToBounds(true);
    vibrantTipLabel_->setLayoutMargins({1, 4, 1, 4});
    vibrantTipLabel_->label()->setTextAlignment(ui::TextAlignment::Center);
    vibrantTipLabel_->label()->setFont(ui::Font::systemFontOfSize(11));
    vibrantTipLabel_->label()->setTextColor(gfx::Color::colorWithWhite(1, 1));
    // A glyph drawn in the button's tint, as a system button draws its image.
    if (auto glyph = ui::Image::imageNamed("cameraSettings"))
        optionsButton_->setImage(glyph->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                 ui::kControlStateNormal);
}

// The screen calls this on each of its layout passes, so an unchanged height returns early and
// asks for no further layout.
void VDCameraControlView::setBottomViewHeight(double height) {
    if (height == bottomViewHeight_)
        return;
    bottomViewHeight_ = height;
    setNeedsLayout();
}

void VDCameraControlView::layoutSubviews() {
    ui::View::layoutSubviews();
    if (tablet_)
        layoutTablet();
    else
        layoutPhone();
}

void VDCameraControlView::layoutPhone() {
    const auto bounds = this->bounds();
    const double barHeight = bottomViewHeight_;
    bottomView_->setFrame({0, bounds.size.height - barHeight, bounds.size.width, barHeight});
    shadowView_->setFrame({0, 0, bounds.size.width, std::max(0.0, bounds.size.height - barHeight)});

    // Inside the bar: the shutter in the middle, Cancel to its right, the options button to its left.
    const double side = barHeight * MXCameraAppearance::defaultAppearance().shutterButtonAspectRatio();
    // In the bar's coordinates. With a width of 320, a bar of 118 and a ratio of 0.5, the side is
    // 59 and the origin (130.5, 29.5).
    const ui::Rect shutter{(bounds.size.width - side) / 2, (barHeight - side) / 2, side, side};
    shutterButton_->setFrame(shutter);
    // The title's width is limited to the room right of the shutter: in the same example 320 -
    // 189.5 - 32 = 98.5 points.
    const double doneWidth = std::min(fittingSize(*doneButton_).width, bounds.size.width - shutter.maxX() - 2 * kEdge);
    doneButton_->setFrame({bounds.size.width - kEdge - doneWidth, shutter.midY() - kButtonHeight / 2,
                           std::max(0.0, doneWidth), kButtonHeight});
    // At least as wide as it is high, unless the room left of the shutter is smaller; that limit
    // is applied last and so wins.
    const double optionsWidth = std::min(std::max(fittingSize(*optionsButton_).width, kButtonHeight),
                                         std::max(0.0, shutter.minX() - kEdge - kSpacing));
    optionsButton_->setFrame({kEdge, shutter.midY() - kButtonHeight / 2, optionsWidth, kButtonHeight});
    layoutTipLabel(bounds.size.height - barHeight - 10);
}

void VDCameraControlView::layoutTablet() {
    const auto bounds = this->bounds();
    shadowView_->setFrame(bounds);
    const ui::Rect shutter{bounds.size.width - kTabletShutterRight - kTabletShutterSide,
                           (bounds.size.height - kTabletShutterSide) / 2, kTabletShutterSide, kTabletShutterSide};
    shutterButton_->setFrame(shutter);
    optionsButton_->setFrame(
        {shutter.midX() - kButtonHeight / 2, shutter.maxY() + kTabletOptionsGap, kButtonHeight, kButtonHeight});
    const double doneWidth = std::max(fittingSize(*doneButton_).width, kButtonHeight);
    // Centred under the shutter up to a width of 94 (twice 47); a wider button is moved left so
    // that it ends at the view's right edge.
    const double doneX = std::min(shutter.midX() - doneWidth / 2, bounds.size.width - doneWidth);
    doneButton_->setFrame({doneX, bounds.size.height - 2 - kButtonHeight, doneWidth, kButtonHeight});
    layoutTipLabel(bounds.size.height - 8);
}

void VDCameraControlView::layoutTipLabel(double bottom) {
    const auto bounds = this->bounds();
    // The 12 points are the label's side margins (2 * 4) plus 2 points free on each side of the
    // tip, so text of full width gives exactly the limit of the next line.
    auto size = vibrantTipLabel_->label()->sizeThatFits({bounds.size.width - 12, 0});
    size.width = std::min(size.width + 8, bounds.size.width - 4);
    size.height += 2;
    // The tip's lower edge stays at `bottom`, so taller text grows upwards, away from the
    // controls.
    vibrantTipLabel_->setFrame(
        {std::round((bounds.size.width - size.width) / 2), bottom - size.height, size.width, size.height});
}

void VDCameraControlView::tintColorDidChange() {
    ui::View::tintColorDidChange();
    const auto tint = tintColor();
    doneButton_->setTintColor(tint);
    optionsButton_->setTintColor(tint);
    shutterButton_->setTintColor(tint);
    // The border belongs to the layer and has a colour of its own, so it has to be set along with
    // the button's tint.
    optionsButton_->layer()->setBorderColor(tint);
}

VDCameraSnapshotView::VDCameraSnapshotView(const ui::Rect& frame) : ui::View(frame) {
    imageView_ = std::make_shared<ui::ImageView>(bounds());
    imageView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    addSubview(imageView_);
    auto indicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
    indicator->sizeToFit();
    // layoutSubviews alone places the spinner; it keeps the size set by sizeToFit and changes only
    // the origin.
    indicator->setAutoresizingMask(ui::kAutoresizingNone);
    indicator->startAnimating();
    indicatorView_ = indicator;
    addSubview(indicatorView_);
}

void VDCameraSnapshotView::setContentInsets(const ui::EdgeInsets& insets) {
    contentInsets_ = insets;
    setNeedsLayout();
}

void VDCameraSnapshotView::layoutSubviews() {
    ui::View::layoutSubviews();
    const auto bounds = this->bounds();
    // Example: bounds 568 high with a bottom inset of 118 leave 450, whose middle is 225; a
    // spinner 37 high goes to 206.5, rounded to 207.
    const ui::Rect inner{bounds.origin.x + contentInsets_.left, bounds.origin.y + contentInsets_.top,
                         bounds.size.width - contentInsets_.left - contentInsets_.right,
                         bounds.size.height - contentInsets_.top - contentInsets_.bottom};
    auto frame = indicatorView_->frame();
    frame.origin = {std::round(inner.midX() - frame.size.width / 2), std::round(inner.midY() - frame.size.height / 2)};
    indicatorView_->setFrame(frame);
}
