// VDNoteViewController: the screen of one note. It shows the note's ink bitmap in a canvas view and has three
// presentation modes: viewing the note with its tag ribbon and annotation (0), editing the ink with the drawing
// tools (1) and editing the rendering template with the style picker (2). It owns the note's canvas and canvas
// view; when ink editing ends after the ink changed, it saves the page as PNG with a 512-pixel JPEG thumbnail
// into the note's store. A save the store refuses is kept and retried when ink editing ends again and when the
// screen goes; if the store still refuses then, the two files are written to "Unsaved Notes" in application
// support and the alert names them.
//
// The controller's code is split by concern: VDNoteViewController.cpp (construction, life cycle, modes, saving,
// full screen, activity indicator), VDNoteViewControllerCanvas.cpp (canvas replacement, undo and redo, erasing
// the page, replacing the picture), VDNoteViewControllerStore.cpp (annotation, tags, access permission, the
// note's changes and deletion, hand-off) and VDNoteViewControllerBar.cpp (navigation bar, canvas insets,
// keyboard). The tool row's controls are answered by VDNoteCanvasTools, which the controller owns.
//
// Ownership: std::shared_ptr (ui::ViewController::make); the note view, canvas, canvas view and observation
// tokens are owned; observation blocks hold the controller weakly. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"
#include "System/UserActivity.h"
#include "UI/Accessibility.h"
#include "UI/BarButtonItem.h"
#include "UI/KeyCommands.h"
#include "UI/TextView.h"
#include "UI/ViewController.h"
#include "VDCanvas.h"
#include "VDCanvasStyle.h"
#include "VDCanvasStylePicker.h"
#include "VDCanvasView.h"
#include "VDImageImportHelper.h"
#include "VDNoteBarModel.h"
#include "VDNoteImageCheck.h"
#include "VDNoteScreen.h"
#include "VDNotesController.h"
#include "VDTagRibbonPicker.h"

class VDNoteView;
class VDNoteCanvasTools;
class VDAnnotationView;
class VDActivityView;
class VDNoteShareSession;

// The note screen's mode.
enum VDNotePresentationMode : std::int64_t {
    VDNotePresentationModeView = 0,
    VDNotePresentationModeEditImage = 1,
    VDNotePresentationModeEditTemplate = 2,
};

// The hand-off activity of a note that lives on a service.
inline constexpr const char* kVDSelectedNoteActivityType = "com.morvane.vindel.selected-note";

class VDNoteViewController : public ui::ViewController,
                             public VDNoteScreen,
                             public ui::TextViewDelegate,
                             public VDCanvasViewDelegate,
                             public VDCanvasStylePickerDelegate,
                             public VDTagRibbonPickerDelegate,
                             public sys::UserActivityDelegate,
                             public ui::AccessibilityActions,
                             public ui::KeyCommandActions {
public:
    // The designated initialiser: the note and the PNG data of its ink bitmap (for hint 1, the empty-page
    // picture whose size the blank canvas takes). The notes controller is the shared one unless given (tests).
    VDNoteViewController(VDNotePtr note, fnd::Data canvasImageData, VDNoteSourceHint sourceHint,
                         std::shared_ptr<VDNotesController> notesController = nullptr);
    ~VDNoteViewController() override;
    // The two inherited ways of making a view controller are refused: they raise "Invalid initializer".
    static std::shared_ptr<VDNoteViewController> initWithNibName(const std::string& nibName);
    static std::shared_ptr<VDNoteViewController> initWithCoder();

    // Where analytics events go ("Edit Note Image", "Edit Note Template"): the shell installs the tracking
    // manager; tests install a recorder. Nothing is recorded without one.
    using EventRecorder = std::function<void(const std::string& event)>;
    static void setEventRecorder(EventRecorder recorder);

    // ---- State ----
    const VDNotePtr& note() const { return note_; }
    VDNoteSourceHint sourceHint() const { return sourceHint_; }
    const VDCanvasRef& canvas() const { return canvas_; }
    const std::shared_ptr<VDCanvasView>& canvasView() const { return canvasView_; }
    std::shared_ptr<VDNoteView> noteView() const;
    const std::shared_ptr<VDNoteCanvasTools>& canvasTools() const { return canvasTools_; }
    const std::shared_ptr<VDAnnotationView>& annotationView() const { return annotationView_; }
    const std::shared_ptr<VDTagRibbonPicker>& tagRibbonPicker() const { return tagRibbonPicker_; }
    const std::vector<VDCanvasStyleRef>& canvasStyles() const { return canvasStyles_; }
    // The style the note is shown through while its style is edited and exported through when shared: none until
    // template editing is first entered on this screen, then kept in every mode.
    const VDCanvasStyleRef& selectedCanvasStyle() const { return selectedCanvasStyle_; }
    // The selected style's template (null without a style); the pixel view never replaces it.
    VDTemplateRef selectedCanvasStyleTemplate() const;
    const VDTemplateRef& pixelTemplate() const { return pixelTemplate_; }
    // The pixel view: the canvas shows the ink through pixelTemplate with the toast "Pixel Mode Enabled".
    bool canvasPixelsVisible() const { return canvasPixelsVisible_; }
    bool canvasPrepared() const { return canvasPrepared_; }
    // The canvas could not be made from the note's image (not a PNG, cut off, too large): the screen stays in
    // mode 0 without a canvas, edit and template are disabled and nothing is ever saved over the image.
    bool imageUnreadable() const { return imageUnreadable_; }
    std::int64_t canvasChangeCounter() const { return canvasChangeCounter_; }
    const std::map<std::string, std::unique_ptr<fnd::ObservationToken>>& registeredObservers() const {
        return registeredObservers_;
    }

    // ---- Presentation mode ----
    std::int64_t presentationMode() const { return presentationMode_; }
    std::int64_t displayedPresentationMode() const { return displayedPresentationMode_; }
    void setPresentationMode(std::int64_t mode) { setPresentationMode(mode, false); }
    void setPresentationMode(std::int64_t mode, bool animated);
    std::int64_t canvasStylePickerMode() const { return canvasStylePickerMode_; }
    bool canvasInFullscreen() const { return canvasInFullscreen_; }
    void setCanvasInFullscreen(bool fullscreen) { setCanvasInFullscreen(fullscreen, false); }
    void setCanvasInFullscreen(bool fullscreen, bool animated);
    bool activityIndicatorVisible() const { return activityIndicatorVisible_; }
    void setActivityIndicatorVisible(bool visible) { setActivityIndicatorVisible(visible, false); }
    void setActivityIndicatorVisible(bool visible, bool animated);
    const std::shared_ptr<VDActivityView>& activityIndicatorView() const { return activityIndicatorView_; }
    const ui::ViewRef& canvasOverlayView() const { return canvasOverlayView_; }

    // ---- VDNoteScreen ----
    void markAsBeingPushedBehindAPresentedViewController() override { forcedMovingToParentViewController_ = true; }
    void setForceIsMovingFromParentViewController(bool force) override {
        forceIsMovingFromParentViewController_ = force;
    }
    bool forcedMovingToParentViewController() const { return forcedMovingToParentViewController_; }
    bool forceIsMovingFromParentViewController() const { return forceIsMovingFromParentViewController_; }

    // ---- Actions ----
    void toggleEditionAction();
    void activateStylingPresentationAction();
    void deactivateStylingPresentationAction();
    void exitFullscreenAction();
    void resignFirstResponderAction();
    void undoAction();
    void redoAction();
    // Undoes or redoes the whole history behind the progress display (both flags: nothing).
    void canvasUndoAll(bool undoAll, bool redoAll);
    // Erases the whole page as one undoable edit.
    void eraserCanvasAction();
    // The picture item: where the replace-picture sheet goes (the shell installs the create-note sheet and the
    // import helper through this; nothing happens without it). The handler is given the screen and the item.
    using ReplacePictureRoad = std::function<void(VDNoteViewController&, const std::shared_ptr<ui::BarButtonItem>&)>;
    static void setReplacePictureRoad(ReplacePictureRoad road);
    void replaceImageAction();
    // The road the shell installs (VDNoteViewControllerPicture.cpp): the create-note sheet without store choice and
    // empty notes, pointing at the picture item, then the chosen source through the import helper.
    void presentReplacePictureSheet(const std::shared_ptr<ui::BarButtonItem>& item);
    // Runs the import helper on `source` from the picture item; the prepared page replaces the canvas, and the new
    // canvas is saved when ink editing ends even without further strokes.
    void presentImageImporterToReplaceCanvasImageWithSource(VDImageSourceType source,
                                                            const std::shared_ptr<ui::BarButtonItem>& item);
    // The import helper while the user replaces the picture; none otherwise.
    const std::shared_ptr<VDImageImportHelper>& imagePreparationSource() const { return imagePreparationSource_; }
    void toggleStylingSettingsAction();
    // The selected style takes back its default settings.
    void resetTemplateAction();
    // The Action item of template editing: the share sheet for the note in the selected style
    // (VDNoteViewControllerSharing.cpp). The session of the last share action is kept.
    void shareAction(const std::shared_ptr<ui::BarButtonItem>& sender);
    const std::shared_ptr<VDNoteShareSession>& shareSession() const { return shareSession_; }
    void generateImpactFeedback();
    // Pops to the notes list, dismissing a presented sheet first.
    void moveToRootViewControllerAnimated(bool animated);

    // ---- Canvas styles (VDNoteViewControllerStyles.cpp) ----
    // Selects the style here and in the style picker (scrollPosition as the picker's collection view takes it).
    void selectCanvasStyle(const VDCanvasStyleRef& style, bool animated, unsigned scrollPosition);
    // Keeps the style, shows the canvas through its template, remembers its class name in "selectedCanvasStyle"
    // and redraws the canvas whenever one of its settings changes.
    void setSelectedCanvasStyle(const VDCanvasStyleRef& style);
    // The style "selectedCanvasStyle" names among canvasStyles; the first style when it names none of them.
    VDCanvasStyleRef rememberedCanvasStyle() const;
    // 0 the style list alone, 1 the selected style's settings too; shown only in template editing.
    void setCanvasStylePickerMode(std::int64_t mode) { setCanvasStylePickerMode(mode, false); }
    void setCanvasStylePickerMode(std::int64_t mode, bool animated);
    void setCanvasPixelsVisible(bool visible) { setCanvasPixelsVisible(visible, false); }
    void setCanvasPixelsVisible(bool visible, bool animated);

    // ---- Canvas (VDNoteViewControllerCanvas.cpp) ----
    // Replaces canvas and canvas view by new ones made from the PNG data; the completion gets whether the new
    // canvas was prepared.
    void replaceCanvasWithImageData(const std::optional<fnd::Data>& data, std::function<void(bool)> completion);
    // Prepares the data still waiting, if any; false when there was none.
    bool resumeCanvasReplacementWithCompletion(std::function<void(bool)> completion);
    void cancelCanvasReplacement();

    // ---- Saving ----
    // A page that could not be stored yet (kept for the next try).
    bool hasPendingSave() const { return pendingImageData_.has_value(); }
    // Tries the kept page again; a second refusal writes it to "Unsaved Notes" and the alert names the files.
    void retryPendingSave();
    // The program is ending or leaving the foreground (the screen observes both from the time its view loads): what
    // leaving the screen would store is stored now, without leaving the mode. That is the annotation being typed
    // and, while the ink is edited, the page with its thumbnail if it changed, else a page the store refused earlier
    // (its last try). The page is encoded and stored after the call returns, under a background task that ends
    // once the store has answered; a page the store refuses as the program ends goes to "Unsaved Notes" at once.
    void saveUnsavedEdits();

    // ---- Navigation bar and insets (VDNoteViewControllerBar.cpp) ----
    VDNoteBarState navigationBarState() const;
    void updateNavigationBarAnimated(bool animated);
    // How many times the bar's items were replaced (not updated in place).
    std::size_t navigationBarReloadCount() const { return navigationBarReloadCount_; }
    ui::EdgeInsets canvasInsets(bool estimated, int transition) const;
    void updateContentInsetsBasedOnLayout();
    void updateContentInsetsForTransitioningTo(int transition);
    void beginIgnoringAdjustingInsetsOnLayoutChange() { ++ignoreAdjustingInsetsOnLayoutChangeCounter_; }
    void endIgnoringAdjustingInsetsOnLayoutChange();
    bool automaticallyAdjustsInsets() const { return ignoreAdjustingInsetsOnLayoutChangeCounter_ == 0; }
    unsigned ignoreAdjustingInsetsCounter() const { return ignoreAdjustingInsetsOnLayoutChangeCounter_; }
    double keyboardHeight() const { return keyboardHeight_; }
    void updateLayoutForTraitCollection(const ui::TraitCollection& traits);

    // ---- Store edits and observation (VDNoteViewControllerStore.cpp) ----
    void updateUIForNoteAccessPermissionLevel();
    void initializeOrDestroyUserActivity();
    ui::AttributedString annotationAttributedStringForText(const std::optional<std::string>& text) const;
    ui::TextAttributes annotationTextAttributes() const;
    void updateAnnotationTextViewStyle();

    // ---- Responder ----
    bool canBecomeFirstResponder() const override { return true; }
    std::shared_ptr<fnd::UndoManager> undoManager() const override;
    void updateUserActivityState(sys::UserActivity& activity) override;
    // Escape puts lifted ink down where it now is, as the selection's commit button does, and ends template editing
    // as its Done does; otherwise it goes on to the Back button.
    bool accessibilityPerformEscape() override;
    // Delete and Backspace delete the lifted ink, as the selection's delete button does.
    bool performDeleteCommand() override;

    // ---- View controller ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void willMoveToParentViewController(ui::ViewController* parent) override;

    // ---- Delegates ----
    void canvasViewDidPerformSingleTap(VDCanvasView&) override;
    void canvasViewDidPerformMagicTap(VDCanvasView&) override;
    void canvasStylePickerDidSelectCanvasStyle(VDCanvasStylePicker&, const VDCanvasStyleRef& style) override;
    void textViewDidBeginEditing(ui::TextView& textView) override;
    void textViewDidEndEditing(ui::TextView& textView) override;
    std::vector<std::string> tagsForTagRibbonPicker(VDTagRibbonPicker&) override;
    std::optional<gfx::Color> tagRibbonPickerBackgroundColorForTagAtIndex(VDTagRibbonPicker&, std::size_t) override;
    bool tagRibbonPickerShouldSelectTagAtIndex(VDTagRibbonPicker&, std::size_t) override;
    void tagRibbonPickerDidSelectTagAtIndex(VDTagRibbonPicker&, std::size_t) override;
    void userActivityWasContinued(sys::UserActivity& activity) override;

private:
    std::shared_ptr<VDNoteViewController> self();
    void record(const std::string& event) const;
    void updatePresentationModeAnimated(bool animated);
    void showPanelOfMode(std::int64_t mode, bool animated, bool endAnimationPairs);
    void saveCanvasIfChanged();
    // Puts lifted ink down where it now is (moved, turned, scaled or thickened), so that the page stored shows the
    // ink as the screen does.
    void bakeLiftedSelection();
    // Stores the page when it changed since it was last stored (or the last save gave no data), else retries a page
    // the store refused. REQUIRES: a readable canvas with no edit queued or running.
    void storeCanvasIfChanged();
    void storePage(const fnd::Data& imageData, const fnd::Data& thumbnailData);
    void presentAlert(const std::string& title, const std::string& message);
    void setPanelOfModeVisible(std::int64_t mode, bool visible, bool animated, std::function<void(bool)> done);
    // Styles (VDNoteViewControllerStyles.cpp). Every change of the canvas view's display template goes through
    // here: any template but pixelTemplate ends the pixel view.
    void setCanvasDisplayTemplate(const VDTemplateRef& displayTemplate);
    // Canvas (VDNoteViewControllerCanvas.cpp).
    void beginObservingCanvasView();
    void endObservingCanvasView();
    void observeUndoManager();
    // Decodes and checks the data and prepares a new canvas from it in the background; the canvas view replaces the
    // old one on the main queue once the canvas is ready, whether or not the screen has appeared yet.
    void replaceCanvas(const std::optional<fnd::Data>& data, bool forceSave, std::function<void(bool)> completion);
    // The data could not be shown: no canvas, mode 0, and the alert naming the cause once the screen has appeared.
    void canvasImageUnreadable(const VDNoteImageCheck& check);
    void presentUnreadableImageAlertIfWaiting();
    // A preparation is running that nothing has cancelled: its canvas is the one the screen shows when it ends.
    bool canvasPreparationUnderWay() const;
    void canvasPreparationFinished(bool finished, const std::optional<fnd::Error>& error, bool forceSave,
                                   const VDTemplateRef& displayTemplate, std::int64_t toolMode,
                                   std::int64_t displayMode);
    void waitForCanvas() const;
    // Bar (VDNoteViewControllerBar.cpp).
    std::shared_ptr<ui::BarButtonItem> makeBarItem(const VDNoteBarItem& item);
    void installBarItems(const std::vector<VDNoteBarItem>& items, bool left, bool animated);
    void applyBarColours();
    void beginObservingKeyboardNotifications();
    void endObservingKeyboardNotifications();
    void keyboardWillChange(const fnd::Notification& notification, bool showing);
    // Store (VDNoteViewControllerStore.cpp).
    void beginObservingWhenViewAppears();
    void endObservingWhenViewDisappears();
    void beginObservingNote();
    void endObservingNote();
    void noteDidChange(const std::set<std::string>& properties, std::int64_t source);
    void storeAnnotation();
    // Ends the annotation's editing if it is under way, which stores the text; true when it was under way.
    bool endAnnotationEditing();

    VDNotePtr note_;
    VDNoteSourceHint sourceHint_;
    std::shared_ptr<VDNotesController> notesController_;
    VDCanvasRef canvas_;
    std::shared_ptr<VDCanvasView> canvasView_;
    std::shared_ptr<VDNoteCanvasTools> canvasTools_;
    std::shared_ptr<VDAnnotationView> annotationView_;
    std::shared_ptr<VDTagRibbonPicker> tagRibbonPicker_;
    std::vector<VDCanvasStyleRef> canvasStyles_;
    VDCanvasStyleRef selectedCanvasStyle_;
    VDTemplateRef pixelTemplate_;
    std::shared_ptr<VDActivityView> activityIndicatorView_;
    std::shared_ptr<VDNoteShareSession> shareSession_;
    ui::ViewRef canvasOverlayView_;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> registeredObservers_;

    std::int64_t presentationMode_ = VDNotePresentationModeView;
    std::int64_t displayedPresentationMode_ = -1;
    std::int64_t canvasStylePickerMode_ = 0;
    bool canvasPixelsVisible_ = false;
    bool canvasInFullscreen_ = false;
    bool activityIndicatorVisible_ = false;
    bool canvasPrepared_ = false;
    // The canvas's decode and preparation have not reported yet.
    bool canvasPreparationRunning_ = false;
    bool imageUnreadable_ = false;
    // The cause of an unreadable page found before the screen appeared, for the alert it then presents.
    std::optional<std::string> unreadableImageAlertCause_;
    std::optional<fnd::Data> memCanvasImageDataToLoad_;
    bool memCanvasForEmptyNoteInitialized_ = false;
    // Whether the data waiting in memCanvasImageDataToLoad_ is saved once prepared while ink editing.
    bool resumeForcesSave_ = false;
    // The picture item of the bar while ink editing (the replace-picture sheet points at it).
    std::shared_ptr<ui::BarButtonItem> pictureItem_;
    // The replace-picture road under way, and the phone sheet's transitions while it shows.
    std::shared_ptr<VDImageImportHelper> imagePreparationSource_;
    std::shared_ptr<ui::ViewControllerTransitioningDelegate> sheetTransitioningDelegate_;
    std::int64_t canvasChangeCounter_ = 0;
    // Strokes were made since ink editing began (a newer image from the service then keeps the canvas).
    std::int64_t changeCounterAtModeStart_ = 0;
    unsigned ignoreAdjustingInsetsOnLayoutChangeCounter_ = 0;
    double keyboardHeight_ = 0;
    bool viewActive_ = false;
    // Between viewDidAppear and viewWillDisappear: alerts may be presented over the screen.
    bool viewAppeared_ = false;
    bool forceIsMovingFromParentViewController_ = false;
    bool forcedMovingToParentViewController_ = false;
    // Joining or leaving a container, as told before the appearance callbacks of that move.
    bool joiningParent_ = false, leavingParent_ = false;
    // A page the store refused, kept for the next try.
    std::optional<fnd::Data> pendingImageData_, pendingThumbnailData_;
    bool saveInFlight_ = false;
    // The canvas gave no data: the next leave of ink editing saves even without new strokes.
    bool saveFailedWithoutData_ = false;
    // Where alerts go once the screen has left its navigation controller.
    std::weak_ptr<ui::ViewController> alertHost_;
    // An annotation the store refused, kept for the next end of editing.
    std::optional<std::string> pendingAnnotation_;
    std::size_t navigationBarReloadCount_ = 0;
    std::vector<VDNoteBarItemKind> installedLeft_, installedRight_;
    std::shared_ptr<sys::UserActivity> noteActivity_;
};
