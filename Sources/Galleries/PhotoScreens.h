// Screens of the photo pickers for vindel-screens: the photo-library picker's album list and grid over a generated
// library (three albums, two videos, a picture in the cloud), and, live in a window, the pickers and the system
// chooser on the user's own pictures folder, printing the picked files. Each maker fills *window and returns what
// must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace photoscreens {

enum class State {
    Albums,       // the album list with stacked thumbnails
    Grid,         // an album's grid in multiple selection, three checked: "Select (3)"
    GridSingle,   // the same album in single selection, opened at its newest pictures
    Download,     // the grid importing: download rings at 0.25 and 0.7
    Empty,        // an empty album: the placeholder message
    LivePicker,   // the photo-library picker on the pictures folder (live)
    SystemPicker, // the system chooser on the pictures folder (live)
    OldAlbums,    // the older picker's groups: the camera roll, then the albums by name
    OldGrid,      // the older picker's grid of an album, three checked: "Select (3)"
    OldLive,      // the older picker on the pictures folder (live)
};

std::shared_ptr<void> photoScreen(ui::WindowRef* window, State state);

} // namespace photoscreens
