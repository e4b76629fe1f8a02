// The slider's double tap.
#include "VDSlider.h"

#include "VDStylePickerMetrics.h"

VDSlider::VDSlider(const ui::Rect& frame) : ui::Slider(frame) {
    // The slider owns the recogniser, so the action may refer to it directly.
    doubleTap_ =
        std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) { didDoubleTapWithGesture(g); });
    doubleTap_->setNumberOfTapsRequired(2);
    addGestureRecognizer(doubleTap_);
}

void VDSlider::didDoubleTapWithGesture(ui::GestureRecognizer&) {
    setValue(vd_stylepicker::sliderMidpoint(minimumValue(), maximumValue()));
    sendActionsForControlEvents(ui::kControlEventValueChanged);
}
