// The frame pipeline: every live frame is numbered and kept, optionally tracked, handed to the delegate as an
// analysis frame when the analysis queue is idle, and every third one is searched for the page.
#include <cmath>

#include "Capture/FrameConversion.h"
#include "EXDebug.h"
#include "Foundation/Clock.h"
#include "MXCaptureController.h"
#include "MXFrameImages.h"

namespace {

// Records more than this many identifiers behind the newest are dropped.
constexpr std::uint64_t kTrackingHistory = 40;
// A frame is steady when the motion of this long moves its centre by less than kSteadyShare of its height.
constexpr double kSteadyWindow = 0.25;
// For a frame 1080 pixels high, the centre must have moved by less than 32.4 pixels.
constexpr double kSteadyShare = 0.03;

// Treats the point as a row vector (x, y, 0, 1) and divides by w, which differs from 1 when the
// homography has perspective. A pure translation with m41 = 5 moves x by 5.
gfx::Point applyTransform(const gfx::Transform3D& m, gfx::Point p) {
    const double w = p.x * m.m14 + p.y * m.m24 + m.m44;
    return {(p.x * m.m11 + p.y * m.m21 + m.m41) / w, (p.x * m.m12 + p.y * m.m22 + m.m42) / w};
}

} // namespace

void MXCaptureController::captureOutputDidOutputSampleBuffer(
    capture::CaptureOutput& output, const capture::SampleBufferRef& sample,
    const std::shared_ptr<capture::CaptureConnection>& connection) {
    (void)connection;
    EXLogVerbose("captured sample buffer");
    const auto buffer = sample ? sample->imageBuffer() : nullptr;
    if (!buffer || &output != videoDataOutput().get())
        return;
    // Read once on arrival, so that the analysis gets the orientation the frame was captured in
    // even if the device turns before it runs.
    const long orientation = imageOrientation();
    const auto delegate = this->delegate();

    // The block is copied under the mutex and run without it, because stopBufferBasedCapture takes
    // the same mutex.
    BufferBasedCaptureBlock block;
    {
        std::lock_guard lock(mutex_);
        block = bufferBasedCaptureBlock_;
    }
    if (block) {
        // While a block is installed it takes the frames for itself: they get no number, are not
        // kept as the last buffer and reach neither tracking nor page detection. Returning false
        // removes the block, and the next frame goes down the normal path.
        if (!block(sample))
            stopBufferBasedCapture();
        return;
    }

    std::uint64_t identifier;
    {
        std::lock_guard lock(mutex_);
        identifier = ++currentBufferIdentifier_;
        lastPixelBuffer_ = buffer;
    }
    if (!isTakingPicture()) {
        const double now = fnd::Clock::shared().now();
        // Evaluated before the rate and the queue are looked at, so that tracking also sees the
        // frames that will not be analysed; it measures motion between consecutive frames. Frames
        // numbered while a picture is being taken get no record here and later read as missing.
        const bool steady = frameIsSteady(buffer, identifier, now, delegate);
        bool rateAllows;
        {
            std::lock_guard lock(mutex_);
            // At a rate of 5 per second, a frame passes when more than 0.2 seconds have gone by
            // since the last one queued; the first passes at once.
            rateAllows = !lastProcessingTime_ || now - *lastProcessingTime_ > 1.0 / maxProcessingRate();
        }
        // A frame that finds the queue busy is skipped, not queued, so analysis works on recent
        // pictures and buffers do not pile up.
        if (steady && rateAllows && processingQueue_->operationCount() == 0)
            queueAnalysisFrame(buffer, identifier, orientation, delegate, now);
    }

    if (!pageDetectionEnabled() || isCapturingPicture() || skipsPageDetection_)
        return;
    bool allowed = true;
    // A delegate that gives no answer counts as consent.
    if (delegate)
        allowed = delegate->captureControllerShouldDetectObject(*this).value_or(true);
    if (identifier % 3 == 0 && allowed)
        detectPage(buffer, sample->presentationTime());
}

bool MXCaptureController::frameIsSteady(const gfx::PixelBufferRef& buffer, std::uint64_t identifier, double now,
                                        const std::shared_ptr<MXCaptureControllerDelegate>& delegate) {
    // Without tracking there is nothing to judge by, so each frame counts as steady and analysis
    // is limited by rate and queue alone.
    if (!trackingEnabled())
        return true;
    updateTrackingWithPixelBuffer(buffer, identifier, now);
    if (delegate)
        delegate->captureControllerDidUpdateTrackingForBufferIdentifier(*this, identifier);
    gfx::Transform3D motion;
    // A gap in the tracked motion, or no record within the window, counts as unsteady.
    if (!getTrackingTransformSince(&motion, now - kSteadyWindow))
        return false;
    const double w = double(buffer->width()), h = double(buffer->height());
    // The transform measures y from the bottom row, but the centre is the same point from either
    // edge, so no flip is needed.
    const gfx::Point centre{w / 2, h / 2};
    const gfx::Point moved = applyTransform(motion, centre);
    const double distance = std::hypot(moved.x - centre.x, moved.y - centre.y);
    const bool steady = distance < kSteadyShare * h;
    EXLogVerbose("trailing motion (at 0.5s): %f, stable: %d", distance, int(steady));
    if (steady)
        EXLogVerbose("#### STABLE ");
    return steady;
}

void MXCaptureController::queueAnalysisFrame(const gfx::PixelBufferRef& buffer, std::uint64_t identifier,
                                             long orientation, std::weak_ptr<MXCaptureControllerDelegate> delegate,
                                             double now) {
    {
        std::lock_guard lock(mutex_);
        // Set when the frame is queued, so the rate limits the starts of analyses and not their
        // ends.
        lastProcessingTime_ = now;
    }
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    processingQueue_->addOperation(fnd::BlockOperation::create([weak, delegate, buffer, identifier, orientation] {
        auto self = weak.lock();
        auto target = delegate.lock();
        if (!self || !target)
            return;
        // The overlay paths are noted before the delegate runs and compared afterwards. A change
        // is a switch between null and non-null, or two arrays with different contents; equal
        // contents in a new array do not count.
        std::shared_ptr<const fnd::Array> noted;
        {
            std::lock_guard lock(self->mutex_);
            self->previewBufferSize_ = {double(buffer->width()), double(buffer->height())};
            noted = self->previewOverlayPaths_;
        }
        target->captureControllerDidReceiveBuffer(*self, buffer, identifier, orientation);
        const auto now = self->previewOverlayPaths();
        const bool changed = (now == nullptr) != (noted == nullptr) || (now && noted && *now != *noted);
        if (changed && target->respondsToOverlayDataUpdates()) {
            self->previewOverlayBufferIdentifier_ = identifier;
            target->captureControllerDidUpdateOverlayData(*self, identifier);
        }
    }));
}

// Returns zeros without a video output, and 0 for a side whose key is missing from the settings.
gfx::Size MXCaptureController::videoOutputSize() const {
    auto output = videoDataOutput();
    if (!output)
        return {0, 0};
    const auto settings = output->videoSettings();
    auto number = [&](const char* key) {
        auto it = settings.find(key);
        return it == settings.end() ? 0.0 : it->second.doubleValue();
    };
    return {number(capture::kVideoSettingsWidthKey), number(capture::kVideoSettingsHeightKey)};
}

// Runs directly in the frame callback, on the caller's thread. The installed detection function
// takes precedence; the built-in detector is created on the first frame that needs it and then
// reused.
void MXCaptureController::detectPage(const gfx::PixelBufferRef& buffer, double time) {
    PageDetection detection;
    {
        std::lock_guard lock(mutex_);
        detection = livePageDetection_;
        if (!detection && !livePageDetector_)
            livePageDetector_ = std::make_shared<MXFastPageDetector>();
    }
    MXPageDetectionResult result;
    if (detection) {
        result = detection(buffer, time);
    } else {
        // The time is given in units of 1/600 second: 2.5 seconds becomes 1500 / 600.
        const gles::FrameTime frameTime{std::int64_t(std::llround(time * 600.0)), 600, 1, 0};
        result = livePageDetector_->detectPageInPixelBuffer(buffer, frameTime);
    }
    const gfx::Size size = videoOutputSize();
    // Converts pixels to fractions of the output size and flips y: in a 1920 x 1080 output, (480,
    // 270) becomes (0.25, 0.75).
    for (auto& p : result.points)
        p = {p.x / size.width, 1.0 - p.y / size.height};
    const bool detected = result.confidence > 0.7f;
    // Asked again because detection takes time: a capture that began, or detection switched off
    // meanwhile, makes the result unwanted.
    if (!pageDetectionEnabled() || isCapturingPicture() || skipsPageDetection_)
        return;
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    fnd::DispatchQueue::main()->async([weak, detected, result] {
        auto self = weak.lock();
        auto delegate = self ? self->delegate() : nullptr;
        if (delegate)
            delegate->captureControllerDidDetectObject(*self, detected, result);
    });
}

// Throws when a block is already installed; the old one has to be stopped first.
void MXCaptureController::startBufferBasedCaptureWithBlock(BufferBasedCaptureBlock block) {
    std::lock_guard lock(mutex_);
    FND_RAISE_IF_MSG(bufferBasedCaptureBlock_ != nullptr, "self.bufferBasedCaptureBlock != ((void *)0)");
    bufferBasedCaptureBlock_ = std::move(block);
}

// A frame that has already copied the block may still run it once after this returns.
void MXCaptureController::stopBufferBasedCapture() {
    std::lock_guard lock(mutex_);
    bufferBasedCaptureBlock_ = nullptr;
}

gfx::ImageRef MXCaptureController::getThumbnailFromLastLastPixelBufferWithOrientation(long deviceOrientation) const {
    gfx::PixelBufferRef buffer;
    {
        std::lock_guard lock(mutex_);
        buffer = lastPixelBuffer_;
    }
    if (!buffer)
        return nullptr;
    // Landscape left shows the sensor as it is; the other orientations turn it.
    const int turns = deviceOrientation == 3 ? 0 : deviceOrientation == 4 ? 2 : deviceOrientation == 2 ? 1 : -1;
    return MXRotatedBitmap(capture::bitmapOfFrame(*buffer), turns);
}

void MXCaptureController::clearPreviewOverlays() {
    {
        std::lock_guard lock(mutex_);
        // The mutex is released before the delegate is told, as the delegate may well read
        // previewOverlayPaths(), which locks it. The identifier 0 passed there stands for no
        // frame.
        previewOverlayPaths_.reset();
    }
    auto delegate = this->delegate();
    if (delegate && delegate->respondsToOverlayDataUpdates())
        delegate->captureControllerDidUpdateOverlayData(*this, 0);
}

gfx::Size MXCaptureController::previewBufferSize() const {
    std::lock_guard lock(mutex_);
    return previewBufferSize_;
}

std::shared_ptr<const fnd::Array> MXCaptureController::previewOverlayPaths() const {
    std::lock_guard lock(mutex_);
    return previewOverlayPaths_;
}

void MXCaptureController::setPreviewOverlayPaths(std::shared_ptr<const fnd::Array> paths) {
    std::lock_guard lock(mutex_);
    previewOverlayPaths_ = std::move(paths);
}

// Tracking store

void MXCaptureController::updateTrackingWithPixelBuffer(const gfx::PixelBufferRef& buffer, std::uint64_t identifier,
                                                        double date) {
    if (!buffer)
        throw fnd::Exception(fnd::kInvalidArgumentException, "pixelBuffer == ((void*)0)");
    if (!buffer->isPlanar())
        throw fnd::Exception(fnd::kInvalidArgumentException, "CVPixelBufferIsPlanar(pixelBuffer) == 0");
    FND_RAISE_IF_MSG(!tracker_, "self.tracker == ((void *)0)");
    // Tracking runs before trackingMutex_ is taken, so readers of the records do not wait for it.
    const auto result = tracker_->processBuffer(buffer);
    std::lock_guard lock(trackingMutex_);
    // A failed measurement is stored too, without a transform: its date still counts, but a range
    // across it is reported as incomplete. Frame 100 then prunes the identifiers below 60; up to
    // frame 40 nothing is pruned, as the unsigned subtraction would wrap.
    trackedInformation_[identifier] = {date, result.valid ? std::optional(result.transform) : std::nullopt};
    lastTrackedBufferIdentifier_ = identifier;
    // Identifiers are compared as the unsigned 64-bit values they are, so that pruning stays right past 2^31.
    if (identifier > kTrackingHistory)
        trackedInformation_.erase(trackedInformation_.begin(),
                                  trackedInformation_.lower_bound(identifier - kTrackingHistory));
}

void MXCaptureController::resetTracking() {
    std::lock_guard lock(trackingMutex_);
    trackedInformation_.clear();
}

std::size_t MXCaptureController::trackingRecordCount() const {
    std::lock_guard lock(trackingMutex_);
    return trackedInformation_.size();
}

void MXCaptureController::enumerateTrackingTransforms(std::uint64_t from, std::uint64_t to, unsigned options,
                                                      const TrackingBlock& block) const {
    // The start is excluded and the end included, because a record holds the motion from the frame
    // before it: from 10 to 13 visits 11, 12 and 13. An empty or reversed range visits nothing.
    if (from >= to)
        return;
    // Held while the block runs, so the block must not call a method that takes trackingMutex_.
    std::lock_guard lock(trackingMutex_);
    auto visit = [&](std::uint64_t id) {
        // A dropped record and a failed measurement look alike to the block: identity, flagged as
        // missing.
        auto it = trackedInformation_.find(id);
        if (it == trackedInformation_.end() || !it->second.second)
            block(id, gfx::Transform3D::identity(), true);
        else
            block(id, *it->second.second, false);
    };
    // Bit 0 of the options selects newest first.
    if (options & 1u) {
        for (std::uint64_t id = to; id > from; --id)
            visit(id);
    } else {
        for (std::uint64_t id = from + 1; id <= to; ++id)
            visit(id);
    }
}

bool MXCaptureController::getTrackingTransform(gfx::Transform3D* transform, std::uint64_t from,
                                               std::uint64_t to) const {
    gfx::Transform3D accumulated = gfx::Transform3D::identity();
    bool missing = false;
    // Visited oldest first, since the order in which transforms are combined matters. Missing
    // steps add the identity, so the output is still filled in when the result is false. A range
    // with no steps gives the identity and true.
    enumerateTrackingTransforms(from, to, 0, [&](std::uint64_t, const gfx::Transform3D& t, bool isMissing) {
        accumulated = accumulated.concat(t);
        missing = missing || isMissing;
    });
    if (transform)
        *transform = accumulated;
    if (missing)
        EXLogVerbose("Missing transform !");
    return !missing;
}

std::uint64_t MXCaptureController::trackedBufferIdentifierAfterDate(double date) const {
    std::lock_guard lock(trackingMutex_);
    // The map is ordered by identifier, so this finds the lowest one dated strictly after the
    // date; 0 means there is none.
    for (const auto& [id, record] : trackedInformation_)
        if (record.first > date)
            return id;
    return 0;
}

bool MXCaptureController::getTrackingTransformSince(gfx::Transform3D* transform, double date) const {
    const std::uint64_t from = trackedBufferIdentifierAfterDate(date);
    if (from == 0) {
        if (transform)
            *transform = gfx::Transform3D::identity();
        return false;
    }
    // The motion starts at the first frame inside the window: if that is 20 and the current frame
    // is 27, records 21 to 27 are combined.
    return getTrackingTransform(transform, from, currentBufferIdentifier());
}
