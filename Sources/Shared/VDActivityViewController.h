// VDActivityViewController: the program's share sheet, which the note screen and the archive sheet present. It is
// the interface layer's sheet with one difference: it keeps the status-bar style of the controller that presents
// it, so that a sheet over a screen with light status-bar content does not switch the bar to dark. Main queue only.
#pragma once

#include <any>
#include <vector>

#include "UI/ActivityViewController.h"

class VDActivityViewController : public ui::ActivityViewController {
public:
    using ui::ActivityViewController::ActivityViewController;

    // The presenting controller's style; the default style while nothing presents the sheet.
    ui::StatusBarStyle preferredStatusBarStyle() const override;
};
