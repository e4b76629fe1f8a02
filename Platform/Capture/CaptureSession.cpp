/*
 * Carries camera frames to observers, waiting picture requests and video outputs, and keeps a
 * session's running state right while starts, stops and camera failures overlap. startRunning
 * gives the device two handlers that hold the session weakly: handleFrame fans a frame out, and
 * handleFailure ends the stream it was made for. Photo and still outputs place a one-shot request
 * through requestNextFrame, then encode and report on the session's serial callback queue. A
 * process-wide record under one lock says which session each device streams for. Requests and
 * delegates are called with the mutexes released, while frame observers run under observerMutex_.
 */
#include "Capture/CaptureSession.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "Capture/CaptureLog.h"
#include "Capture/FrameConversion.h"
#include "Foundation/NotificationCenter.h"
#include "Graphics/ImageIO.h"

namespace capture {

namespace {

// Guards gEncoder, which one thread may replace while another is about to encode.
std::mutex gEncoderMutex;
JPEGFrameEncoder gEncoder;

fnd::Error notRunningError() {
    return fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorSessionNotRunning,
                                       "The capture session is not running.");
}

} // namespace

// Outputs

CaptureOutput::~CaptureOutput() = default;

// The connection object lives as long as the output, so an orientation set on it survives a move
// to another session.
std::shared_ptr<CaptureConnection> CaptureOutput::connectionWithMediaTypeVideo() const {
    auto session = session_.lock();
    if (!session || !session->device())
        return nullptr;
    return connection_;
}

std::shared_ptr<VideoDataOutput> VideoDataOutput::create() {
    return std::shared_ptr<VideoDataOutput>(new VideoDataOutput());
}

// A null queue means the main queue. A frame already queued still goes to the earlier delegate on
// the earlier queue; the change counts from the next deliver.
void VideoDataOutput::setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate,
                                              fnd::DispatchQueuePtr queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = queue ? std::move(queue) : fnd::DispatchQueue::main();
}

// The size is read from the device at each call and so follows a change of active format, while
// the pixel format is a fixed value.
fnd::Dictionary VideoDataOutput::videoSettings() const {
    auto session = this->session();
    auto device = session ? session->device() : nullptr;
    if (!device)
        return {};
    const auto format = device->activeFormat();
    return {{kVideoSettingsWidthKey, format.width},
            {kVideoSettingsHeightKey, format.height},
            {kVideoSettingsPixelFormatTypeKey, std::int64_t(gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange)}};
}

// Called by handleFrame on the camera's thread. Without a living delegate the frame is passed over
// and does not count as dropped.
void VideoDataOutput::deliver(const SampleBufferRef& frame) {
    std::shared_ptr<VideoDataOutputDelegate> delegate;
    fnd::DispatchQueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
        queue = queue_;
    }
    if (!delegate || !queue)
        return;
    // The exchange tests and sets the flag in one step. With discarding on, frame 1 finds false
    // and is queued; frame 2, arriving before the delegate has returned, finds true, is counted
    // and is reported right here, not on the delegate's queue. With discarding off the exchange is
    // skipped and frames line up in the queue.
    if (discardsLate_ && inFlight_.exchange(true)) {
        ++dropped_;
        delegate->captureOutputDidDropSampleBuffer(*this, frame);
        return;
    }
    inFlight_ = true;
    // The block keeps the output alive until it has run, but not the delegate: if that goes away
    // first, the frame is skipped and the flag is still cleared for the next one.
    auto self = std::static_pointer_cast<VideoDataOutput>(shared_from_this());
    std::weak_ptr<VideoDataOutputDelegate> weakDelegate = delegate;
    queue->async([self, weakDelegate, frame] {
        if (auto target = weakDelegate.lock())
            target->captureOutputDidOutputSampleBuffer(*self, frame, self->connectionWithMediaTypeVideo());
        self->inFlight_ = false;
    });
}

// An empty encoder brings back the default path of encodeFrameAsJPEG.
void setJPEGFrameEncoder(JPEGFrameEncoder encoder) {
    std::lock_guard lock(gEncoderMutex);
    gEncoder = std::move(encoder);
}

// EXIF 6 tells a viewer to turn the stored picture 90 degrees clockwise, 8 by 270 and 3 by 180; 1
// shows it as stored, so LandscapeRight is the orientation that needs no turn.
std::uint32_t exifOrientationForVideoOrientation(VideoOrientation orientation) {
    switch (orientation) {
    case VideoOrientation::Portrait:
        return 6;
    case VideoOrientation::PortraitUpsideDown:
        return 8;
    case VideoOrientation::LandscapeRight:
        return 1;
    case VideoOrientation::LandscapeLeft:
        return 3;
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return 1;
}

// An installed encoder takes over completely, before the check for an image buffer. The default
// path gives nullopt when the buffer is missing, no bitmap can be made of it or the destination
// does not finalize.
std::optional<fnd::Data> encodeFrameAsJPEG(const SampleBuffer& frame, std::uint32_t orientation) {
    JPEGFrameEncoder encoder;
    {
        // Only the copy is made under the lock, so a slow encode holds up neither another encode
        // nor a change of encoder.
        std::lock_guard lock(gEncoderMutex);
        encoder = gEncoder;
    }
    if (encoder)
        return encoder(frame, orientation);
    if (!frame.imageBuffer())
        return std::nullopt;
    auto bitmap = bitmapOfFrame(*frame.imageBuffer());
    if (!bitmap)
        return std::nullopt;
    fnd::Data out;
    auto destination = gfx::ImageDestination::createWithData(&out, gfx::kUTTypeJPEG, 1);
    // The bitmap is not rotated; the orientation is passed along as a property of the image.
    destination->addImage(bitmap, {{gfx::kImageDestinationLossyCompressionQuality, 0.9},
                                   {gfx::kImagePropertyOrientation, std::int64_t(orientation)}});
    if (!destination->finalize())
        return std::nullopt;
    return out;
}

std::shared_ptr<PhotoOutput> PhotoOutput::create() {
    return std::shared_ptr<PhotoOutput>(new PhotoOutput());
}

std::vector<gfx::PixelFormatType> PhotoOutput::availablePhotoPixelFormatTypes() const {
    return {gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange, gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange,
            gfx::kPixelFormat_32BGRA};
}

// Lists modes in the order Off, On, Auto; empty without a session or an input.
std::vector<FlashMode> PhotoOutput::supportedFlashModes() const {
    auto session = this->session();
    auto device = session ? session->device() : nullptr;
    std::vector<FlashMode> modes;
    if (device)
        for (auto mode : {FlashMode::Off, FlashMode::On, FlashMode::Auto})
            if (device->isFlashModeSupported(mode))
                modes.push_back(mode);
    return modes;
}

// The delegate hears willBeginCapture, willCapturePhoto, didCapturePhoto and
// didFinishProcessingPhoto in that order; a capture that gets no frame skips the middle two.
// Without a session there is no callback queue to use, so the error alone is reported, on a global
// queue. A null delegate throws.
void PhotoOutput::capturePhoto(const PhotoSettings& settings, std::shared_ptr<PhotoCaptureDelegate> delegate) {
    if (!delegate)
        throw std::invalid_argument("delegate == nullptr");
    ResolvedPhotoSettings resolved;
    resolved.flashMode = settings.flashMode;
    resolved.stillImageStabilizationEnabled =
        settings.autoStillImageStabilizationEnabled && isStillImageStabilizationSupported();
    auto session = this->session();
    if (!session) {
        fnd::DispatchQueue::global()->async([delegate, resolved] {
            delegate->didFinishProcessingPhoto(nullptr, nullptr, resolved, notRunningError());
        });
        return;
    }
    auto queue = session->outputCallbackQueue();
    auto connection = connectionWithMediaTypeVideo();
    // Read now, not when the frame arrives, so a later change of the connection's orientation does
    // not touch this picture. Without an input there is no connection, and Portrait gives EXIF 6.
    const auto orientation =
        exifOrientationForVideoOrientation(connection ? connection->videoOrientation() : VideoOrientation::Portrait);
    // Queued ahead of the request: the queue is serial, so this call comes first even when
    // requestNextFrame fails the request at once.
    queue->async([delegate, resolved] { delegate->willBeginCapture(resolved); });
    session->requestNextFrame([delegate, resolved, settings, queue,
                               orientation](const SampleBufferRef& frame, const std::optional<fnd::Error>& error) {
        // Requests are answered on the camera's thread or on that of a stop, so encoding moves to
        // the callback queue. The block is mutable because it fills the size into its own copy of
        // resolved.
        queue->async([delegate, resolved, settings, frame, error, orientation]() mutable {
            if (!frame) {
                delegate->didFinishProcessingPhoto(nullptr, nullptr, resolved, error);
                return;
            }
            delegate->willCapturePhoto(resolved);
            delegate->didCapturePhoto(resolved);
            // Set before encoding, so a picture that fails to encode still reports its size.
            resolved.width = int(frame->imageBuffer()->width());
            resolved.height = int(frame->imageBuffer()->height());
            SampleBufferRef photo = frame;
            if (!settings.uncompressedPixelFormat) {
                auto jpeg = encodeFrameAsJPEG(*frame, orientation);
                if (!jpeg) {
                    delegate->didFinishProcessingPhoto(
                        nullptr, nullptr, resolved,
                        fnd::Error::withDescription(kAVFoundationErrorDomain, -11800, "The picture did not encode."));
                    return;
                }
                // The JPEG goes into a new sample with the same buffer, time and attachments,
                // because the frame itself is shared with other requests and outputs.
                photo = SampleBuffer::create(frame->imageBuffer(), frame->presentationTime(),
                                             frame->propagatingAttachments(), std::move(jpeg));
            }
            delegate->didFinishProcessingPhoto(photo, nullptr, resolved, std::nullopt);
        });
    });
}

// A null sample gives nullopt, so the result of a failed capture can be passed in directly.
std::optional<fnd::Data> PhotoOutput::jpegPhotoDataRepresentation(const SampleBufferRef& photo) {
    return photo ? photo->jpegData() : std::nullopt;
}

std::shared_ptr<StillImageOutput> StillImageOutput::create(fnd::Dictionary outputSettings) {
    return std::shared_ptr<StillImageOutput>(new StillImageOutput(std::move(outputSettings)));
}

// Without a session or a connection the handler gets the error on a global queue and the capturing
// flag does not change. An empty handler is allowed.
void StillImageOutput::captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection,
                                                       CompletionHandler handler) {
    auto session = this->session();
    if (!session || !connection) {
        fnd::DispatchQueue::global()->async([handler] {
            if (handler)
                handler(nullptr, notRunningError());
        });
        return;
    }
    auto self = std::static_pointer_cast<StillImageOutput>(shared_from_this());
    auto queue = session->outputCallbackQueue();
    const auto orientation = exifOrientationForVideoOrientation(connection->videoOrientation());
    // Set before the request, which is answered at once when the session is not running; the false
    // queued by that answer then comes after this true.
    capturing_.set(true);
    session->requestNextFrame([self, handler, queue, orientation](const SampleBufferRef& frame,
                                                                  const std::optional<fnd::Error>& error) {
        queue->async([self, handler, frame, error, orientation] {
            SampleBufferRef sample;
            std::optional<fnd::Error> failure = error;
            if (frame) {
                if (auto jpeg = encodeFrameAsJPEG(*frame, orientation))
                    sample = SampleBuffer::create(frame->imageBuffer(), frame->presentationTime(),
                                                  frame->propagatingAttachments(), std::move(jpeg));
                else
                    failure =
                        fnd::Error::withDescription(kAVFoundationErrorDomain, -11800, "The picture did not encode.");
            }
            // Cleared before the handler runs, so that a handler starting the next capture does
            // not have its new true overwritten.
            self->capturing_.set(false);
            if (handler)
                handler(sample, failure);
        });
    });
}

std::optional<fnd::Data> StillImageOutput::jpegStillImageRepresentation(const SampleBufferRef& sample) {
    return sample ? sample->jpegData() : std::nullopt;
}

// Session

namespace {

// A device streams for one session at a time: the last that started it. A session that started the device earlier
// (a camera screen closed just before another opened on the same camera, its stop still on its way) leaves the
// stream alone when it stops. Starts and stops run under one lock, so that an older session's stop can never fall
// between a newer session's start of the device and its taking over the stream.
struct StreamingSessions {
    std::mutex mutex;
    // Maps a device to the id of the session it streams for. If session 3 starts a camera and
    // session 4 then starts the same one, the entry goes from 3 to 4, and the later stop of 3
    // finds 4 and does nothing.
    std::map<const CaptureDevice*, std::uint64_t> byDevice;
};

// Never destroyed: a session may end after the statics have (a camera's queue still finishing as the process ends).
StreamingSessions& streamingSessions() {
    static auto* sessions = new StreamingSessions;
    return *sessions;
}

std::atomic<std::uint64_t> gNextSessionID{1};

// How deep the calling thread is in a camera's frame or failure handler of a session. The last reference to a
// session can go there (the handler holds the session only while it runs), and its stop must then not wait for
// the streaming lock: its holder may be starting or stopping a stream of that camera, waiting for the very
// thread that runs the handler.
thread_local int tCameraCallbackDepth = 0;

// Marks the thread for as long as the object lives, also when a handler throws. A count, unlike a
// flag, keeps an outer handler marked after a nested one returns. A copy would count down once too
// often, so copying is deleted.
struct CameraCallbackScope {
    CameraCallbackScope() { ++tCameraCallbackDepth; }
    ~CameraCallbackScope() { --tCameraCallbackDepth; }
    CameraCallbackScope(const CameraCallbackScope&) = delete;
    CameraCallbackScope& operator=(const CameraCallbackScope&) = delete;
};

// Starts the device's stream for `session`, which then owns it.
bool startStreamingFor(CaptureDevice& device, std::uint64_t session, CaptureDevice::FrameHandler frames,
                       CaptureDevice::FailureHandler failure, fnd::Error* error) {
    auto& sessions = streamingSessions();
    std::lock_guard lock(sessions.mutex);
    if (!device.startStreaming(std::move(frames), std::move(failure), error))
        return false;
    // Recorded only after a successful start; a failed one leaves an earlier session's entry as it
    // was.
    sessions.byDevice[&device] = session;
    return true;
}

// Stops the device when `session` is the one it streams for; the streaming lock is held.
void stopStreamingLocked(StreamingSessions& sessions, CaptureDevice& device, std::uint64_t session) {
    auto it = sessions.byDevice.find(&device);
    if (it == sessions.byDevice.end() || it->second != session)
        return;
    sessions.byDevice.erase(it);
    device.stopStreaming();
}

void stopStreamingFor(CaptureDevice& device, std::uint64_t session) {
    auto& sessions = streamingSessions();
    std::lock_guard lock(sessions.mutex);
    stopStreamingLocked(sessions, device, session);
}

// The stop of a session that ends: at once, unless it ends in a camera's handler while another thread holds the
// streaming lock; that stop is then made on a global queue (the ended session's frames go nowhere meanwhile).
void stopStreamingOfEndedSession(const CaptureDeviceRef& device, std::uint64_t session) {
    // Outside a camera handler the stop waits for the lock and is done when this call returns.
    if (tCameraCallbackDepth == 0) {
        stopStreamingFor(*device, session);
        return;
    }
    auto& sessions = streamingSessions();
    std::unique_lock lock(sessions.mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        stopStreamingLocked(sessions, *device, session);
        return;
    }
    // The block holds the device itself, as the session that led to it will be gone. If a newer
    // session takes over the stream first, the ids differ and the stream goes on.
    fnd::DispatchQueue::global()->async([device, session] { stopStreamingFor(*device, session); });
}

} // namespace

std::shared_ptr<CaptureSession> CaptureSession::create() {
    return std::shared_ptr<CaptureSession>(new CaptureSession());
}

CaptureSession::CaptureSession()
    : id_(gNextSessionID++), callbackQueue_(fnd::DispatchQueue::serial("com.morvane.capture.output-callbacks")) {}

// The weak references in the device's handlers no longer lock by now, so frames that still arrive
// are ignored.
CaptureSession::~CaptureSession() {
    if (auto device = this->device()) {
        // The format handler stays: it only holds this session weakly, and a newer session on the same device
        // may have installed its own since.
        stopStreamingOfEndedSession(device, id_);
    }
}

// Input priority cannot be asked for; the format change handler set in addInput is what selects
// it.
bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
    return preset == kSessionPresetPhoto || preset == kSessionPresetHigh;
}

void CaptureSession::setSessionPreset(const std::string& preset) {
    if (!canSetSessionPreset(preset))
        return;
    CaptureDeviceRef device;
    {
        std::lock_guard lock(mutex_);
        preset_ = preset;
        device = inputs_.empty() ? nullptr : inputs_.front()->device();
    }
    // Called with mutex_ released, because the format change handler takes that mutex and would
    // deadlock if the device ran it within this call.
    if (device && preset == kSessionPresetPhoto)
        device->selectPhotoFormat();
}

std::string CaptureSession::sessionPreset() const {
    std::lock_guard lock(mutex_);
    return preset_;
}

bool CaptureSession::canAddInput(const DeviceInputRef& input) const {
    std::lock_guard lock(mutex_);
    return input && inputs_.empty();
}

void CaptureSession::addInput(const DeviceInputRef& input) {
    if (!canAddInput(input))
        return;
    std::string preset;
    {
        std::lock_guard lock(mutex_);
        inputs_.push_back(input);
        preset = preset_;
    }
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    // The handler holds the session weakly because the session reaches the device through its
    // input; a strong reference would keep both alive in a cycle.
    input->device()->setActiveFormatChangeHandler([weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->preset_ = kSessionPresetInputPriority;
        }
    });
    if (preset == kSessionPresetPhoto)
        input->device()->selectPhotoFormat();
}

std::vector<DeviceInputRef> CaptureSession::inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

CaptureDeviceRef CaptureSession::device() const {
    std::lock_guard lock(mutex_);
    return inputs_.empty() ? nullptr : inputs_.front()->device();
}

// An output whose former session has ended can be added again, since its weak reference no longer
// locks. typeid compares exact classes: beside a PhotoOutput, a second PhotoOutput is refused but
// a StillImageOutput is taken.
bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    if (!output || output->session())
        return false;
    std::lock_guard lock(mutex_);
    for (const auto& existing : outputs_)
        if (typeid(*existing) == typeid(*output))
            return false;
    return true;
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
    if (!canAddOutput(output))
        return;
    std::lock_guard lock(mutex_);
    outputs_.push_back(output);
    output->session_ = weak_from_this();
}

// Clearing the back reference lets the output join another session. A frame being handed out at
// this moment may still reach it, as handleFrame works on a copy of the list.
void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    std::lock_guard lock(mutex_);
    auto it = std::find(outputs_.begin(), outputs_.end(), output);
    if (it == outputs_.end())
        return;
    (*it)->session_.reset();
    outputs_.erase(it);
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

// Does nothing when already running or without an input. A failed start is told by a warning and a
// notification, so callers check isRunning() for the outcome.
void CaptureSession::startRunning() {
    std::lock_guard run(runMutex_);
    if (running_.get())
        return;
    auto device = this->device();
    if (!device)
        return;
    std::uint64_t stream;
    {
        std::lock_guard state(stateMutex_);
        // Taken before the device starts, since the failure handler carries this number and may
        // run before the start returns.
        stream = ++stream_;
    }
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    fnd::Error error;
    bool started = startStreamingFor(
        *device, id_,
        [weak](const SampleBufferRef& frame) {
            // Declared before the session is locked, so it outlives that reference: if the
            // reference is the last one, the destructor still sees the thread marked as inside a
            // camera handler.
            CameraCallbackScope scope;
            if (auto self = weak.lock())
                self->handleFrame(frame);
        },
        [weak, stream](const fnd::Error& failure) {
            CameraCallbackScope scope;
            if (auto self = weak.lock())
                self->handleFailure(stream, failure);
        },
        &error);
    if (!started) {
        warn("The camera did not start: " + error.localizedDescription());
        fnd::NotificationCenter::defaultCenter().post(kSessionRuntimeErrorNotification, this,
                                                      {{kSessionErrorKey, error.localizedDescription()}});
        return;
    }
    std::lock_guard state(stateMutex_);
    // A camera that failed at once has ended this stream already, and the session stays stopped.
    if (stream_ == stream)
        running_.set(true);
}

// The order matters: retire the stream number, stop the device, clear the flag, then fail the
// requests.
void CaptureSession::stopRunning() {
    {
        std::lock_guard run(runMutex_);
        if (!running_.get())
            return;
        {
            // From here a failure of the stream is the stop's own doing, not news.
            std::lock_guard state(stateMutex_);
            ++stream_;
        }
        if (auto device = this->device())
            stopStreamingFor(*device, id_);
        std::lock_guard state(stateMutex_);
        running_.set(false);
    }
    // Must follow the clearing of the flag. requestNextFrame tests it and queues under mutex_, so
    // a request that still saw true is in the list by now, and later ones are refused. runMutex_
    // is free again, so a handler may restart the session.
    failPendingRequests(notRunningError());
}

// The exchange lets one caller post and silences repeats until endInterruption. The camera and the
// running flag are left alone.
void CaptureSession::interrupt(InterruptionReason reason) {
    if (interrupted_.exchange(true))
        return;
    fnd::NotificationCenter::defaultCenter().post(kSessionWasInterruptedNotification, this,
                                                  {{kSessionInterruptionReasonKey, std::int64_t(reason)}});
}

void CaptureSession::endInterruption() {
    if (!interrupted_.exchange(false))
        return;
    fnd::NotificationCenter::defaultCenter().post(kSessionInterruptionEndedNotification, this);
}

// A refused handler runs on the caller's thread before this returns, with mutex_ released so that
// it may call back into the session.
void CaptureSession::requestNextFrame(FrameRequest handler) {
    {
        std::lock_guard lock(mutex_);
        if (running_.get()) {
            pending_.push_back(std::move(handler));
            return;
        }
    }
    handler(nullptr, notRunningError());
}

// Waits while a frame is being handed to observers. An observer must not add or remove observers
// or call latestFrame itself, as handleFrame already holds this mutex.
std::uint64_t CaptureSession::addFrameObserver(FrameObserver observer) {
    std::lock_guard lock(observerMutex_);
    const auto token = nextObserverToken_++;
    frameObservers_.emplace_back(token, std::move(observer));
    return token;
}

void CaptureSession::removeFrameObserver(std::uint64_t token) {
    std::lock_guard lock(observerMutex_);
    std::erase_if(frameObservers_, [token](const auto& entry) { return entry.first == token; });
}

SampleBufferRef CaptureSession::latestFrame() const {
    std::lock_guard lock(observerMutex_);
    return latestFrame_;
}

void CaptureSession::handleFrame(const SampleBufferRef& frame) {
    {
        std::lock_guard lock(observerMutex_);
        latestFrame_ = frame;
        for (const auto& [token, observer] : frameObservers_)
            observer(frame);
    }
    std::vector<FrameRequest> requests;
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list, so a request gets one frame, and a request made from inside a
        // handler waits for the next.
        requests.swap(pending_);
        outputs = outputs_;
    }
    for (auto& request : requests)
        request(frame, std::nullopt);
    // Photo and still outputs are passed over here; their frames come through the requests above.
    for (const auto& output : outputs)
        if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output))
            video->deliver(frame);
}

void CaptureSession::handleFailure(std::uint64_t stream, const fnd::Error& error) {
    // Runs on the camera's thread, which a start or stop may be waiting for under runMutex_: only stateMutex_ is
    // taken here. A failure of a stream that a stop has ended since is dropped. The interruption is told first;
    // the session is stopped before the error is told, so that a listener asking isRunning() sees it stopped.
    auto current = [&] {
        std::lock_guard state(stateMutex_);
        return stream == stream_;
    };
    if (!current())
        return;
    warn("The camera stopped: " + error.localizedDescription());
    interrupt(InterruptionReason::VideoDeviceNotAvailableDueToSystemPressure);
    {
        // Checked again because the mutex was free while the interruption was told, and a stop may
        // have retired the stream meanwhile.
        std::lock_guard state(stateMutex_);
        if (stream != stream_)
            return;
        // If stream 5 fails, the number becomes 6: a second failure of 5 is dropped, and a
        // startRunning still busy with 5 does not set the flag.
        ++stream_;
        running_.set(false);
    }
    fnd::NotificationCenter::defaultCenter().post(kSessionRuntimeErrorNotification, this,
                                                  {{kSessionErrorKey, error.localizedDescription()}});
    failPendingRequests(error);
}

// The swap gives each request to one caller, so a stop and a failure that meet do not both answer
// it.
void CaptureSession::failPendingRequests(const fnd::Error& error) {
    std::vector<FrameRequest> requests;
    {
        std::lock_guard lock(mutex_);
        requests.swap(pending_);
    }
    for (auto& request : requests)
        request(nullptr, error);
}

} // namespace capture
