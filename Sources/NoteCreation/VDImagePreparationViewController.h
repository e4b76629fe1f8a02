// VDImagePreparationViewController: the screen on which a picture becomes a page before a note is made of it. The
// preparation view fills it; Cancel and Done sit in the navigation bar; the toolbar holds the quarter turns, the
// brightness slider and the crop-options item, whose menu offers the whole picture or the detected page. The screen
// keeps to what a person sees and does: the picture's road (VDImageImport) prepares the picture and finds its page
// when the screen loads, and on Done computes the page and hands it to the processing handler; when that handler
// finishes, the completion handler ends the screen, once. A frame that gives no page, or a page that could not be
// rendered or encoded, hands nothing on: an alert says why and the screen stays ready with its frame. The help item
// beside Cancel (not on the camera's bar) lays the interactive help over the screen: one bubble per control (the
// frame's handles, the turn, the brightness slider, the crop menu, Done), each pointing at it.
// VDImagePreparationNavigationController: the dark navigation container the screen is presented in.
//
// Ownership: shared; the presenter sets the context and the handlers before presenting, and the screen owns its
// context and its road. Threads: main queue only; the road's work runs on its work queue, and the processing
// handler and the completion are called on the main queue (VDImageImport's thread contract).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/ActivityIndicatorView.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationController.h"
#include "UI/Slider.h"
#include "UI/ViewController.h"
#include "VDEventCapture.h"
#include "VDImageImport.h"
#include "VDImageImportHandlers.h"
#include "VDImagePreparationContext.h"
#include "VDImagePreparationView.h"
#include "VDNavigationController.h"

class MVFlatButton;
class MVInteractiveHelpView;

// Accessibility identifiers of the screen's controls.
inline constexpr const char* kVDPrepDoneIdentifier = "axPrepDone";
inline constexpr const char* kVDPrepCancelIdentifier = "axPrepCancel";
inline constexpr const char* kVDPrepHelpIdentifier = "axPrepHelp";
inline constexpr const char* kVDPrepCropIdentifier = "axPrepCrop";
inline constexpr const char* kVDPrepSliderIdentifier = "axPrepSlider";
inline constexpr const char* kVDPrepRotateLeftIdentifier = "axPrepRotateLeft";
inline constexpr const char* kVDPrepRotateRightIdentifier = "axPrepRotateRight";
inline constexpr const char* kVDCropFullFrameIdentifier = "axCropFullFrame";
inline constexpr const char* kVDCropFrameDetectionIdentifier = "axCropFrameDetection";

// The alert text for a quadrilateral that lies wholly outside the picture.
inline constexpr const char* kVDCornersOutsidePictureMessage = "the corners lie outside the picture";

class VDImagePreparationViewController : public ui::ViewController, public VDEventCaptureDelegate {
public:
    VDImagePreparationViewController();
    ~VDImagePreparationViewController() override;

    // Set by the presenter before the view loads.
    const std::shared_ptr<VDImagePreparationContext>& context() const { return context_; }
    void setContext(std::shared_ptr<VDImagePreparationContext> context) { context_ = std::move(context); }
    // When set, a page found on the picture becomes the crop frame once it is loaded; otherwise the whole picture.
    bool shouldSetDetectedPageFrameWhenLoadingContext() const { return setsDetectedPageFrame_; }
    void setShouldSetDetectedPageFrameWhenLoadingContext(bool value) { setsDetectedPageFrame_ = value; }
    // Told once the picture is shown with its crop frame (not when the picture could not be prepared).
    void setPictureShownHandler(VDPreparationPictureShownHandler handler) { pictureShownHandler_ = std::move(handler); }
    void setProcessingHandler(VDImageProcessingHandler handler) { processingHandler_ = std::move(handler); }
    const VDImageProcessingHandler& processingHandler() const { return processingHandler_; }
    void setCompletionHandler(VDImageImportCompletion handler) { completionHandler_ = std::move(handler); }
    const VDImageImportCompletion& completionHandler() const { return completionHandler_; }
    // True when a camera screen presented this one (it then reads Retake and hides the status bar); the camera
    // screen marks it so.
    bool isShownByCameraPicker() const { return shownByCameraPicker_; }
    void setShownByCameraPicker(bool value) { shownByCameraPicker_ = value; }
    // Whether the preparation view computes and draws the cleaned preview (true unless set): a presenter whose
    // screen is driven without being drawn turns it off (see VDImagePreparationView::setShowsPreview).
    bool showsPreview() const { return showsPreview_; }
    void setShowsPreview(bool shows);

    // Actions.
    void cancelAction();
    // Computes the page and hands it on; called while the picture is still loading, it is taken once the frame is
    // chosen.
    void doneAction();
    void turnImageLeftAction();
    void turnImageRightAction();
    void sliderAction();
    void showCropMenuAction();
    // tag 0: the whole picture; tag 1: the detected page.
    void cropOptionsButtonAction(long tag);
    // Shows the interactive help over the screen's container, from its first topic.
    void showHelpAction();

    bool activityIndicatorVisible() const { return activityIndicatorView_ != nullptr; }
    void setActivityIndicatorVisible(bool visible, bool animated = false);
    bool cropOptionsVisible() const { return cropOptionsVisible_; }
    void setCropOptionsVisible(bool visible, bool animated = false);
    void updateNavigationBarItems();
    void updateToolbarItems();
    // Loads the context into the preparation view (once the view is loaded and a context is set).
    void prepareContext();
    // While the crop menu shows, a touch that begins outside it closes the menu and goes no further (true).
    bool shouldCaptureEvent(ui::Event& event) override;
    // Whether Done is computing the page (the HUD shows).
    bool computing() const { return computing_; }

    // A 1 x 1 point image of the colour, not opaque.
    static ui::ImagePtr templateImageWithColor(const gfx::Color& color);

    const std::shared_ptr<VDImagePreparationView>& preparationView() const { return preparationView_; }
    const std::shared_ptr<ui::BarButtonItem>& cropBarButtonItem() const { return cropBarButtonItem_; }
    const std::shared_ptr<ui::BarButtonItem>& doneBarButtonItem() const { return doneItem_; }
    const std::shared_ptr<ui::Slider>& slider() const { return slider_; }
    // The help overlay, once the help item was used.
    const std::shared_ptr<MVInteractiveHelpView>& helpView() const { return helpView_; }
    const std::vector<std::shared_ptr<MVFlatButton>>& cropOptionButtons() const { return cropOptionButtons_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override;
    bool prefersStatusBarHidden() const override { return shownByCameraPicker_; }

private:
    // The picture is prepared, shown and searched for its page, and no computation runs: the screen's controls act.
    bool readyForEditing() const { return context_ && context_->prepared() && shownInView_ && !computing_; }
    std::weak_ptr<VDImagePreparationViewController> weakSelf();
    // The road has prepared the context and found its page: the view shows it with the frame chosen.
    void contextPrepared(const std::shared_ptr<VDImageImport>& road, const std::optional<fnd::Error>& failure);
    // Main queue, the HUD gone: ends the computing state and the road with what the processing finished with.
    void pageProcessed(bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                       const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result,
                       const std::optional<fnd::Error>& error);
    // Ends the computing state with an alert of the cause; the frame stays as it is.
    void refusePage(const std::string& message);
    void beginCapturingEvents();
    void endCapturingEvents();

    std::shared_ptr<VDImagePreparationContext> context_;
    // The road of the context the screen shows.
    std::shared_ptr<VDImageImport> road_;
    bool setsDetectedPageFrame_ = false;
    bool shownByCameraPicker_ = false;
    bool showsPreview_ = true;
    bool cropOptionsVisible_ = false;
    bool computing_ = false;
    // The view has shown the prepared picture and looked for its page.
    bool shownInView_ = false;
    // Done came before that (called while the screen was still loading): it is taken once the frame is chosen.
    bool doneWhenShown_ = false;
    VDImageProcessingHandler processingHandler_;
    VDImageImportCompletion completionHandler_;
    VDPreparationPictureShownHandler pictureShownHandler_;
    std::shared_ptr<VDImagePreparationView> preparationView_;
    ui::ViewRef activityIndicatorView_;
    std::shared_ptr<ui::BarButtonItem> cropBarButtonItem_, doneItem_;
    std::shared_ptr<ui::Slider> slider_;
    std::vector<std::shared_ptr<MVFlatButton>> cropOptionButtons_;
    std::shared_ptr<MVInteractiveHelpView> helpView_;
    // The window whose events the screen is asked about while the crop menu shows.
    std::weak_ptr<ui::Window> capturingWindow_;
};

// The navigation container of the preparation screen: the application's default theme, every orientation.
class VDImagePreparationNavigationController : public VDNavigationController {
public:
    using VDNavigationController::VDNavigationController;
    std::shared_ptr<VDAppearanceTheme> appearanceTheme() const override;
    std::uint32_t supportedInterfaceOrientations() const override { return 30; }
};
