// The camera screen's structure: creation, the view tree, layout, appearance and disappearance, the session
// callbacks and the dismissal. Shooting is in +Shooting.cpp, camera access in +Access.cpp, the options in
// +Options.cpp.
#include "MXCameraPickerViewController.h"

#include <cmath>
#include <numbers>
#include <typeinfo>

#include "BundleAdditions.h"
#include "Capture/CaptureSession.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MXCameraPreviewOverlayView.h"
#include "MXCameraShutterButton.h"
#include "MXCameraThumbnailButton.h"
#include "MorvUI/MVLabel.h"
#include "MorvUI/UIAlertViewAdditions.h"
#include "MorvUI/UIDeviceAdditions.h"
#include "UI/Application.h"
#include "UI/Device.h"
#include "UI/Font.h"
#include "UI/ImpactFeedbackGenerator.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"

namespace {

constexpr std::uint32_t kFlexibleSize = ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight;

// Interruption reason of a camera that several applications sharing the screen cannot use.
constexpr long kInterruptionReasonVideoDeviceNotAvailableWithMultipleForegroundApps = 4;

// The accessibility trait of a header (the value the screen reader knows it by).
constexpr std::uint64_t kAccessibilityTraitHeader = 1 << 16;

} // namespace

MXCameraPickerViewController::MXCameraPickerViewController() = default;

MXCameraPickerViewController::~MXCameraPickerViewController() {
    // The controller's blocks hold it weakly, so a late notification finds nothing to lock. The
    // capture controller is created in init(), not in the constructor, hence the null test before
    // its delegate is cleared.
    observations_.clear();
    if (captureController_)
        captureController_->setDelegate({});
    EXLogVerbose("Dealloced MXCameraPicker");
}

void MXCameraPickerViewController::cleanupTemporaryDirectories() {
    MXCaptureController::cleanupTemporaryDirectories();
}

// Separate from the constructor because the delegate set below needs a shared pointer to this
// object, and none can exist while the constructor is still running.
void MXCameraPickerViewController::init() {
    auto& defaults = fnd::UserDefaults::standard();
    stabilizationEnabled_ = defaults.boolForKey("cameraOptionStabilize");
    flashMode_ = static_cast<unsigned long>(defaults.integerForKey("cameraOptionFlashMode"));
    pageDetectionEnabled_ = defaults.boolForKey("cameraOptionDetectPage");
    stabilizationButtonEnabled_ = true;

    makeSteadySoundPlayers();

    captureController_ = MXCaptureController::create();
    auto self = std::static_pointer_cast<MXCameraPickerViewController>(sharedController());
    // The pointer shares ownership with the screen's own shared pointer but points at its delegate
    // base, so no second owner count is created for the same object.
    captureController_->setDelegate(
        std::shared_ptr<MXCaptureControllerDelegate>(self, static_cast<MXCaptureControllerDelegate*>(this)));
    // The mode is chosen here, before viewDidLoad() initializes the capture session.
    captureController_->setCaptureMode(prefersPhotoOutputOverStillImage() ? MXCaptureModePhotoOutput
                                                                          : MXCaptureModeStillImage);
    // Without this handler, beginStealingVolumeButtonEvents() and endStealingVolumeButtonEvents()
    // return at once, so the calls made on appearance and disappearance need no test of their own.
    if (wantsShootingWithVolumeButtons())
        makeVolumeButtonHandler();
}

std::string MXCameraPickerViewController::localizedString(const std::string& key) {
    // Looked up on the first call and shared by all later ones, whichever screen makes them.
    static const auto bundle = ex_bundleNamed(MXCameraResourcesBundleName);
    // A key without a translation is returned itself, so a label shows the key instead of staying
    // empty.
    return ex_localizedStringFrom(key, bundle, std::string("translate"), std::string("en")).value_or(key);
}

// MARK: - View tree

void MXCameraPickerViewController::loadView() {
    ui::ViewController::loadView();
}

// Inside the preview container the order of addSubview() calls is the stacking order: video first,
// then the grid overlay, then the black view that hides both. Moving one of these blocks changes
// what covers what.
void MXCameraPickerViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    const auto& root = view();
    root->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));

    // A screen of this class itself has no subclass to make the preview container.
    if (typeid(*this) == typeid(MXCameraPickerViewController)) {
        // The test compares the exact dynamic type, so any subclass skips this branch and has to
        // supply previewContainerView_ itself before this method runs.
        previewContainerView_ = ui::View::make(root->bounds());
        previewContainerView_->setAutoresizingMask(kFlexibleSize);
        root->addSubview(previewContainerView_);
    }
    if (!previewContainerView_) {
        EXLogWarning("The camera screen has no preview container: no preview is shown");
        previewContainerView_ = ui::View::make(ui::Rect());
    }

    // Comes before the session is initialized, which is handed the address of accessGranted_.
    // viewDidAppear() reads that field later to decide on the alert.
    requestAccessIfNeeded();

    // If this fails, videoPreviewContainerView_ stays null, and the layout and rotation methods
    // test for that and return.
    if (captureController_->initializeCaptureSession(nullptr, &accessGranted_)) {
        videoPreviewContainerView_ = ui::View::make(previewContainerView_->bounds());
        videoPreviewContainerView_->setAutoresizingMask(kFlexibleSize);
        previewContainerView_->addSubview(videoPreviewContainerView_);
        auto previewLayer = captureController_->videoPreviewLayer();
        videoPreviewContainerView_->layer()->addSublayer(previewLayer);
        // A sublayer does not follow its view's autoresizing mask, so its frame has to be set by
        // hand, here and again after each layout pass.
        setNeedsUpdateVideoPreviewLayerLayout();
        // Called inside this branch because the observer is registered for the session object that
        // has just been initialized.
        observeCameraFailures();
    }

    if (vibrantTipLabel_)
        vibrantTipLabel_->setHidden(true);
    if (thumbnailButton_) {
        auto weak = weakSelf();
        thumbnailButton_->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto self = weak.lock())
                    self->thumbnailTapAction();
            },
            ui::kControlEventTouchUpInside);
    }

    setUpOptionControls();

    previewOverlayView_ = ui::View::make<MXCameraPreviewOverlayView>(previewContainerView_->bounds());
    previewOverlayView_->setAutoresizingMask(kFlexibleSize);
    previewOverlayView_->setGridStyle(0);
    previewContainerView_->addSubview(previewOverlayView_);
    liveOverlay_.setOverlayView(previewOverlayView_);

    // Added above the video and the overlay and left visible, so the preview stays covered until
    // captureControllerDidStartRunningSession() hides it.
    blackView_ = ui::View::make(previewContainerView_->bounds());
    blackView_->setAutoresizingMask(kFlexibleSize);
    blackView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    previewContainerView_->addSubview(blackView_);
    blackViewLabel_ = ui::View::make<ui::Label>(ui::Rect());
    // Otherwise the label's autoresizing mask would be turned into constraints that conflict with
    // the ones made below.
    blackViewLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    blackViewLabel_->setFont(ui::Font::systemFontOfSize(17, ui::FontWeight::Medium));
    blackViewLabel_->setTextAlignment(ui::TextAlignment::Center);
    blackViewLabel_->setTextColor(gfx::Color::colorWithWhite(1, 1));
    blackViewLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    // Zero means no limit on lines. The text set by cameraDidBecomeUnavailable() can add the cause
    // on a line of its own.
    blackViewLabel_->setNumberOfLines(0);
    blackView_->addSubview(blackViewLabel_);
    // The two side constraints are kept as fields so that setOcclusionInsets() can change their
    // constants later without rebuilding them.
    blackViewLabelLeftOcclusionConstraint_ =
        blackViewLabel_->leadingAnchor().constraintEqualToAnchor(blackView_->leadingAnchor(), occlusionInsets_.left);
    // The right inset is negated because the offset is measured from the trailing edge: an inset
    // of 20 gives a constant of -20, which ends the label 20 points before the edge.
    blackViewLabelRightOcclusionConstraint_ = blackViewLabel_->trailingAnchor().constraintEqualToAnchor(
        blackView_->trailingAnchor(), -occlusionInsets_.right);
    const std::vector<ui::LayoutConstraintRef> blackViewConstraints{
        blackViewLabel_->centerYAnchor().constraintEqualToAnchor(blackView_->centerYAnchor()),
        blackViewLabelLeftOcclusionConstraint_, blackViewLabelRightOcclusionConstraint_};

    auto weak = weakSelf();
    tapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock())
            self->didTapOnViewWithGestureRecognizer(recognizer);
    });
    // Shares ownership with the screen in the same way as the capture delegate in init(). Through
    // it the two gestureRecognizer methods below decide which taps reach the preview.
    tapRecognizer_->setDelegate(std::shared_ptr<ui::GestureRecognizerDelegate>(
        std::static_pointer_cast<MXCameraPickerViewController>(sharedController()),
        static_cast<ui::GestureRecognizerDelegate*>(this)));
    root->addGestureRecognizer(tapRecognizer_);

    if (shutterButton_) {
        // The header bit is added to the existing traits, so the button keeps whatever it already
        // announces.
        shutterButton_->setAccessibilityTraits(shutterButton_->accessibilityTraits() | kAccessibilityTraitHeader);
        shutterButton_->setUsesStopButton(stabilizationMode() != 1);
        // The shutter reacts when the finger lands, whereas the thumbnail button waits for it to
        // lift inside.
        shutterButton_->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto self = weak.lock())
                    self->takePictureAction();
            },
            ui::kControlEventTouchDown);
    }

    auto& center = fnd::NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(ui::kApplicationDidEnterBackgroundNotification, nullptr,
                                               fnd::DispatchQueue::main(), [weak](const fnd::Notification&) {
                                                   if (auto self = weak.lock())
                                                       self->applicationDidEnterBackground();
                                               }));
    observations_.push_back(center.addObserver(ui::kApplicationWillEnterForegroundNotification, nullptr,
                                               fnd::DispatchQueue::main(), [weak](const fnd::Notification&) {
                                                   if (auto self = weak.lock())
                                                       self->applicationWillEnterForeground();
                                               }));

    updateFlashControls();
    // Activated once the label is inside the black view, since constraints between two views need
    // a common ancestor.
    ui::LayoutConstraint::activateConstraints(blackViewConstraints);
    updatePresetsAnimated(false);
    updateGridVisibility();
    // The generator stays null on a device without haptics, and viewWillAppear() tests for that.
    if (ex_supportsHapticFeedback(*ui::Device::currentDevice()))
        impactFeedbackGenerator_ = std::make_shared<ui::ImpactFeedbackGenerator>(ui::ImpactFeedbackStyle::Heavy);
}

void MXCameraPickerViewController::observeCameraFailures() {
    // A camera that stops for good (unplugged, its video unreadable) says so through a runtime error of its
    // session; the screen then stays black with the reason.
    auto weak = weakSelf();
    // Passing the session as the sender keeps errors of any other session from marking this camera
    // as unavailable.
    observations_.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
        capture::kSessionRuntimeErrorNotification, captureController_->captureSession().get(),
        fnd::DispatchQueue::main(), [weak](const fnd::Notification& note) {
            auto self = weak.lock();
            if (!self)
                return;
            // Stays empty when the notification carries no error entry, and the failure is still
            // reported.
            std::string cause;
            if (auto it = note.userInfo.find(capture::kSessionErrorKey); it != note.userInfo.end())
                cause = it->second.stringValue();
            self->cameraDidBecomeUnavailable(fnd::Error::withDescription(capture::kAVFoundationErrorDomain,
                                                                         capture::kErrorDeviceNotAvailable, cause));
        }));
}

void MXCameraPickerViewController::cameraDidBecomeUnavailable(const fnd::Error& error) {
    // While this is set, viewDidAppear() does not start the session, a started session does not
    // lift the black view, and the end of an interruption does not clear the message.
    cameraUnavailable_ = true;
    // Without a camera the name is empty, and the message is still built with that empty name.
    const auto& camera = captureController_->camera();
    const std::string device = camera ? camera->localizedName() : std::string();
    EXLogError("The camera %s is unavailable: %s", device.c_str(), error.localizedDescription().c_str());
    if (blackViewLabel_) {
        std::string text = ex_substitutingObjects(localizedString("camera_error_unavailable_label"), {device});
        // The cause goes on a second line, and is left out altogether when there is none.
        if (!error.localizedDescription().empty())
            text += "\n" + error.localizedDescription();
        blackViewLabel_->setText(text);
    }
    setBlackViewVisible(true);
    if (shutterButton_)
        shutterButton_->setEnabled(false);
    updateShutterButton();
}

// The black view does not exist before viewDidLoad() makes it, so a call that arrives earlier does
// nothing.
void MXCameraPickerViewController::setBlackViewVisible(bool visible) {
    if (blackView_)
        blackView_->setHidden(!visible);
}

// MARK: - Layout

void MXCameraPickerViewController::setNeedsUpdateVideoPreviewLayerLayout() {
    // Safe to call at any time: without an initialized session or a video container there is no
    // frame to set.
    if (!captureController_->captureSessionInitialized() || !videoPreviewContainerView_)
        return;
    captureController_->videoPreviewLayer()->setFrame(videoPreviewContainerView_->bounds());
}

void MXCameraPickerViewController::setOcclusionInsets(ui::EdgeInsets insets) {
    // Equal insets return early, so no constraint is touched when nothing has changed.
    if (insets.top == occlusionInsets_.top && insets.left == occlusionInsets_.left &&
        insets.bottom == occlusionInsets_.bottom && insets.right == occlusionInsets_.right)
        return;
    occlusionInsets_ = insets;
    // Constraints that do not exist yet are skipped. Those of the black view's label and of
    // placeOverBlackView() read occlusionInsets_ when they are made, so they start with the stored
    // values.
    for (const auto* constraint :
         {&blackViewLabelLeftOcclusionConstraint_, &deniedAccessInnerViewLeftOcclusionConstraint_,
          &backgroundViewLeftOcclusionConstraint_})
        if (*constraint)
            (*constraint)->setConstant(insets.left);
    for (const auto* constraint :
         {&blackViewLabelRightOcclusionConstraint_, &deniedAccessInnerViewRightOcclusionConstraint_,
          &backgroundViewRightOcclusionConstraint_})
        if (*constraint)
            (*constraint)->setConstant(-insets.right);
}

// Centres a view over the black view, at most 300 points wide, and hands its side constraints back
// through left and right so the caller can keep and adjust them. The black view must already
// exist.
void MXCameraPickerViewController::placeOverBlackView(const ui::ViewRef& view, ui::LayoutConstraintRef* left,
                                                      ui::LayoutConstraintRef* right) {
    const auto& root = this->view();
    root->addSubview(view);
    auto centerX = view->centerXAnchor().constraintEqualToAnchor(root->centerXAnchor());
    // Lower than the required constraints, so the side limits win when the insets are uneven. With
    // a root and black view 400 wide and a view 300 wide, centring gives 50 to 350; a left inset
    // of 80 moves it to 80 to 380.
    centerX->setPriority(250);
    *left =
        view->leadingAnchor().constraintGreaterThanOrEqualToAnchor(blackView_->leadingAnchor(), occlusionInsets_.left);
    *right =
        view->trailingAnchor().constraintLessThanOrEqualToAnchor(blackView_->trailingAnchor(), -occlusionInsets_.right);
    ui::LayoutConstraint::activateConstraints({
        view->centerYAnchor().constraintEqualToAnchor(blackView_->centerYAnchor()),
        centerX,
        *left,
        *right,
        view->widthAnchor().constraintLessThanOrEqualToConstant(300),
    });
}

void MXCameraPickerViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    // The container may have been resized by this pass, and the preview layer does not resize with
    // it.
    setNeedsUpdateVideoPreviewLayerLayout();
    updateLiveOverlayContainerSize();
}

// This split gives two ways of handling rotation: on an iPad the interface turns and the video is
// turned back, on other devices the interface stays portrait and single controls are turned.
std::uint32_t MXCameraPickerViewController::supportedInterfaceOrientations() const {
    return ex_isiPad(*ui::Device::currentDevice()) ? ui::kInterfaceOrientationMaskAll
                                                   : ui::kInterfaceOrientationMaskPortrait;
}

// Keeps the video upright relative to the camera while the iPad interface turns around it, by
// giving the container the opposite rotation. Other devices return at once, as does a container
// that is not in a view tree.
void MXCameraPickerViewController::applyVideoPreviewRotationForInterfaceOrientation(
    ui::InterfaceOrientation orientation) {
    if (!ex_isiPad(*ui::Device::currentDevice()) || !videoPreviewContainerView_ ||
        !videoPreviewContainerView_->superview())
        return;
    double angle = 0;
    const bool landscape = orientation == ui::InterfaceOrientation::LandscapeRight ||
                           orientation == ui::InterfaceOrientation::LandscapeLeft;
    if (orientation == ui::InterfaceOrientation::LandscapeRight)
        angle = std::numbers::pi / 2;
    else if (orientation == ui::InterfaceOrientation::LandscapeLeft)
        angle = -std::numbers::pi / 2;
    else if (orientation == ui::InterfaceOrientation::PortraitUpsideDown)
        angle = std::numbers::pi;
    // The minus sign makes this a counter-rotation: LandscapeRight sets the angle to a quarter
    // turn and the container is turned a quarter the other way. Portrait leaves 0, which clears an
    // earlier rotation.
    videoPreviewContainerView_->setTransform(gfx::AffineTransform::rotation(-angle));
    const auto superBounds = videoPreviewContainerView_->superview()->bounds();
    // A quarter turn swaps the sides, so the size is swapped beforehand. In a landscape superview
    // of 1024 by 768 the bounds become 768 by 1024, which cover 1024 by 768 once turned.
    const double w = landscape ? superBounds.size.height : superBounds.size.width;
    const double h = landscape ? superBounds.size.width : superBounds.size.height;
    // Bounds and centre are set instead of the frame, because a view's frame is not meaningful
    // under a rotation.
    videoPreviewContainerView_->setBounds({0, 0, w, h});
    videoPreviewContainerView_->setCenter({superBounds.midX(), superBounds.midY()});
    setNeedsUpdateVideoPreviewLayerLayout();
}

// The counterpart for devices whose interface does not rotate: the compass view is turned here and
// the rest is passed on to updateInterfaceForDeviceOrientation().
void MXCameraPickerViewController::updateInterfaceForCurrentDeviceOrientationAnimated(bool animated) {
    if (ex_isiPad(*ui::Device::currentDevice()))
        return;
    const long orientation = captureController_->deviceOrientation();
    // Only the values 2, 3 and 4 change the angle. Any other orientation keeps 0 and puts the
    // controls back upright.
    double angle = 0;
    if (orientation == 3)
        angle = std::numbers::pi / 2;
    else if (orientation == 4)
        angle = -std::numbers::pi / 2;
    else if (orientation == 2)
        angle = std::numbers::pi;
    const auto transform = gfx::AffineTransform::rotation(angle);
    // One block serves both paths, so the animated and the immediate update end in the same state.
    auto apply = [this, orientation, transform] {
        if (compassView_)
            compassView_->setTransform(transform);
        updateInterfaceForDeviceOrientation(orientation, transform);
    };
    // Starting from the current state lets a second turn within the 0.33 seconds continue from
    // where the controls are instead of jumping, and the controls still take touches meanwhile.
    if (animated)
        ui::View::animateWithDuration(
            0.33, 0, ui::kAnimationOptionAllowUserInteraction | ui::kAnimationOptionBeginFromCurrentState, apply,
            nullptr);
    else
        apply();
}

void MXCameraPickerViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation orientation,
                                                                    double duration) {
    ui::ViewController::willRotateToInterfaceOrientation(orientation, duration);
    // Open action sheets are closed before the rotation starts.
    ex_dismissAllDisplayedActionSheets();
}

void MXCameraPickerViewController::willAnimateRotationToInterfaceOrientation(ui::InterfaceOrientation orientation,
                                                                             double duration) {
    ui::ViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
    // Done in this callback so that the video's counter-rotation runs together with the
    // interface's own rotation.
    applyVideoPreviewRotationForInterfaceOrientation(orientation);
}

// The screen reader's magic tap acts as the shutter. Returning true tells the system that the
// gesture has been handled.
bool MXCameraPickerViewController::accessibilityPerformMagicTap() {
    takePictureAction();
    return true;
}

bool MXCameraPickerViewController::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& recognizer,
                                                                       ui::Touch& touch) {
    // Other recognizers are not restricted. For the preview tap, a touch whose own view is a
    // control is refused, so pressing a button does not also count as a tap on the preview.
    if (&recognizer != tapRecognizer_.get())
        return true;
    return !std::dynamic_pointer_cast<ui::Control>(touch.view());
}

bool MXCameraPickerViewController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer != tapRecognizer_.get() || !shutterButton_)
        return true;
    // Complements the touch test above, which looks only at the touched view itself: a tap on a
    // plain subview inside the shutter button passes there and is stopped here by its position in
    // the button's coordinates.
    return !shutterButton_->bounds().containsPoint(recognizer.locationInView(shutterButton_.get()));
}

// MARK: - Appearance

void MXCameraPickerViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Cleared in viewWillDisappear(). applicationWillEnterForeground() reads it so that a hidden
    // screen does not reapply its presets.
    viewVisible_ = true;
    if (impactFeedbackGenerator_)
        impactFeedbackGenerator_->prepare();
    showDeniedAccessInnerViewIfNeeded();
    // The interface may have turned while the screen was not shown, so the rotation is applied
    // again from the current orientation.
    applyVideoPreviewRotationForInterfaceOrientation(ui::Application::sharedApplication().statusBarOrientation());
    refreshThumbnail();
    auto weak = weakSelf();
    // Held apart from observations_ because it lasts for one appearance: viewWillDisappear()
    // releases it, while the others stay until destruction.
    announcementObservation_ = fnd::NotificationCenter::defaultCenter().addObserver(
        ui::kAccessibilityAnnouncementDidFinishNotification, nullptr, fnd::DispatchQueue::main(),
        [weak](const fnd::Notification&) {
            if (auto self = weak.lock())
                self->accessibilityAnnouncementDidFinish();
        });
    // Not animated, so the controls already have the right angle when the screen comes into view.
    updateInterfaceForCurrentDeviceOrientationAnimated(false);
}

void MXCameraPickerViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    prepareAudio();
    if (shouldStartCaptureWhenViewDidAppear() && !cameraUnavailable_) {
        std::weak_ptr<MXCaptureController> weakController = captureController_;
        // The start is queued, so it runs after this method has returned. The block holds the
        // capture controller weakly and does nothing if the screen is gone by then.
        fnd::OperationQueue::main()->addOperationWithBlock([weakController] {
            if (auto controller = weakController.lock())
                controller->startRunning();
        });
    }
    captureController_->autoFocusAtPoint({0.5, 0.5}, false);
    captureController_->setAxisLevelingEnabled(true);
    // Pairs with endStealingVolumeButtonEvents() in viewWillDisappear(). The two are counted, so
    // each appearance needs its matching disappearance.
    beginStealingVolumeButtonEvents();
    updatePresetsAnimated(animated);
    // A screen with its own denied-access view was already dealt with in viewWillAppear(), so the
    // alert is left to the screens without one.
    if (!accessGranted_ && !usesDeniedAccessInnerView_)
        presentDeniedAccessAlert();
}

void MXCameraPickerViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    viewVisible_ = false;
    // The torch would otherwise stay lit after the screen has gone.
    if (usesTorchAsFlash_)
        captureController_->setTorchMode(0);
    endStealingVolumeButtonEvents();
    captureController_->setAxisLevelingEnabled(false);
    announcementObservation_.reset();
    captureController_->cancelTakePicture();
    // With another controller presented on top, the session is left running here, and
    // viewDidDisappear() asks shouldPauseCaptureWhenPresentingViewController() whether to stop it.
    if (!presentedViewController()) {
        captureController_->stopRunning();
        setBlackViewVisible(true);
    }
    cancelPendingAnnouncements();
    // Remembered for viewDidDisappear(), which accepts either this value or a fresh
    // isBeingDismissed(). Merely being covered by another screen calls neither handler.
    dismissing_ = isBeingDismissed();
    if (dismissing_ && willDismissHandler_)
        willDismissHandler_(pictureEntries());
}

void MXCameraPickerViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    if (shouldPauseCaptureWhenPresentingViewController(presentedViewController())) {
        captureController_->stopRunning();
        setBlackViewVisible(true);
    }
    // Runs after willDismissHandler_, once the screen has gone, and reads the picture entries
    // afresh instead of reusing the earlier list.
    if ((dismissing_ || isBeingDismissed()) && selectionHandler_)
        selectionHandler_(pictureEntries());
}

void MXCameraPickerViewController::applicationDidEnterBackground() {
    setBlackViewVisible(true);
}

void MXCameraPickerViewController::applicationWillEnterForeground() {
    // The presets are applied again only when the screen is showing and the torch stands in for
    // the flash.
    if (viewVisible_ && usesTorchAsFlash_)
        updatePresetsAnimated(false);
}

// MARK: - Session callbacks

void MXCameraPickerViewController::captureControllerDidStartRunningSession(MXCaptureController&) {
    // After a camera failure the black view has to stay, because it carries the error message.
    if (!cameraUnavailable_)
        setBlackViewVisible(false);
}

void MXCameraPickerViewController::captureControllerDidStopRunningSession(MXCaptureController&) {
    setBlackViewVisible(true);
}

void MXCameraPickerViewController::captureControllerDidInterruptSessionForReason(MXCaptureController&, long reason) {
    // Only this reason has a text of its own. Any other interruption leaves the label as it was.
    if (reason == kInterruptionReasonVideoDeviceNotAvailableWithMultipleForegroundApps && blackViewLabel_)
        blackViewLabel_->setText(localizedString("camera_error_splitscreen_label"));
}

void MXCameraPickerViewController::captureControllerDidEndSessionInterruption(MXCaptureController&) {
    // Removes the interruption text but keeps the message of a camera that has failed for good.
    if (blackViewLabel_ && !cameraUnavailable_)
        blackViewLabel_->setText(std::nullopt);
}

void MXCameraPickerViewController::captureControllerDeviceDidChangeOrientation(MXCaptureController&, long) {
    updateInterfaceForCurrentDeviceOrientationAnimated(true);
}

// MARK: - Dismissal

bool MXCameraPickerViewController::dismissViewControllerAnimated(bool animated, unsigned long returnCode,
                                                                 std::function<void()> completion) {
    // Once a dismissal has been accepted, each further call is refused and its completion is not
    // run.
    if (hasDismissedCameraPicker_)
        return false;
    if (returnCode == MXCameraPickerReturnCodeCancel) {
        // A cancel during a shot is refused without closing the door: the user may cancel again once the shot
        // has ended.
        if (captureController_->isTakingPicture())
            return false;
        hasDismissedCameraPicker_ = true;
        if (auto* presenter = presentingViewControllerForDismissal())
            presenter->dismissViewControllerAnimated(animated, std::move(completion));
        return true;
    }
    if (returnCode == MXCameraPickerReturnCodeDone) {
        // Set before the wait below, so a second Done or a Cancel during picture processing cannot
        // start another dismissal.
        hasDismissedCameraPicker_ = true;
        auto weak = weakSelf();
        // The dismissal leads to the handlers that receive pictureEntries(), so it waits until the
        // pictures are processed. The screen is held weakly, and if it goes away meanwhile neither
        // the dismissal nor the completion runs.
        captureController_->performBlockWhenPictureProcessingIsFinished(
            [weak, animated, completion = std::move(completion)] {
                auto self = weak.lock();
                if (!self)
                    return;
                // The block is not mutable, so its completion is const and is passed on as a copy,
                // unlike the move in the cancel branch.
                if (auto* presenter = self->presentingViewControllerForDismissal())
                    presenter->dismissViewControllerAnimated(animated, completion);
            });
        return true;
    }
    // An unknown return code changes nothing, so a later Cancel or Done can still succeed.
    return false;
}

std::shared_ptr<ui::NavigationController>
MXCameraPickerViewController::makePresentedNavigationController(ui::ViewControllerRef root) {
    return std::make_shared<ui::NavigationController>(std::move(root));
}
