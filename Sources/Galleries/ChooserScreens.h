// The Dropbox folder chooser's screens for vindel-screens, over the Dropbox emulator started on loopback with a
// fixed account (it stops when what the maker returns goes).
#pragma once

#include <memory>

#include "UI/Window.h"

namespace chooserscreens {

enum class ChooserScreen {
    Root,   // the root of the account: its folders, Cancel, Select off
    Folder, // "/Notes/Work": three notes and a subfolder
    Create, // the create panel over "/Notes" with a name typed
};

std::shared_ptr<void> dropboxChooserScreen(ui::WindowRef* window, ChooserScreen which);

} // namespace chooserscreens
