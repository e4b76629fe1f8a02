/*
 * Runs the camera screen in a window of its own, checking for a camera and then a display before
 * anything is built, so that either lack ends the run with a message and status 1.
 */
#include "VDCameraLibraryRun.h"

#include <cstdlib>
#include <ostream>
#include <string>

#include "Capture/CaptureDevice.h"
#include "MXCameraPickerSampleViewController.h"
#include "UI/SDL/WindowHost.h"
#include "UI/Screen.h"
#include "UI/Window.h"
#include "VDErrorWriter.h"
#include "VDWindowedRun.h"

int VDRunCameraLibrary(const std::optional<std::filesystem::path>& source, std::optional<double> scale,
                       std::ostream& out, std::ostream& err) {
    // Must be set before the devices are listed, which is when the choice of camera matters; the
    // final 1 replaces a value already in the environment.
    if (source)
        setenv("VINDEL_CAMERA", source->c_str(), 1);
    const auto devices = capture::CaptureDevice::videoDevices();
    if (devices.empty()) {
        VDWriteError(err, "no camera: give a video, a picture or a folder of pictures to play as the camera "
                          "(--camera-library SOURCE, VINDEL_CAMERA or the user default VDCameraSource)");
        return 1;
    }
    if (!ui::WindowHost::displayAvailable()) {
        VDWriteError(err, "--camera-library needs a display to show its window on");
        return 1;
    }
    out << "Camera: " << devices.front()->localizedName() << std::endl;
    MXCameraPickerViewController::cleanupTemporaryDirectories();
    auto window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    auto screen = MXCameraPickerViewController::make<MXCameraPickerSampleViewController>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    std::string error;
    if (!VDShowWindowUntilClosed(window, VDWindowScale(scale), &error)) {
        VDWriteError(err, error);
        return 1;
    }
    // The count is read after the window has closed; `screen` is still held here, so its entries
    // remain available.
    out << "Pictures taken: " << screen->pictureEntries().size() << std::endl;
    return 0;
}
