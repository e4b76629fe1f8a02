// Taking a picture: accepting a shot, the optional steady wait, the capture by mode, the JPEG of the picture and
// its processing on the write queue (page search on the thumbnail, the picture and thumbnail files).
#include <cmath>

#include "CMSampleBuffer+JPEGEncoding.h"
#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Clock.h"
#include "Foundation/UUID.h"
#include "Graphics/ImageIO.h"
#include "MXBlurDetector.h"
#include "MXCaptureController.h"
#include "MXFrameImages.h"
#include "URLAdditions.h"

namespace {

// A key that is missing reads as false, so an option is off unless the caller sets it.
bool boolOption(const fnd::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->second.boolValue();
}

// EXIF orientation of an image orientation (0 to 7), and back.
std::uint32_t exifOrientationOf(long imageOrientation) {
    // Indexed by image orientation: 3 gives EXIF 6, 2 gives EXIF 8. A value outside 0 to 7 falls
    // back to 1, the upright one.
    static const std::uint32_t table[8] = {1, 3, 8, 6, 2, 4, 5, 7};
    return imageOrientation >= 0 && imageOrientation < 8 ? table[imageOrientation] : 1;
}

gfx::ImageOrientation imageOrientationOfExif(long exif) {
    // The inverse of the table above, indexed by EXIF value: 6 gives 3 and 8 gives 2. Entry 0 only
    // fills the gap, since EXIF values start at 1; a missing orientation, passed as 0, comes out
    // as 0.
    static const int table[9] = {0, 0, 4, 1, 5, 6, 3, 7, 2};
    return gfx::ImageOrientation(exif >= 1 && exif <= 8 ? table[exif] : 0);
}

// Stages the data first and commits only if staging worked, so a half-written picture is not put
// under the final name. Both steps report through the same error.
bool writeAtomically(const std::filesystem::path& path, const fnd::Data& data, fnd::Error* error) {
    fnd::AtomicFileWriter writer;
    return writer.stage(path, data, error) && writer.commit(nullptr, error);
}

// Turns the photo output's callbacks into calls on the controller's delegate and one call of the
// handler. The controller is held weakly because it keeps this object in
// currentPhotoCaptureDelegate_; a strong pointer back would tie the two together for good.
class MXPhotoOutputCaptureDelegate final : public capture::PhotoCaptureDelegate {
public:
    using Handler = std::function<void(const capture::SampleBufferRef&, const std::optional<fnd::Error>&)>;
    MXPhotoOutputCaptureDelegate(std::weak_ptr<MXCaptureController> controller, Handler handler)
        : controller_(std::move(controller)), handler_(std::move(handler)) {}

    // This and didCapturePhoto give the same two shutter calls that still image mode makes from
    // its observation of capturingStillImage, so the delegate sees one behaviour in both modes.
    void willCapturePhoto(const capture::ResolvedPhotoSettings&) override {
        auto controller = controller_.lock();
        auto delegate = controller ? controller->delegate() : nullptr;
        if (delegate)
            delegate->captureControllerWillTriggerShutter(*controller);
    }
    void didCapturePhoto(const capture::ResolvedPhotoSettings&) override {
        auto controller = controller_.lock();
        auto delegate = controller ? controller->delegate() : nullptr;
        if (delegate)
            delegate->captureControllerDidTriggerShutter(*controller);
    }
    // The second buffer is ignored. Photo and error go on together, and captureCompleted judges
    // success by whether there is a photo, not by the error.
    void didFinishProcessingPhoto(const capture::SampleBufferRef& photo, const capture::SampleBufferRef&,
                                  const capture::ResolvedPhotoSettings& settings,
                                  const std::optional<fnd::Error>& error) override {
        EXLogVerbose("still image stabilisation: %d", int(settings.stillImageStabilizationEnabled));
        if (handler_)
            handler_(photo, error);
    }

private:
    std::weak_ptr<MXCaptureController> controller_;
    Handler handler_;
};

} // namespace

// What one shot carries from snapPicture to finishShot. It is shared by the blocks on the
// different queues, and mode, options and page detection are copied in at the start, so a setting
// changed while the picture is processed does not alter this shot.
struct MXCaptureController::Shot {
    fnd::Dictionary options;
    CompletionHandler completion;
    MXCaptureContextRef context;
    long mode = 0;
    bool pageDetection = false;
    // Clock reading at the start of the capture, used for the logged duration.
    double start = 0;
    // The orientation as read, including values outside 1 to 4; snapPicture narrows it for the
    // connections, while the acquired thumbnail uses it unchanged.
    long deviceOrientation = 1;
};

// The queue is static and so shared by all controllers: pictures are processed and written one
// after another, in the order they were acquired.
fnd::DispatchQueuePtr MXCaptureController::serialWriteQueue() {
    static const auto queue = fnd::DispatchQueue::serial("com.morvane.capture-controller.io-write-queue");
    return queue;
}

// Only builds the path. Cleaning up uses this form so that it does not create the folder it is
// about to remove.
std::filesystem::path MXCaptureController::temporaryImagesDirectoryURLNoCreate() {
    return ex_temporaryDirectoryURL() / "Capture" / "Images";
}

// Creates the folder on each call, so writing works again after a cleanup. A failure here is not
// reported; it shows when the file is written.
std::filesystem::path MXCaptureController::temporaryImagesDirectoryURL() {
    auto folder = temporaryImagesDirectoryURLNoCreate();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Removes the whole folder. The picture and thumbnail URLs set on capture contexts point into it,
// so files still wanted must be moved elsewhere first. The error code overload keeps a failed
// removal from throwing.
void MXCaptureController::cleanupTemporaryDirectories() {
    std::error_code ec;
    std::filesystem::remove_all(temporaryImagesDirectoryURLNoCreate(), ec);
}

// Runs the delegate on the calling thread. Most states of a shot are sent from the main queue or
// the caller's thread, but the processed state is sent from the write queue, so a delegate must
// not assume the main thread.
void MXCaptureController::forwardCaptureState(MXCaptureState state, const MXCaptureContextRef& context) {
    if (auto delegate = this->delegate())
        delegate->captureControllerCaptureStateDidChange(*this, state, context);
}

// Returns whether the shot was accepted, not whether a picture was made. A refused shot gets its
// completion at once, before the return, with neither a context nor an error.
bool MXCaptureController::takePictureWithOptions(const fnd::Dictionary& options, CompletionHandler completion) {
    if (isTakingPicture() || !session_ || !session_->isRunning() || !sessionIsReadyToShoot()) {
        if (completion)
            completion(nullptr, std::nullopt);
        return false;
    }
    // Set before the state is told, so that a listener which asks for another picture in its
    // callback is refused.
    takingPicture_ = true;
    forwardCaptureState(MXCaptureStatePictureRequested, nullptr);
    // The steady wait applies only with stabilisation on and sharpness selection off. In the other
    // cases the shot is snapped right here, before this method returns.
    if (stabilizationEnabled() && !sharpnessSelectionEnabled()) {
        std::weak_ptr<MXCaptureController> weak = weak_from_this();
        // The options and completion are copied into the block because it may run long after this
        // call. Until it does, cancelTakePicture can still withdraw the shot.
        steadyActionManager_->performActionWhenSteadyWithBlock(
            [weak, options, completion] {
                auto self = weak.lock();
                if (!self)
                    return;
                if (auto delegate = self->delegate())
                    delegate->captureControllerStabilizationDidBecomeSteady(*self, *self->steadyActionManager_);
                self->snapPicture(options, completion);
            },
            [weak] {
                auto self = weak.lock();
                auto delegate = self ? self->delegate() : nullptr;
                if (delegate)
                    delegate->captureControllerStabilizationLevelDidChange(*self, *self->steadyActionManager_);
            });
    } else {
        snapPicture(options, completion);
    }
    return true;
}

// Works only between the accepted request and snapPicture; once capturingPicture_ is set, the shot
// runs to its end. The caller learns of the cancellation from the state, since the completion is
// not run here.
bool MXCaptureController::cancelTakePicture() {
    if (!isTakingPicture() || isCapturingPicture())
        return false;
    if (steadyActionManager_->isActionPending())
        steadyActionManager_->cancelPendingAction();
    takingPicture_ = false;
    forwardCaptureState(MXCaptureStateCancelled, nullptr);
    return true;
}

// Fills the shot, aims the outputs and starts the capture for the mode. The result comes back
// later through captureCompleted.
void MXCaptureController::snapPicture(const fnd::Dictionary& options, CompletionHandler completion) {
    auto shot = std::make_shared<Shot>();
    shot->mode = captureMode();
    EXLogVerbose("snapPicture!");
    // From here on the shot can no longer be cancelled.
    capturingPicture_ = true;
    skipsPageDetection_ = true;
    // The matching leave is in finishShot. Until it runs,
    // performBlockWhenPictureProcessingIsFinished holds its block back.
    captureProcessingGroup_->enter();

    shot->pageDetection = pageDetectionEnabled();
    shot->options = options;
    shot->completion = std::move(completion);
    const bool saveToAlbum = boolOption(options, MXTakePictureSaveToAlbum);
    const bool hasAlbumName = options.count(MXTakePictureSavePictureToAlbumName) > 0;
    // The album name and the save flag go together: either both are given or neither.
    // captureCompleted relies on this when it looks the name up with at, which throws on a missing
    // key.
    FND_RAISE_IF_MSG(hasAlbumName && !saveToAlbum, "albumName != ((void *)0) && saveToAlbum == __objc_no");
    FND_RAISE_IF_MSG(!hasAlbumName && saveToAlbum, "albumName == ((void *)0) && saveToAlbum == __objc_yes");

    shot->context = std::make_shared<MXCaptureContext>();
    shot->context->setImageOrientation(imageOrientation());
    if (auto it = options.find(MXTakePictureUserInfo); it != options.end())
        shot->context->setUserInfo(it->second);

    shot->deviceOrientation = deviceOrientation();
    // Orientations 2 to 4 pass through, anything else becomes 1: a device orientation of 3 stays
    // 3, while 0 or 5 gives 1.
    const auto videoOrientation = capture::VideoOrientation(
        shot->deviceOrientation >= 2 && shot->deviceOrientation <= 4 ? shot->deviceOrientation : 1);
    // updateSession keeps the still output only in still image mode and the photo output only in
    // photo mode, so at least one of the two is null here and is skipped.
    for (const std::shared_ptr<capture::CaptureOutput>& output :
         {std::shared_ptr<capture::CaptureOutput>(stillImageOutput()),
          std::shared_ptr<capture::CaptureOutput>(photoOutput())}) {
        auto connection = output ? output->connectionWithMediaTypeVideo() : nullptr;
        if (connection && connection->isVideoOrientationSupported())
            connection->setVideoOrientation(videoOrientation);
    }
    shot->start = fnd::Clock::shared().now();

    // Taken before the shutter state is sent, so a listener can show it as soon as it hears of the
    // shutter. Its longer side is limited to 1024 pixels, and only on an iPad does it follow the
    // device's orientation.
    if (boolOption(options, MXTakePictureRenderThumbnailWhenAcquiring)) {
        auto frame = getThumbnailFromLastLastPixelBufferWithOrientation(ex_isiPad() ? shot->deviceOrientation : 1);
        if (frame)
            shot->context->setThumbnailWhenAcquiring(
                gfx::Image::withCGImage(MXBitmapScaledToMaxPixelSize(frame, 1024)));
    }
    forwardCaptureState(MXCaptureStateShutter, shot->context);

    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    // Whatever the mode, the capture ends in captureCompleted, with a null sample if it failed.
    switch (shot->mode) {
    case MXCaptureModeStillImage: {
        auto output = stillImageOutput();
        auto connection = output ? output->connectionWithMediaTypeVideo() : nullptr;
        // The controller is held weakly: if it goes away during the capture, the result is
        // dropped.
        auto handler = [weak, shot](const capture::SampleBufferRef& sample, const std::optional<fnd::Error>& error) {
            if (auto self = weak.lock())
                self->captureCompleted(shot, sample, error);
        };
        // Without an output the handler is called directly with no sample, which ends the shot as
        // failed instead of leaving it open.
        if (output)
            output->captureStillImageAsynchronously(connection, handler);
        else
            handler(nullptr, std::nullopt);
        break;
    }
    case MXCaptureModeBufferBased:
        captureSharpestImageAsynchronously(shot);
        break;
    case MXCaptureModePhotoOutput:
        captureWithPhotoOutput(shot);
        break;
    // setCaptureMode stores any number it is given, so an unknown mode is first noticed here.
    default:
        throw fnd::Exception(fnd::kInternalInconsistencyException, "__objc_yes");
    }
}

// Scores the centre of each incoming frame and keeps the sharpest one. Two parties can end the
// shot: the frame block, when it has enough frames, and a watchdog on the main queue, when frames
// stop coming. The done flag tells each that the other has finished.
void MXCaptureController::captureSharpestImageAsynchronously(const std::shared_ptr<Shot>& shot) {
    // Shared by the frame block and the watchdog. The plain fields belong to the frame block until
    // it hands over to the main queue; lastFrameTime and done are atomic because the watchdog
    // reads them while frames still arrive.
    struct Selection {
        int frames = 1;
        // Starts below zero, so that a first frame scored 0 is still held.
        double bestSharpness = -1.0;
        capture::SampleBufferRef held;
        int heldIndex = 0;
        int counter = 0;
        std::atomic<double> lastFrameTime{0};
        std::atomic<bool> done{false};
    };
    auto selection = std::make_shared<Selection>();
    // With selection off, one usable frame is enough and becomes the picture whatever its score.
    selection->frames = sharpnessSelectionEnabled() ? 10 : 1;
    // Counting from now gives the first frame the full timeout to arrive.
    selection->lastFrameTime = fnd::Clock::shared().now();
    std::weak_ptr<MXCaptureController> weak = weak_from_this();

    // The block returns true while it wants another frame and false once the shot is decided.
    startBufferBasedCaptureWithBlock([weak, shot, selection](const capture::SampleBufferRef& sample) -> bool {
        if (selection->done)
            return false;
        // A sample without an image is not counted and does not refresh lastFrameTime, so a run of
        // such samples still ends in the timeout.
        if (!sample || !sample->imageBuffer())
            return true;
        selection->lastFrameTime = fnd::Clock::shared().now();
        const auto& buffer = sample->imageBuffer();
        const double w = double(buffer->width()), h = double(buffer->height());
        // A quarter is cut off each side: a 1920 by 1080 frame has insets of 480 and 270, which
        // leaves the middle 960 by 540. Rounding keeps the crop on whole pixels.
        const double insetX = std::round(0.25 * w), insetY = std::round(0.25 * h);
        const auto image =
            MXImageOfPixelBuffer(buffer).cropped(gfx::Rect(insetX, insetY, w - 2 * insetX, h - 2 * insetY));
        const double sharpness = MXBlurDetector().sharpnessLevelOfImage(image);
        EXLogVerbose("Candidate image %d, sharpness= %f", selection->counter, sharpness);
        // The strict comparison keeps the earlier of two equally sharp frames.
        if (sharpness > selection->bestSharpness) {
            selection->bestSharpness = sharpness;
            selection->held = sample;
            selection->heldIndex = selection->counter;
        }
        // The counter is the index of this frame until it is raised here. With ten frames, indexes
        // 0 to 9 are scored and the tenth raises it to 10, which ends the selection.
        if (++selection->counter < selection->frames)
            return true;
        // Set before the hop to the main queue, so a watchdog that runs ahead of the block below
        // already sees the shot as decided.
        selection->done = true;
        fnd::DispatchQueue::main()->async([weak, shot, selection] {
            auto self = weak.lock();
            if (!self)
                return;
            if (selection->held)
                EXLogVerbose("Picked image %d, sharpness= %f", selection->heldIndex, selection->bestSharpness);
            // Moved out because the pending watchdog block still holds the selection; left there,
            // the frame's buffer would stay in memory until that block runs.
            auto held = std::move(selection->held);
            self->captureCompleted(shot, held, std::nullopt);
        });
        return false;
    });

    // Frames that stop coming (a camera gone, a session stopped) end the shot instead of leaving it waiting.
    auto watchdog = std::make_shared<std::function<void()>>();
    // The function refers to itself weakly, as a strong reference would keep it alive for ever.
    // The block waiting on the main queue holds the strong one.
    std::weak_ptr<std::function<void()>> weakWatchdog = watchdog;
    *watchdog = [weak, shot, selection, weakWatchdog] {
        auto self = weak.lock();
        if (!self || selection->done)
            return;
        const double idle = fnd::Clock::shared().now() - selection->lastFrameTime.load();
        // Checks again when the timeout could first be reached. If it were 5 s and the last frame
        // came 2 s ago, the next check would be 3 s from now.
        if (idle < kBufferBasedCaptureTimeout) {
            if (auto next = weakWatchdog.lock())
                fnd::DispatchQueue::main()->after(kBufferBasedCaptureTimeout - idle, [next] { (*next)(); });
            return;
        }
        // The last frame may have come in since the check above; then its picture stands and the
        // watchdog withdraws.
        if (selection->done.exchange(true))
            return;
        // The frame block has not ended by itself, so the frame capture is stopped before the shot
        // is reported as failed.
        self->stopBufferBasedCapture();
        EXLogError("No camera frame came for %.1f s; the picture is given up", kBufferBasedCaptureTimeout);
        self->captureCompleted(shot, nullptr,
                               fnd::Error::withDescription(capture::kAVFoundationErrorDomain,
                                                           capture::kErrorSessionNotRunning,
                                                           "No camera frame came for the picture."));
    };
    fnd::DispatchQueue::main()->after(kBufferBasedCaptureTimeout, [watchdog] { (*watchdog)(); });
}

// Builds the settings for one photo from what the output and the camera support, then hands over
// to a delegate that leads back to captureCompleted.
void MXCaptureController::captureWithPhotoOutput(const std::shared_ptr<Shot>& shot) {
    auto output = photoOutput();
    const auto wanted = gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange;
    bool available = false;
    if (output)
        for (auto type : output->availablePhotoPixelFormatTypes())
            available = available || type == wanted;
    // A null output leaves available false and raises here too, so the code below can use output
    // without checking it.
    FND_RAISE_IF_MSG(!available, "![photoOutput.availablePhotoPixelFormatTypes containsObject:@(outputFormat)]");
    capture::PhotoSettings settings;
    // Pixels are asked for only when the caller wants the sample buffer. captureCompleted makes
    // the same test to decide whether it must encode the JPEG itself, so the two conditions have
    // to change together.
    if (boolOption(shot->options, MXTakePictureRequestSampleBuffer))
        settings.uncompressedPixelFormat = wanted;
    // Takes the mode the camera is really in, not the stored wish, and only if the output supports
    // it; otherwise the settings keep their default.
    if (camera_) {
        for (auto mode : output->supportedFlashModes())
            if (mode == camera_->flashMode())
                settings.flashMode = mode;
    }
    settings.autoStillImageStabilizationEnabled = output->isStillImageStabilizationSupported();
    // A photo may ask for high resolution only if the output has it enabled.
    settings.highResolutionPhotoEnabled = output->isHighResolutionCaptureEnabled();
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    auto delegate = std::make_shared<MXPhotoOutputCaptureDelegate>(
        weak, [weak, shot](const capture::SampleBufferRef& sample, const std::optional<fnd::Error>& error) {
            if (auto self = weak.lock())
                self->captureCompleted(shot, sample, error);
        });
    {
        // The member keeps the delegate alive during the capture; the next photo shot replaces it.
        std::lock_guard lock(mutex_);
        currentPhotoCaptureDelegate_ = delegate;
    }
    output->capturePhoto(settings, delegate);
}

// A null sample raises to the caller, as that check stands outside the try block. An exception
// from the encoder itself is logged and becomes an empty result.
std::optional<fnd::Data> MXCaptureController::JPEGDataForSampleBuffer(const capture::SampleBufferRef& sample,
                                                                      fnd::Error* error) {
    FND_RAISE_IF_MSG(!sample, "sampleBuffer == ((void *)0)");
    auto metadata = CMSampleBufferMakeMetadata_MorvJPEG(sample, exifOrientationOf(imageOrientation()));
    // The encoder installed in setUp is given the same 0.9; change both together, or pictures will
    // differ between modes.
    auto options = JPEGEncoderOptionsMake_MorvJPEG(metadata, 0.9f);
    try {
        return CMSampleBufferMakeJPEGData_MorvJPEG(sample, options, error);
    } catch (const fnd::Exception& e) {
        // A failed encoding is a picture without data, never an exception that ends the capture's queue.
        EXLogError("Could not encode the picture: %s", e.what());
        return std::nullopt;
    }
}

// The common end of a shot, posted to the main queue by captureCompleted or processPicture. The
// flags are cleared before anyone is told, so a listener or the completion can ask for the next
// picture straight away.
void MXCaptureController::finishShot(const std::shared_ptr<Shot>& shot, bool failed) {
    skipsPageDetection_ = false;
    takingPicture_ = false;
    capturingPicture_ = false;
    forwardCaptureState(failed ? MXCaptureStateFailed : MXCaptureStateDone, shot->context);
    if (shot->completion) {
        if (failed)
            shot->completion(nullptr, shot->context->error());
        else
            shot->completion(shot->context, std::nullopt);
    }
    // Comes last, so blocks waiting for the group run after the completion has been called.
    captureProcessingGroup_->leave();
}

// Collects the result for each mode. The JPEG is made here, on the calling queue; the rest goes
// first to the main queue and then to the write queue.
void MXCaptureController::captureCompleted(const std::shared_ptr<Shot>& shot, const capture::SampleBufferRef& sample,
                                           const std::optional<fnd::Error>& error) {
    // Kept even when there is a sample. Such a shot still counts as done, and the error can be
    // read from the context.
    shot->context->setError(error);
    EXLogVerbose("capture duration: %f", std::fabs(fnd::Clock::shared().now() - shot->start));
    if (boolOption(shot->options, MXTakePictureStopRunning))
        stopRunning();
    clearPreviewOverlays();

    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    if (!sample) {
        fnd::DispatchQueue::main()->async([weak, shot] {
            if (auto self = weak.lock())
                self->finishShot(shot, true);
        });
        return;
    }
    // The size of the live frames. It travels with the shot because processPicture expresses the
    // page corners relative to it.
    const gfx::Size size = videoOutputSize();
    const bool renderThumbnail = boolOption(shot->options, MXTakePictureRenderPictureThumbnail);
    const bool saveToAlbum = boolOption(shot->options, MXTakePictureSaveToAlbum);
    const bool requestURL = boolOption(shot->options, MXTakePictureRequestPictureURL);
    const bool requestSample = boolOption(shot->options, MXTakePictureRequestSampleBuffer);
    std::optional<fnd::Data> data;
    // The JPEG is made only for these three options. Page detection alone does not ask for one,
    // and without data processPicture does not search for a page.
    if (renderThumbnail || saveToAlbum || requestURL) {
        // Buffer frames and photos requested as pixels are raw, so they go through
        // JPEGDataForSampleBuffer. In the other cases the output class supplies its own JPEG form.
        if ((shot->mode == MXCaptureModePhotoOutput && requestSample) || shot->mode == MXCaptureModeBufferBased)
            data = JPEGDataForSampleBuffer(sample, nullptr);
        else if (shot->mode == MXCaptureModePhotoOutput)
            data = capture::PhotoOutput::jpegPhotoDataRepresentation(sample);
        else
            data = capture::StillImageOutput::jpegStillImageRepresentation(sample);
    }
    if (saveToAlbum && data) {
        const auto album = shot->options.at(MXTakePictureSavePictureToAlbumName).stringValue();
        savePictureData(*data, album, sample->propagatingAttachments(), nullptr);
    }
    if (boolOption(shot->options, MXTakePictureRenderThumbnailWhenAcquired))
        shot->context->setThumbnailWhenAcquired(
            gfx::Image::withCGImage(getThumbnailFromLastLastPixelBufferWithOrientation(shot->deviceOrientation)));
    if (requestSample)
        shot->context->setSampleBuffer(sample);

    // The picture is processed once its acquisition has been told (on the main queue), so that listeners always
    // hear acquired before processed.
    const int width = int(size.width), height = int(size.height);
    // The data is moved from block to block to avoid copying a whole picture, which is why the
    // blocks are mutable.
    fnd::DispatchQueue::main()->async([weak, shot, data = std::move(data), width, height]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        // Live page detection need not wait for the files, but takingPicture_ stays set until
        // finishShot, so a new shot is refused until then.
        self->skipsPageDetection_ = false;
        self->forwardCaptureState(MXCaptureStatePictureAcquired, shot->context);
        self->serialWriteQueue()->async([weak, shot, data = std::move(data), width, height]() mutable {
            if (auto self = weak.lock())
                self->processPicture(shot, std::move(data), width, height);
        });
    });
}

// Runs on the write queue. Without data it skips the thumbnail, the page search and the files but
// still reports the shot as processed and done.
void MXCaptureController::processPicture(const std::shared_ptr<Shot>& shot, std::optional<fnd::Data> data, int width,
                                         int height) {
    const bool renderThumbnail = boolOption(shot->options, MXTakePictureRenderPictureThumbnail);
    const bool requestURL = boolOption(shot->options, MXTakePictureRequestPictureURL);
    MXImageRef thumbnail;
    if (data && (shot->pageDetection || renderThumbnail)) {
        auto source = gfx::ImageSource::createWithData(*data, std::string(gfx::kUTTypeJPEG));
        // Stays 0 when the JPEG has no orientation, which maps to the upright image orientation.
        long exif = 0;
        if (auto properties = source ? source->copyPropertiesAtIndex(0) : std::nullopt)
            if (auto it = properties->find(gfx::kImagePropertyOrientation); it != properties->end())
                exif = long(it->second.integerValue());
        gfx::ImageSource::ThumbnailOptions options;
        // Brings the picture to the scale of the live frames: with frames of 1920 by 1440, a 4032
        // by 3024 picture becomes 1920 by 1440.
        options.maxPixelSize = std::size_t(std::max(width, height));
        // The pixels stay unrotated, like those of the frames; the orientation is set on the image
        // instead.
        options.withTransform = false;
        auto bitmap = source ? source->createThumbnailAtIndex(0, options) : nullptr;
        if (bitmap) {
            thumbnail = gfx::Image::withCGImage(bitmap, 1.0, imageOrientationOfExif(exif));
            if (renderThumbnail)
                shot->context->setPictureThumbnail(thumbnail);
            // Without live frames there is no frame size to express the corners in: no quadrilateral then.
            if (shot->pageDetection && width > 0 && height > 0) {
                ImagePageDetection detection;
                {
                    std::lock_guard lock(mutex_);
                    // Copied under the lock and called after it is released, so a slow search does
                    // not block the other users of the mutex. The built-in detector is made on
                    // first need and then kept.
                    detection = finalPageDetection_;
                    if (!detection && !finalPageDetector_)
                        finalPageDetector_ = std::make_shared<MXFastPageDetector>();
                }
                const auto image = cif::Image::withBitmap(bitmap);
                const auto result = detection ? detection(image) : finalPageDetector_->detectPageInImage(image);
                if (result.confidence > 0.5f) {
                    MXQuadrilateral corners;
                    // Corners become fractions of the frame: a point at 960, 360 in a 1920 by 1440
                    // frame is stored as 0.5, 0.25. At a confidence of 0.5 or less the context
                    // gets no crop frame.
                    for (std::size_t i = 0; i < 4; ++i)
                        corners[i] = {result.points[i].x / width, result.points[i].y / height};
                    shot->context->setCropFrameValue(corners);
                }
            }
        }
    }
    // One name for both files, so that a picture and its thumbnail can be matched by it.
    const std::string uuid = fnd::UUID().string();
    if (data && requestURL) {
        const auto path = temporaryImagesDirectoryURL() / (uuid + ".jpeg");
        fnd::Error error;
        // A failed write is only logged. The shot still ends as done, so callers must check
        // whether the context has a URL.
        if (writeAtomically(path, *data, &error))
            shot->context->setPictureURL(path);
        else
            EXLogError("Could not write the picture %s: %s", path.c_str(), error.description().c_str());
    }
    if (thumbnail && renderThumbnail) {
        const auto path = temporaryImagesDirectoryURL() / (uuid + "-thumbnail.jpeg");
        fnd::Data jpeg;
        auto destination = gfx::ImageDestination::createWithData(&jpeg, gfx::kUTTypeJPEG, 1);
        // The bitmap was left unrotated, so its orientation has to be written into the file for
        // viewers to turn it.
        destination->addImage(thumbnail->CGImage(),
                              {{gfx::kImageDestinationLossyCompressionQuality, 0.8},
                               {gfx::kImagePropertyOrientation, gfx::exifOrientation(thumbnail->imageOrientation())}});
        std::string encodeError;
        fnd::Error error;
        // The URL is set only after both encoding and writing have succeeded.
        if (!destination->finalize(&encodeError))
            EXLogError("Could not encode the picture thumbnail: %s", encodeError.c_str());
        else if (!writeAtomically(path, jpeg, &error))
            EXLogError("Could not write the picture thumbnail %s: %s", path.c_str(), error.description().c_str());
        else
            shot->context->setPictureThumbnailURL(path);
    }
    // Sent from the write queue before finishShot is posted, so processed is heard before done.
    forwardCaptureState(MXCaptureStatePictureProcessed, shot->context);
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    fnd::DispatchQueue::main()->async([weak, shot] {
        if (auto self = weak.lock())
            self->finishShot(shot, false);
    });
}

// Waiting for 0 seconds only tests the group. If no shot is open, the block runs right here and
// the result is true; otherwise it runs later on the main queue and the result is false.
bool MXCaptureController::performBlockWhenPictureProcessingIsFinished(std::function<void()> block) {
    if (captureProcessingGroup_->wait(0)) {
        EXLogVerbose("dispatch group completed in time");
        block();
        return true;
    }
    EXLogVerbose("dispatch group did not complete in time");
    captureProcessingGroup_->notify(fnd::DispatchQueue::main(), [block] {
        EXLogVerbose("dispatch group completed later");
        block();
    });
    return false;
}
