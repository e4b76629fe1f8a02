// The types through which the capture controller and its owner talk: the record of one shot (MXCaptureContext),
// the parameter keys that configure the controller and the option keys of one shot, the capture modes and states,
// and the delegate interface through which the controller reports session events, shot progress, focus,
// orientation, steadiness, levelling, live page detection and analysis frames.
//
// A context is made when a shot snaps and passed, the same object, with states 1 to 5 and to the completion
// handler. Its fields are filled on several queues as the shot goes on (see the state table in MXCaptureController),
// so each accessor takes the context's lock. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "Capture/SampleBuffer.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/Image.h"
#include "MXPageDetectionResult.h"

class MXCaptureController;
class MVSteadyActionManager;

// Which outputs the session has and where the picture comes from.
enum MXCaptureMode : long {
    MXCaptureModePhotoOutput = 0, // the photo output
    MXCaptureModeBufferBased = 1, // live frames: the sharpest of 10, or the next frame
    MXCaptureModeStillImage = 2,  // the still image output, delivering JPEG
};

enum MXCaptureState : unsigned long {
    MXCaptureStatePictureRequested = 0,
    MXCaptureStateShutter = 1,
    MXCaptureStatePictureAcquired = 2,
    MXCaptureStatePictureProcessed = 3,
    MXCaptureStateDone = 4,
    MXCaptureStateFailed = 5,
    MXCaptureStateCancelled = 6,
};

// Capture parameter keys, in the order setCaptureParameters applies them.
inline constexpr const char* MXCaptureParameterCaptureMode = "parameterCaptureMode";
inline constexpr const char* MXCaptureParameterFlashMode = "parameterFlashMode";
inline constexpr const char* MXCaptureParameterTorchMode = "parameterTorchMode";
inline constexpr const char* MXCaptureParameterHiresBufferEnabled = "parameterHiresBufferEnabled";
inline constexpr const char* MXCaptureParameterContinuousBufferEnabled = "parameterContinuousBufferEnabled";
inline constexpr const char* MXCaptureParameterStabilizationEnabled = "parameterStabilizationEnabled";
inline constexpr const char* MXCaptureParameterSharpnessSelectionEnabled = "parameterSharpnessSelectionEnabled";
inline constexpr const char* MXCaptureParameterPageDetectionEnabled = "parameterPageDetectionEnabled";

// Take-picture option keys; an absent key counts as NO or nothing.
inline constexpr const char* MXTakePictureRenderThumbnailWhenAcquiring = "renderThumbnailWhenAcquiring";
inline constexpr const char* MXTakePictureRenderThumbnailWhenAcquired = "renderThumbnailWhenAcquired";
inline constexpr const char* MXTakePictureRenderPictureThumbnail = "renderPictureThumbnail";
inline constexpr const char* MXTakePictureSavePictureToAlbumName = "savePictureToAlbumName";
inline constexpr const char* MXTakePictureSaveToAlbum = "saveToAlbum";
inline constexpr const char* MXTakePictureRequestPictureURL = "requestPictureURL";
inline constexpr const char* MXTakePictureRequestSampleBuffer = "requestSampleBuffer";
inline constexpr const char* MXTakePictureStopRunning = "stopRunning";
inline constexpr const char* MXTakePictureUserInfo = "userInfo";

using MXImageRef = std::shared_ptr<const gfx::Image>;
using MXQuadrilateral = std::array<gfx::Point, 4>;

class MXCaptureContext {
public:
#define MX_CONTEXT_PROPERTY(Type, getter, setter)                                                                      \
    Type getter() const {                                                                                              \
        std::lock_guard lock(mutex_);                                                                                  \
        return getter##_;                                                                                              \
    }                                                                                                                  \
    void setter(Type value) {                                                                                          \
        std::lock_guard lock(mutex_);                                                                                  \
        getter##_ = std::move(value);                                                                                  \
    }
    // Setting the buffer already held changes nothing; null releases it.
    MX_CONTEXT_PROPERTY(capture::SampleBufferRef, sampleBuffer, setSampleBuffer)
    MX_CONTEXT_PROPERTY(long, imageOrientation, setImageOrientation)
    MX_CONTEXT_PROPERTY(MXImageRef, thumbnailWhenAcquiring, setThumbnailWhenAcquiring)
    MX_CONTEXT_PROPERTY(MXImageRef, thumbnailWhenAcquired, setThumbnailWhenAcquired)
    MX_CONTEXT_PROPERTY(std::optional<std::filesystem::path>, pictureURL, setPictureURL)
    MX_CONTEXT_PROPERTY(std::optional<std::filesystem::path>, pictureThumbnailURL, setPictureThumbnailURL)
    MX_CONTEXT_PROPERTY(MXImageRef, pictureThumbnail, setPictureThumbnail)
    MX_CONTEXT_PROPERTY(std::optional<fnd::Error>, error, setError)
    // The page corners found on the picture, each divided by the preview frame's width and height.
    MX_CONTEXT_PROPERTY(std::optional<MXQuadrilateral>, cropFrameValue, setCropFrameValue)
    MX_CONTEXT_PROPERTY(fnd::Value, userInfo, setUserInfo)
#undef MX_CONTEXT_PROPERTY

private:
    mutable std::mutex mutex_;
    capture::SampleBufferRef sampleBuffer_;
    long imageOrientation_ = 0;
    MXImageRef thumbnailWhenAcquiring_, thumbnailWhenAcquired_;
    std::optional<std::filesystem::path> pictureURL_, pictureThumbnailURL_;
    MXImageRef pictureThumbnail_;
    std::optional<fnd::Error> error_;
    std::optional<MXQuadrilateral> cropFrameValue_;
    fnd::Value userInfo_;
};

using MXCaptureContextRef = std::shared_ptr<MXCaptureContext>;

// Every method is optional: the defaults do nothing. The controller holds its delegate weakly. The thread of each
// call is given in MXCaptureController.h.
class MXCaptureControllerDelegate {
public:
    virtual ~MXCaptureControllerDelegate() = default;
    virtual void captureControllerDidStartRunningSession(MXCaptureController&) {}
    virtual void captureControllerDidStopRunningSession(MXCaptureController&) {}
    virtual void captureControllerDidInterruptSessionForReason(MXCaptureController&, long reason) { (void)reason; }
    virtual void captureControllerDidEndSessionInterruption(MXCaptureController&) {}
    virtual void captureControllerCaptureStateDidChange(MXCaptureController&, MXCaptureState state,
                                                        const MXCaptureContextRef& context) {
        (void)state, (void)context;
    }
    virtual void captureControllerWillTriggerShutter(MXCaptureController&) {}
    virtual void captureControllerDidTriggerShutter(MXCaptureController&) {}
    virtual void captureControllerDeviceDidChangeOrientation(MXCaptureController&, long orientation) {
        (void)orientation;
    }
    virtual void captureControllerFocusAdjustmentStateDidChange(MXCaptureController&, unsigned long state,
                                                                gfx::Point position) {
        (void)state, (void)position;
    }
    virtual void captureControllerStabilizationLevelDidChange(MXCaptureController&, MVSteadyActionManager&) {}
    virtual void captureControllerStabilizationDidBecomeSteady(MXCaptureController&, MVSteadyActionManager&) {}
    virtual void captureControllerAxisLevelingDidChange(MXCaptureController&, MVSteadyActionManager&) {}
    // nullopt: the delegate has no opinion (it does not answer the question).
    virtual std::optional<bool> captureControllerShouldDetectObject(MXCaptureController&) { return std::nullopt; }
    virtual void captureControllerDidDetectObject(MXCaptureController&, bool detected,
                                                  const MXPageDetectionResult& result) {
        (void)detected, (void)result;
    }
    virtual void captureControllerDidUpdateTrackingForBufferIdentifier(MXCaptureController&, std::uint64_t id) {
        (void)id;
    }
    virtual void captureControllerDidReceiveBuffer(MXCaptureController&, const gfx::PixelBufferRef& buffer,
                                                   std::uint64_t id, long orientation) {
        (void)buffer, (void)id, (void)orientation;
    }
    // Whether the delegate takes overlay-data updates.
    virtual bool respondsToOverlayDataUpdates() const { return false; }
    virtual void captureControllerDidUpdateOverlayData(MXCaptureController&, std::uint64_t id) { (void)id; }
};
