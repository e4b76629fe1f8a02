#include "CameraScreens.h"

#include <filesystem>

#include "Capture/CaptureDevice.h"
#include "Capture/FileCamera.h"
#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "MXCameraPickerSampleViewController.h"
#include "ScreenSupport.h"
#include "UI/Screen.h"

namespace camerascreens {

namespace {

namespace fs = std::filesystem;

struct Kept {
    fs::path previousRoot;
    fs::path sandbox;
    ui::WindowRef window;
    std::shared_ptr<MXCameraPickerSampleViewController> screen;
    ~Kept() {
        if (screen)
            screen->captureController()->stopRunning();
        if (window)
            window->setRootViewController(nullptr);
        screen.reset();
        window.reset();
        fnd::MainLoop::drain();
        capture::CaptureDevice::setVideoDevicesForTesting(std::nullopt);
        fnd::Sandbox::setRoot(previousRoot);
        fnd::UserDefaults::resetStandard();
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
    }
};

} // namespace

std::shared_ptr<void> cameraViewerScreen(ui::WindowRef* window) {
    auto kept = std::make_shared<Kept>();
    kept->previousRoot = fnd::Sandbox::root();
    kept->sandbox = fs::temp_directory_path() / ("vindel-camera-screens-" + fnd::UUID().string());
    fs::create_directories(kept->sandbox);
    fnd::Sandbox::setRoot(kept->sandbox);
    fnd::UserDefaults::resetStandard();
    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    phone.model = "iPhone";
    fnd::Device::setCurrentForTesting(phone);
    ex_resetDeviceAdditionsForTesting();
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 375, 667), 2);

    // The sample photograph stands still in front of the camera.
    capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Authorized);
    capture::CaptureDevice::setVideoDevicesForTesting(
        std::vector<capture::CaptureDeviceRef>{capture::FileCamera::create(VINDEL_SAMPLE_PICTURE)});
    kept->window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    kept->screen = MXCameraPickerViewController::make<MXCameraPickerSampleViewController>();
    kept->window->setRootViewController(kept->screen);
    kept->window->makeKeyAndVisible();
    // The session starts on its own queue; the preview shows once the screen has heard of it.
    fnd::MainLoop::runUntil([&] { return kept->screen->blackView()->isHidden(); }, 5);
    screensupport::settle(kept->window, 1.0);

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

} // namespace camerascreens
