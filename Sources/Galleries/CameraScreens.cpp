#include "CameraScreens.h"

#include <filesystem>
#include <functional>
#include <iostream>

#include "Capture/CaptureDevice.h"
#include "Capture/FileCamera.h"
#include "Capture/VideoPreviewLayer.h"
#include "DeviceAdditions.h"
#include "Foundation/Clock.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/ImageIO.h"
#include "MXCameraPickerOptions.h"
#include "MXCameraPickerSampleViewController.h"
#include "MXCaptureController.h"
#include "ScreenSupport.h"
#include "UI/Animation.h"
#include "UI/Screen.h"
#include "VDAppearance.h"
#include "VDCameraPickerViewController.h"

namespace camerascreens {

namespace {

namespace fs = std::filesystem;

struct CameraKept {
    fs::path previousRoot;
    fs::path sandbox;
    ui::WindowRef window;
    ui::ViewControllerRef presenter;
    std::shared_ptr<MXCameraPickerViewController> screen;
    ~CameraKept() {
        if (screen && screen->captureController())
            screen->captureController()->stopRunning();
        if (window)
            window->setRootViewController(nullptr);
        screen.reset();
        presenter.reset();
        window.reset();
        fnd::MainLoop::drain();
        capture::CaptureDevice::setVideoDevicesForTesting(std::nullopt);
        capture::CaptureDevice::setAccessRequestAnswerForTesting(std::nullopt);
        capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Authorized);
        fnd::Sandbox::setRoot(previousRoot);
        fnd::UserDefaults::resetStandard();
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
    }
};

// A clock that stands still: set as the shared clock, it holds the screen at the moment reached, since nothing
// advances it (the gallery moves only a manual clock on).
class StillClock final : public fnd::Clock {
public:
    explicit StillClock(const fnd::Clock& at) : now_(at.now()), date_(at.currentDate()) {}
    double now() const override { return now_; }
    fnd::Date currentDate() const override { return date_; }
    bool isManual() const override { return true; }

private:
    double now_;
    fnd::Date date_;
};

// The camera's frame: the sample photograph as a sensor held in portrait over the page delivers it (turned a
// quarter to the left), so that the portrait preview shows the page upright.
std::string writeCameraFrame(const fs::path& folder) {
    auto source = gfx::ImageSource::createWithPath(VINDEL_SAMPLE_PICTURE);
    auto picture = source ? source->createImageAtIndex(0) : nullptr;
    auto frame = picture ? gfx::applyExifOrientation(picture, 8) : nullptr;
    const auto path = (folder / "camera-frame.jpg").string();
    auto destination = frame ? gfx::ImageDestination::createWithPath(path, gfx::kUTTypeJPEG, 1) : nullptr;
    if (!destination)
        return VINDEL_SAMPLE_PICTURE;
    destination->addImage(frame, {});
    return destination->finalize() ? path : std::string(VINDEL_SAMPLE_PICTURE);
}

struct Setup {
    // The application's camera screen instead of the library's sample screen.
    bool application = false;
    bool tablet = false;
    bool pageDetection = false;
    bool stabilization = false;
    // Shown by a plain root (presented) rather than as the window's root.
    bool presented = false;
    capture::AuthorizationStatus access = capture::AuthorizationStatus::Authorized;
    std::function<void(MXCameraPickerViewController&)> configure;
};

// The sample screen (or the application's) in a window of the device's size, its session running on the still
// frame and the frame shown.
std::shared_ptr<CameraKept> showCameraScreen(const Setup& setup) {
    auto kept = std::make_shared<CameraKept>();
    kept->previousRoot = fnd::Sandbox::root();
    kept->sandbox = fs::temp_directory_path() / ("vindel-camera-screens-" + fnd::UUID().string());
    fs::create_directories(kept->sandbox);
    fnd::Sandbox::setRoot(kept->sandbox);
    fnd::UserDefaults::resetStandard();
    if (setup.application)
        fnd::UserDefaults::standard().registerDefaults(VDCameraPickerViewController::defaultValues());
    if (setup.pageDetection)
        fnd::UserDefaults::standard().setBool(MXCameraOptionDetectPageKey, true);
    fnd::UserDefaults::standard().setBool(MXCameraOptionStabilizeKey, setup.stabilization);
    fnd::Device device;
    device.userInterfaceIdiom = setup.tablet ? fnd::UserInterfaceIdiom::Pad : fnd::UserInterfaceIdiom::Phone;
    device.model = setup.tablet ? "iPad" : "iPhone";
    fnd::Device::setCurrentForTesting(device);
    ex_resetDeviceAdditionsForTesting();
    const ui::Rect bounds = setup.tablet ? ui::Rect(0, 0, 768, 1024) : ui::Rect(0, 0, 375, 667);
    ui::Screen::setMainScreenBounds(bounds, 2);

    capture::CaptureDevice::setAuthorizationStatus(setup.access);
    capture::CaptureDevice::setAccessRequestAnswerForTesting(
        setup.access == capture::AuthorizationStatus::NotDetermined ? std::optional<bool>(false) : std::nullopt);
    capture::CaptureDevice::setVideoDevicesForTesting(
        std::vector<capture::CaptureDeviceRef>{capture::FileCamera::create(writeCameraFrame(kept->sandbox))});
    kept->window = std::make_shared<ui::Window>(bounds);
    if (setup.application)
        kept->screen = MXCameraPickerViewController::make<VDCameraPickerViewController>();
    else
        kept->screen = MXCameraPickerViewController::make<MXCameraPickerSampleViewController>();
    if (setup.configure)
        setup.configure(*kept->screen);
    if (setup.presented) {
        kept->presenter = ui::ViewController::make();
        kept->window->setRootViewController(kept->presenter);
        kept->presenter->presentViewController(kept->screen, false);
    } else {
        kept->window->setRootViewController(kept->screen);
    }
    kept->window->makeKeyAndVisible();
    if (setup.access != capture::AuthorizationStatus::Authorized) {
        screensupport::settle(kept->window, 1.0);
        return kept;
    }
    // The session starts on its own queue; the preview shows once the screen has heard of it and the first
    // frame has been converted.
    fnd::MainLoop::runUntil([&] { return kept->screen->blackView()->isHidden(); }, 5);
    screensupport::settle(kept->window, 0.5);
    auto preview = kept->screen->captureController()->videoPreviewLayer();
    fnd::MainLoop::runUntil([&] { return preview && preview->framesShown() > 0; }, 10);
    screensupport::settle(kept->window, 1.0);
    return kept;
}

// Moves the manual clock on a camera frame (a thirtieth of a second) at a time, with a moment for the queues after
// each, until `done` or after `frames` frames; says on the error stream what never came.
void advanceFramesUntil(const std::function<bool()>& done, int frames, const char* missing) {
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    for (int i = 0; clock && i < frames && !done(); ++i) {
        clock->advance(1.0 / 30);
        fnd::MainLoop::runUntil(done, 0.1);
    }
    if (!done())
        std::cerr << "vindel-screens: " << missing << "\n";
}

std::shared_ptr<void> liveDetection(ui::WindowRef* window, bool tablet, bool application = false) {
    Setup setup;
    setup.application = application;
    setup.tablet = tablet;
    setup.pageDetection = true;
    auto kept = showCameraScreen(setup);
    // The capture controller's own live detector searches every third frame (on a surfaceless GL context when
    // there is no display); the frames come as the manual clock moves, until the outline shows.
    advanceFramesUntil([&] { return kept->screen->previewOverlayView()->objectDetectorVisible(); }, 30,
                       "the live detector found no page in the camera's frame");
    screensupport::settle(kept->window, 1.0);
    *window = kept->window;
    return kept;
}

} // namespace

std::shared_ptr<void> cameraViewerScreen(ui::WindowRef* window) {
    auto kept = showCameraScreen({});
    // Two pictures join the list as imported ones; the thumbnail opens the viewer on the newest.
    bool imported = false;
    kept->screen->addPictureEntriesFromURLs({VINDEL_SAMPLE_PICTURE, VINDEL_SAMPLE_PICTURE},
                                            [&imported] { imported = true; });
    fnd::MainLoop::runUntil([&imported] { return imported; }, 10);
    kept->screen->thumbnailTapAction();
    fnd::MainLoop::runUntil([&] { return kept->screen->presentedViewController() != nullptr; }, 5);
    screensupport::settle(kept->window, 1.0);
    *window = kept->window;
    return kept;
}

std::shared_ptr<void> cameraLiveDetectionScreen(ui::WindowRef* window) {
    return liveDetection(window, false);
}

std::shared_ptr<void> cameraTabletLiveScreen(ui::WindowRef* window) {
    return liveDetection(window, true);
}

std::shared_ptr<void> cameraApplicationLiveScreen(ui::WindowRef* window) {
    return liveDetection(window, false, true);
}

std::shared_ptr<void> cameraApplicationPreparationScreen(ui::WindowRef* window) {
    // The program's themes, which the launch fills.
    VDAppearance::sharedAppearance().initizalizeDefaults();
    Setup setup;
    setup.application = true;
    setup.pageDetection = true;
    setup.presented = true;
    auto kept = showCameraScreen(setup);
    auto& camera = *kept->screen;
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    if (clock)
        clock->advance(0.2);
    fnd::MainLoop::runUntil([&] { return camera.captureController()->sessionIsReadyToShoot(); }, 5);
    // A shot through the shutter: the clock moves the shot on; the picture is read and prepared off the camera's
    // frames, so the main queue is given time until the preparation screen is up.
    camera.takePictureAction();
    const auto editor = [&]() -> std::shared_ptr<VDImagePreparationViewController> {
        auto* shown = camera.presentedViewController();
        auto navigation =
            shown ? std::dynamic_pointer_cast<VDCameraNavigationController>(shown->sharedController()) : nullptr;
        return navigation && !navigation->viewControllers().empty()
                   ? std::dynamic_pointer_cast<VDImagePreparationViewController>(navigation->viewControllers()[0])
                   : nullptr;
    };
    const auto ready = [&] {
        auto shown = editor();
        return shown && shown->context() && shown->context()->prepared() && !shown->activityIndicatorVisible();
    };
    advanceFramesUntil(ready, 600, "the shot did not reach the preparation screen");
    screensupport::settle(kept->window, 1.0);
    *window = kept->window;
    return kept;
}

std::shared_ptr<void> cameraCountdownScreen(ui::WindowRef* window) {
    Setup setup;
    setup.stabilization = true;
    setup.configure = [](MXCameraPickerViewController& s) {
        static_cast<MXCameraPickerSampleViewController&>(s).setUsesSharpestFrameSelection(true);
    };
    auto kept = showCameraScreen(setup);
    // A real shot once the session is ready to shoot (past its start-up delay): the countdown starts with the low
    // beep and the red ring, and at 0.2 s turns the ring orange; time stands still from 0.3 s on (well before the
    // third step at 0.4 s), so that the render shows that step.
    auto& screen = *kept->screen;
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    if (clock) {
        clock->advance(0.2);
        fnd::MainLoop::runUntil([&] { return screen.captureController()->sessionIsReadyToShoot(); }, 5);
    }
    screen.takePictureAction();
    fnd::MainLoop::drain();
    for (int i = 0; clock && i < 9; ++i) {
        clock->advance(1.0 / 30);
        fnd::MainLoop::drain();
    }
    // The ring takes its colour in the shutter's layout; laid out here without the colour's glide, which the still
    // clock would hold at its start.
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    kept->window->layoutIfNeeded();
    ui::Transaction::commit();
    if (clock)
        fnd::Clock::setShared(std::make_shared<StillClock>(*clock));
    kept->window->layoutIfNeeded();
    *window = kept->window;
    return kept;
}

std::shared_ptr<void> cameraOptionsSheetScreen(ui::WindowRef* window) {
    auto kept = showCameraScreen({});
    kept->screen->optionsAction();
    screensupport::settle(kept->window, 1.0);
    *window = kept->window;
    return kept;
}

std::shared_ptr<void> cameraRefusedAccessScreen(ui::WindowRef* window) {
    Setup setup;
    setup.access = capture::AuthorizationStatus::NotDetermined;
    auto kept = showCameraScreen(setup);
    fnd::MainLoop::runUntil([&] { return kept->screen->deniedAccessInnerView()->superview() != nullptr; }, 5);
    screensupport::settle(kept->window, 1.0);
    *window = kept->window;
    return kept;
}

std::shared_ptr<void> cameraRefusedAccessAlertScreen(ui::WindowRef* window) {
    Setup setup;
    setup.access = capture::AuthorizationStatus::Denied;
    setup.presented = true;
    auto kept = showCameraScreen(setup);
    fnd::MainLoop::runUntil([&] { return kept->screen->presentedViewController() != nullptr; }, 5);
    screensupport::settle(kept->window, 1.0);
    *window = kept->window;
    return kept;
}

} // namespace camerascreens
