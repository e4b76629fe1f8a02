// VDNoteImportRoad: the road of an image that another application handed over to a note, which the shell's window
// road (VDAppDelegate::openPictureInWindow) runs once the stores have loaded: with one store it imports into it;
// with several it asks through the alert stack which store to use. The import helper then shows the picture on the
// preparation screen over the notes list; when its Done hands over the page, the new note is made with no tags, no
// annotation and the current date (VDImageImport::processingIntoStore), and "Create Note" is recorded.
//
// Ownership: std::shared_ptr, owned by the application delegate; it keeps the running import helper until its end
// and holds the notes list weakly. Threads: main queue only; the note is made on the main queue, where the road
// hands the page over.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Foundation/Error.h"
#include "Graphics/Image.h"
#include "UI/ViewController.h"
#include "VDImageImportHelper.h"
#include "VDNote.h"
#include "VDNoteStore.h"

class VDNoteImportRoad : public std::enable_shared_from_this<VDNoteImportRoad> {
public:
    static std::shared_ptr<VDNoteImportRoad> create();

    // Closes whatever covers the list; there is nothing to close yet, so the list is always in front (true).
    bool popAndDismissPresentedViewControllers();
    void createNoteFromImage(const gfx::ImageHandle& image);
    // Runs the import of `image` into `store`.
    void presentImageImportHelperForNoteStore(const VDNoteStorePtr& store, const gfx::ImageHandle& image);
    // Runs the import helper on a picture source of the create-note sheet (camera, photo library, document) over the
    // list, into `store`.
    void presentPickerForSource(VDImageSourceType source, const VDNoteStorePtr& store);

    // The controller the preparation screen is presented over (the notes list), held weakly.
    void setParentViewController(const std::shared_ptr<ui::ViewController>& parent) { parent_ = parent; }
    // The import under way, if any.
    const std::shared_ptr<VDImageImportHelper>& imagePreparationSource() const { return imagePreparationSource_; }
    // The last note made from an image.
    const VDNotePtr& noteForPresentation() const { return noteForPresentation_; }

    // Told once per import when it ends: the new note, or none with the cause (none and no error: nothing to do).
    using ImportEndHandler = std::function<void(const VDNotePtr& note, const std::optional<fnd::Error>& error)>;
    void setImportEndHandler(ImportEndHandler handler) { importEndHandler_ = std::move(handler); }
    // Told whenever a preparation screen of this road shows its picture with its crop frame set.
    void setPictureShownHandler(VDPreparationPictureShownHandler handler) { pictureShownHandler_ = std::move(handler); }

private:
    VDNoteImportRoad() = default;
    VDImageImportCompletion importCompletion();

    std::weak_ptr<ui::ViewController> parent_;
    std::shared_ptr<VDImageImportHelper> imagePreparationSource_;
    VDNotePtr noteForPresentation_;
    ImportEndHandler importEndHandler_;
    VDPreparationPictureShownHandler pictureShownHandler_;
};
