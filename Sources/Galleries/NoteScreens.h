// Screens of the note screen for vindel-screens: the note made from the sample photograph, opened from the notes
// list in a store of the list fixture, with two tags and an annotation. Each maker fills *window and returns what
// must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace notescreens {

enum class State {
    View,            // mode 0: the ink, the tag ribbon and the annotation below
    Loading,         // the canvas still being prepared: the spinner, edit and template disabled
    Stroke,          // mode 1 after a stroke drawn with the pen: undo enabled
    PenPanel,        // mode 1 with the pen's options risen above it
    LiftedSelection, // a stroke lifted with the lasso: the selection actions, no Done
    Slider,          // the lifted stroke's width slider
    Fullscreen,      // the canvas alone, with the exit button
    Template,        // mode 2: the style picker
    StyleSettings,   // mode 2 on the paper style (picked on an earlier note) with its settings open
    PixelView,       // mode 2 after a magic tap: the ink through the pixels template and the toast
    PhoneKeyboard,   // a 375 x 667 phone editing the annotation with the keyboard up
    RibbonTags,      // mode 0 with three tags of three colours in the ribbon
    RibbonNoTags,    // mode 0 of a note without tags: the ribbon's placeholder capsule
    AnnotationLines, // mode 0 with an annotation of five lines: the strip grown to hold them
};

std::shared_ptr<void> noteScreen(ui::WindowRef* window, State state);

} // namespace notescreens
