// CaptureDevice: a camera as the capture session drives it (the platform's capture device): its formats (pixel
// type, size, frame-rate ranges, field of view), the active format, flash, torch, focus and exposure modes and
// points of interest as far as the camera has them, the "adjusting" flags that callers observe, and the stream of
// frames the session starts and stops. Settings are changed between lockForConfiguration() and
// unlockForConfiguration(); every setting made is also recorded in order (recordedSettings()), which is how tests
// see what a controller asked of a camera that has no hardware behind it.
//
// The cameras of the machine come from CaptureDevice::videoDevices(): the source VINDEL_CAMERA names (a V4L2 node
// /dev/videoN as a V4L2Camera, anything else as the file camera of FileCamera.h); else the V4L2 cameras that open;
// else the source of the user default "VDCameraSource"; else the V4L2 cameras that refused access; else none. Tests
// install their own list. DeviceInput opens a device for a session, and fails with the authorisation error when
// camera access is denied or restricted.
//
// Ownership: devices are shared objects. Threads: any; settings are guarded by the device's own mutex. Frames
// reach the handler on the device's own serial queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Capture/SampleBuffer.h"
#include "Foundation/Error.h"
#include "Foundation/Observable.h"
#include "Graphics/Geometry.h"
#include "Graphics/PixelBuffer.h"

namespace capture {

inline constexpr const char* kAVFoundationErrorDomain = "AVFoundationErrorDomain";
// The application may not use the camera.
inline constexpr std::int64_t kErrorApplicationIsNotAuthorizedToUseDevice = -11852;
// The device could not be opened or stopped delivering (the error's description names the source and cause).
inline constexpr std::int64_t kErrorDeviceNotAvailable = -11814;
// A capture was asked of a session that delivers no frame.
inline constexpr std::int64_t kErrorSessionNotRunning = -11803;

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };
enum class DevicePosition { Unspecified = 0, Back = 1, Front = 2 };
enum class FlashMode { Off = 0, On = 1, Auto = 2 };
enum class TorchMode { Off = 0, On = 1, Auto = 2 };
enum class FocusMode { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };
enum class ExposureMode { Locked = 0, AutoExpose = 1, ContinuousAutoExposure = 2 };

struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    bool operator==(const FrameRateRange&) const = default;
};

struct DeviceFormat {
    gfx::PixelFormatType pixelFormat = 0;
    int width = 0;
    int height = 0;
    std::vector<FrameRateRange> frameRateRanges;
    float videoFieldOfView = 60.0f;

    bool operator==(const DeviceFormat&) const = default;
    std::string description() const;
};

// What a camera can do; cameras without hardware controls take these from their configuration.
struct DeviceCapabilities {
    bool hasFlash = false;
    bool hasTorch = false;
    bool torchAvailable = true;
    std::vector<FlashMode> flashModes{FlashMode::Off};
    std::vector<TorchMode> torchModes{TorchMode::Off};
    std::vector<FocusMode> focusModes;
    std::vector<ExposureMode> exposureModes;
    bool focusPointOfInterest = false;
    bool exposurePointOfInterest = false;
};

class CaptureDevice : public std::enable_shared_from_this<CaptureDevice> {
public:
    using FrameHandler = std::function<void(const SampleBufferRef& frame)>;
    // The device stopped delivering for good (unplugged, unreadable): the error says which source and why.
    using FailureHandler = std::function<void(const fnd::Error& error)>;

    virtual ~CaptureDevice();
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    // The video cameras of the machine (see above), or the list a test installed.
    static std::vector<std::shared_ptr<CaptureDevice>> videoDevices();
    // Installs the list videoDevices() returns; nullopt goes back to the machine's cameras.
    static void setVideoDevicesForTesting(std::optional<std::vector<std::shared_ptr<CaptureDevice>>> devices);

    // Camera access, settable (settings, tests); starts not determined, which opening a device settles as granted.
    static AuthorizationStatus authorizationStatus();
    static void setAuthorizationStatus(AuthorizationStatus status);
    // Asks for camera access while it is not determined and settles the status with the answer; `handler` gets
    // the answer on a global queue. The answer is the one a test set, else the machine's: refused when there are
    // video device nodes and every one refuses to open with EACCES (the user is not in the device's group, which
    // the warning names), granted otherwise. A status already decided answers at once (granted when Authorized).
    static void requestAccess(std::function<void(bool granted)> handler);
    // The answer requestAccess gives from now on (nullopt: the machine's).
    static void setAccessRequestAnswerForTesting(std::optional<bool> answer);
    // How many times requestAccess asked (tests).
    static int accessRequestCount();

    const std::string& uniqueID() const { return uniqueID_; }
    const std::string& localizedName() const { return localizedName_; }
    DevicePosition position() const { return position_; }

    std::vector<DeviceFormat> formats() const;
    DeviceFormat activeFormat() const;
    // REQUIRES: the device is locked for configuration and the format is one of formats().
    void setActiveFormat(const DeviceFormat& format);
    // Called (outside the device's lock) whenever setActiveFormat() changed the format: the session moves to its
    // input-priority preset.
    void setActiveFormatChangeHandler(std::function<void()> handler);
    // Makes the best '420f' format of the photo preset active (the tallest, then the slowest).
    void selectPhotoFormat();

    [[nodiscard]] bool lockForConfiguration(fnd::Error* error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;
    // Makes lockForConfiguration() fail (tests).
    void setLockFailsForTesting(bool fails);

    bool hasFlash() const;
    bool isFlashModeSupported(FlashMode mode) const;
    FlashMode flashMode() const;
    void setFlashMode(FlashMode mode);

    bool hasTorch() const;
    bool isTorchAvailable() const;
    bool isTorchModeSupported(TorchMode mode) const;
    TorchMode torchMode() const;
    float torchLevel() const;
    void setTorchMode(TorchMode mode);
    // Torch on at a level in (0, 1].
    void setTorchModeOnWithLevel(float level);

    bool isFocusPointOfInterestSupported() const;
    bool isFocusModeSupported(FocusMode mode) const;
    FocusMode focusMode() const;
    void setFocusMode(FocusMode mode);
    gfx::Point focusPointOfInterest() const;
    void setFocusPointOfInterest(gfx::Point point);

    bool isExposurePointOfInterestSupported() const;
    bool isExposureModeSupported(ExposureMode mode) const;
    ExposureMode exposureMode() const;
    void setExposureMode(ExposureMode mode);
    gfx::Point exposurePointOfInterest() const;
    void setExposurePointOfInterest(gfx::Point point);

    // Observable flags; set by the device (or by a test standing in for the hardware).
    fnd::Observable<bool>& adjustingFocus() { return adjustingFocus_; }
    fnd::Observable<bool>& adjustingExposure() { return adjustingExposure_; }

    // Every setting made, in order, as "name=value" ("flashMode=2", "focusPointOfInterest=0.5,0.5").
    std::vector<std::string> recordedSettings() const;
    void clearRecordedSettings();

    // Opens the source; false with the error (naming the source and the cause) when it cannot deliver frames.
    [[nodiscard]] virtual bool open(fnd::Error* error) = 0;
    // Starts delivering frames of the active format; false with the error when it cannot.
    [[nodiscard]] virtual bool startStreaming(FrameHandler frames, FailureHandler failure, fnd::Error* error) = 0;
    // Stops delivering; when it returns no frame handler runs any more.
    virtual void stopStreaming() = 0;

protected:
    CaptureDevice(std::string uniqueID, std::string localizedName, DevicePosition position,
                  std::vector<DeviceFormat> formats, DeviceCapabilities capabilities);
    // Hardware devices apply a changed setting here (device mutex not held); the default does nothing.
    virtual void applySetting(const std::string& name) { (void)name; }

private:
    void record(const std::string& name, const std::string& value);

    const std::string uniqueID_, localizedName_;
    const DevicePosition position_;
    mutable std::mutex mutex_;
    std::vector<DeviceFormat> formats_;
    DeviceFormat activeFormat_;
    DeviceCapabilities capabilities_;
    std::function<void()> activeFormatChangeHandler_;
    int lockCount_ = 0;
    bool lockFails_ = false;
    FlashMode flashMode_ = FlashMode::Off;
    TorchMode torchMode_ = TorchMode::Off;
    float torchLevel_ = 0;
    FocusMode focusMode_ = FocusMode::Locked;
    ExposureMode exposureMode_ = ExposureMode::Locked;
    gfx::Point focusPoint_{0.5, 0.5};
    gfx::Point exposurePoint_{0.5, 0.5};
    std::vector<std::string> recorded_;
    fnd::Observable<bool> adjustingFocus_{false};
    fnd::Observable<bool> adjustingExposure_{false};
};

using CaptureDeviceRef = std::shared_ptr<CaptureDevice>;

// A device opened for a session (the platform's device input).
class DeviceInput {
public:
    // The input, or null with the error: the authorisation error (kAVFoundationErrorDomain, -11852) when access is
    // denied or restricted, else the device's own reason for not opening.
    static std::shared_ptr<DeviceInput> create(const CaptureDeviceRef& device, fnd::Error* error);
    const CaptureDeviceRef& device() const { return device_; }

private:
    explicit DeviceInput(CaptureDeviceRef device) : device_(std::move(device)) {}
    CaptureDeviceRef device_;
};

using DeviceInputRef = std::shared_ptr<DeviceInput>;

} // namespace capture
