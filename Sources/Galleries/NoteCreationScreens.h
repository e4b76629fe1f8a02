// Screens of note creation's choosers for vindel-screens: the create-note sheet from the bottom edge of a phone over
// the notes list (its sources and the writable stores, the remembered one selected), its empty-note panel, and the
// document chooser on a generated documents folder. Each maker fills *window and returns what must stay alive until
// the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace notecreationscreens {

enum class State {
    Sheet,          // the sheet's root panel: four sources, three stores
    EmptyNote,      // the empty-note panel: portrait and landscape, the back item
    DocumentPicker, // the document chooser: two folders, then pictures and a note archive
};

std::shared_ptr<void> noteCreationScreen(ui::WindowRef* window, State state);

} // namespace notecreationscreens
