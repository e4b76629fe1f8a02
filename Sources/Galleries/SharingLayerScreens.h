// Screens of the desktop hand-offs of sharing for vindel-screens: the open-in menu (applications registered for a
// JPEG, shown over a view with the stand-in registry), the folder chooser of an export (the document picker in
// export mode on a generated documents folder), and the mail composer while the mail program is asked. Each maker
// fills *window and returns what must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace sharinglayerscreens {

enum class State {
    OpenInMenu,    // the open-in menu: three applications and Cancel, pointing at a button
    FolderChooser, // the export's folder chooser: folders only, Cancel and Export Here
    MailComposer,  // the composer while the mail program opens
};

std::shared_ptr<void> sharingLayerScreen(ui::WindowRef* window, State state);

} // namespace sharinglayerscreens
