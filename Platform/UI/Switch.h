// Switch: an on/off control of a fixed size (51 x 31 points) whatever frame it is given. A tap flips it; a drag
// that ends past the middle sets it to that side; either sends value-changed when the state changed. Setting the
// state from code sends nothing. The state is an observable property. Shared like every view; main queue only.
#pragma once

#include <optional>

#include "Foundation/Observable.h"
#include "UI/Control.h"

namespace ui {

class Switch : public Control {
public:
    static constexpr double kWidth = 51, kHeight = 31;

    explicit Switch(const Rect& frame = Rect());

    bool isOn() const { return on_.get(); }
    void setOn(bool on) { setOn(on, false); }
    // Animation is not drawn: the thumb moves at once.
    void setOn(bool on, bool animated);
    fnd::Observable<bool>& onProperty() { return on_; }

    // The fill of the track while on (green by default), and of the thumb (white by default).
    gfx::Color onTintColor() const;
    void setOnTintColor(std::optional<gfx::Color> c);
    gfx::Color thumbTintColor() const;
    void setThumbTintColor(std::optional<gfx::Color> c);

    void setFrame(const Rect& frame) override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return {kWidth, kHeight}; }
    bool beginTrackingWithTouch(Touch& touch, Event* event) override;
    bool continueTrackingWithTouch(Touch& touch, Event* event) override;
    void endTrackingWithTouch(Touch* touch, Event* event) override;
    void drawRect(const Rect& rect) override;

private:
    fnd::Observable<bool> on_{false};
    std::optional<gfx::Color> onTint_, thumbTint_;
    double startX_ = 0;
    bool dragged_ = false;
};

} // namespace ui
