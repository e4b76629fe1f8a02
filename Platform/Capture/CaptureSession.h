// CaptureSession: connects a camera's input to outputs (the platform's capture session): a video data output that
// hands live frames to a delegate on its queue, a photo output and a still image output that each take the next
// full-size frame as a picture. The session has a preset (photo, input priority, high), starts and stops the
// camera, and says whether it runs through an observable flag. When the camera stops delivering (unplugged, its
// file unreadable) the session posts an interruption and stops: `running` turns false, and captures in flight end
// with the camera's error.
//
// Notifications go to the default centre with the session as object: kSessionWasInterruptedNotification (user
// info kSessionInterruptionReasonKey, an integer), kSessionInterruptionEndedNotification and
// kSessionRuntimeErrorNotification (kSessionErrorKey: the error's description).
//
// Ownership: the session owns its input and outputs; outputs know their session weakly. Threads: any. startRunning
// and stopRunning block until the camera has started or stopped (callers use a queue of their own for them).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Capture/CaptureDevice.h"
#include "Capture/SampleBuffer.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/Observable.h"

namespace capture {

inline constexpr const char* kSessionPresetPhoto = "AVCaptureSessionPresetPhoto";
inline constexpr const char* kSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char* kSessionPresetInputPriority = "AVCaptureSessionPresetInputPriority";

inline constexpr const char* kSessionWasInterruptedNotification = "AVCaptureSessionWasInterruptedNotification";
inline constexpr const char* kSessionInterruptionEndedNotification = "AVCaptureSessionInterruptionEndedNotification";
inline constexpr const char* kSessionRuntimeErrorNotification = "AVCaptureSessionRuntimeErrorNotification";
inline constexpr const char* kSessionInterruptionReasonKey = "AVCaptureSessionInterruptionReasonKey";
inline constexpr const char* kSessionErrorKey = "AVCaptureSessionErrorKey";

// Interruption reasons.
enum class InterruptionReason {
    VideoDeviceNotAvailableInBackground = 1,
    AudioDeviceInUseByAnotherClient = 2,
    VideoDeviceInUseByAnotherClient = 3,
    VideoDeviceNotAvailableWithMultipleForegroundApps = 4,
    VideoDeviceNotAvailableDueToSystemPressure = 5
};

// Video orientations 1 to 4 match the device orientations 1 to 4.
enum class VideoOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

class CaptureSession;
class CaptureOutput;

// The link of an output to the session's camera.
class CaptureConnection {
public:
    bool isVideoOrientationSupported() const { return true; }
    VideoOrientation videoOrientation() const { return orientation_.load(); }
    void setVideoOrientation(VideoOrientation orientation) { orientation_ = orientation; }

private:
    std::atomic<VideoOrientation> orientation_{VideoOrientation::Portrait};
};

class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    virtual ~CaptureOutput();
    // The video connection while the output is in a session that has an input; else null.
    std::shared_ptr<CaptureConnection> connectionWithMediaTypeVideo() const;
    std::shared_ptr<CaptureSession> session() const { return session_.lock(); }

protected:
    CaptureOutput() = default;

private:
    friend class CaptureSession;
    std::weak_ptr<CaptureSession> session_;
    std::shared_ptr<CaptureConnection> connection_ = std::make_shared<CaptureConnection>();
};

// Video settings keys of the video data output.
inline constexpr const char* kVideoSettingsWidthKey = "Width";
inline constexpr const char* kVideoSettingsHeightKey = "Height";
inline constexpr const char* kVideoSettingsPixelFormatTypeKey = "PixelFormatType";

class VideoDataOutputDelegate {
public:
    virtual ~VideoDataOutputDelegate() = default;
    virtual void captureOutputDidOutputSampleBuffer(CaptureOutput& output, const SampleBufferRef& sampleBuffer,
                                                    const std::shared_ptr<CaptureConnection>& connection) = 0;
    // A frame was discarded because the delegate was still busy with the one before.
    virtual void captureOutputDidDropSampleBuffer(CaptureOutput& output, const SampleBufferRef& sampleBuffer) {
        (void)output, (void)sampleBuffer;
    }
};

class VideoDataOutput final : public CaptureOutput {
public:
    static std::shared_ptr<VideoDataOutput> create();

    // The delegate is held weakly; frames reach it on `queue`, one at a time.
    void setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate, fnd::DispatchQueuePtr queue);
    bool alwaysDiscardsLateVideoFrames() const { return discardsLate_.load(); }
    void setAlwaysDiscardsLateVideoFrames(bool discard) { discardsLate_ = discard; }
    // Width, height and pixel format of the frames delivered, from the camera's active format; empty outside a
    // session with an input.
    fnd::Dictionary videoSettings() const;
    std::uint64_t droppedFrameCount() const { return dropped_.load(); }

private:
    friend class CaptureSession;
    VideoDataOutput() = default;
    void deliver(const SampleBufferRef& frame);

    std::mutex mutex_;
    std::weak_ptr<VideoDataOutputDelegate> delegate_;
    fnd::DispatchQueuePtr queue_;
    std::atomic<bool> discardsLate_{true};
    std::atomic<bool> inFlight_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

struct PhotoSettings {
    // An uncompressed picture of this pixel format; nullopt: JPEG.
    std::optional<gfx::PixelFormatType> uncompressedPixelFormat;
    FlashMode flashMode = FlashMode::Off;
    bool autoStillImageStabilizationEnabled = false;
    bool highResolutionPhotoEnabled = false;
};

struct ResolvedPhotoSettings {
    bool stillImageStabilizationEnabled = false;
    FlashMode flashMode = FlashMode::Off;
    int width = 0, height = 0;
};

class PhotoCaptureDelegate {
public:
    virtual ~PhotoCaptureDelegate() = default;
    virtual void willBeginCapture(const ResolvedPhotoSettings&) {}
    virtual void willCapturePhoto(const ResolvedPhotoSettings&) {}
    virtual void didCapturePhoto(const ResolvedPhotoSettings&) {}
    // The picture (null on failure) and the error (nullopt on success).
    virtual void didFinishProcessingPhoto(const SampleBufferRef& photo, const SampleBufferRef& preview,
                                          const ResolvedPhotoSettings& settings,
                                          const std::optional<fnd::Error>& error) = 0;
};

// Makes JPEG data of a frame (the pictures of the photo and still outputs) stored with the EXIF orientation that
// shows it upright; installed by the camera library so that pictures go through its encoder. The default encodes
// through the graphics layer at quality 0.9.
using JPEGFrameEncoder = std::function<std::optional<fnd::Data>(const SampleBuffer& frame, std::uint32_t orientation)>;
void setJPEGFrameEncoder(JPEGFrameEncoder encoder);
std::optional<fnd::Data> encodeFrameAsJPEG(const SampleBuffer& frame, std::uint32_t orientation);
// The EXIF orientation of a picture taken with the connection's video orientation (the sensor lies in landscape).
std::uint32_t exifOrientationForVideoOrientation(VideoOrientation orientation);

class PhotoOutput final : public CaptureOutput {
public:
    static std::shared_ptr<PhotoOutput> create();

    std::vector<gfx::PixelFormatType> availablePhotoPixelFormatTypes() const;
    // The flash modes of the session's camera.
    std::vector<FlashMode> supportedFlashModes() const;
    bool isStillImageStabilizationSupported() const { return stabilizationSupported_.load(); }
    void setStillImageStabilizationSupported(bool supported) { stabilizationSupported_ = supported; }
    bool isHighResolutionCaptureEnabled() const { return highResolution_.load(); }
    void setHighResolutionCaptureEnabled(bool enabled) { highResolution_ = enabled; }

    // Takes the next frame as a picture; the delegate (held until the end) hears of it on the output's callback
    // queue. Without a running session the capture ends at once with kErrorSessionNotRunning.
    void capturePhoto(const PhotoSettings& settings, std::shared_ptr<PhotoCaptureDelegate> delegate);
    // The JPEG of a picture captured compressed; nullopt for an uncompressed one.
    static std::optional<fnd::Data> jpegPhotoDataRepresentation(const SampleBufferRef& photo);

private:
    PhotoOutput() = default;
    std::atomic<bool> stabilizationSupported_{true};
    std::atomic<bool> highResolution_{false};
};

// Output settings key of the still image output.
inline constexpr const char* kVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* kVideoCodecJPEG = "jpeg";

class StillImageOutput final : public CaptureOutput {
public:
    static std::shared_ptr<StillImageOutput> create(fnd::Dictionary outputSettings = {});

    const fnd::Dictionary& outputSettings() const { return settings_; }
    // True while a capture is under way; observers hear YES before the picture and NO after.
    fnd::Observable<bool>& capturingStillImage() { return capturing_; }

    using CompletionHandler = std::function<void(const SampleBufferRef& sample, const std::optional<fnd::Error>&)>;
    // Takes the next frame; the handler runs on the output's callback queue.
    void captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection,
                                         CompletionHandler handler);
    static std::optional<fnd::Data> jpegStillImageRepresentation(const SampleBufferRef& sample);

private:
    explicit StillImageOutput(fnd::Dictionary settings) : settings_(std::move(settings)) {}
    fnd::Dictionary settings_;
    fnd::Observable<bool> capturing_{false};
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    bool canSetSessionPreset(const std::string& preset) const;
    // An unknown preset is ignored.
    void setSessionPreset(const std::string& preset);
    std::string sessionPreset() const;

    bool canAddInput(const DeviceInputRef& input) const;
    void addInput(const DeviceInputRef& input);
    std::vector<DeviceInputRef> inputs() const;
    CaptureDeviceRef device() const;

    // An output belongs to one session; a second output of a kind the session holds is refused.
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    // Start or stop the camera; blocking (see above). A camera that fails to start posts a runtime error.
    void startRunning();
    void stopRunning();
    fnd::Observable<bool>& running() { return running_; }
    bool isRunning() const { return running_.get(); }
    bool isInterrupted() const { return interrupted_.load(); }

    // Interrupts the running session with a reason, or ends the interruption (the system's calls; tests).
    void interrupt(InterruptionReason reason);
    void endInterruption();

    // Used by the outputs: `handler` gets the next full-size frame, or the error when none will come.
    using FrameRequest = std::function<void(const SampleBufferRef& frame, const std::optional<fnd::Error>& error)>;
    void requestNextFrame(FrameRequest handler);
    // The queue on which photo and still outputs report.
    const fnd::DispatchQueuePtr& outputCallbackQueue() const { return callbackQueue_; }

    // Observers of every frame the camera delivers (the preview layer's), called on the camera's thread before
    // the outputs get the frame, so they must return quickly. The token removes the observer; after
    // removeFrameObserver returns it is not called again.
    using FrameObserver = std::function<void(const SampleBufferRef& frame)>;
    std::uint64_t addFrameObserver(FrameObserver observer);
    void removeFrameObserver(std::uint64_t token);
    // The last frame the camera delivered (kept when the session stops); null before the first.
    SampleBufferRef latestFrame() const;

private:
    CaptureSession();
    void handleFrame(const SampleBufferRef& frame);
    void handleFailure(std::uint64_t stream, const fnd::Error& error);
    void failPendingRequests(const fnd::Error& error);

    // Tells this session apart from any other in the record of which session a camera streams for (an address
    // could be reused by a later session).
    const std::uint64_t id_;
    mutable std::mutex mutex_;
    std::string preset_ = kSessionPresetHigh;
    std::vector<DeviceInputRef> inputs_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    std::vector<FrameRequest> pending_;
    // Lock order: runMutex_ serialises starts and stops and is held while they wait for the camera; the camera's
    // own thread never takes it. stateMutex_ is held only briefly (never while waiting for the camera) and guards
    // the current stream and the running flag, which a failure on the camera's thread changes.
    std::mutex runMutex_;
    std::mutex stateMutex_;
    // Numbers the streams this session starts; a failure of an earlier stream (one stopped since) is not news.
    std::uint64_t stream_ = 0;
    fnd::Observable<bool> running_{false};
    std::atomic<bool> interrupted_{false};
    fnd::DispatchQueuePtr callbackQueue_;
    // Frame observers and the latest frame; observers are called under observerMutex_, so removal waits for a
    // call in progress.
    mutable std::mutex observerMutex_;
    std::vector<std::pair<std::uint64_t, FrameObserver>> frameObservers_;
    std::uint64_t nextObserverToken_ = 1;
    SampleBufferRef latestFrame_;
};

using CaptureSessionRef = std::shared_ptr<CaptureSession>;

} // namespace capture
