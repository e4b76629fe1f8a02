/*
 * Stores the first touch's type before any state change, so an action run by that change already
 * reads the new value.
 */
#include "VDLongPressGestureRecognizer.h"

void VDLongPressGestureRecognizer::touchesBegan(const ui::TouchSet& touches, ui::Event& event) {
    if (!touches.empty()) {
        touchType_ = static_cast<long>(touches.front()->type());
    }
    if (minimumPressDuration() > 0) {
        ui::LongPressGestureRecognizer::touchesBegan(touches, event);
    } else if (state() == ui::GestureRecognizerState::Possible) {
        setState(ui::GestureRecognizerState::Began);
    }
}
