#include "VDActivityViewController.h"

ui::StatusBarStyle VDActivityViewController::preferredStatusBarStyle() const {
    if (auto* presenter = presentingViewController()) {
        return presenter->preferredStatusBarStyle();
    }
    return ui::ActivityViewController::preferredStatusBarStyle();
}
