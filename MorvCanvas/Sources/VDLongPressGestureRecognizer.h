// VDLongPressGestureRecognizer: a press recogniser that remembers what touched last, a finger or a stylus, so that
// its action can place the cursor with or without the finger's tool offset. With a minimum press duration of 0 it
// begins as soon as a finger lands, so that a cursor can show before anything else recognises. Main queue only.
#pragma once

#include "UI/GestureRecognizer.h"

class VDLongPressGestureRecognizer : public ui::LongPressGestureRecognizer {
public:
    using ui::LongPressGestureRecognizer::LongPressGestureRecognizer;

    // The type of a touch of the last touchesBegan: 0 direct finger, 1 indirect, 2 stylus.
    long touchType() const { return touchType_; }

    void touchesBegan(const ui::TouchSet& touches, ui::Event& event) override;

private:
    long touchType_ = 0;
};
