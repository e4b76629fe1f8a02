/*
 * Resolves the status-bar style: an explicit one first, then the presenter's, then the base
 * chooser's.
 */
#include "VDImagePickerController.h"

ui::StatusBarStyle VDImagePickerController::preferredStatusBarStyle() const {
    // Setting nullopt brings the fallbacks back.
    if (statusBarStyle_) {
        return *statusBarStyle_;
    }
    if (const ui::ViewController* presenting = presentingViewController()) {
        return presenting->preferredStatusBarStyle();
    }
    return ui::ImagePickerController::preferredStatusBarStyle();
}
