// MXCameraShutterButton: the round shutter button of camera screens: a ring coloured by the steady-shot state and,
// inside it, a disc that turns into a stop square while a steady shot waits. Its geometry and colours are also pure
// functions, tested without views (those any thread may call); the button itself is main queue only.
#pragma once

#include <memory>
#include <optional>

#include "Graphics/Color.h"
#include "Graphics/Path.h"
#include "UI/Control.h"
#include "UI/Layer.h"

class MXCameraShutterButton : public ui::Control {
public:
    // Where the ring and the button go in `bounds`; nullopt when the smaller side is under 20 points (the ring
    // would have no inside).
    struct Layout {
        ui::Rect outerCircle; // the d x d square the ring fills
        double ringThickness; // 200 / d
        double innerRadius;   // d / 2 - ring thickness, about the centre of the bounds
        ui::Rect buttonRect;  // the disc's or stop square's square
        double buttonCornerRadius;
        gfx::Path ringPath; // outer circle plus the inner one the other way round
        gfx::Path buttonPath;
    };
    static std::optional<Layout> layoutForBounds(const ui::Rect& bounds, bool stopForm);
    // The ring's colour: red, orange and green for states 2, 3 and 4, else white.
    static gfx::Color ringColorForState(unsigned state);
    // The stop form shows exactly while the stop button is used and a steady shot waits (states 2 to 4).
    static bool stopFormFor(bool usesStopButton, unsigned state) { return usesStopButton && state >= 2 && state <= 4; }

    explicit MXCameraShutterButton(const ui::Rect& frame = ui::Rect());

    unsigned stabilizationState() const { return stabilizationState_; }
    void setStabilizationState(unsigned state, bool animated = false);
    bool usesStopButton() const { return usesStopButton_; }
    void setUsesStopButton(bool uses, bool animated = false);
    bool usesShutterStopLayout() const { return usesShutterStopLayout_; }
    // Animated, the change of shape (and every later one) glides over 0.34 s.
    void setUsesShutterStopLayout(bool uses, bool animated = false);
    const std::shared_ptr<ui::ShapeLayer>& indicatorLayer() const { return indicatorLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& buttonLayer() const { return buttonLayer_; }

    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;
    void setEnabled(bool enabled) override;
    void tintColorDidChange() override;
    void layoutSubviews() override;
    // The oval of the bounds grown by 2 points on every side, in window coordinates.
    gfx::Path accessibilityPath() const;

private:
    void updateStopForm(bool animated);

    unsigned stabilizationState_ = 0;
    bool usesStopButton_ = true;
    bool usesShutterStopLayout_ = false;
    std::shared_ptr<ui::ShapeLayer> indicatorLayer_, buttonLayer_;
};
