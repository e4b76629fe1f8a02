// MVBackdropView: a view that blurs what lies behind it through a toolbar larger than itself kept as its backmost
// subview (the bar's own edges fall outside the clipped bounds), or shows a nearly opaque tint when blurring is off.
// MVGradientBackedView and MVShapeBackedView: views whose own backing layer is a gradient layer or a shape layer.
// Views are shared objects (they own their subviews and layers); main queue only.
#pragma once

#include <memory>
#include <optional>

#include "UI/NavigationBar.h"
#include "UI/View.h"

class MVBackdropView : public ui::View {
public:
    explicit MVBackdropView(const ui::Rect& frame = ui::Rect());

    bool backgroundBlurringEnabled() const { return backgroundBlurringEnabled_; }
    // Nothing when unchanged; on: the toolbar shows over a clear background; off: the toolbar hides and the
    // background becomes the drop tint at alpha 0.9.
    void setBackgroundBlurringEnabled(bool enabled);
    const std::optional<gfx::Color>& dropTintColor() const { return dropTintColor_; }
    // Stores the colour and makes it the toolbar's bar tint; the background takes it only at the next switch off.
    void setDropTintColor(std::optional<gfx::Color> color);
    const std::shared_ptr<ui::Toolbar>& toolbar() const { return toolbar_; }
    void setToolbar(std::shared_ptr<ui::Toolbar> toolbar) { toolbar_ = std::move(toolbar); }

private:
    bool backgroundBlurringEnabled_ = true;
    std::optional<gfx::Color> dropTintColor_;
    std::shared_ptr<ui::Toolbar> toolbar_;
};

class MVGradientBackedView : public ui::View {
public:
    explicit MVGradientBackedView(const ui::Rect& frame = ui::Rect());
    // The view's own layer.
    ui::GradientLayer& gradientLayer() const { return static_cast<ui::GradientLayer&>(*layer()); }
};

class MVShapeBackedView : public ui::View {
public:
    explicit MVShapeBackedView(const ui::Rect& frame = ui::Rect());
    ui::ShapeLayer& shapeLayer() const { return static_cast<ui::ShapeLayer&>(*layer()); }
};
