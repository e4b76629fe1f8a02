/*
 * Carries a picture, either handed over or picked from a source, through the import helper into a
 * new note. createNoteFromImage settles the store, directly or through an alert, and
 * presentImageImportHelperForNoteStore shows the helper; presentPickerForSource starts with a
 * store already chosen. Both presenting methods share importCompletion, which records the result,
 * lets go of the helper and tells the end handler. The running helper is held in
 * imagePreparationSource_, and alert actions, delayed retries and completions refer to the road
 * weakly.
 */
#include "VDNoteImportRoad.h"

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/Date.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/QueueCheck.h"
#include "Localization.h"
#include "MATrackingManager.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "NoteStoreConstants.h"
#include "VDAppDelegate.h"
#include "VDImageImport.h"
#include "VDNotesController.h"

std::shared_ptr<VDNoteImportRoad> VDNoteImportRoad::create() {
    return std::shared_ptr<VDNoteImportRoad>(new VDNoteImportRoad());
}

bool VDNoteImportRoad::popAndDismissPresentedViewControllers() {
    return true;
}

void VDNoteImportRoad::createNoteFromImage(const gfx::ImageHandle& image) {
    fnd::checkMainQueue("the import road of a picture");
    const auto stores = VDNotesController::sharedController()->noteStores();
    // With no store the import ends at once, and the end handler gets neither a note nor an error,
    // so a caller must not take a missing error for success.
    if (stores.empty()) {
        EXLogWarning("No note store is loaded: the image is not imported");
        if (importEndHandler_) {
            importEndHandler_(nullptr, std::nullopt);
        }
        return;
    }
    if (stores.size() == 1) {
        presentImageImportHelperForNoteStore(stores.front(), image);
        return;
    }
    auto alert = ui::AlertController::alertControllerWithTitle(ex_translate("notelist_importalert_choosestore_title"),
                                                               ex_translate("notelist_importalert_choosestore_msg"),
                                                               ui::AlertControllerStyle::Alert);
    alert->addAction(ex_actionWithTitle(ex_translate("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
    std::weak_ptr<VDNoteImportRoad> weak = shared_from_this();
    for (const auto& store : stores) {
        // The alert may stay open for a long time, so its actions hold the store weakly and the
        // choice does nothing if the store has gone. The image handle is captured by value,
        // because the caller's reference need not last until the answer.
        std::weak_ptr<VDNoteStore> weakStore = store;
        alert->addAction(ex_actionWithTitle(store->name(), ui::AlertActionStyle::Default,
                                            [weak, weakStore, image](ui::AlertAction&) {
                                                auto self = weak.lock();
                                                auto store = weakStore.lock();
                                                if (self && store) {
                                                    self->presentImageImportHelperForNoteStore(store, image);
                                                }
                                            }));
    }
    ex_presentAnimated(alert, true);
}

void VDNoteImportRoad::presentImageImportHelperForNoteStore(const VDNoteStorePtr& store,
                                                            const gfx::ImageHandle& image) {
    fnd::checkMainQueue("the import road of a picture");
    std::weak_ptr<VDNoteImportRoad> weak = shared_from_this();
    // The screen goes over whatever already covers the list (the welcome sheet of a first launch), once that has
    // come to rest: a controller in the middle of a transition presents nothing.
    ui::ViewController* top = ex_topViewController(parent_.lock().get());
    // The retry runs this whole method again after 0.05 s, so the topmost controller is looked up
    // afresh each time and may be a different one. A transition of 0.3 s takes about six rounds.
    // The rounds end once the controller has settled, or when the road or the store no longer
    // exists.
    if (top && (top->isBeingPresented() || top->isBeingDismissed())) {
        std::weak_ptr<VDNoteStore> later = store;
        fnd::DispatchQueue::main()->after(0.05, [weak, later, image] {
            auto self = weak.lock();
            auto store = later.lock();
            if (self && store) {
                self->presentImageImportHelperForNoteStore(store, image);
            }
        });
        return;
    }
    auto helper = VDImageImportHelper::create();
    helper->setPictureShownHandler(pictureShownHandler_);
    // Stored before presenting because the completion clears this field: were it stored
    // afterwards, a completion that ran during the call would leave a finished helper behind as
    // the import under way.
    imagePreparationSource_ = helper;
    helper->presentPickerWithImage(image, top ? top->sharedController() : nullptr,
                                   VDImageImport::processingIntoStore(store), importCompletion());
}

// Builds the one ending used by both presenting methods. It does nothing if the road has been
// destroyed in the meantime.
VDImageImportCompletion VDNoteImportRoad::importCompletion() {
    std::weak_ptr<VDNoteImportRoad> weak = shared_from_this();
    return [weak](bool success, const gfx::ImageHandle&, const std::optional<fnd::Data>&,
                  const std::optional<fnd::Data>&, const VDImageImportResult& result,
                  const std::optional<fnd::Error>& error) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The note counts only together with success. A failed import leaves noteForPresentation_
        // at the note of an earlier one, and an ending with neither note nor error shows no alert
        // but is still passed to the end handler.
        const VDNotePtr note = success ? result.note : nullptr;
        if (note) {
            self->noteForPresentation_ = note;
            MATrackingManager::sharedTrackingManager().recordEvent("Create Note");
        } else if (error) {
            EXLogError("The image could not be imported: %s", error->description().c_str());
            // In the window the cause is shown; without one the caller that waits for the end tells it.
            if (!self->importEndHandler_) {
                auto alert = ui::AlertController::alertControllerWithTitle(error->localizedDescription(), std::nullopt,
                                                                           ui::AlertControllerStyle::Alert);
                alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
                ex_presentAnimated(alert, true);
            }
        }
        // Released before the handler is told, so the handler finds no import under way and may
        // start the next one; clearing it afterwards would drop the helper of that new import.
        self->imagePreparationSource_ = nullptr;
        if (self->importEndHandler_) {
            self->importEndHandler_(note, error);
        }
    };
}

void VDNoteImportRoad::presentPickerForSource(VDImageSourceType source, const VDNoteStorePtr& store) {
    fnd::checkMainQueue("the import road of a picture");
    // Over whatever covers the list, as an opened image is.
    ui::ViewController* top = ex_topViewController(parent_.lock().get());
    // Here both a controller to present over and a store are required, while an opened image goes
    // on without a controller and passes a null presenter to the helper.
    if (!top || !store) {
        EXLogWarning("No list or store for picture source %lld", static_cast<long long>(source));
        return;
    }
    // From here the order is that of an opened image: configure the helper, store it, then present
    // it. The empty rectangle names no particular spot on the screen as the origin.
    auto helper = VDImageImportHelper::create();
    helper->setPictureShownHandler(pictureShownHandler_);
    imagePreparationSource_ = helper;
    helper->presentPickerFomRect(ui::Rect(), top->sharedController(), source, VDImageImport::processingIntoStore(store),
                                 importCompletion());
}
