/*
 * Turns the picker's two delegate callbacks into one call of a handler. ex_setCompletionHandler
 * creates the delegate object, attaches it to the picker and sets it as delegate; either callback
 * runs the handler and then finish undoes both steps. The picker still has its delegate while the
 * handler runs, so a new handler can be set only after the callback has ended.
 */
#include "MorvUI/UIImagePickerControllerAdditions.h"

#include "Foundation/Error.h"
#include "ObjectAdditions.h"

namespace {

const char* const kPickerDelegateKey = "ex_delegate";

// Clears the picker's delegate and lets the handler's object go (it may be the caller of this).
void finish(ui::ImagePickerController& picker) {
    picker.clearDelegate();
    ex_unsetAssociatedObjectForKey(picker, kPickerDelegateKey);
}

} // namespace

void MCImagePickerControllerHandlerDelegate::imagePickerControllerDidFinishPickingMediaWithInfo(
    ui::ImagePickerController& picker, const ui::ImagePickerMediaInfo& info) {
    auto keep = picker.delegate(); // this object lives until the handler has run
    if (handler) {
        handler(true, info);
    }
    finish(picker);
}

void MCImagePickerControllerHandlerDelegate::imagePickerControllerDidCancel(ui::ImagePickerController& picker) {
    // Held because finish drops the attached reference while this member function is still
    // running.
    auto keep = picker.delegate();
    if (handler) {
        handler(false, std::nullopt);
    }
    finish(picker);
}

void ex_setCompletionHandler(ui::ImagePickerController& picker, MCImagePickerCompletionHandler handler) {
    // Both checks come before any change, so a throw leaves the picker as it was.
    if (picker.delegate()) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "self.delegate != nil");
    }
    if (!handler) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "handler == nil");
    }
    auto delegate = std::make_shared<MCImagePickerControllerHandlerDelegate>();
    delegate->handler = std::move(handler);
    // This strong reference keeps the delegate object alive once the local pointer is gone.
    ex_setStrongAssociatedObject(picker, delegate, kPickerDelegateKey);
    picker.setDelegate(delegate);
}

void ex_presentModallyInViewController(const std::shared_ptr<ui::ImagePickerController>& picker,
                                       ui::ViewController& presenter, bool animated,
                                       MCImagePickerCompletionHandler handler) {
    // Comes first so that a refused handler throws before anything is presented.
    ex_setCompletionHandler(*picker, std::move(handler));
    presenter.presentViewController(picker, animated);
}
