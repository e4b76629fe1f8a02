// MXCameraPickerViewController: the camera library's full-screen camera screen. It owns one MXCaptureController and
// is its delegate, shows the live preview under the preview overlay, turns the user's controls into capture
// parameters and shots, keeps the list of taken pictures (picture entries) and hands it to its presenter when it
// is dismissed.
//
// It is a base class: it draws no controls of its own. A subclass builds them in loadView (the preview container,
// the shutter, and the optional thumbnail button, flash controls, options button, compass and tip labels) and sets
// them through the setters below before viewDidLoad runs; it changes behaviour by overriding the hooks, whose base
// versions answer fixed defaults. A screen of this class itself makes a preview container of its own.
//
// A picture entry is a dictionary: "identifier" (a UUID string), "imageURL" and "thumbnailURL" (file paths of the
// JPEG picture and its thumbnail, when present) and "detectedFrame" (the page's four corners as an array of four
// [x, y] arrays, when found).
//
// Threads: main queue only, except that capture state 3 arrives on the capture controller's write queue (it only
// touches the list, which has its own lock) and imported pictures are read on a global queue.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"
#include "Graphics/Geometry.h"
#include "MXCameraGuidance.h"
#include "MXCameraLiveOverlay.h"
#include "MXCameraSettingsViewController.h"
#include "MXCaptureController.h"
#include "UI/Accessibility.h"
#include "UI/AlertController.h"
#include "UI/Button.h"
#include "UI/GestureRecognizer.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/LayoutConstraint.h"
#include "UI/Presentation.h"
#include "UI/ViewController.h"

class MXCameraShutterButton;
class MXCameraThumbnailButton;
class MXCameraPreviewOverlayView;
class MXCameraSettingsTransitioningDelegate;
class MVExpandableSegmentedControl;
class MVImagePageViewController;
class MVLabel;
class MVVibrantLabel;

namespace capture {
class AudioPlayer;
class VolumeButtonHandler;
} // namespace capture

namespace ui {
class ImpactFeedbackGenerator;
class NavigationController;
class VisualEffectView;
} // namespace ui

using MXPictureEntry = fnd::Dictionary;
using MXPictureEntries = std::vector<MXPictureEntry>;

inline constexpr const char* MXPictureEntryIdentifierKey = "identifier";
inline constexpr const char* MXPictureEntryImageURLKey = "imageURL";
inline constexpr const char* MXPictureEntryThumbnailURLKey = "thumbnailURL";
inline constexpr const char* MXPictureEntryDetectedFrameKey = "detectedFrame";

// Return codes of dismissViewControllerAnimated.
inline constexpr unsigned long MXCameraPickerReturnCodeDone = 0;
inline constexpr unsigned long MXCameraPickerReturnCodeCancel = 1;

// Opens the application's page of the desktop's settings (where camera access is granted).
inline constexpr const char* MXCameraAccessSettingsURL = "app-settings:camera";

// The bundle of the camera screens' images, sounds and texts.
inline constexpr const char* MXCameraResourcesBundleName = "MorvCameraResources.ios";

class MXCameraPickerViewController : public ui::ViewController,
                                     public ui::GestureRecognizerDelegate,
                                     public ui::AccessibilityActions,
                                     public ui::PopoverPresentationControllerDelegate,
                                     public MXCaptureControllerDelegate,
                                     public MXCameraSettingsDelegate {
public:
    using PicturesHandler = std::function<void(const MXPictureEntries& entries)>;

    // The screen is made only this way (it cannot come from a nib); make() runs init().
    template <typename T = MXCameraPickerViewController, typename... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        auto screen = std::make_shared<T>(std::forward<Args>(args)...);
        screen->init();
        return screen;
    }
    MXCameraPickerViewController();
    ~MXCameraPickerViewController() override;
    MXCameraPickerViewController(const MXCameraPickerViewController&) = delete;
    MXCameraPickerViewController& operator=(const MXCameraPickerViewController&) = delete;

    // Removes the temporary picture folder (the application does this at launch).
    static void cleanupTemporaryDirectories();

    // Presenter's handlers: called with the list of taken pictures after the dismissal / when it begins.
    void setSelectionHandler(PicturesHandler handler) { selectionHandler_ = std::move(handler); }
    void setWillDismissHandler(PicturesHandler handler) { willDismissHandler_ = std::move(handler); }

    const MXCaptureControllerRef& captureController() const { return captureController_; }

    // Controls a subclass makes in loadView.
    const ui::ViewRef& previewContainerView() const { return previewContainerView_; }
    void setPreviewContainerView(ui::ViewRef view) { previewContainerView_ = std::move(view); }
    const std::shared_ptr<MXCameraShutterButton>& shutterButton() const { return shutterButton_; }
    void setShutterButton(std::shared_ptr<MXCameraShutterButton> button) { shutterButton_ = std::move(button); }
    const std::shared_ptr<MXCameraThumbnailButton>& thumbnailButton() const { return thumbnailButton_; }
    void setThumbnailButton(std::shared_ptr<MXCameraThumbnailButton> button) { thumbnailButton_ = std::move(button); }
    const std::shared_ptr<MVExpandableSegmentedControl>& flashSettingsSegmentedControl() const {
        return flashSettingsSegmentedControl_;
    }
    void setFlashSettingsSegmentedControl(std::shared_ptr<MVExpandableSegmentedControl> control) {
        flashSettingsSegmentedControl_ = std::move(control);
    }
    const std::shared_ptr<ui::Button>& flashToggleButton() const { return flashToggleButton_; }
    void setFlashToggleButton(std::shared_ptr<ui::Button> button) { flashToggleButton_ = std::move(button); }
    const std::shared_ptr<ui::Button>& stabilizationToggleButton() const { return stabilizationToggleButton_; }
    void setStabilizationToggleButton(std::shared_ptr<ui::Button> button) {
        stabilizationToggleButton_ = std::move(button);
    }
    const std::shared_ptr<ui::Button>& optionsButton() const { return optionsButton_; }
    void setOptionsButton(std::shared_ptr<ui::Button> button) { optionsButton_ = std::move(button); }
    const ui::ViewRef& compassView() const { return compassView_; }
    void setCompassView(ui::ViewRef view) { compassView_ = std::move(view); }
    const std::shared_ptr<ui::Label>& tipLabel() const { return tipLabel_; }
    void setTipLabel(std::shared_ptr<ui::Label> label) { tipLabel_ = std::move(label); }
    const std::shared_ptr<MVVibrantLabel>& vibrantTipLabel() const { return vibrantTipLabel_; }
    void setVibrantTipLabel(std::shared_ptr<MVVibrantLabel> label) { vibrantTipLabel_ = std::move(label); }

    // Parts of the preview covered by the subclass's controls (all 0 by default); the side constraints of the
    // black view's label, the refused-access view and the transient message follow them.
    ui::EdgeInsets occlusionInsets() const { return occlusionInsets_; }
    void setOcclusionInsets(ui::EdgeInsets insets);

    // Options (their behaviour lives in MXCameraPickerViewController+Options.cpp).
    unsigned long gridVisibility() const { return gridVisibility_; }
    void setGridVisibility(unsigned long visibility);
    bool stabilizationEnabled() const { return stabilizationEnabled_; }
    void setStabilizationEnabled(bool enabled, bool animated = false);
    bool stabilizationButtonEnabled() const { return stabilizationButtonEnabled_; }
    void setStabilizationButtonEnabled(bool enabled);
    bool pageDetectionEnabled() const { return pageDetectionEnabled_; }
    void setPageDetectionEnabled(bool enabled, bool animated = false);
    unsigned long flashMode() const { return flashMode_; }
    // YES while the presented controller is the options sheet; readable from any thread.
    bool settingsVisible() const { return settingsVisible_.load(); }
    // How many answers of the live page detection (page or none) the screen has had.
    int detectionAnswerCount() const { return detectionAnswers_.load(); }
    bool focusViewVisible() const;
    // A copy of the list of taken pictures. Any thread.
    MXPictureEntries pictureEntries() const;

    // Hooks for subclasses, with the base behaviour.
    virtual unsigned long stabilizationMode() const { return 0; }
    virtual bool prefersPhotoOutputOverStillImage() const { return false; }
    virtual bool wantsShootingWithVolumeButtons() const { return false; }
    // The options of each shot: thumbnails when there is a thumbnail button; album saving when the user default
    // "saveTakenPicturesToAlbum" is YES and albumNameForSavingPictures names an album (without one, the album
    // options are left out with a warning).
    virtual fnd::Dictionary optionsForTakenPicture();
    virtual std::optional<std::string> albumNameForSavingPictures() const { return std::nullopt; }
    virtual void willAutoFocusDrivenByUserAtPoint(gfx::Point* point, ui::GestureRecognizer* recognizer) {
        (void)point, (void)recognizer;
    }
    virtual MXPictureEntry willAddPictureEntry(MXPictureEntry entry, const MXCaptureContextRef& context) {
        (void)context;
        return entry;
    }
    virtual bool shouldStartCaptureWhenViewDidAppear() { return true; }
    virtual bool shouldPauseCaptureWhenPresentingViewController(ui::ViewController* presented) {
        (void)presented;
        return true;
    }
    virtual bool shouldDisplayFocusForPoint(gfx::Point point) {
        (void)point;
        return true;
    }
    virtual bool shouldAutoFocusDrivenByUserAtPoint(gfx::Point point, ui::View* view) {
        (void)point, (void)view;
        return true;
    }
    // Makes the navigation controller the picture viewer is shown in.
    virtual std::shared_ptr<ui::NavigationController> makePresentedNavigationController(ui::ViewControllerRef root);
    virtual void willPresentImagePageViewController(MVImagePageViewController& viewer,
                                                    ui::NavigationController& navigation) {
        (void)viewer, (void)navigation;
    }
    virtual ui::ViewController* presentingViewControllerForDismissal() const { return presentingViewController(); }
    virtual bool performCustomVolumeDownAction() { return false; }
    virtual fnd::Dictionary captureParametersForCurrentConfiguration();
    virtual void updateInterfaceForDeviceOrientation(long deviceOrientation, const gfx::AffineTransform& transform) {
        (void)deviceOrientation, (void)transform;
    }
    virtual void focusViewVisibilityDidChange() {}

    // Layout.
    void setNeedsUpdateVideoPreviewLayerLayout();
    void applyVideoPreviewRotationForInterfaceOrientation(ui::InterfaceOrientation orientation);
    void updateInterfaceForCurrentDeviceOrientationAnimated(bool animated);

    // Dismissal: answers whether the request was accepted. A cancel (1) is refused while a picture is being
    // taken, and may be asked again later; once a request is accepted, every later one is refused. Done (0)
    // waits until the pictures are processed before the presenter dismisses the screen.
    using ui::ViewController::dismissViewControllerAnimated;
    bool dismissViewControllerAnimated(bool animated, unsigned long returnCode,
                                       std::function<void()> completion = nullptr);
    bool hasDismissedCameraPicker() const { return hasDismissedCameraPicker_; }

    // Shooting.
    // Takes a picture with optionsForTakenPicture; with stabilisation on, a press while a shot waits cancels it.
    void takePictureAction();
    void takePictureWithOptions(const fnd::Dictionary& options);
    void updateShutterButton();
    void updateThumbnailViewWithImage(ui::ImagePtr image, unsigned long badgeCounter, bool animated);
    void thumbnailTapAction();
    // Adds pictures that did not come from the camera (thumbnails made on a global queue); the completion runs
    // on the main queue.
    void addPictureEntriesFromURLs(const std::vector<std::filesystem::path>& urls,
                                   std::function<void()> completion = nullptr);
    void beginStealingVolumeButtonEvents();
    void endStealingVolumeButtonEvents();
    int stealingVolumeButtonEventsCounter() const { return stealingVolumeButtonEventsCounter_; }
    void didTapOnViewWithGestureRecognizer(ui::GestureRecognizer& recognizer);
    void setFocusViewVisible(bool visible, bool userDriven, gfx::Point focusPoint, bool animated);
    void showTransientMessage(const std::string& message, bool animated = true);
    void hideTransientMessageAnimated(bool animated = true);
    void updateStabilizerIndicatorAnimated(bool animated);
    unsigned long transientCaptureState() const { return transientCaptureState_; }
    const std::shared_ptr<ui::VisualEffectView>& transientHUDView() const { return transientHUDView_; }
    const std::shared_ptr<ui::Label>& transientHUDLabel() const { return transientHUDLabel_; }

    // Camera access.
    void showDeniedAccessInnerViewIfNeeded();
    const ui::ViewRef& deniedAccessInnerView();
    void setDeniedAccessInnerView(ui::ViewRef view) { deniedAccessInnerView_ = std::move(view); }
    void showDeniedAccessInnerView();
    void openAppSystemSettings();
    bool accessGranted() const { return accessGranted_; }
    bool usesDeniedAccessInnerView() const { return usesDeniedAccessInnerView_; }

    // The black cover over the preview and its message (camera stopped, unavailable or refused).
    const ui::ViewRef& blackView() const { return blackView_; }
    const std::shared_ptr<ui::Label>& blackViewLabel() const { return blackViewLabel_; }
    const std::shared_ptr<MXCameraPreviewOverlayView>& previewOverlayView() const { return previewOverlayView_; }
    const ui::ViewRef& videoPreviewContainerView() const { return videoPreviewContainerView_; }
    const ui::ViewRef& flashView() const { return flashView_; }

    // Options, guidance and the options sheet (MXCameraPickerViewController+Options.cpp).
    static fnd::Dictionary defaultValues();
    // The localised "Off", "On" or "Auto" of a flash mode; nullopt for a value that is no mode.
    static std::optional<std::string> localizedLabelForFlashMode(unsigned long mode);
    void changeFlashModeAction();
    void toggleFlashAction();
    void toggleStabilizationAction();
    void updateGridVisibility();
    void updatePresetsAnimated(bool animated);
    void updateCaptureParameters();
    void updateFlashControls();
    void optionsAction();
    void accessibilityAnnouncementDidFinish();
    // The sheet stays a popover in compact widths too.
    ui::ModalPresentationStyle adaptivePresentationStyleForPresentationController(ui::PresentationController&,
                                                                                  const ui::TraitCollection&) override;

    // The options sheet's items: page detection and stabilisation.
    std::vector<std::string> itemIdentifiersForCameraSettings(MXCameraSettingsViewController& settings) override;
    std::optional<std::string> cameraSettingsTitleForItemWithIdentifier(MXCameraSettingsViewController&,
                                                                        const std::string& identifier) override;
    bool cameraSettingsValueForItemWithIdentifier(MXCameraSettingsViewController&,
                                                  const std::string& identifier) override;
    void cameraSettingsDidChangeValue(MXCameraSettingsViewController&, bool value,
                                      const std::string& identifier) override;
    // Gives each switch its grey tint; subclasses restyle further after calling this.
    void cameraSettingsDidConfigureCell(MXCameraSettingsViewController&, MXCameraSettingsCell& cell,
                                        const std::string& identifier) override;
    const MXCameraGuidance& guidance() const { return guidance_; }

    // View controller.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    bool prefersStatusBarHidden() const override { return true; }
    ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return ui::StatusBarAnimation::Slide; }
    std::uint32_t supportedInterfaceOrientations() const override;
    bool accessibilityPerformMagicTap() override;
    void willRotateToInterfaceOrientation(ui::InterfaceOrientation orientation, double duration) override;
    void willAnimateRotationToInterfaceOrientation(ui::InterfaceOrientation orientation, double duration) override;

    // Gesture recogniser delegate: the tap to focus ignores controls and the shutter.
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& recognizer, ui::Touch& touch) override;
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;

    // Capture controller delegate.
    void captureControllerDidStartRunningSession(MXCaptureController&) override;
    void captureControllerDidStopRunningSession(MXCaptureController&) override;
    void captureControllerDidInterruptSessionForReason(MXCaptureController&, long reason) override;
    void captureControllerDidEndSessionInterruption(MXCaptureController&) override;
    void captureControllerCaptureStateDidChange(MXCaptureController& controller, MXCaptureState state,
                                                const MXCaptureContextRef& context) override;
    void captureControllerWillTriggerShutter(MXCaptureController&) override;
    void captureControllerDidTriggerShutter(MXCaptureController&) override;
    void captureControllerDeviceDidChangeOrientation(MXCaptureController&, long orientation) override;
    void captureControllerFocusAdjustmentStateDidChange(MXCaptureController&, unsigned long state,
                                                        gfx::Point position) override;
    void captureControllerStabilizationLevelDidChange(MXCaptureController&, MVSteadyActionManager&) override;
    void captureControllerAxisLevelingDidChange(MXCaptureController&, MVSteadyActionManager&) override;
    std::optional<bool> captureControllerShouldDetectObject(MXCaptureController&) override;
    void captureControllerDidDetectObject(MXCaptureController&, bool detected,
                                          const MXPageDetectionResult& result) override;

    // Live overlay geometry (MXCameraPickerViewController+Overlay.cpp): the capture controller's overlay paths mapped
    // into the preview and kept on the scene as the camera moves. The two capture calls come off the main queue.
    static gfx::AffineTransform nativeToLayer(long imageOrientation, gfx::Size bufferSize, gfx::Size containerSize);
    static bool getOverlayTransform(gfx::Transform3D* transform, const MXCaptureController& controller,
                                    gfx::Size bufferSize, gfx::Size containerSize, std::uint64_t from,
                                    std::uint64_t to);
    void captureControllerDidUpdateTrackingForBufferIdentifier(MXCaptureController&, std::uint64_t identifier) override;
    bool respondsToOverlayDataUpdates() const override { return true; }
    void captureControllerDidUpdateOverlayData(MXCaptureController&, std::uint64_t identifier) override;
    // Debugging entry: draws `paths` (native coordinates of the buffer) as if they were overlay data of that buffer.
    void simulateCaptureControllerDidUpdateOverlayDataWithBuffer(const gfx::PixelBufferRef& buffer,
                                                                 const fnd::Array& paths, long imageOrientation,
                                                                 ui::ImagePtr debugImage);

    // The camera became unusable while shown (unplugged, unreadable): the black view names the device and the
    // shutter is disabled; pictures taken so far stay.
    void cameraDidBecomeUnavailable(const fnd::Error& error);
    bool cameraUnavailable() const { return cameraUnavailable_; }

protected:
    // Runs once after construction (make() calls it): reads the options, makes the capture controller and the
    // sound players.
    virtual void init();
    // Looks a text up in the camera resources; the key itself when missing.
    static std::string localizedString(const std::string& key);
    // Plays one of the four steady sounds: 0 low, 1 middle, 2 high, 3 steady action.
    void playSteadySound(int index);
    // The camera shutter's click (system sound 1108).
    void playShutterSound();
    // The options half of viewDidLoad and of the stabiliser indicator (Options.cpp).
    void setUpOptionControls();
    void updateStabilizationButton();
    // Cancels the pending re-enabling of spoken guidance (the screen is going away).
    void cancelPendingAnnouncements();

    // Options state, shared with MXCameraPickerViewController+Options.cpp.
    std::atomic<bool> settingsVisible_{false};
    std::atomic<int> detectionAnswers_{0};
    unsigned long flashMode_ = 0;
    bool stabilizationEnabled_ = false, stabilizationButtonEnabled_ = true, pageDetectionEnabled_ = false;
    unsigned long gridVisibility_ = 0;
    bool usesTorchAsFlash_ = false;
    std::shared_ptr<MXCameraSettingsTransitioningDelegate> cameraSettingsTransitioningDelegate_;
    // Spoken guidance from live page detection.
    MXCameraGuidance guidance_;

private:
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void setBlackViewVisible(bool visible);
    void updateStabilizationButtonForSharpenessSelection();
    void sharpnessCountdownStep(int step);
    void requestAccessIfNeeded();
    void presentDeniedAccessAlert();
    void observeCameraFailures();
    void appendPictureEntry(MXPictureEntry entry);
    void refreshThumbnail();
    void presentPictureViewer();
    void makeSteadySoundPlayers();
    void makeVolumeButtonHandler();
    void prepareAudio();
    // The picture a shot failed to leave behind: a transient message with the cause.
    void reportUnsavedPicture(const MXCaptureContextRef& context);
    // Adds `view` to the root view centred on the black view, at most 300 points wide and clear of the side
    // occlusion insets; the two side constraints are stored in *left and *right.
    void placeOverBlackView(const ui::ViewRef& view, ui::LayoutConstraintRef* left, ui::LayoutConstraintRef* right);
    std::weak_ptr<MXCameraPickerViewController> weakSelf() {
        return std::static_pointer_cast<MXCameraPickerViewController>(sharedController());
    }

    PicturesHandler selectionHandler_, willDismissHandler_;
    MXCaptureControllerRef captureController_;
    ui::ViewRef previewContainerView_;
    std::shared_ptr<MXCameraShutterButton> shutterButton_;
    std::shared_ptr<MXCameraThumbnailButton> thumbnailButton_;
    std::shared_ptr<MVExpandableSegmentedControl> flashSettingsSegmentedControl_;
    std::shared_ptr<ui::Button> flashToggleButton_, stabilizationToggleButton_, optionsButton_;
    ui::ViewRef compassView_;
    std::shared_ptr<ui::Label> tipLabel_;
    std::shared_ptr<MVVibrantLabel> vibrantTipLabel_;
    ui::EdgeInsets occlusionInsets_{};

    bool accessGranted_ = true;
    bool hasDismissedCameraPicker_ = false;
    bool viewVisible_ = false;
    // Whether the disappearance under way is the screen's dismissal (remembered from viewWillDisappear).
    bool dismissing_ = false;
    bool usesDeniedAccessInnerView_ = false;
    bool cameraUnavailable_ = false;
    ui::ViewRef deniedAccessInnerView_;
    ui::ViewRef videoPreviewContainerView_;
    std::shared_ptr<MXCameraPreviewOverlayView> previewOverlayView_;
    // Overlay data on their way to previewOverlayView_ (camoverlay's +Overlay.cpp).
    MXCameraLiveOverlay liveOverlay_;
    void updateLiveOverlayContainerSize();
    ui::ViewRef blackView_;
    std::shared_ptr<ui::Label> blackViewLabel_;
    ui::ViewRef flashView_;
    ui::LayoutConstraintRef blackViewLabelLeftOcclusionConstraint_, blackViewLabelRightOcclusionConstraint_,
        deniedAccessInnerViewLeftOcclusionConstraint_, deniedAccessInnerViewRightOcclusionConstraint_,
        backgroundViewLeftOcclusionConstraint_, backgroundViewRightOcclusionConstraint_;
    mutable std::mutex pictureEntriesMutex_;
    MXPictureEntries mPictureEntries_; // under pictureEntriesMutex_
    std::shared_ptr<ui::GestureRecognizer> tapRecognizer_;
    std::shared_ptr<capture::VolumeButtonHandler> volumeButtonHandler_;
    // The steady sounds: 0 low, 1 middle, 2 high, 3 steady action (null when a sound is missing).
    std::vector<std::shared_ptr<capture::AudioPlayer>> steadySoundPlayers_;
    int stealingVolumeButtonEventsCounter_ = 0;
    std::shared_ptr<ui::VisualEffectView> transientHUDView_;
    std::shared_ptr<ui::Label> transientHUDLabel_;
    unsigned long transientHUDDisplayCounter_ = 0;
    std::shared_ptr<ui::ImpactFeedbackGenerator> impactFeedbackGenerator_;
    unsigned long transientCaptureState_ = 0;
    std::vector<std::unique_ptr<fnd::ObservationToken>> observations_;
    std::unique_ptr<fnd::ObservationToken> announcementObservation_;
    // The list's count + 1 taken at the shutter of the shot under way (the badge shown when it is acquired).
    unsigned long resultingImageCount_ = 0;
    // Whether the shot under way asked for its picture's file.
    bool shotRequestsPictureURL_ = false;
};

using MXCameraPickerViewControllerRef = std::shared_ptr<MXCameraPickerViewController>;
