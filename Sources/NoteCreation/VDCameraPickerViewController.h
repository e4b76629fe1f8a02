// VDCameraPickerViewController: the application's camera screen. It is the camera library's full-screen picker with
// the application's controls (VDCameraControlView) and choices: stabilisation on by default, pictures written to a
// file with a thumbnail rendered at the shutter, continuous frames only while page detection is on, the volume keys
// as a shutter and the album "Vindel". A shot fades a blurred still in over the preview (VDCameraSnapshotView) and,
// once done, goes to the preparation screen, which opens over the camera in a VDCameraNavigationController. Done
// there ends the screen through its completion handler; Cancel there returns to the live camera.
//
// The image import helper presents it for the camera source (it is a VDPictureSource: without a completion handler
// of its own it answers the helper with the finished page or a cancellation). Main queue only, except capture state
// 3, which the library reports on its write queue and this screen leaves alone.
#pragma once

#include <functional>
#include <memory>

#include "MXCameraPickerViewController.h"
#include "VDCameraControlView.h"
#include "VDImageImportHelper.h"
#include "VDImagePreparationViewController.h"
#include "VDNavigationController.h"

// The album the camera saves to when the user asks for it.
inline constexpr const char* kVDCameraAlbumName = "Vindel";

// The navigation container of the preparation screen over the camera: its bars in the camera theme (black, white
// titles and items, light status bar), every orientation.
class VDCameraNavigationController : public VDNavigationController {
public:
    using VDNavigationController::VDNavigationController;
    std::shared_ptr<VDAppearanceTheme> appearanceTheme() const override;
    std::uint32_t supportedInterfaceOrientations() const override { return 30; }
};

class VDCameraPickerViewController : public MXCameraPickerViewController, public VDPictureSource {
public:
    // The camera library's defaults with the application's choices laid over them; the shell registers them.
    static fnd::Dictionary defaultValues();

    // (success, page, page data, thumbnail data, what was made, error): called with YES once the preparation
    // screen is done, with NO when the user cancels the camera. Without one, the screen answers as a picture source
    // (or dismisses itself).
    const VDImageImportCompletion& completionHandler() const { return completionHandler_; }
    void setCompletionHandler(VDImageImportCompletion handler) { completionHandler_ = std::move(handler); }
    // Handed on to the preparation screen; the import helper's when none is set.
    const VDImageProcessingHandler& processingHandler() const { return processingHandler_; }
    void setProcessingHandler(VDImageProcessingHandler handler) { processingHandler_ = std::move(handler); }

    const std::shared_ptr<VDCameraSnapshotView>& snapshotView() const { return snapshotView_; }
    const std::shared_ptr<VDCameraControlView>& controlView() const { return controlView_; }

    // Reads the shot's picture, prepares its context and presents the preparation screen over the camera;
    // `completion` runs once that screen is up. Answers NO (and shows why in a transient message) when the picture
    // cannot be read or no context can be made of it.
    bool presentImageEditorWithCaptureContext(const MXCaptureContextRef& context, std::function<void()> completion);
    // Cancel: ignored while a picture is being taken.
    void cancelAction();

    // Camera library hooks.
    unsigned long stabilizationMode() const override { return 0; }
    bool prefersPhotoOutputOverStillImage() const override { return false; }
    std::optional<std::string> albumNameForSavingPictures() const override { return std::string(kVDCameraAlbumName); }
    bool wantsShootingWithVolumeButtons() const override { return true; }
    fnd::Dictionary optionsForTakenPicture() override;
    fnd::Dictionary captureParametersForCurrentConfiguration() override;
    void captureControllerCaptureStateDidChange(MXCaptureController& controller, MXCaptureState state,
                                                const MXCaptureContextRef& context) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidDisappear(bool animated) override;

private:
    // Ends the screen: the completion handler, else the import helper's answer, else a dismissal.
    void finish(bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result);
    // The shot could not become a preparation screen: the live camera comes back with the cause on screen.
    void returnToLiveCamera(const std::string& cause);
    void showSnapshotOfContext(const MXCaptureContextRef& context);
    std::weak_ptr<VDCameraPickerViewController> weakCamera() {
        return std::static_pointer_cast<VDCameraPickerViewController>(sharedController());
    }

    VDImageImportCompletion completionHandler_;
    VDImageProcessingHandler processingHandler_;
    std::shared_ptr<VDCameraSnapshotView> snapshotView_;
    std::shared_ptr<VDCameraControlView> controlView_;
};
