// VDSidebarToggleControl: a small square control for a navigation bar that pictures a sidebar: a framed square
// with a bar inside that slides from the left half to the right half as `progress` goes from 0 to 1. Border and
// bar take the tint colour (the bar at 40 % opacity). vd_sidebarToggleBarItemWithTarget wraps an 18-point control
// into a bar button item. Views and items are shared objects; main queue only.
#pragma once

#include <memory>

#include "UI/BarButtonItem.h"
#include "UI/Control.h"

class VDSidebarToggleControl : public ui::Control {
public:
    explicit VDSidebarToggleControl(const ui::Rect& frame = ui::Rect());

    double progress() const { return progress_; }
    // Limits the value to 0 ... 1 and requests a layout; the current value changes nothing.
    void setProgress(double progress);
    const ui::ViewRef& sidebarView() const { return sidebarView_; }

    void tintColorDidChange() override;
    void layoutSubviews() override;

private:
    double progress_ = 0;
    ui::ViewRef sidebarView_;
};

// A bar item whose custom view is a new 18 x 18 point toggle control sending `action` on touch-up-inside.
std::shared_ptr<ui::BarButtonItem> vd_sidebarToggleBarItemWithTarget(const std::shared_ptr<void>& target,
                                                                     ui::ControlAction action);
// The item's custom view as a toggle control (null when it is not one).
std::shared_ptr<VDSidebarToggleControl> vd_sidebarToggleControl(const ui::BarButtonItem& item);
