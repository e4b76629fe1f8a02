// VDSlider: the panels' slider, a plain slider that jumps to the middle of its range on a double tap and then
// sends value-changed, so that its owner writes the new value like any other change. Main queue only.
#pragma once

#include <memory>

#include "UI/GestureRecognizer.h"
#include "UI/Slider.h"

class VDSlider : public ui::Slider {
public:
    explicit VDSlider(const ui::Rect& frame = ui::Rect());

    void didDoubleTapWithGesture(ui::GestureRecognizer& gesture);
    const std::shared_ptr<ui::TapGestureRecognizer>& doubleTapRecognizer() const { return doubleTap_; }

private:
    std::shared_ptr<ui::TapGestureRecognizer> doubleTap_;
};
