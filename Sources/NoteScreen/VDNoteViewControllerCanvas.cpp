// The note screen's canvas: making it from the note's image data (or as a blank page for a note created empty),
// replacing it when new data arrives, the undo and redo items and erasing the whole page.
#include <utility>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "VDNoteCanvasTools.h"
#include "VDNoteImageCheck.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "ValueAdditions.h"

namespace {

VDNoteViewController::ReplacePictureRoad& replacePictureRoad() {
    static VDNoteViewController::ReplacePictureRoad road;
    return road;
}

} // namespace

void VDNoteViewController::setReplacePictureRoad(ReplacePictureRoad road) {
    replacePictureRoad() = std::move(road);
}

bool VDNoteViewController::resumeCanvasReplacementWithCompletion(std::function<void(bool)> completion) {
    if (!memCanvasImageDataToLoad_) {
        return false;
    }
    // Resuming the first preparation, or one that a disappearance cancelled, saves the new canvas only when it
    // was a replacement asked for while ink editing.
    replaceCanvas(memCanvasImageDataToLoad_, resumeForcesSave_, std::move(completion));
    return true;
}

void VDNoteViewController::cancelCanvasReplacement() {
    if (canvas_) {
        canvas_->cancelPendingPreparation();
    }
}

void VDNoteViewController::replaceCanvasWithImageData(const std::optional<fnd::Data>& data,
                                                      std::function<void(bool)> completion) {
    // A picture the user put in place is always saved when ink editing ends, even without further strokes.
    replaceCanvas(data, true, std::move(completion));
}

void VDNoteViewController::replaceCanvas(const std::optional<fnd::Data>& data, bool forceSave,
                                         std::function<void(bool)> completion) {
    cancelCanvasReplacement();
    const bool makeEmpty = sourceHint_ == VDNoteSourceHintCreatedEmpty && !memCanvasForEmptyNoteInitialized_;
    memCanvasImageDataToLoad_ = data;
    resumeForcesSave_ = forceSave;
    canvasPrepared_ = false;
    setActivityIndicatorVisible(true, false);

    VDTemplateRef displayTemplate;
    std::int64_t toolMode = VDCanvasViewModePan, displayMode = 0;
    if (canvasView_) {
        displayTemplate = canvasView_->displayTemplate();
        toolMode = canvasView_->mode();
        displayMode = canvasView_->displayMode();
        endObservingCanvasView();
        canvasView_->removeFromSuperview();
        canvasView_.reset();
        if (canvasTools_) {
            canvasTools_->setCanvasView(nullptr);
        }
    }
    if (makeEmpty) {
        displayTemplate = nullptr;
        toolMode = VDCanvasViewModePen;
        displayMode = presentationMode_ != VDNotePresentationModeView ? 1 : 0;
    }
    registeredObservers_.erase("undoManagerDidUndo");
    registeredObservers_.erase("undoManagerDidRedo");
    registeredObservers_.erase("undoManagerWillCloseUndoGroup");

    auto canvas = VDCanvas::create();
    canvas_ = canvas;
    canvasPreparationRunning_ = true;
    observeUndoManager();

    // Back on the main queue: the page's check failed (`unreadable`) or the preparation ended.
    // The canvas is held weakly here: the background work lets go of it before reporting, so that it is never
    // destroyed on a worker.
    std::weak_ptr<VDNoteViewController> weak = self();
    std::weak_ptr<VDCanvas> weakCanvas = canvas;
    auto finish = [weak, weakCanvas, forceSave, displayTemplate, toolMode, displayMode,
                   completion](const std::optional<VDNoteImageCheck>& unreadable, bool finished,
                               const std::optional<fnd::Error>& error) {
        auto controller = weak.lock();
        if (!controller) {
            return;
        }
        if (!controller->canvas_ || controller->canvas_ != weakCanvas.lock()) {
            // A newer replacement took over; its own preparation reports.
            if (completion) {
                completion(false);
            }
            return;
        }
        controller->canvasPreparationRunning_ = false;
        if (unreadable) {
            controller->canvasImageUnreadable(*unreadable);
            if (completion) {
                completion(false);
            }
            return;
        }
        // A preparation cancelled after its last step still ends here as cancelled: a screen that went away
        // meanwhile gets no canvas view, and shows its page again when it next appears.
        const bool ready = finished && !controller->canvas_->cancelPreparationRequested();
        controller->canvasPreparationFinished(ready, error, forceSave, displayTemplate, toolMode, displayMode);
        if (completion) {
            completion(ready);
        }
    };
    // The page is checked before anything is prepared, so that a picture that cannot be shown is reported with its
    // cause; nothing is ever saved over such a picture. Decoding and preparing both run in the background, so that
    // the first preparation, begun while the screen is being pushed, goes on under the push's animation.
    fnd::DispatchQueue::global()->async([canvas, data = data.value_or(fnd::Data{}), makeEmpty, finish]() mutable {
        const auto check = vd_checkNoteImageData(data, kVDCanvasMaximumInputSide);
        if (!check.image) {
            canvas.reset();
            fnd::DispatchQueue::main()->async([finish, check] { finish(check, false, std::nullopt); });
            return;
        }
        fnd::Dictionary options;
        gfx::ImageRef input = check.image;
        if (makeEmpty) {
            options = {
                {"makeEmpty", true},
                {"size", ex_valueWithCGSize(gfx::Size{double(check.image->width()), double(check.image->height())})}};
            input = nullptr;
        }
        // The preparation keeps the canvas alive while it runs.
        canvas->prepareWithInputImage(input, options, [finish](bool finished, const std::optional<fnd::Error>& error) {
            finish(std::nullopt, finished, error);
        });
        canvas.reset();
    });
}

void VDNoteViewController::canvasImageUnreadable(const VDNoteImageCheck& check) {
    imageUnreadable_ = true;
    canvas_.reset();
    memCanvasImageDataToLoad_.reset();
    setActivityIndicatorVisible(false, false);
    if (presentationMode_ != VDNotePresentationModeView) {
        setPresentationMode(VDNotePresentationModeView, false);
    }
    updateNavigationBarAnimated(false);
    const std::string cause = vd_noteImageProblemText(check);
    EXLogError("The note's image cannot be shown: %s", cause.c_str());
    // An alert is not presented over a screen that is still being pushed: it waits until the screen has appeared.
    if (viewAppeared_) {
        presentAlert(ex_translate("noteview_unreadableimagealert_title"), cause);
    } else {
        unreadableImageAlertCause_ = cause;
    }
}

void VDNoteViewController::presentUnreadableImageAlertIfWaiting() {
    if (auto cause = std::exchange(unreadableImageAlertCause_, std::nullopt)) {
        presentAlert(ex_translate("noteview_unreadableimagealert_title"), *cause);
    }
}

bool VDNoteViewController::canvasPreparationUnderWay() const {
    return canvasPreparationRunning_ && canvas_ && !canvas_->cancelPreparationRequested();
}

void VDNoteViewController::canvasPreparationFinished(bool finished, const std::optional<fnd::Error>& error,
                                                     bool forceSave, const VDTemplateRef& displayTemplate,
                                                     std::int64_t toolMode, std::int64_t displayMode) {
    canvasPrepared_ = finished;
    if (!finished) {
        if (error) {
            EXLogError("The note's canvas could not be prepared: %s", error->localizedDescription().c_str());
        }
        return;
    }
    memCanvasImageDataToLoad_.reset();
    if (sourceHint_ == VDNoteSourceHintCreatedEmpty) {
        memCanvasForEmptyNoteInitialized_ = true;
    }
    auto view = noteView();
    canvasView_ = ui::View::make<VDCanvasView>(view->contentView()->bounds());
    canvasView_->setDelegate(std::static_pointer_cast<VDCanvasViewDelegate>(self()));
    canvasView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view->contentView()->insertSubviewAtIndex(canvasView_, 0);
    canvasView_->setCanvas(canvas_);
    canvasView_->setDisplayTemplate(displayTemplate);
    canvasView_->setMode(toolMode);
    canvasView_->setDisplayMode(displayMode);
    canvasView_->setMagicTapEnabled(presentationMode_ == VDNotePresentationModeEditTemplate);
    canvasTools_->setCanvasView(canvasView_);
    if (viewActive_) {
        beginObservingCanvasView();
    }
    updateContentInsetsBasedOnLayout();
    canvasTools_->updateCanvasTouchCaptureSizeAnimated(false);
    setActivityIndicatorVisible(false, true);
    if (presentationMode_ == VDNotePresentationModeEditImage) {
        // A picture put in place while editing is saved on leaving; a newer image from the service is saved only
        // when edited further.
        canvasChangeCounter_ = forceSave ? -1 : canvas_->changeCounter();
        changeCounterAtModeStart_ = canvas_->changeCounter();
    }
}

void VDNoteViewController::observeUndoManager() {
    if (!canvas_) {
        return;
    }
    std::weak_ptr<VDNoteViewController> weak = self();
    auto rebuild = [weak](const fnd::Notification&) {
        auto controller = weak.lock();
        if (controller && controller->presentationMode_ == VDNotePresentationModeEditImage) {
            controller->updateNavigationBarAnimated(false);
            // An undo that does not come through the bar's buttons (the keyboard's, through the responder chain's
            // undo manager) changes the page all the same: it is drawn again as the buttons have it drawn.
            if (controller->canvasView_) {
                controller->canvasView_->setNeedsDisplay();
            }
        }
    };
    auto& center = fnd::NotificationCenter::defaultCenter();
    const void* manager = canvas_->undoManager().get();
    registeredObservers_["undoManagerDidUndo"] =
        center.addObserver(fnd::kUndoManagerDidUndoChangeNotification, manager, nullptr, rebuild);
    registeredObservers_["undoManagerDidRedo"] =
        center.addObserver(fnd::kUndoManagerDidRedoChangeNotification, manager, nullptr, rebuild);
    // The group that is closing is not on the undo stack yet: the bar looks again once it is.
    registeredObservers_["undoManagerWillCloseUndoGroup"] = center.addObserver(
        fnd::kUndoManagerWillCloseUndoGroupNotification, manager, nullptr, [weak](const fnd::Notification& n) {
            fnd::DispatchQueue::main()->async([weak, n] {
                if (auto controller = weak.lock();
                    controller && controller->presentationMode_ == VDNotePresentationModeEditImage) {
                    controller->updateNavigationBarAnimated(false);
                }
            });
        });
}

void VDNoteViewController::beginObservingCanvasView() {
    if (!canvasView_) {
        return;
    }
    std::weak_ptr<VDNoteViewController> weak = self();
    canvasView_->setHasSelectionChangedHandler([weak](bool hasSelection) {
        if (auto controller = weak.lock(); controller && controller->canvasTools_) {
            controller->canvasTools_->canvasViewHasSelectionChanged(hasSelection);
        }
    });
}

void VDNoteViewController::endObservingCanvasView() {
    if (canvasView_) {
        canvasView_->setHasSelectionChangedHandler(nullptr);
    }
}

// ---- Undo, redo, erase -----------------------------------------------------------------------------------------

void VDNoteViewController::undoAction() {
    waitForCanvas();
    if (canvasView_) {
        canvasView_->undo();
    }
}

void VDNoteViewController::redoAction() {
    waitForCanvas();
    if (canvasView_) {
        canvasView_->redo();
    }
}

void VDNoteViewController::canvasUndoAll(bool undoAll, bool redoAll) {
    if ((undoAll && redoAll) || !canvas_ || !canvasView_) {
        return;
    }
    const auto& manager = canvas_->undoManager();
    if (!((undoAll && manager->canUndo()) || (redoAll && manager->canRedo()))) {
        return;
    }
    MVActivityHUD::showWithStatus(std::nullopt, 3, true, std::nullopt, nullptr);
    std::weak_ptr<VDCanvasView> weakView = canvasView_;
    fnd::DispatchQueue::main()->async([weakView, undoAll, redoAll] {
        auto canvasView = weakView.lock();
        if (!canvasView) {
            MVActivityHUD::sharedDismiss();
            return;
        }
        if (undoAll) {
            canvasView->undoAllWithCompletion([] { MVActivityHUD::sharedDismiss(); });
        }
        if (redoAll) {
            canvasView->redoAllWithCompletion([] { MVActivityHUD::sharedDismiss(); });
        }
    });
}

void VDNoteViewController::eraserCanvasAction() {
    if (!canvas_) {
        return;
    }
    const auto bounds = canvas_->bounds();
    gfx::Path page;
    page.moveTo({bounds.minX(), bounds.minY()});
    page.lineTo({bounds.maxX(), bounds.minY()});
    page.lineTo({bounds.maxX(), bounds.maxY()});
    page.lineTo({bounds.minX(), bounds.maxY()});
    page.close();
    std::weak_ptr<VDCanvasView> weakView = canvasView_;
    canvas_->eraseContentsWithPath(page, [weakView] {
        if (auto canvasView = weakView.lock()) {
            canvasView->setNeedsDisplay();
        }
    });
}

void VDNoteViewController::replaceImageAction() {
    waitForCanvas();
    if (replacePictureRoad()) {
        replacePictureRoad()(*this, pictureItem_);
    } else {
        EXLogWarning("No road to replace a note's picture is installed");
    }
}
