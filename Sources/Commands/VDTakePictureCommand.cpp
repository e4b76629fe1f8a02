#include "VDTakePictureCommand.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "MXCaptureController.h"

namespace {

const char* stateName(MXCaptureState state) {
    switch (state) {
    case MXCaptureStatePictureRequested:
        return "picture requested";
    case MXCaptureStateShutter:
        return "shutter";
    case MXCaptureStatePictureAcquired:
        return "picture acquired";
    case MXCaptureStatePictureProcessed:
        return "picture processed";
    case MXCaptureStateDone:
        return "done";
    case MXCaptureStateFailed:
        return "failed";
    case MXCaptureStateCancelled:
        return "cancelled";
    }
    return "?";
}

// Prints the states as they come and remembers the best live detection.
class PrintingDelegate final : public MXCaptureControllerDelegate {
public:
    explicit PrintingDelegate(std::ostream& out) : out_(out) {}

    void captureControllerCaptureStateDidChange(MXCaptureController&, MXCaptureState state,
                                                const MXCaptureContextRef&) override {
        std::lock_guard lock(mutex_);
        out_ << "State " << long(state) << ": " << stateName(state) << std::endl;
    }
    void captureControllerDidDetectObject(MXCaptureController&, bool detected,
                                          const MXPageDetectionResult& result) override {
        std::lock_guard lock(mutex_);
        bestConfidence_ = std::max(bestConfidence_, result.confidence);
        pageFound_ = pageFound_ || detected;
    }
    bool pageFound() {
        std::lock_guard lock(mutex_);
        return pageFound_;
    }
    float bestConfidence() {
        std::lock_guard lock(mutex_);
        return bestConfidence_;
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
    bool pageFound_ = false;
    float bestConfidence_ = 0;
};

std::string pointText(gfx::Point p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.4f, %.4f)", p.x, p.y);
    return text;
}

} // namespace

int VDRunTakePictureCommand(const std::optional<std::filesystem::path>& source, long mode, std::ostream& out,
                            std::ostream& err) {
    if (source)
        setenv("VINDEL_CAMERA", source->c_str(), 1);
    out << "Sandbox: " << fnd::Sandbox::root().string() << std::endl;
    auto controller = MXCaptureController::create();
    auto delegate = std::make_shared<PrintingDelegate>(out);
    controller->setDelegate(delegate);
    controller->setCaptureParameters({{MXCaptureParameterCaptureMode, mode},
                                      {MXCaptureParameterContinuousBufferEnabled, true},
                                      {MXCaptureParameterPageDetectionEnabled, true}});
    fnd::Error error;
    bool access = true;
    if (!controller->initializeCaptureSession(&error, &access)) {
        if (error.code == 0 && error.domain.empty())
            err << "No camera" << std::endl;
        else if (!access)
            err << "The camera may not be used: " << error.localizedDescription() << std::endl;
        else
            err << error.localizedDescription() << std::endl;
        return 1;
    }
    out << "Camera: " << controller->camera()->localizedName() << " ("
        << controller->camera()->activeFormat().description() << ")" << std::endl;
    controller->startRunning();
    const auto start = std::chrono::steady_clock::now();
    const bool ready = fnd::MainLoop::runUntil(
        [&] { return !controller->running() || (controller->sessionIsReadyToShoot() && delegate->pageFound()); }, 10);
    if (!controller->captureSession()->isRunning() && !controller->sessionIsReadyToShoot()) {
        fnd::MainLoop::runUntil([&] { return controller->sessionIsReadyToShoot(); }, 2);
        if (!controller->sessionIsReadyToShoot()) {
            err << "The camera did not start: " << (controller->camera()->localizedName()) << std::endl;
            return 1;
        }
    }
    if (!ready || !delegate->pageFound()) {
        out << "No page was detected above 0.7 within 10 s (best " << delegate->bestConfidence()
            << "); taking the picture anyway." << std::endl;
    } else {
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out << "Page detected live after " << waited << " s." << std::endl;
    }

    bool done = false;
    MXCaptureContextRef context;
    std::optional<fnd::Error> failure;
    const bool accepted = controller->takePictureWithOptions(
        {{MXTakePictureRequestPictureURL, true}, {MXTakePictureRenderPictureThumbnail, true}},
        [&](const MXCaptureContextRef& c, const std::optional<fnd::Error>& e) {
            context = c, failure = e, done = true;
        });
    if (!accepted) {
        err << "The camera refused the picture (not running or not ready)." << std::endl;
        return 1;
    }
    if (!fnd::MainLoop::runUntil([&] { return done; }, 30)) {
        err << "The picture did not arrive within 30 s." << std::endl;
        return 1;
    }
    controller->stopRunning();
    fnd::MainLoop::runUntil([&] { return !controller->captureSession()->isRunning(); }, 2);
    if (!context) {
        err << "No picture was taken: " << (failure ? failure->localizedDescription() : "no frame came") << std::endl;
        return 1;
    }
    if (auto crop = context->cropFrameValue()) {
        out << "Page corners on the picture (x / W, y / H):";
        for (const auto& p : *crop)
            out << " " << pointText(p);
        out << std::endl;
    } else {
        out << "No page was found on the picture." << std::endl;
    }
    if (!context->pictureURL() || !context->pictureThumbnailURL()) {
        err << "The picture files could not be written (see the log)." << std::endl;
        return 1;
    }
    out << "Picture: " << context->pictureURL()->string() << std::endl;
    out << "Thumbnail: " << context->pictureThumbnailURL()->string() << std::endl;
    return 0;
}
