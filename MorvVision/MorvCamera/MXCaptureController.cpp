/*
 * Owns the capture session, the camera and the outputs, and keeps them in step with the settings.
 * initializeCaptureSession has to succeed first; startRunning and stopRunning then drive the
 * session on its own queue. Setters store their value and, when it makes a difference, go through
 * updateSession for the outputs, updateDevice for flash, torch and format, or both.
 * setCaptureParameters folds a batch of changes into one such pass. mutex_ guards the outputs, the
 * delegate, the preview layer and the page detection functions, and callbacks hold the controller
 * weakly so that pending work does not keep it alive.
 */
#include "MXCaptureController.h"

#include <limits>

#include "CMSampleBuffer+JPEGEncoding.h"
#include "Capture/CaptureLog.h"
#include "Capture/DeviceOrientationMonitor.h"
#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "Foundation/ApplicationLifecycle.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Thread.h"

namespace {

// While the calling thread is inside setCaptureParameters, the setters do not reconfigure: a batch reconfigures
// once, at its end. The mark is per thread, so a batch on one thread does not hold back updates on another.
thread_local bool tSkipCaptureUpdate = false;

long integerOf(const fnd::Value& value) {
    return long(value.integerValue());
}

} // namespace

// The controller has to be owned by a shared_ptr, because its callbacks are built on
// weak_from_this, which gives an empty pointer otherwise.
std::shared_ptr<MXCaptureController> MXCaptureController::create() {
    auto controller = std::shared_ptr<MXCaptureController>(new MXCaptureController());
    controller->setUp();
    return controller;
}

// The session queue is serial so that starts and stops are carried out in the order they were
// asked for.
MXCaptureController::MXCaptureController()
    : sessionQueue_(fnd::DispatchQueue::serial("com.morvane.capture-controller.video-session-queue")),
      processingQueue_(fnd::OperationQueue::create()), captureProcessingGroup_(std::make_shared<fnd::DispatchGroup>()),
      steadyActionManager_(MVSteadyActionManager::create()),
      tracker_(std::make_shared<MXVideoTracker>(fnd::Dictionary{{"maxProcessingSize", 408}})),
      maxProcessingRate_(double(std::numeric_limits<float>::max())) {
    // One operation at a time, so results come out in the order the work was queued.
    processingQueue_->setMaxConcurrentOperationCount(1);
    steadyActionManager_->setLevelDecreaseDuration(0.4);
    steadyActionManager_->setOrientationHysteresisDegrees(5.0f);
}

// The encoder and warning handler are set for the capture library as a whole, not for one
// controller, and each new controller sets them again. They capture nothing of the controller, so
// they may outlive it.
void MXCaptureController::setUp() {
    // Pictures of the photo and still outputs go through the project's own encoder.
    capture::setJPEGFrameEncoder(
        [](const capture::SampleBuffer& frame, std::uint32_t orientation) -> std::optional<fnd::Data> {
            if (!frame.imageBuffer())
                return std::nullopt;
            auto options =
                JPEGEncoderOptionsMake_MorvJPEG(MJFrameMetadataMake(frame.propagatingAttachments(), orientation), 0.9f);
            // The encoder is called from inside the capture library, so an exception is turned
            // into an empty result instead of passing through it.
            try {
                return CVPixelBufferMakeJPEGData_MorvJPEG(frame.imageBuffer(), options, nullptr);
            } catch (const fnd::Exception& e) {
                EXLogError("Could not encode the picture: %s", e.what());
                return std::nullopt;
            }
        });
    capture::setWarningHandler([](const std::string& message) { EXLogWarning("%s", message.c_str()); });
}

// Weak pointers to the controller have already expired here, so blocks still queued do nothing.
// For the same reason the session is stopped directly: a block on the session queue would find no
// controller.
MXCaptureController::~MXCaptureController() {
    {
        std::lock_guard lock(mutex_);
        lastPixelBuffer_.reset();
    }
    // The observers go before the session is stopped, so that the stop is not reported to a
    // controller being destroyed.
    observations_.clear();
    stillObservation_.reset();
    stopFollowingDeviceOrientation();
    steadyActionManager_->cancelPendingAction();
    steadyActionManager_->stopLeveling();
    ++unlockTimerGeneration_;
    ++focusEventGeneration_;
    if (session_)
        session_->stopRunning();
}

// Takes a strong reference under the lock and returns it after the lock is released. Callers then
// call the delegate without holding mutex_, so the delegate may call back into methods that lock
// it.
std::shared_ptr<MXCaptureControllerDelegate> MXCaptureController::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void MXCaptureController::setDelegate(std::weak_ptr<MXCaptureControllerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// This getter and the two below copy the pointer under the lock, since updateSession may drop an
// output on another thread. The copy stays valid for the caller even after the output has left the
// session.
std::shared_ptr<capture::VideoDataOutput> MXCaptureController::videoDataOutput() const {
    std::lock_guard lock(mutex_);
    return videoDataOutput_;
}
std::shared_ptr<capture::PhotoOutput> MXCaptureController::photoOutput() const {
    std::lock_guard lock(mutex_);
    return photoOutput_;
}
std::shared_ptr<capture::StillImageOutput> MXCaptureController::stillImageOutput() const {
    std::lock_guard lock(mutex_);
    return stillImageOutput_;
}

// Returns false without an error when there is no back camera. accessGranted is written only once
// an input has been tried, so callers should set it beforehand. A call after a success returns
// true at once.
bool MXCaptureController::initializeCaptureSession(fnd::Error* error, bool* accessGranted) {
    if (initialized_)
        return true;
    // iPads follow the orientation notifications, other devices the accelerometer; startRunning
    // chooses between the two.
    usesAccelerometer_ = !ex_isiPad();
    capture::CaptureDeviceRef camera;
    for (const auto& device : capture::CaptureDevice::videoDevices())
        if (device->position() == capture::DevicePosition::Back) {
            camera = device;
            break;
        }
    if (!camera)
        return false;
    fnd::Error inputError;
    auto input = capture::DeviceInput::create(camera, &inputError);
    // Access counts as denied only for this one error. With any other input error the method
    // returns false with access true, so the caller can tell a refused permission from a broken
    // camera.
    const bool access = !(inputError.domain == capture::kAVFoundationErrorDomain &&
                          inputError.code == capture::kErrorApplicationIsNotAuthorizedToUseDevice);
    if (accessGranted)
        *accessGranted = access;
    if (!input || !access) {
        if (error)
            *error = inputError;
        return false;
    }
    // The members are set only after the input was made, so a failed attempt leaves no session
    // behind and can be repeated.
    camera_ = camera;
    videoInput_ = input;
    session_ = capture::CaptureSession::create();
    if (session_->canSetSessionPreset(capture::kSessionPresetPhoto))
        session_->setSessionPreset(capture::kSessionPresetPhoto);
    if (session_->canAddInput(input))
        session_->addInput(input);
    // Settings made before there was a session were only stored; this call applies them.
    fullUpdate();

    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    observations_.push_back(session_->running().observe({}, [weak](const fnd::Change<bool>& change) {
        if (auto self = weak.lock())
            self->sessionRunningChanged(change.newValue.value_or(false));
    }));
    observations_.push_back(camera_->adjustingExposure().observe({}, [weak](const fnd::Change<bool>& change) {
        if (auto self = weak.lock())
            self->exposureAdjustingChanged(change.newValue.value_or(false));
    }));
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Limited to this session, so interruptions of another one are not reported.
    observations_.push_back(center.addObserver(
        capture::kSessionWasInterruptedNotification, session_.get(), nullptr, [weak](const fnd::Notification& note) {
            auto self = weak.lock();
            if (!self)
                return;
            // Stays 0 when the notification gives no reason.
            long reason = 0;
            if (auto it = note.userInfo.find(capture::kSessionInterruptionReasonKey); it != note.userInfo.end())
                reason = integerOf(it->second);
            EXLogVerbose("AVCaptureSessionWasInterruptedNotification (reason: %ld)", reason);
            self->sessionInterrupted_ = true;
            if (auto delegate = self->delegate())
                delegate->captureControllerDidInterruptSessionForReason(*self, reason);
        }));
    observations_.push_back(center.addObserver(capture::kSessionInterruptionEndedNotification, session_.get(), nullptr,
                                               [weak](const fnd::Notification&) {
                                                   auto self = weak.lock();
                                                   if (!self)
                                                       return;
                                                   EXLogVerbose("%s", capture::kSessionInterruptionEndedNotification);
                                                   self->sessionInterrupted_ = false;
                                                   if (auto delegate = self->delegate())
                                                       delegate->captureControllerDidEndSessionInterruption(*self);
                                               }));
    for (const char* name :
         {fnd::kApplicationDidEnterBackgroundNotification, fnd::kApplicationWillEnterForegroundNotification})
        observations_.push_back(center.addObserver(name, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto self = weak.lock())
                self->clearPreviewOverlays();
        }));
    // The first orientation is taken silently; startRunning makes the same call with notification
    // on.
    updateDeviceOrientationAndNotify(false);
    // Set last, so that only a complete setup makes later calls return early.
    initialized_ = true;
    return true;
}

bool MXCaptureController::skipsUpdates() const {
    return tSkipCaptureUpdate;
}

// The session goes first, because updateDevice reads its preset to decide whether a format has to
// be chosen.
void MXCaptureController::fullUpdate() {
    updateSession();
    updateDevice();
}

// Applies the keys that are present and leaves the other settings as they are. The update at the
// end runs even if no value changed.
void MXCaptureController::setCaptureParameters(const fnd::Dictionary& parameters) {
    tSkipCaptureUpdate = true;
    // Clears the mark when a setter throws; otherwise later setters on this thread would not
    // reconfigure any more.
    struct Reset {
        ~Reset() { tSkipCaptureUpdate = false; }
    } reset;
    auto value = [&](const char* key) -> const fnd::Value* {
        auto it = parameters.find(key);
        return it == parameters.end() ? nullptr : &it->second;
    };
    if (auto v = value(MXCaptureParameterCaptureMode))
        setCaptureMode(integerOf(*v));
    if (auto v = value(MXCaptureParameterFlashMode))
        setFlashMode(integerOf(*v));
    if (auto v = value(MXCaptureParameterTorchMode))
        setTorchMode(integerOf(*v));
    if (auto v = value(MXCaptureParameterHiresBufferEnabled))
        setHiresBufferEnabled(integerOf(*v) != 0);
    if (auto v = value(MXCaptureParameterContinuousBufferEnabled))
        setContinuousBufferEnabled(integerOf(*v) != 0);
    // Inside a batch, this setter and the two below still cancel a waiting shot; only the
    // reconfiguration is held back.
    if (auto v = value(MXCaptureParameterStabilizationEnabled))
        setStabilizationEnabled(integerOf(*v) != 0);
    if (auto v = value(MXCaptureParameterSharpnessSelectionEnabled))
        setSharpnessSelectionEnabled(integerOf(*v) != 0);
    if (auto v = value(MXCaptureParameterPageDetectionEnabled))
        setPageDetectionEnabled(integerOf(*v) != 0);
    // Has to be cleared before fullUpdate, which would otherwise return without doing anything.
    tSkipCaptureUpdate = false;
    fullUpdate();
}

// Uses the same keys as setCaptureParameters, so the result can be passed back to it to restore
// the settings.
fnd::Dictionary MXCaptureController::captureParameters() const {
    return {{MXCaptureParameterCaptureMode, captureMode()},
            {MXCaptureParameterFlashMode, flashMode()},
            {MXCaptureParameterTorchMode, torchMode()},
            {MXCaptureParameterHiresBufferEnabled, hiresBufferEnabled()},
            {MXCaptureParameterContinuousBufferEnabled, continuousBufferEnabled()},
            {MXCaptureParameterStabilizationEnabled, stabilizationEnabled()},
            {MXCaptureParameterSharpnessSelectionEnabled, sharpnessSelectionEnabled()},
            {MXCaptureParameterPageDetectionEnabled, pageDetectionEnabled()}};
}

void MXCaptureController::setCaptureMode(long mode) {
    // The exchange stores the new mode and gives the old one in a single step. The mode decides
    // only which outputs exist, so the device is not updated.
    if (captureMode_.exchange(mode) != mode)
        updateSession();
}

// Flash and torch: a mode the camera already has changes nothing; another one is kept and applied to the device.
void MXCaptureController::setDeviceMode(std::atomic<long>& stored, long current, long mode) {
    if (mode == current)
        return;
    stored = mode;
    updateDevice();
}

void MXCaptureController::setFlashMode(long mode) {
    // Before there is a camera, the mode is compared with 0; another one is kept and applied once
    // the camera has been found.
    setDeviceMode(flashMode_, camera_ ? long(camera_->flashMode()) : 0, mode);
}

void MXCaptureController::setTorchMode(long mode) {
    setDeviceMode(torchMode_, camera_ ? long(camera_->torchMode()) : 0, mode);
}

void MXCaptureController::setHiresBufferEnabled(bool enabled) {
    // High resolution concerns both sides: the session's preset and the camera's active format.
    if (hires_.exchange(enabled) != enabled)
        fullUpdate();
}

void MXCaptureController::setContinuousBufferEnabled(bool enabled) {
    if (continuous_.exchange(enabled) != enabled)
        fullUpdate();
}

// Stabilisation, sharpness selection and page detection change how a shot is taken: a shot still waiting for
// steadiness is cancelled before the session is reconfigured.
void MXCaptureController::setShotParameter(std::atomic<bool>& flag, bool enabled) {
    if (flag.exchange(enabled) == enabled)
        return;
    // Does nothing when no shot is waiting or when its capture has already begun.
    cancelTakePicture();
    fullUpdate();
}

void MXCaptureController::setStabilizationEnabled(bool enabled) {
    setShotParameter(stabilization_, enabled);
}

void MXCaptureController::setSharpnessSelectionEnabled(bool enabled) {
    setShotParameter(sharpness_, enabled);
}

void MXCaptureController::setPageDetectionEnabled(bool enabled) {
    setShotParameter(pageDetection_, enabled);
}

// Compares the outputs that exist with those the settings need and changes only the difference, so
// repeated calls are harmless. Outputs no longer needed are removed before new ones are added, as
// a session may refuse some combinations.
void MXCaptureController::updateSession() {
    if (skipsUpdates())
        return;
    ++sessionUpdates_;
    if (!session_)
        return;
    const long mode = captureMode();
    // Frames are needed for buffer-based pictures and for the continuous buffer. The second works
    // in every mode, so the video output can stand next to the still or photo output.
    const bool videoNeeded = mode == MXCaptureModeBufferBased || continuousBufferEnabled();
    std::lock_guard lock(mutex_);
    if (mode != MXCaptureModeStillImage && stillImageOutput_) {
        // The observation ends before its output leaves the session.
        stillObservation_.reset();
        session_->removeOutput(stillImageOutput_);
        stillImageOutput_.reset();
    }
    if (mode != MXCaptureModePhotoOutput && photoOutput_) {
        session_->removeOutput(photoOutput_);
        photoOutput_.reset();
    }
    if (!videoNeeded && videoDataOutput_) {
        session_->removeOutput(videoDataOutput_);
        videoDataOutput_.reset();
        videoQueue_.reset();
    }
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    if (mode == MXCaptureModeStillImage && !stillImageOutput_) {
        auto output = capture::StillImageOutput::create({{capture::kVideoCodecKey, capture::kVideoCodecJPEG}});
        if (session_->canAddOutput(output))
            session_->addOutput(output);
        // This output has no delegate of its own for the shutter, so the flag stands in: true
        // means the shutter is about to fire, false that it has fired.
        stillObservation_ = output->capturingStillImage().observe({}, [weak](const fnd::Change<bool>& change) {
            auto self = weak.lock();
            auto delegate = self ? self->delegate() : nullptr;
            if (!delegate)
                return;
            if (change.newValue.value_or(false))
                delegate->captureControllerWillTriggerShutter(*self);
            else
                delegate->captureControllerDidTriggerShutter(*self);
        });
        stillImageOutput_ = output;
    }
    if (mode == MXCaptureModePhotoOutput && !photoOutput_) {
        auto output = capture::PhotoOutput::create();
        if (session_->canAddOutput(output))
            session_->addOutput(output);
        photoOutput_ = output;
    }
    if (videoNeeded && !videoDataOutput_) {
        auto output = capture::VideoDataOutput::create();
        if (session_->canAddOutput(output))
            session_->addOutput(output);
        // Late frames are dropped rather than queued, so slow processing works on recent frames
        // and does not pile up buffers.
        output->setAlwaysDiscardsLateVideoFrames(true);
        videoQueue_ = fnd::DispatchQueue::serial("com.morvane.zelvor.video-queue");
        // Frames arrive one at a time on their own queue, away from the main thread. The output
        // holds the controller weakly.
        output->setSampleBufferDelegate(std::weak_ptr<capture::VideoDataOutputDelegate>(weak_from_this()), videoQueue_);
        videoDataOutput_ = output;
    }
    // Goes back to the photo preset when high resolution is off. With it on, the preset is left
    // alone, because setting it would replace the format chosen in updateDevice.
    if (!hiresBufferEnabled() && session_->canSetSessionPreset(capture::kSessionPresetPhoto))
        session_->setSessionPreset(capture::kSessionPresetPhoto);
}

// The format with the best high resolution score, or none if there is no camera or no format
// qualifies.
std::optional<capture::DeviceFormat> MXCaptureController::cameraFormatForCurrentConfiguration() const {
    if (!camera_)
        return std::nullopt;
    return MXBestDeviceFormat(camera_->formats(), MXHighResolutionFormatScore);
}

// Works out first what really differs, so the camera is locked only when there is something to
// change.
void MXCaptureController::updateDevice() {
    if (skipsUpdates())
        return;
    ++deviceUpdates_;
    if (!camera_)
        return;
    const auto wantedFlash = capture::FlashMode(flashMode());
    const auto wantedTorch = capture::TorchMode(torchMode());
    const bool flashChange =
        camera_->hasFlash() && wantedFlash != camera_->flashMode() && camera_->isFlashModeSupported(wantedFlash);
    // A torch can be present but unavailable for a time, for instance when the device is too hot,
    // so both are asked.
    const bool torchChange = camera_->hasTorch() && camera_->isTorchAvailable() &&
                             wantedTorch != camera_->torchMode() && camera_->isTorchModeSupported(wantedTorch);
    // Choosing an active format moves the session to the input priority preset. Once it is there,
    // later updates do not choose the format again.
    const bool formatChange =
        hiresBufferEnabled() && session_ && session_->sessionPreset() != capture::kSessionPresetInputPriority;
    if (!flashChange && !torchChange && !formatChange)
        return;
    // If the lock is refused, nothing changes now; the wanted modes stay stored and the next
    // update tries again.
    if (!camera_->lockForConfiguration())
        return;
    if (flashChange)
        camera_->setFlashMode(wantedFlash);
    if (torchChange) {
        // Switched on at half of the full level; the other modes take no level.
        if (wantedTorch == capture::TorchMode::On)
            camera_->setTorchModeOnWithLevel(0.5f);
        else
            camera_->setTorchMode(wantedTorch);
    }
    bool formatChanged = false;
    if (formatChange) {
        std::string all;
        for (const auto& format : camera_->formats())
            all += format.description() + "; ";
        EXLogVerbose("formats: %s", all.c_str());
        EXLogVerbose("BEFORE/ camera active format: %s", camera_->activeFormat().description().c_str());
        auto format = cameraFormatForCurrentConfiguration();
        if (!format) {
            EXLogWarning("Could not configure for high res as requested, fallback to current format");
        } else {
            camera_->setActiveFormat(*format);
            formatChanged = true;
        }
    }
    camera_->unlockForConfiguration();
    // Taking the video output out and adding it again renews its connection for the new format.
    // This waits until the camera is unlocked.
    if (formatChanged) {
        std::lock_guard lock(mutex_);
        if (videoDataOutput_) {
            session_->removeOutput(videoDataOutput_);
            if (session_->canAddOutput(videoDataOutput_))
                session_->addOutput(videoDataOutput_);
        }
    }
}

// running_ records that running was asked for, not that the session runs, and a second call does
// nothing. The start itself blocks, so it is done on the session queue.
void MXCaptureController::startRunning() {
    if (running_.exchange(true))
        return;
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    sessionQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->session_)
            return;
        // Brings the session up to date with settings changed while it stood still, before frames
        // start to flow.
        self->fullUpdate();
        self->session_->startRunning();
    });
    if (usesAccelerometerForDetectingOrientation()) {
        if (!steadyActionManager_->isTrackingDeviceOrientation())
            steadyActionManager_->startDeviceOrientationTrackingWithChangeHandler([weak] {
                if (auto self = weak.lock())
                    self->updateDeviceOrientationAndNotify(true);
            });
    } else if (!orientationObservation_) {
        // Paired with the end call in stopFollowingDeviceOrientation. orientationObservation_
        // marks that the begin call was made, so neither is repeated.
        capture::DeviceOrientationMonitor::beginGeneratingDeviceOrientationNotifications();
        orientationObservation_ = fnd::NotificationCenter::defaultCenter().addObserver(
            capture::kDeviceOrientationDidChangeNotification, nullptr, fnd::DispatchQueue::main(),
            [weak](const fnd::Notification&) {
                if (auto self = weak.lock())
                    self->orientationChanged();
            });
    }
    updateDeviceOrientationAndNotify(true);
}

// The counterpart of startRunning. As both use the same serial queue, a stop that follows a start
// is also carried out after it.
void MXCaptureController::stopRunning() {
    if (!running_.exchange(false))
        return;
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    sessionQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->session_)
            return;
        // Cleared before the session stops, so no shot is accepted while it winds down.
        self->readyToShoot_ = false;
        self->session_->stopRunning();
    });
    stopFollowingDeviceOrientation();
}

// Ends whichever way of following the device's orientation startRunning began: the accelerometer's tracking or the
// orientation notifications.
void MXCaptureController::stopFollowingDeviceOrientation() {
    if (steadyActionManager_->isTrackingDeviceOrientation())
        steadyActionManager_->stopDeviceOrientationTracking();
    if (orientationObservation_) {
        orientationObservation_.reset();
        capture::DeviceOrientationMonitor::endGeneratingDeviceOrientationNotifications();
    }
}

// The observer may be called on any thread, so the delegate and the readiness flag are handled on
// the main queue.
void MXCaptureController::sessionRunningChanged(bool running) {
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    fnd::DispatchQueue::main()->async([weak, running] {
        auto self = weak.lock();
        if (!self)
            return;
        auto delegate = self->delegate();
        if (running) {
            if (delegate)
                delegate->captureControllerDidStartRunningSession(*self);
            // Shots are accepted 0.1 s after the session began to run. It may have stopped in that
            // time, so its state is asked again before the flag is set.
            fnd::DispatchQueue::main()->after(0.1, [weak] {
                auto self = weak.lock();
                if (self && self->session_ && self->session_->isRunning())
                    self->readyToShoot_ = true;
            });
        } else {
            if (delegate)
                delegate->captureControllerDidStopRunningSession(*self);
            self->readyToShoot_ = false;
        }
    });
}

// Made on the first call from the session that exists then, and reused afterwards; ask for it once
// initializeCaptureSession has succeeded.
std::shared_ptr<capture::VideoPreviewLayer> MXCaptureController::videoPreviewLayer() {
    std::lock_guard lock(mutex_);
    if (!previewLayer_)
        previewLayer_ = capture::VideoPreviewLayer::layerWithSession(session_);
    return previewLayer_;
}

void MXCaptureController::setLivePageDetection(PageDetection detection) {
    std::lock_guard lock(mutex_);
    livePageDetection_ = std::move(detection);
}

// An empty function brings back the built-in detector, which processPicture uses when none is set.
// A search already under way finishes with the function it copied.
void MXCaptureController::setFinalPageDetection(ImagePageDetection detection) {
    std::lock_guard lock(mutex_);
    finalPageDetection_ = std::move(detection);
}
