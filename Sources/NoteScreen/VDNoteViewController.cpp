#include "VDNoteViewController.h"

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/QueueCheck.h"
#include "Localization.h"
#include "MorvUI/MVBoundsScrollView.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/AlertController.h"
#include "UI/Application.h"
#include "UI/ApplicationTermination.h"
#include "UI/NavigationController.h"
#include "VDAnnotationView.h"
#include "VDCanvasStyles.h"
#include "VDNoteCanvasTools.h"
#include "VDNoteView.h"
#include "VDSlidingSplitViewController.h"
#include "VDUnsavedNoteWriter.h"

namespace {

VDNoteViewController::EventRecorder& eventRecorder() {
    static VDNoteViewController::EventRecorder recorder;
    return recorder;
}

// The navigation bar's hide-and-show duration, which the full-screen insets follow.
constexpr double kBarHideShowDuration = 0.2;
constexpr double kModeChangeDuration = 0.3;

// The animated mode change's begin/end pairs (display link, inset-ignoring, ignored interaction events). Each
// completion ends them exactly once, whether or not its animation finished.
struct AnimationPairs {
    std::weak_ptr<VDCanvasView> canvasView;
    bool ended = false;
};

} // namespace

// ---- Construction ------------------------------------------------------------------------------------------------

VDNoteViewController::VDNoteViewController(VDNotePtr note, fnd::Data canvasImageData, VDNoteSourceHint sourceHint,
                                           std::shared_ptr<VDNotesController> notesController)
    : note_(std::move(note)), sourceHint_(sourceHint),
      notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()) {
    for (const auto& className :
         {VDDefaultCanvasStyle::kClassName, VDBlackboardCanvasStyle::kClassName, VDBlueprintCanvasStyle::kClassName,
          VDLetterpressCanvasStyle::kClassName, VDPaperCanvasStyle::kClassName, VDPixelsCanvasStyle::kClassName,
          VDDazoroCanvasStyle::kClassName, VDZindraCanvasStyle::kClassName}) {
        if (auto style = VDCanvasStyle::styleWithClassName(className)) {
            canvasStyles_.push_back(std::move(style));
        }
    }
    pixelTemplate_ = VDCanvas::templateForPixels();
    if (pixelTemplate_) {
        pixelTemplate_->setValue(VDTemplateValue(1.0), "pixellateScale");
    }
    memCanvasImageDataToLoad_ = std::move(canvasImageData);
}

VDNoteViewController::~VDNoteViewController() {
    if (canvas_) {
        canvas_->cancelPendingPreparation();
    }
    // The hand-off activity goes with the screen.
    if (noteActivity_) {
        noteActivity_->setDelegate({});
        noteActivity_->invalidate();
    }
}

std::shared_ptr<VDNoteViewController> VDNoteViewController::initWithNibName(const std::string&) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

std::shared_ptr<VDNoteViewController> VDNoteViewController::initWithCoder() {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

void VDNoteViewController::setEventRecorder(EventRecorder recorder) {
    eventRecorder() = std::move(recorder);
}

void VDNoteViewController::record(const std::string& event) const {
    if (eventRecorder()) {
        eventRecorder()(event);
    }
}

std::shared_ptr<VDNoteViewController> VDNoteViewController::self() {
    return std::static_pointer_cast<VDNoteViewController>(shared_from_this());
}

std::shared_ptr<VDNoteView> VDNoteViewController::noteView() const {
    return std::static_pointer_cast<VDNoteView>(viewIfLoaded());
}

// ---- View life cycle ---------------------------------------------------------------------------------------------

void VDNoteViewController::viewDidLoad() {
    auto noteView = ui::View::make<VDNoteView>(ui::Rect());
    setView(noteView);
    noteView->setBarTintColor(std::nullopt);
    noteView->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    std::weak_ptr<VDNoteViewController> weak = self();

    tagRibbonPicker_ = VDTagRibbonPicker::tagRibbonPicker();
    tagRibbonPicker_->setTagRibbonPickerDelegate(std::static_pointer_cast<VDTagRibbonPickerDelegate>(self()));
    tagRibbonPicker_->setPlaceholder(ex_translate("noteview_tag_addtag"));
    tagRibbonPicker_->setRibbonContentInsets(ui::EdgeInsets{0, 14, 0, 14});
    noteView->setTagRibbonPicker(tagRibbonPicker_);

    if (const auto& picker = noteView->canvasStylePicker()) {
        picker->setDelegate(this);
        picker->setCanvasStyles(canvasStyles_);
    }

    annotationView_ = ui::View::make<VDAnnotationView>();
    annotationView_->textView()->setDelegate(std::static_pointer_cast<ui::TextViewDelegate>(self()));
    updateAnnotationTextViewStyle();
    noteView->setAnnotationView(annotationView_);
    // The strip sizes itself to its text, in a layout of its own that does not reach viewDidLayoutSubviews: a
    // strip that grew or shrank (the text set as the screen appears, lines typed or removed, the annotation changed
    // elsewhere) moves the bottom of the room the page is fitted into.
    annotationView_->setSizeChangeHandler([weak] {
        if (auto controller = weak.lock(); controller && controller->automaticallyAdjustsInsets()) {
            controller->updateContentInsetsBasedOnLayout();
        }
    });
    noteView->setAnnotationBottomEdgeVisibilityHandler([weakAnnotation = std::weak_ptr(annotationView_)](bool visible) {
        if (auto annotation = weakAnnotation.lock()) {
            annotation->setBottomEdgeViewVisible(visible);
        }
    });

    canvasTools_ = std::make_shared<VDNoteCanvasTools>(noteView);
    canvasTools_->attachToNoteViewControls();
    canvasTools_->setWaitForQueuedCanvasOperations([weak] {
        if (auto controller = weak.lock()) {
            controller->waitForCanvas();
        }
    });
    if (const auto& exit = noteView->exitFullscreenButton()) {
        exit->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto controller = weak.lock()) {
                    controller->exitFullscreenAction();
                }
            },
            ui::kControlEventTouchUpInside);
    }

    setAutomaticallyAdjustsScrollViewInsets(false);
    if (sourceHint_ == VDNoteSourceHintCreatedEmpty) {
        presentationMode_ = VDNotePresentationModeEditImage;
    }
    updatePresentationModeAnimated(false);

    canvasOverlayView_ = ui::View::make<ui::View>(ui::Rect());
    canvasOverlayView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    canvasOverlayView_->setHidden(true);
    auto overlayTap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto controller = weak.lock(); controller && controller->canvasTools_) {
            controller->canvasTools_->canvasOverlayTapAction();
        }
    });
    canvasOverlayView_->addGestureRecognizer(overlayTap);
    noteView->contentView()->addSubview(canvasOverlayView_);
    canvasTools_->setCanvasOverlayView(canvasOverlayView_);

    // Closing the window ends the program without taking the screen away first: what leaving would store is stored
    // as the program ends (or leaves the foreground), for as long as the screen exists.
    for (const char* name :
         {ui::kApplicationWillTerminateNotification, ui::kApplicationDidEnterBackgroundNotification}) {
        registeredObservers_[name] = fnd::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [weak](const fnd::Notification&) {
                if (auto controller = weak.lock()) {
                    controller->saveUnsavedEdits();
                }
            });
    }

    updateLayoutForTraitCollection(traitCollection());
    setActivityIndicatorVisible(true);
    // The view is loaded as the screen is pushed: the page is decoded and the canvas prepared from here on, in the
    // background, so that the ink can be in before the push's animation has ended.
    resumeCanvasReplacementWithCompletion(nullptr);
}

void VDNoteViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    viewActive_ = true;
    beginObservingWhenViewAppears();
    beginObservingKeyboardNotifications();
    initializeOrDestroyUserActivity();
    if (canvasView_) {
        beginObservingCanvasView();
    }
    if (isMovingToParentViewController() || joiningParent_ || forcedMovingToParentViewController_) {
        beginObservingNote();
        forcedMovingToParentViewController_ = false;
        joiningParent_ = false;
    }
    tagRibbonPicker_->reloadAnimated(false);
    annotationView_->textView()->setAttributedText(annotationAttributedStringForText(note_->annotation()));
    updateUIForNoteAccessPermissionLevel();
}

void VDNoteViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    viewAppeared_ = true;
    presentUnreadableImageAlertIfWaiting();
    // A preparation that a disappearance cancelled starts again; one still running is left to end.
    if (!canvasPrepared_ && !imageUnreadable_ && !canvasPreparationUnderWay()) {
        resumeCanvasReplacementWithCompletion(nullptr);
    }
}

void VDNoteViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // The annotation's editing ends as the screen goes, which stores what was typed while the note is still
    // observed (and before a refused annotation's last try below).
    const bool annotationEditingEnded = endAnnotationEditing();
    viewActive_ = false;
    viewAppeared_ = false;
    cancelCanvasReplacement();
    endObservingWhenViewDisappears();
    endObservingKeyboardNotifications();
    endObservingCanvasView();
    if (isMovingFromParentViewController() || leavingParent_ || forceIsMovingFromParentViewController_) {
        leavingParent_ = false;
        endObservingNote();
        // Alerts of a save that ends after the screen went are shown by the navigation controller left behind.
        if (auto* navigation = navigationController()) {
            alertHost_ = std::static_pointer_cast<ui::ViewController>(navigation->shared_from_this());
        }
        setPresentationMode(VDNotePresentationModeView, false);
        // The screen goes: a page the store refused earlier gets its last try now.
        if (pendingImageData_ && !saveInFlight_) {
            retryPendingSave();
        }
        // An annotation the store refused earlier gets its last try (one refused just now has had its try).
        if (pendingAnnotation_ && !annotationEditingEnded) {
            storeAnnotation();
        }
    }
    forceIsMovingFromParentViewController_ = false;
}

void VDNoteViewController::willMoveToParentViewController(ui::ViewController* parent) {
    ui::ViewController::willMoveToParentViewController(parent);
    joiningParent_ = parent != nullptr;
    leavingParent_ = parent == nullptr;
}

void VDNoteViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    if (automaticallyAdjustsInsets()) {
        updateContentInsetsBasedOnLayout();
    }
}

// ---- Presentation modes ------------------------------------------------------------------------------------------

void VDNoteViewController::setPresentationMode(std::int64_t mode, bool animated) {
    fnd::checkMainQueue("the note screen");
    if (mode == presentationMode_) {
        return;
    }
    presentationMode_ = mode;
    if (isViewLoaded()) {
        updatePresentationModeAnimated(animated);
    }
}

void VDNoteViewController::toggleEditionAction() {
    // A page that cannot be shown is never edited (nothing may be saved over the picture).
    if (imageUnreadable_ || !canvas_) {
        setPresentationMode(VDNotePresentationModeView, true);
        return;
    }
    setPresentationMode(presentationMode_ == VDNotePresentationModeEditImage ? VDNotePresentationModeView
                                                                             : VDNotePresentationModeEditImage,
                        true);
}

void VDNoteViewController::setPanelOfModeVisible(std::int64_t mode, bool visible, bool animated,
                                                 std::function<void(bool)> done) {
    auto view = noteView();
    switch (mode) {
    case VDNotePresentationModeView:
        view->setNoteDetailsVisible(visible, animated, nullptr, std::move(done));
        break;
    case VDNotePresentationModeEditImage:
        view->setCanvasToolsVisible(visible, animated, nullptr, std::move(done));
        break;
    case VDNotePresentationModeEditTemplate:
        if (visible) {
            if (const auto& picker = view->canvasStylePicker()) {
                picker->setSettingsVisible(canvasStylePickerMode_ == 1);
            }
        }
        view->setCanvasStylePickerVisible(visible, animated, nullptr, std::move(done));
        break;
    default:
        if (done) {
            done(true);
        }
        break;
    }
}

void VDNoteViewController::updatePresentationModeAnimated(bool animated) {
    if (presentationMode_ == displayedPresentationMode_) {
        return;
    }
    const std::int64_t newMode = presentationMode_;
    const std::int64_t oldMode = displayedPresentationMode_;
    std::weak_ptr<VDNoteViewController> weak = self();

    // The pairs this change begins; the show's completion (or the hide's, when nothing is shown) ends them.
    auto pairs = std::make_shared<AnimationPairs>();
    if (animated) {
        pairs->canvasView = canvasView_;
        if (canvasView_) {
            canvasView_->beginUsingDisplayLink();
        }
        beginIgnoringAdjustingInsetsOnLayoutChange();
        ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    }
    auto endPairs = [weak, pairs, animated] {
        if (!animated || pairs->ended) {
            return;
        }
        pairs->ended = true;
        if (auto canvasView = pairs->canvasView.lock()) {
            canvasView->endUsingDisplayLink();
        }
        if (auto controller = weak.lock()) {
            controller->endIgnoringAdjustingInsetsOnLayoutChange();
        }
        ui::Application::sharedApplication().endIgnoringInteractionEvents();
    };

    displayedPresentationMode_ = newMode;
    updateNavigationBarAnimated(animated);
    if (canvasView_) {
        canvasView_->setMagicTapEnabled(newMode == VDNotePresentationModeEditTemplate);
    }
    if (animated) {
        const int transition = newMode == VDNotePresentationModeView        ? VDNoteInsetTransitionNoteDetails
                               : newMode == VDNotePresentationModeEditImage ? VDNoteInsetTransitionCanvasTools
                                                                            : VDNoteInsetTransitionStylePicker;
        ui::View::animateWithDuration(
            kModeChangeDuration, 0.0, 0,
            [weak, transition] {
                if (auto controller = weak.lock()) {
                    controller->updateContentInsetsForTransitioningTo(transition);
                }
            },
            nullptr);
    }
    if (canvasView_) {
        const std::int64_t displayMode = newMode > 2 ? 0 : newMode;
        if (canvasView_->displayMode() != displayMode) {
            canvasView_->setDisplayMode(displayMode);
        }
        canvasView_->setMode(VDCanvasViewModePan);
        canvasTools_->updateCanvasTouchCaptureSizeAnimated(false);
    }
    switch (newMode) {
    case VDNotePresentationModeEditTemplate:
        if (!selectedCanvasStyle_) {
            setSelectedCanvasStyle(rememberedCanvasStyle());
        }
        setCanvasDisplayTemplate(selectedCanvasStyleTemplate());
        record("Edit Note Template");
        break;
    case VDNotePresentationModeEditImage: {
        std::int64_t marked = canvasView_ ? canvasView_->mode() : VDCanvasViewModePan;
        if (sourceHint_ == VDNoteSourceHintCreatedEmpty && !memCanvasForEmptyNoteInitialized_) {
            marked = VDCanvasViewModePen;
        }
        auto view = noteView();
        view->canvasToolPanButton()->setSelected(marked == VDCanvasViewModePan);
        view->canvasToolSelectionButton()->setSelected(marked == VDCanvasViewModeLasso);
        view->canvasToolEraserButton()->setSelected(marked == VDCanvasViewModeEraser);
        view->canvasToolPenButton()->setSelected(marked == VDCanvasViewModePen);
        setCanvasDisplayTemplate(nullptr);
        record("Edit Note Image");
        break;
    }
    default:
        setCanvasDisplayTemplate(nullptr);
        break;
    }

    // Hide the old panel, then show the new one; the show is skipped when the hide did not finish or another
    // mode was asked for meanwhile, and the pairs end either way.
    setPanelOfModeVisible(oldMode, false, animated, [weak, newMode, animated, endPairs](bool finished) {
        auto controller = weak.lock();
        if (!controller || !finished || controller->displayedPresentationMode_ != newMode) {
            endPairs();
            return;
        }
        controller->setPanelOfModeVisible(newMode, true, animated, [endPairs](bool) { endPairs(); });
    });

    if (newMode == VDNotePresentationModeEditImage) {
        canvasChangeCounter_ = canvas_ ? canvas_->changeCounter() : 0;
        changeCounterAtModeStart_ = canvasChangeCounter_;
    }
    if (oldMode == VDNotePresentationModeEditImage) {
        saveCanvasIfChanged();
    }
}

// ---- Saving ------------------------------------------------------------------------------------------------------

void VDNoteViewController::waitForCanvas() const {
    if (canvas_) {
        canvas_->waitUntilAllCanvasOperationsAreFinished();
    }
}

void VDNoteViewController::bakeLiftedSelection() {
    if (!canvas_ || !canvas_->hasExtractedForeground()) {
        return;
    }
    if (canvasView_ && canvasView_->canvas() == canvas_) {
        canvasView_->commitSelectionEditing();
    } else {
        canvas_->bakeForegroundIntoBackground();
    }
}

void VDNoteViewController::saveCanvasIfChanged() {
    if (!canvas_ || imageUnreadable_) {
        return;
    }
    // Lifted ink is part of the page the user sees: it is put down where it stands before the page is stored.
    bakeLiftedSelection();
    waitForCanvas();
    canvas_->undoManager()->removeAllActions();
    storeCanvasIfChanged();
}

void VDNoteViewController::storeCanvasIfChanged() {
    if (canvasChangeCounter_ == canvas_->changeCounter() && !saveFailedWithoutData_) {
        // Nothing new to save; a page the store refused earlier is tried again.
        if (pendingImageData_) {
            retryPendingSave();
        }
        return;
    }
    saveFailedWithoutData_ = false;
    saveInFlight_ = true;
    // The strokes up to here are in this save: a later one (ink editing left after the program stored the page on
    // leaving the foreground) saves only what was drawn since.
    canvasChangeCounter_ = canvas_->changeCounter();
    auto controller = self(); // kept until the page is stored, also when the screen goes meanwhile
    // The program does not end before the page is in the store.
    const auto task = ui::beginBackgroundTask();
    canvas_->saveWithOptions(
        {{"thumbnailSize", 512.0}},
        [controller, task](const std::optional<fnd::Data>& imageData, const std::optional<fnd::Data>& thumbnailData,
                           const std::optional<fnd::Error>& error) {
            controller->saveInFlight_ = false;
            if (imageData && thumbnailData) {
                controller->storePage(*imageData, *thumbnailData);
            } else {
                const std::string description = error ? error->localizedDescription() : std::string("no data");
                EXLogError("Could not save canvas image, error: %s", description.c_str());
                // The ink is still on the canvas: the next leave of ink editing (or the screen going) saves again.
                controller->saveFailedWithoutData_ = true;
                controller->presentAlert(
                    ex_translate("noteview_savefailedalert_title"),
                    ex_substitutingObjects(ex_translate("noteview_savefailedalert_msg"), {description}));
            }
            ui::endBackgroundTask(task);
        });
}

void VDNoteViewController::storePage(const fnd::Data& imageData, const fnd::Data& thumbnailData) {
    // A page refused once before is on its second try now, and one refused as the program ends has no later try: a
    // refusal writes it out.
    const bool retry = pendingImageData_.has_value() || ui::applicationIsTerminating();
    fnd::Error error;
    auto store = note_->store();
    if (store && store->setImageData(imageData, thumbnailData, note_, &error)) {
        pendingImageData_.reset();
        pendingThumbnailData_.reset();
        return;
    }
    const std::string description = store ? error.localizedDescription() : std::string("the note has no store");
    EXLogError("Error setting image data to note, error: %s", description.c_str());
    if (!retry) {
        pendingImageData_ = imageData;
        pendingThumbnailData_ = thumbnailData;
        presentAlert(ex_translate("noteview_savefailedalert_title"),
                     ex_substitutingObjects(ex_translate("noteview_savefailedalert_msg"), {description}));
        return;
    }
    pendingImageData_.reset();
    pendingThumbnailData_.reset();
    fnd::Error writeError;
    if (auto files = vd_writeUnsavedNote(note_->storeId(), imageData, thumbnailData, &writeError)) {
        presentAlert(
            ex_translate("noteview_savefailedalert_title"),
            ex_substitutingObjects(ex_translate("noteview_unsavedfilesalert_msg"),
                                   {description, files->image.filename().string(), files->thumbnail.filename().string(),
                                    files->image.parent_path().string()}));
    } else {
        EXLogError("Could not write the unsaved page, error: %s", writeError.localizedDescription().c_str());
        presentAlert(ex_translate("noteview_savefailedalert_title"),
                     ex_substitutingObjects(ex_translate("noteview_unsavedfilesfailedalert_msg"),
                                            {description, writeError.localizedDescription()}));
    }
}

void VDNoteViewController::saveUnsavedEdits() {
    if (annotationView_ && annotationView_->textView()->isFirstResponder()) {
        // Stored as it stands while the editing goes on (the program may come back to the foreground); not again
        // when the store has it already (the program's end is followed by the background).
        const std::string text = annotationView_->textView()->text();
        if (text != note_->annotation().value_or("")) {
            pendingAnnotation_ = text;
        }
    }
    if (pendingAnnotation_) {
        storeAnnotation();
    }
    if (presentationMode_ == VDNotePresentationModeEditImage && canvas_ && !imageUnreadable_) {
        // The undo history stays: the user may go on drawing (lifted ink is put down, as leaving ink editing does).
        bakeLiftedSelection();
        waitForCanvas();
        storeCanvasIfChanged();
    } else if (pendingImageData_ && !saveInFlight_) {
        retryPendingSave();
    }
}

void VDNoteViewController::retryPendingSave() {
    if (!pendingImageData_ || !pendingThumbnailData_) {
        return;
    }
    const auto imageData = *pendingImageData_;
    const auto thumbnailData = *pendingThumbnailData_;
    storePage(imageData, thumbnailData);
}

void VDNoteViewController::presentAlert(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    ui::ViewControllerRef host;
    if (isViewInWindow() && !presentedViewController()) {
        host = self();
    } else if (auto navigation = alertHost_.lock(); navigation && !navigation->presentedViewController()) {
        host = navigation;
    }
    if (host) {
        host->presentViewController(alert, true);
    } else {
        EXLogWarning("No screen to show the alert \"%s\": %s", title.c_str(), message.c_str());
    }
}

// ---- Full screen and activity indicator ----------------------------------------------------------------------------

void VDNoteViewController::setCanvasInFullscreen(bool fullscreen, bool animated) {
    fnd::checkMainQueue("the note screen");
    if (fullscreen == canvasInFullscreen_) {
        return;
    }
    canvasInFullscreen_ = fullscreen;
    auto pairs = std::make_shared<AnimationPairs>();
    if (animated) {
        pairs->canvasView = canvasView_;
        if (canvasView_) {
            canvasView_->beginUsingDisplayLink();
        }
        beginIgnoringAdjustingInsetsOnLayoutChange();
    }
    if (auto* split = vd_splitViewController(*this)) {
        split->setStatusBarHidden(fullscreen);
        split->setNeedsStatusBarAppearanceUpdate();
    }
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(fullscreen, animated);
    }
    auto view = noteView();
    if (!fullscreen) {
        view->setExitFullscreenButtonVisible(false, false);
    }
    std::weak_ptr<VDNoteViewController> weak = self();
    setPanelOfModeVisible(presentationMode_, !fullscreen, animated, [weak, animated](bool) {
        auto controller = weak.lock();
        if (controller && controller->canvasInFullscreen_) {
            controller->noteView()->setExitFullscreenButtonVisible(true, animated);
        }
    });
    if (animated) {
        ui::View::animateWithDuration(
            kBarHideShowDuration, 0.0, 0,
            [weak] {
                if (auto controller = weak.lock()) {
                    controller->noteView()->layoutIfNeeded();
                    controller->updateContentInsetsForTransitioningTo(VDNoteInsetTransitionNone);
                }
            },
            [weak, pairs](bool) {
                if (auto canvasView = pairs->canvasView.lock()) {
                    canvasView->endUsingDisplayLink();
                }
                if (auto controller = weak.lock()) {
                    controller->endIgnoringAdjustingInsetsOnLayoutChange();
                }
            });
    } else {
        updateContentInsetsBasedOnLayout();
    }
}

void VDNoteViewController::exitFullscreenAction() {
    setCanvasInFullscreen(false, true);
}

void VDNoteViewController::canvasViewDidPerformSingleTap(VDCanvasView&) {
    // A tap on the page while the annotation is typed ends its editing (and stores it) instead of going full screen.
    if (presentationMode_ == VDNotePresentationModeView && endAnnotationEditing()) {
        return;
    }
    setCanvasInFullscreen(!canvasInFullscreen_, true);
}

void VDNoteViewController::setActivityIndicatorVisible(bool visible, bool animated) {
    if (visible == activityIndicatorVisible_) {
        return;
    }
    activityIndicatorVisible_ = visible;
    auto view = noteView();
    if (visible) {
        activityIndicatorView_ = std::make_shared<VDActivityView>(ui::ActivityIndicatorViewStyle::Gray);
        activityIndicatorView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        activityIndicatorView_->contentView()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        if (view) {
            activityIndicatorView_->setFrame(view->contentView()->bounds());
        }
        activityIndicatorView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        activityIndicatorView_->indicatorView()->startAnimating();
        if (view) {
            view->contentView()->addSubview(activityIndicatorView_);
        }
        updateContentInsetsBasedOnLayout();
    } else if (activityIndicatorView_) {
        activityIndicatorView_->indicatorView()->stopAnimating();
        activityIndicatorView_->removeFromSuperview();
        activityIndicatorView_.reset();
    }
    if (!view) {
        return;
    }
    updateNavigationBarAnimated(animated);
    for (const auto& button : {view->canvasToolPanButton(), view->canvasToolSelectionButton(),
                               view->canvasToolPenButton(), view->canvasToolEraserButton()}) {
        if (button) {
            button->setUserInteractionEnabled(!visible);
        }
    }
}

void VDNoteViewController::generateImpactFeedback() {
    if (canvasTools_) {
        canvasTools_->feedbackGenerator().prepare();
        canvasTools_->feedbackGenerator().impactOccurred();
    }
}

bool VDNoteViewController::accessibilityPerformEscape() {
    auto view = noteView();
    if (presentationMode_ == VDNotePresentationModeEditImage && canvasView_ && canvasView_->hasSelection() && view) {
        canvasTools_->canvasEditingAnySelectionActionButtonAction(*view->canvasSelectionActionCommitButton());
        return true;
    }
    if (presentationMode_ == VDNotePresentationModeEditTemplate) {
        deactivateStylingPresentationAction();
        return true;
    }
    return false;
}

bool VDNoteViewController::performDeleteCommand() {
    auto view = noteView();
    if (presentationMode_ != VDNotePresentationModeEditImage || !canvasView_ || !canvasView_->hasSelection() || !view) {
        return false;
    }
    canvasTools_->canvasEditingAnySelectionActionButtonAction(*view->canvasSelectionActionDeleteButton());
    return true;
}

std::shared_ptr<fnd::UndoManager> VDNoteViewController::undoManager() const {
    auto view = noteView();
    if (presentationMode_ == VDNotePresentationModeEditImage && canvas_ && view && view->canvasSelectionMode() == 0) {
        return canvas_->undoManager();
    }
    return nullptr;
}
