// VDImagePickerController: the program's picture chooser, in its least form: the interface layer's chooser over the
// user's pictures folder (pictures only, newest first), where a tap picks one picture and reports it to the
// delegate; Cancel reports a cancellation. It never dismisses itself: the delegate does. Editing may be asked for,
// but the chooser has no editing step, so a pick reports the original picture only and the caller takes that.
// Without a status-bar style of its own it takes that of the controller presenting it.
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <optional>

#include "UI/ImagePickerController.h"

class VDImagePickerController : public ui::ImagePickerController {
public:
    VDImagePickerController() = default;

    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    const std::optional<ui::StatusBarStyle>& statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(std::optional<ui::StatusBarStyle> style) { statusBarStyle_ = style; }

    ui::StatusBarStyle preferredStatusBarStyle() const override;

private:
    bool allowsEditing_ = false;
    std::optional<ui::StatusBarStyle> statusBarStyle_;
};
