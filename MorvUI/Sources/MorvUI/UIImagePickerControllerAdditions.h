// Image picker additions: the system picture chooser with one completion handler instead of a delegate of the
// caller's own. The handler is carried by a small delegate object that the picker keeps attached (under
// "ex_delegate") from the moment the handler is set until the first pick or cancel, which then clears the picker's
// delegate and lets the object go, so a new handler can be set. The handler never dismisses the picker.
//
// Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "UI/ImagePickerController.h"

// Called with YES and what was picked, or NO and nothing when the user cancelled.
using MCImagePickerCompletionHandler =
    std::function<void(bool picked, const std::optional<ui::ImagePickerMediaInfo>& info)>;

class MCImagePickerControllerHandlerDelegate : public ui::ImagePickerControllerDelegate {
public:
    MCImagePickerCompletionHandler handler;
    void imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController& picker,
                                                            const ui::ImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(ui::ImagePickerController& picker) override;
};

// REQUIRES: the picker has no delegate (else kInternalInconsistencyException "self.delegate != nil", the delegate
// kept) and the handler is set (else kInvalidArgumentException "handler == nil").
void ex_setCompletionHandler(ui::ImagePickerController& picker, MCImagePickerCompletionHandler handler);
// Sets the handler, then `presenter` presents the picker.
void ex_presentModallyInViewController(const std::shared_ptr<ui::ImagePickerController>& picker,
                                       ui::ViewController& presenter, bool animated,
                                       MCImagePickerCompletionHandler handler);
