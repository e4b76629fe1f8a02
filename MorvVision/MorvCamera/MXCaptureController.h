// MXCaptureController: runs one capture session on the back camera for the camera screen. It applies the capture
// parameters (mode, flash, torch, high-resolution format, continuous frames, stabilisation, sharpness selection,
// page detection) in batches, follows steadiness and orientation through its MVSteadyActionManager, numbers the
// live frames, searches every third one for the page and hands analysis frames to its delegate, focuses where it is
// asked, and takes pictures: after an optional steady wait, through the photo output, the still image output or the
// sharpest of the live frames, writing the picture and its thumbnail as JPEG into "Capture/Images" of the
// temporary folder and finding the page on the picture again.
//
// Queues. The owner calls the public methods on the main thread. The session starts and stops on
// "com.morvane.capture-controller.video-session-queue"; frames arrive on "com.morvane.zelvor.video-queue"; analysis
// frames run on processingQueue(), one at a time; pictures are processed on the class-wide write queue
// "com.morvane.capture-controller.io-write-queue". Delegate calls: session start/stop, states 2, 4 and 5, live
// detections, orientation, focus events and steadiness on the main queue; states 0 and 6 (and 1 without a steady
// wait) on the caller's thread; state 3 on the write queue; interruptions on the posting thread; shutter calls on
// the capture output's callback thread; detection questions and tracking updates on the video queue.
//
// Ownership: the owner keeps the controller in a std::shared_ptr (create()); blocks that outlive a call hold it
// weakly. Misuse throws NSInternalInconsistencyException with the failed condition as its reason.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Capture/CaptureSession.h"
#include "Capture/VideoPreviewLayer.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/OperationQueue.h"
#include "ImageFilters/Image.h"
#include "MVSteadyActionManager.h"
#include "MXCaptureTypes.h"
#include "MXDeviceFormat.h"
#include "MXFastPageDetector.h"
#include "MXVideoTracker.h"

class MXCaptureController : public capture::VideoDataOutputDelegate,
                            public std::enable_shared_from_this<MXCaptureController> {
public:
    using CompletionHandler = std::function<void(const MXCaptureContextRef& context, const std::optional<fnd::Error>&)>;
    using BufferBasedCaptureBlock = std::function<bool(const capture::SampleBufferRef& sampleBuffer)>;
    using TrackingBlock =
        std::function<void(std::uint64_t identifier, const gfx::Transform3D& transform, bool missing)>;
    using PageDetection = std::function<MXPageDetectionResult(const gfx::PixelBufferRef& buffer, double time)>;
    using ImagePageDetection = std::function<MXPageDetectionResult(const cif::Image& image)>;

    static std::shared_ptr<MXCaptureController> create();
    ~MXCaptureController() override;
    MXCaptureController(const MXCaptureController&) = delete;
    MXCaptureController& operator=(const MXCaptureController&) = delete;

    std::shared_ptr<MXCaptureControllerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MXCaptureControllerDelegate> delegate);

    // Session. Builds the session once: NO without a back camera (nothing written), NO with the input's error when
    // the camera cannot be opened (accessGranted NO exactly for the authorisation error).
    bool initializeCaptureSession(fnd::Error* error = nullptr, bool* accessGranted = nullptr);
    bool captureSessionInitialized() const { return initialized_.load(); }
    void startRunning();
    void stopRunning();
    bool running() const { return running_.load(); }
    bool sessionInterrupted() const { return sessionInterrupted_.load(); }
    bool sessionIsReadyToShoot() const { return readyToShoot_.load(); }
    const capture::CaptureSessionRef& captureSession() const { return session_; }
    const capture::CaptureDeviceRef& camera() const { return camera_; }
    std::shared_ptr<capture::VideoDataOutput> videoDataOutput() const;
    std::shared_ptr<capture::PhotoOutput> photoOutput() const;
    std::shared_ptr<capture::StillImageOutput> stillImageOutput() const;
    // Created on first access for the current session (without one, a layer without a session).
    std::shared_ptr<capture::VideoPreviewLayer> videoPreviewLayer();
    const std::shared_ptr<MVSteadyActionManager>& steadyActionManager() const { return steadyActionManager_; }

    // Parameters.
    void setCaptureParameters(const fnd::Dictionary& parameters);
    fnd::Dictionary captureParameters() const;
    long captureMode() const { return captureMode_.load(); }
    void setCaptureMode(long mode);
    long flashMode() const { return flashMode_.load(); }
    void setFlashMode(long mode);
    long torchMode() const { return torchMode_.load(); }
    void setTorchMode(long mode);
    bool hiresBufferEnabled() const { return hires_.load(); }
    void setHiresBufferEnabled(bool enabled);
    bool continuousBufferEnabled() const { return continuous_.load(); }
    void setContinuousBufferEnabled(bool enabled);
    bool stabilizationEnabled() const { return stabilization_.load(); }
    void setStabilizationEnabled(bool enabled);
    bool sharpnessSelectionEnabled() const { return sharpness_.load(); }
    void setSharpnessSelectionEnabled(bool enabled);
    bool pageDetectionEnabled() const { return pageDetection_.load(); }
    void setPageDetectionEnabled(bool enabled);
    // The best-scoring device format for high resolution, or nullopt.
    std::optional<capture::DeviceFormat> cameraFormatForCurrentConfiguration() const;
    // How many session and device updates have run (a batch of parameters runs one of each).
    int sessionUpdateCount() const { return sessionUpdates_.load(); }
    int deviceUpdateCount() const { return deviceUpdates_.load(); }

    // Frames.
    void captureOutputDidOutputSampleBuffer(capture::CaptureOutput& output, const capture::SampleBufferRef& sample,
                                            const std::shared_ptr<capture::CaptureConnection>& connection) override;
    void startBufferBasedCaptureWithBlock(BufferBasedCaptureBlock block);
    void stopBufferBasedCapture();
    // The last numbered frame turned for the device orientation, or null.
    gfx::ImageRef getThumbnailFromLastLastPixelBufferWithOrientation(long deviceOrientation) const;
    void clearPreviewOverlays();
    std::uint64_t currentBufferIdentifier() const { return currentBufferIdentifier_.load(); }
    gfx::Size previewBufferSize() const;
    std::shared_ptr<const fnd::Array> previewOverlayPaths() const;
    // The delegate supplies overlay data during its analysis-frame call.
    void setPreviewOverlayPaths(std::shared_ptr<const fnd::Array> paths);
    std::uint64_t previewOverlayBufferIdentifier() const { return previewOverlayBufferIdentifier_.load(); }
    double maxProcessingRate() const { return maxProcessingRate_.load(); }
    void setMaxProcessingRate(double rate) { maxProcessingRate_ = rate; }
    const std::shared_ptr<fnd::OperationQueue>& processingQueue() const { return processingQueue_; }
    const fnd::DispatchQueuePtr& videoDataOutputQueue() const { return videoQueue_; }
    // The queue on which the session starts and stops.
    const fnd::DispatchQueuePtr& sessionQueue() const { return sessionQueue_; }

    // Motion tracking (off unless switched on).
    bool trackingEnabled() const { return trackingEnabled_.load(); }
    void setTrackingEnabled(bool enabled) { trackingEnabled_ = enabled; }
    void resetTracking();
    void updateTrackingWithPixelBuffer(const gfx::PixelBufferRef& buffer, std::uint64_t identifier, double date);
    void enumerateTrackingTransforms(std::uint64_t from, std::uint64_t to, unsigned options,
                                     const TrackingBlock& block) const;
    bool getTrackingTransform(gfx::Transform3D* transform, std::uint64_t from, std::uint64_t to) const;
    bool getTrackingTransformSince(gfx::Transform3D* transform, double date) const;
    std::uint64_t trackedBufferIdentifierAfterDate(double date) const;
    std::uint64_t lastTrackedBufferIdentifier() const { return lastTrackedBufferIdentifier_.load(); }
    std::size_t trackingRecordCount() const;

    // Shots.
    bool takePictureWithOptions(const fnd::Dictionary& options, CompletionHandler completion);
    bool cancelTakePicture();
    bool isTakingPicture() const { return takingPicture_.load(); }
    bool isCapturingPicture() const { return capturingPicture_.load(); }
    bool performBlockWhenPictureProcessingIsFinished(std::function<void()> block);
    static fnd::DispatchQueuePtr serialWriteQueue();
    static std::filesystem::path temporaryImagesDirectoryURLNoCreate();
    static std::filesystem::path temporaryImagesDirectoryURL();
    static void cleanupTemporaryDirectories();
    // A mode-1 shot without frames for this long ends in state 5 (seconds of the shared clock).
    static constexpr double kBufferBasedCaptureTimeout = 2.0;

    // Albums: saves JPEG data into the named album of the photo library, creating it when missing.
    void savePictureData(const fnd::Data& data, const std::string& albumName, const fnd::Dictionary& metadata,
                         std::function<void(bool success, const std::optional<fnd::Error>& error)> completion);

    // Focus and orientation.
    void autoFocusAtPoint(gfx::Point point, bool lockPosition);
    unsigned long focusAdjustmentState() const { return focusAdjustmentState_.load(); }
    bool focusIsUserLocked() const { return focusIsUserLocked_.load(); }
    void updateDeviceOrientationAndNotify(bool notify);
    // The system's orientation notification (devices that do not use the accelerometer).
    void orientationChanged();
    long deviceOrientation() const { return deviceOrientation_.load(); }
    long imageOrientation() const { return imageOrientation_.load(); }
    bool usesAccelerometerForDetectingOrientation() const { return usesAccelerometer_.load(); }
    bool axisLevelingEnabled() const { return axisLeveling_.load(); }
    void setAxisLevelingEnabled(bool enabled);
    gfx::Point convertPageDetectionResultPoint(gfx::Point point, const ui::Layer& layer);

    // The page searches; by default the two GPU detectors. Tests put their own in place.
    void setLivePageDetection(PageDetection detection);
    void setFinalPageDetection(ImagePageDetection detection);

private:
    MXCaptureController();
    void setUp();

    // Session and device (MXCaptureController.cpp).
    bool skipsUpdates() const;
    void updateSession();
    void updateDevice();
    void fullUpdate();
    void setShotParameter(std::atomic<bool>& flag, bool enabled);
    void setDeviceMode(std::atomic<long>& stored, long current, long mode);
    void stopFollowingDeviceOrientation();
    void sessionRunningChanged(bool running);

    // Frames (MXCaptureController+Frames.cpp).
    bool frameIsSteady(const gfx::PixelBufferRef& buffer, std::uint64_t identifier, double now,
                       const std::shared_ptr<MXCaptureControllerDelegate>& delegate);
    void queueAnalysisFrame(const gfx::PixelBufferRef& buffer, std::uint64_t identifier, long orientation,
                            std::weak_ptr<MXCaptureControllerDelegate> delegate, double now);
    void detectPage(const gfx::PixelBufferRef& buffer, double time);
    gfx::Size videoOutputSize() const;

    // Shots (MXCaptureController+Picture.cpp).
    struct Shot;
    void snapPicture(const fnd::Dictionary& options, CompletionHandler completion);
    void captureWithPhotoOutput(const std::shared_ptr<Shot>& shot);
    void captureSharpestImageAsynchronously(const std::shared_ptr<Shot>& shot);
    void captureCompleted(const std::shared_ptr<Shot>& shot, const capture::SampleBufferRef& sample,
                          const std::optional<fnd::Error>& error);
    void processPicture(const std::shared_ptr<Shot>& shot, std::optional<fnd::Data> data, int width, int height);
    std::optional<fnd::Data> JPEGDataForSampleBuffer(const capture::SampleBufferRef& sample, fnd::Error* error);
    void forwardCaptureState(MXCaptureState state, const MXCaptureContextRef& context);
    void finishShot(const std::shared_ptr<Shot>& shot, bool failed);

    // Focus (MXCaptureController+Focus.cpp).
    void startFocusEvent();
    void endFocusEvent(std::uint64_t generation);
    void exposureAdjustingChanged(bool adjusting);

    mutable std::mutex mutex_;
    std::weak_ptr<MXCaptureControllerDelegate> delegate_;
    fnd::DispatchQueuePtr sessionQueue_;
    fnd::DispatchQueuePtr videoQueue_;
    std::shared_ptr<fnd::OperationQueue> processingQueue_;
    std::shared_ptr<fnd::DispatchGroup> captureProcessingGroup_;
    std::shared_ptr<MVSteadyActionManager> steadyActionManager_;
    capture::CaptureSessionRef session_;
    capture::CaptureDeviceRef camera_;
    capture::DeviceInputRef videoInput_;
    std::shared_ptr<capture::VideoDataOutput> videoDataOutput_;
    std::shared_ptr<capture::PhotoOutput> photoOutput_;
    std::shared_ptr<capture::StillImageOutput> stillImageOutput_;
    std::shared_ptr<capture::VideoPreviewLayer> previewLayer_;
    std::vector<std::unique_ptr<fnd::ObservationToken>> observations_;
    std::unique_ptr<fnd::ObservationToken> stillObservation_;
    std::unique_ptr<fnd::ObservationToken> orientationObservation_;

    std::atomic<bool> initialized_{false}, running_{false}, sessionInterrupted_{false}, readyToShoot_{false};
    std::atomic<bool> usesAccelerometer_{true};
    std::atomic<long> captureMode_{0}, flashMode_{2}, torchMode_{0};
    std::atomic<bool> hires_{false}, continuous_{false}, stabilization_{false}, sharpness_{false},
        pageDetection_{false};
    std::atomic<int> sessionUpdates_{0}, deviceUpdates_{0};

    // Frames.
    std::atomic<std::uint64_t> currentBufferIdentifier_{0};
    gfx::PixelBufferRef lastPixelBuffer_;             // under mutex_
    BufferBasedCaptureBlock bufferBasedCaptureBlock_; // under mutex_
    std::atomic<bool> trackingEnabled_{false};
    std::shared_ptr<MXVideoTracker> tracker_;
    mutable std::mutex trackingMutex_;
    std::map<std::uint64_t, std::pair<double, std::optional<gfx::Transform3D>>> trackedInformation_;
    std::atomic<std::uint64_t> lastTrackedBufferIdentifier_{0};
    std::optional<double> lastProcessingTime_; // under mutex_
    std::atomic<double> maxProcessingRate_;
    gfx::Size previewBufferSize_;                           // under mutex_
    std::shared_ptr<const fnd::Array> previewOverlayPaths_; // under mutex_
    std::atomic<std::uint64_t> previewOverlayBufferIdentifier_{0};
    std::atomic<bool> skipsPageDetection_{false};
    std::shared_ptr<MXFastPageDetector> livePageDetector_, finalPageDetector_;
    PageDetection livePageDetection_;       // under mutex_
    ImagePageDetection finalPageDetection_; // under mutex_

    // Shots.
    std::atomic<bool> takingPicture_{false}, capturingPicture_{false};
    std::shared_ptr<capture::PhotoCaptureDelegate> currentPhotoCaptureDelegate_; // under mutex_
    std::shared_ptr<Shot> pendingShot_; // under mutex_: a shot waiting for steadiness

    // Albums.
    std::optional<std::string> albumGroup_; // under mutex_

    // Focus and orientation.
    std::atomic<bool> focusIsUserLocked_{false};
    std::atomic<std::uint64_t> unlockTimerGeneration_{0};
    std::atomic<bool> focusEventInitiated_{false};
    std::atomic<std::uint64_t> focusEventGeneration_{0};
    std::atomic<unsigned long> focusAdjustmentState_{0};
    std::atomic<long> deviceOrientation_{0}, imageOrientation_{0};
    std::atomic<bool> axisLeveling_{false};
};

using MXCaptureControllerRef = std::shared_ptr<MXCaptureController>;
