// Screens of the notes browser for vindel-screens: the split container with the sidebar and the notes list over the
// list fixture's stores (a local store, a syncing iCloud one and a read-only one stopped with an error), in its
// sidebar, search, selection and sheet states. Each maker fills *window and returns what must stay alive until the
// screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace browserscreens {

enum class State {
    Sidebar,        // the sidebar open, a tag selected
    SidebarSwiped,  // a tag row swiped open on Rename and Delete
    SidebarPicture, // the sidebar over a picked picture, stored blurred and darkened
    Filtered,       // the list filtered on a tag: the toggle's icon filled
    SearchEmpty,    // search mode before typing: the grid dimmed
    Search,         // search mode with text: the grid filtered
    Selection,      // selection mode: the five actions, ticked notes framed
    TagPicker,      // the tag picker over the selection: on, off, mixed and the new-tag row
    MoveSheet,      // the move sheet for the selected notes
    DateSheet,      // the date sheet in a popover (tablet)
    DateSheetPhone, // the date sheet from the bottom edge at 375 x 667
};

std::shared_ptr<void> browserScreen(ui::WindowRef* window, State state);

} // namespace browserscreens
