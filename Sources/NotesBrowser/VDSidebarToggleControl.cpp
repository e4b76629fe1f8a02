/*
 * Pictures the sidebar's state as a bar within a bordered square. A progress change only stores
 * the value and requests a layout; the layout pass turns it into the bar's frame, while the
 * colours follow the tint separately.
 */
#include "VDSidebarToggleControl.h"

#include <algorithm>
#include <cmath>

#include "UI/Screen.h"

VDSidebarToggleControl::VDSidebarToggleControl(const ui::Rect& frame) : ui::Control(frame) {
    layer()->setBorderWidth(1);
    sidebarView_ = ui::View::make(ui::Rect());
    sidebarView_->setAlpha(0.4);
    addSubview(sidebarView_);
}

void VDSidebarToggleControl::setProgress(double progress) {
    if (progress == progress_) {
        return;
    }
    progress_ = std::clamp(progress, 0.0, 1.0);
    setNeedsLayout();
}

void VDSidebarToggleControl::tintColorDidChange() {
    ui::Control::tintColorDidChange();
    layer()->setBorderColor(tintColor());
    sidebarView_->setBackgroundColor(tintColor());
}

void VDSidebarToggleControl::layoutSubviews() {
    ui::Control::layoutSubviews();
    // The one-point inset keeps the bar inside the one-point border.
    const ui::Rect inner = ui::insetRect(bounds(), {1, 1, 1, 1});
    const double width = inner.width() / 2;
    // An 18-point control leaves 16 points inside, so the bar is 8 wide and its left edge runs
    // from 1 to 9.
    const double x = inner.x() + inner.width() / 2 * progress_;
    // Whole pixels: the left edge rounded down and the width rounded up, in single precision.
    const float scale = float(ui::Screen::mainScreen()->scale());
    // At scale 2 an edge at 3.4 becomes 6.8 pixels, is floored to 6 and lands on 3.0 points.
    const double pixelX = double(std::floor(float(x) * scale) / scale);
    const double pixelWidth = double(std::ceil(float(width) * scale) / scale);
    sidebarView_->setFrame(ui::Rect(pixelX, inner.y(), pixelWidth, inner.height()));
}

std::shared_ptr<ui::BarButtonItem> vd_sidebarToggleBarItemWithTarget(const std::shared_ptr<void>& target,
                                                                     ui::ControlAction action) {
    auto control = ui::View::make<VDSidebarToggleControl>(ui::Rect(0, 0, 18, 18));
    control->addTarget(target, std::move(action), ui::kControlEventTouchUpInside);
    return std::make_shared<ui::BarButtonItem>(control);
}

std::shared_ptr<VDSidebarToggleControl> vd_sidebarToggleControl(const ui::BarButtonItem& item) {
    // The cast also gives null when the item has no custom view.
    return std::dynamic_pointer_cast<VDSidebarToggleControl>(item.customView());
}
