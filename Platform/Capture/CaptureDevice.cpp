/*
 * Keeps the state that cameras of different kinds share and decides which cameras the program
 * sees. Process-wide state (camera access, the test list of devices) sits behind one mutex, and
 * each device's settings sit behind its own. A setter stores its value under the device's mutex,
 * releases it, then calls record(), which logs the change and passes its name to the subclass
 * through applySetting(). Opening a camera for a session runs through DeviceInput::create(), which
 * looks at the access status before it touches the device.
 */
#include "Capture/CaptureDevice.h"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Capture/CaptureLog.h"
#include "Capture/FileCamera.h"
#include "Capture/V4L2Camera.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"

namespace capture {

namespace {

// Guards the four globals below. It is held only for short reads and writes, never while devices
// are enumerated, nodes are probed or a handler runs.
std::mutex gClassMutex;
AuthorizationStatus gAuthorization = AuthorizationStatus::NotDetermined;
std::optional<std::vector<CaptureDeviceRef>> gTestDevices;
std::optional<bool> gAccessAnswer;
int gAccessRequests = 0;

// Whether the machine's video device nodes can be opened: no when there are some and each refuses with EACCES.
bool machineGrantsCameraAccess() {
    // With the error code, a /dev that cannot be listed ends the loop instead of throwing; no
    // nodes are then found and access counts as granted.
    std::error_code ec;
    std::vector<std::filesystem::path> nodes;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
        if (entry.path().filename().string().starts_with("video"))
            nodes.push_back(entry.path());
    if (nodes.empty())
        return true;
    for (const auto& node : nodes) {
        std::ifstream probe(node, std::ios::binary);
        // One node that opens, or fails for a reason other than permission, settles the answer as
        // granted. With video0 giving EACCES and video1 giving EBUSY the result is true. errno is
        // read straight after the open, before another call can change it.
        if (probe.is_open() || errno != EACCES)
            return true;
    }
    // Reached only when every node refused with EACCES. stat() needs no read permission on the
    // node itself, so the owning group can still be looked up; "?" stays when that fails.
    for (const auto& node : nodes) {
        struct stat info {};
        std::string group = "?";
        if (::stat(node.c_str(), &info) == 0)
            if (const struct group* entry = ::getgrgid(info.st_gid))
                group = entry->gr_name;
        warn("Camera access refused: " + node.string() + " belongs to the group \"" + group +
             "\"; add yourself to it (usermod -aG " + group + " $USER) and log in again.");
    }
    return false;
}

template <typename T> bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// %g drops trailing zeros, so (0.5, 1.0) is recorded as "0.5,1".
std::string pointText(gfx::Point p) {
    char text[64];
    std::snprintf(text, sizeof text, "%g,%g", p.x, p.y);
    return text;
}

} // namespace

// Folds all frame-rate ranges into one span: 15-30 and 5-60 print as "5-60". A lo of 0 means that
// no minimum has been taken yet, since starting std::min from 0 would keep the result at 0. A
// format without ranges prints "0-0".
std::string DeviceFormat::description() const {
    double lo = 0, hi = 0;
    for (const auto& range : frameRateRanges)
        lo = lo == 0 ? range.minFrameRate : std::min(lo, range.minFrameRate), hi = std::max(hi, range.maxFrameRate);
    char text[128];
    std::snprintf(text, sizeof text, "'%s' %dx%d, { %g-%g fps }, fov:%g", gfx::fourCharString(pixelFormat).c_str(),
                  width, height, lo, hi, double(videoFieldOfView));
    return text;
}

// The first format given becomes the active one, so the order of the list matters; with an empty
// list activeFormat_ keeps its zero size. The continuous modes are set directly rather than
// through the setters, so recordedSettings() starts empty and the virtual applySetting() is not
// called during construction.
CaptureDevice::CaptureDevice(std::string uniqueID, std::string localizedName, DevicePosition position,
                             std::vector<DeviceFormat> formats, DeviceCapabilities capabilities)
    : uniqueID_(std::move(uniqueID)), localizedName_(std::move(localizedName)), position_(position),
      formats_(std::move(formats)), capabilities_(std::move(capabilities)) {
    if (!formats_.empty())
        activeFormat_ = formats_.front();
    if (contains(capabilities_.focusModes, FocusMode::ContinuousAutoFocus))
        focusMode_ = FocusMode::ContinuousAutoFocus;
    if (contains(capabilities_.exposureModes, ExposureMode::ContinuousAutoExposure))
        exposureMode_ = ExposureMode::ContinuousAutoExposure;
}

CaptureDevice::~CaptureDevice() = default;

std::vector<CaptureDeviceRef> CaptureDevice::videoDevices() {
    {
        std::lock_guard lock(gClassMutex);
        // The caller gets a copy of the list, but the devices in it are the same shared objects
        // the test holds.
        if (gTestDevices)
            return *gTestDevices;
    }
    auto cameraOn = [](const std::string& source) -> CaptureDeviceRef {
        if (isV4L2DevicePath(source))
            return V4L2Camera::create(source);
        return FileCamera::create(source);
    };
    // VINDEL_CAMERA names the source outright (tests keep to the file camera that way).
    if (const char* env = std::getenv("VINDEL_CAMERA"); env && *env)
        return {cameraOn(env)};
    // Else the machine's V4L2 cameras that open, then the source of the user default, then cameras that refused
    // access (so that the refusal is reported rather than "no camera").
    auto cameras = V4L2Camera::enumerate("/dev");
    // Cameras that refused access are set aside rather than dropped, because they are returned
    // only if neither a usable camera nor the user default supplies a source.
    std::vector<CaptureDeviceRef> usable, refused;
    for (auto& camera : cameras)
        (camera->accessRefused() ? refused : usable).push_back(camera);
    if (!usable.empty())
        return usable;
    if (auto value = fnd::UserDefaults::standard().stringForKey("VDCameraSource"); value && !value->empty())
        return {cameraOn(*value)};
    return refused;
}

void CaptureDevice::setVideoDevicesForTesting(std::optional<std::vector<CaptureDeviceRef>> devices) {
    std::lock_guard lock(gClassMutex);
    gTestDevices = std::move(devices);
}

AuthorizationStatus CaptureDevice::authorizationStatus() {
    std::lock_guard lock(gClassMutex);
    return gAuthorization;
}

void CaptureDevice::setAuthorizationStatus(AuthorizationStatus status) {
    std::lock_guard lock(gClassMutex);
    gAuthorization = status;
}

// Works in two locked steps with the probe of the machine between them, so that file access and
// warnings do not hold up other users of the class mutex.
void CaptureDevice::requestAccess(std::function<void(bool granted)> handler) {
    std::optional<bool> answer;
    {
        std::lock_guard lock(gClassMutex);
        ++gAccessRequests;
        if (gAuthorization != AuthorizationStatus::NotDetermined)
            answer = gAuthorization == AuthorizationStatus::Authorized;
        else
            answer = gAccessAnswer;
    }
    if (!answer)
        answer = machineGrantsCameraAccess();
    {
        std::lock_guard lock(gClassMutex);
        // Checked again because the status may have been set while the mutex was free; a decision
        // made in the meantime is kept.
        if (gAuthorization == AuthorizationStatus::NotDetermined)
            gAuthorization = *answer ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    }
    // The handler does not run inside this call, so a caller may hold its own locks here. It must
    // expect to be called on another thread.
    if (handler)
        fnd::DispatchQueue::global()->async([handler = std::move(handler), granted = *answer] { handler(granted); });
}

void CaptureDevice::setAccessRequestAnswerForTesting(std::optional<bool> answer) {
    std::lock_guard lock(gClassMutex);
    gAccessAnswer = answer;
}

int CaptureDevice::accessRequestCount() {
    std::lock_guard lock(gClassMutex);
    return gAccessRequests;
}

std::vector<DeviceFormat> CaptureDevice::formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
}

DeviceFormat CaptureDevice::activeFormat() const {
    std::lock_guard lock(mutex_);
    return activeFormat_;
}

// Both checks come before the first change, so a throw leaves the active format as it was and
// nothing is recorded.
void CaptureDevice::setActiveFormat(const DeviceFormat& format) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (lockCount_ == 0)
            throw std::logic_error("device not locked for configuration");
        if (!contains(formats_, format))
            throw std::invalid_argument("format not supported by the device");
        activeFormat_ = format;
        // Copied so that it can be called after the mutex is released: the handler may then read
        // this device or even replace itself without deadlock, as mutex_ is not recursive.
        handler = activeFormatChangeHandler_;
    }
    record("activeFormat", format.description());
    if (handler)
        handler();
}

void CaptureDevice::setActiveFormatChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    activeFormatChangeHandler_ = std::move(handler);
}

// Changes the format without a configuration lock, a record or a call to the change handler,
// unlike setActiveFormat(). If no format has the wanted pixel type, the active one stays.
void CaptureDevice::selectPhotoFormat() {
    std::lock_guard lock(mutex_);
    const DeviceFormat* best = nullptr;
    auto maxRate = [](const DeviceFormat& f) {
        double hi = 0;
        for (const auto& r : f.frameRateRanges)
            hi = std::max(hi, r.maxFrameRate);
        return hi;
    };
    for (const auto& format : formats_) {
        if (format.pixelFormat != gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange)
            continue;
        // Of 1280x720 at 30, 1920x1080 at 60 and 1920x1080 at 30 the last wins: height decides
        // first, then the lower top rate. On a full tie the earlier format stays.
        if (!best || format.height > best->height ||
            (format.height == best->height && maxRate(format) < maxRate(*best)))
            best = &format;
    }
    if (best)
        activeFormat_ = *best;
}

// Locks are counted, not exclusive: a second call also succeeds, and two calls need two unlocks
// before isLockedForConfiguration() turns false.
bool CaptureDevice::lockForConfiguration(fnd::Error* error) {
    std::lock_guard lock(mutex_);
    if (lockFails_) {
        if (error)
            *error = fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                                 "The camera " + localizedName_ + " could not be locked.");
        return false;
    }
    ++lockCount_;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(mutex_);
    // A surplus unlock is ignored; a negative count would make the next lock look like none.
    if (lockCount_ > 0)
        --lockCount_;
}

bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(mutex_);
    return lockCount_ > 0;
}

void CaptureDevice::setLockFailsForTesting(bool fails) {
    std::lock_guard lock(mutex_);
    lockFails_ = fails;
}

bool CaptureDevice::hasFlash() const {
    std::lock_guard lock(mutex_);
    return capabilities_.hasFlash;
}
bool CaptureDevice::isFlashModeSupported(FlashMode mode) const {
    std::lock_guard lock(mutex_);
    // Both conditions count: flashModes holds Off by default, yet a camera without a flash reports
    // even Off as unsupported.
    return capabilities_.hasFlash && contains(capabilities_.flashModes, mode);
}
FlashMode CaptureDevice::flashMode() const {
    std::lock_guard lock(mutex_);
    return flashMode_;
}
void CaptureDevice::setFlashMode(FlashMode mode) {
    {
        std::lock_guard lock(mutex_);
        flashMode_ = mode;
    }
    // Called after the block above has ended because record() takes mutex_ itself. The other
    // setters follow the same order. FlashMode::Auto is recorded as "flashMode=2".
    record("flashMode", std::to_string(int(mode)));
}

bool CaptureDevice::hasTorch() const {
    std::lock_guard lock(mutex_);
    return capabilities_.hasTorch;
}
bool CaptureDevice::isTorchAvailable() const {
    std::lock_guard lock(mutex_);
    return capabilities_.hasTorch && capabilities_.torchAvailable;
}
bool CaptureDevice::isTorchModeSupported(TorchMode mode) const {
    std::lock_guard lock(mutex_);
    return capabilities_.hasTorch && contains(capabilities_.torchModes, mode);
}
TorchMode CaptureDevice::torchMode() const {
    std::lock_guard lock(mutex_);
    return torchMode_;
}
float CaptureDevice::torchLevel() const {
    std::lock_guard lock(mutex_);
    return torchLevel_;
}
void CaptureDevice::setTorchMode(TorchMode mode) {
    {
        std::lock_guard lock(mutex_);
        torchMode_ = mode;
        // Only On gives a level, the full 1; Off and Auto both reset it to 0, including one set
        // earlier by setTorchModeOnWithLevel().
        torchLevel_ = mode == TorchMode::On ? 1.0f : 0.0f;
    }
    record("torchMode", std::to_string(int(mode)));
}
void CaptureDevice::setTorchModeOnWithLevel(float level) {
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(level > 0.0f && level <= 1.0f))
        throw std::invalid_argument("torch level out of (0, 1]");
    {
        std::lock_guard lock(mutex_);
        torchMode_ = TorchMode::On;
        torchLevel_ = level;
    }
    char text[32];
    std::snprintf(text, sizeof text, "1@%g", double(level));
    record("torchMode", text);
}

bool CaptureDevice::isFocusPointOfInterestSupported() const {
    std::lock_guard lock(mutex_);
    return capabilities_.focusPointOfInterest;
}
bool CaptureDevice::isFocusModeSupported(FocusMode mode) const {
    std::lock_guard lock(mutex_);
    return contains(capabilities_.focusModes, mode);
}
FocusMode CaptureDevice::focusMode() const {
    std::lock_guard lock(mutex_);
    return focusMode_;
}
void CaptureDevice::setFocusMode(FocusMode mode) {
    {
        std::lock_guard lock(mutex_);
        focusMode_ = mode;
    }
    record("focusMode", std::to_string(int(mode)));
}
gfx::Point CaptureDevice::focusPointOfInterest() const {
    std::lock_guard lock(mutex_);
    return focusPoint_;
}
void CaptureDevice::setFocusPointOfInterest(gfx::Point point) {
    {
        std::lock_guard lock(mutex_);
        focusPoint_ = point;
    }
    record("focusPointOfInterest", pointText(point));
}

bool CaptureDevice::isExposurePointOfInterestSupported() const {
    std::lock_guard lock(mutex_);
    return capabilities_.exposurePointOfInterest;
}
bool CaptureDevice::isExposureModeSupported(ExposureMode mode) const {
    std::lock_guard lock(mutex_);
    return contains(capabilities_.exposureModes, mode);
}
ExposureMode CaptureDevice::exposureMode() const {
    std::lock_guard lock(mutex_);
    return exposureMode_;
}
void CaptureDevice::setExposureMode(ExposureMode mode) {
    {
        std::lock_guard lock(mutex_);
        exposureMode_ = mode;
    }
    record("exposureMode", std::to_string(int(mode)));
}
gfx::Point CaptureDevice::exposurePointOfInterest() const {
    std::lock_guard lock(mutex_);
    return exposurePoint_;
}
void CaptureDevice::setExposurePointOfInterest(gfx::Point point) {
    {
        std::lock_guard lock(mutex_);
        exposurePoint_ = point;
    }
    record("exposurePointOfInterest", pointText(point));
}

std::vector<std::string> CaptureDevice::recordedSettings() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

void CaptureDevice::clearRecordedSettings() {
    std::lock_guard lock(mutex_);
    recorded_.clear();
}

void CaptureDevice::record(const std::string& name, const std::string& value) {
    {
        std::lock_guard lock(mutex_);
        recorded_.push_back(name + "=" + value);
    }
    // Runs without the mutex so that an override can fetch the new value through the public
    // getters; it is told only the setting's name.
    applySetting(name);
}

std::shared_ptr<DeviceInput> DeviceInput::create(const CaptureDeviceRef& device, fnd::Error* error) {
    if (!device)
        throw std::invalid_argument("device == nullptr");
    auto status = CaptureDevice::authorizationStatus();
    if (status == AuthorizationStatus::Denied || status == AuthorizationStatus::Restricted) {
        if (error)
            *error = fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorApplicationIsNotAuthorizedToUseDevice,
                                                 "The application is not authorised to use the camera.");
        return nullptr;
    }
    // Settled before open(), so the status stays Authorized even if the device then fails to open,
    // and a later requestAccess() answers without probing.
    if (status == AuthorizationStatus::NotDetermined)
        CaptureDevice::setAuthorizationStatus(AuthorizationStatus::Authorized);
    if (!device->open(error))
        return nullptr;
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<DeviceInput>(new DeviceInput(device));
}

} // namespace capture
