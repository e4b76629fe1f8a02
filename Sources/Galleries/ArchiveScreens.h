// Screens of the archive sheet for vindel-screens: the sheet over the notes list's selection on the tablet, the
// sheet alone on a 320-point phone, the progress display at 40 % while the archive is written, and the alert of an
// export whose pictures are not on the computer. Each maker fills *window and returns what must stay alive until
// the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace archivescreens {

enum class State {
    Sheet,    // the sheet over three selected notes (tablet, form sheet)
    Sheet320, // the sheet on a 320 x 568 phone: the explanation's margins 20
    Progress, // the share sheet open, the archive being written: the progress display at 40 %
    Failed,   // the alert of a failed export whose pictures are not downloaded (800)
};

std::shared_ptr<void> archiveScreen(ui::WindowRef* window, State state);

} // namespace archivescreens
