// The note-store settings' screens for vindel-screens: the note stores screen over scripted stores that give the
// sync states (local with counts, iCloud off without an account, Evernote starting, two Dropbox stores of which one
// failed), its activation HUD and its delete-unused popover, and the store details screen with a read-only badge,
// still and with a row swiped open. The stores live in a sandbox of the screen's own, removed when what the maker
// returns goes.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace settingsscreens {

enum class SettingsScreen {
    Stores,       // the note stores screen
    Activating,   // the same while the local kind switches on
    DeleteUnused, // the delete-unused popover
    Details,      // the store details screen: three Dropbox stores, one read-only
    DetailsSwiped // the same with a row swiped open on Delete
};

std::shared_ptr<void> settingsScreen(ui::WindowRef* window, SettingsScreen which);

} // namespace settingsscreens
