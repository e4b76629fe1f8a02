// V4L2Camera: a Video4Linux2 capture device (/dev/videoN, a webcam) as a CaptureDevice, through libv4l2.
//
// Making one opens the node, asks its capabilities (VIDIOC_QUERYCAP: a video capture device that streams) and lists
// its pixel formats, frame sizes and frame intervals. Every size the camera gives in a format this layer can turn
// into full-range 4:2:0 bi-planar frames (NV12, YUYV, YU12, MJPEG/JPEG) becomes one '420f' DeviceFormat whose frame
// rate range spans the intervals the driver offers; when several native formats give a size, the uncompressed one
// is used unless MJPEG reaches a higher rate there (webcams send large sizes quickly only as MJPEG). MJPEG frames
// are decoded by the graphics layer's JPEG decoder. Limited-range YCbCr (what webcams send unless the driver says
// otherwise) is expanded to full range.
//
// Controls come from the driver where it has them: continuous auto focus (V4L2_CID_FOCUS_AUTO), a single focus
// scan (V4L2_CID_AUTO_FOCUS_START), manual or automatic exposure (V4L2_CID_EXPOSURE_AUTO) and the LED as a torch
// (V4L2_CID_FLASH_LED_MODE); a camera without them reports them absent. Points of interest are not supported
// (V4L2 has no standard control for them). Settings made while streaming go to the driver at once, the others
// when streaming starts.
//
// Streaming maps four driver buffers and waits for frames on a thread of its own; frames reach the frame handler on
// that thread. A node that refuses to open with EACCES (the user is not in its group) gives the authorisation error
// and settles the authorisation status as denied; a camera that goes away while streaming (ENODEV, EIO) ends the
// stream through the failure handler, and the session stops with an interruption.
//
// Threads: as CaptureDevice. The device calls (V4L2DeviceIO) are replaceable so that tests can stand in for a
// driver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Capture/CaptureDevice.h"

namespace capture {

// The system calls the camera makes; each returns what the call it stands for returns and sets errno on failure.
struct V4L2DeviceIO {
    std::function<int(const std::string& path, int flags)> open;
    std::function<int(int fd)> close;
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    std::function<void*(std::size_t length, int fd, std::int64_t offset)> mmap;
    std::function<int(void* start, std::size_t length)> munmap;
    // Waits up to timeoutMs for a frame: > 0 ready, 0 timed out, < 0 failed (errno).
    std::function<int(int fd, int timeoutMs)> waitReadable;

    // libv4l2 over the kernel's device nodes (format conversion of libv4l2 off: this layer converts).
    static V4L2DeviceIO system();
};

struct V4L2CameraConfiguration {
    float fieldOfView = 60.0f;
    // Driver buffers mapped while streaming.
    int bufferCount = 4;
};

// Whether a camera source names a V4L2 device node (/dev/videoN or a character device) rather than a file.
bool isV4L2DevicePath(const std::string& source);

class V4L2Camera final : public CaptureDevice {
public:
    // The camera on a device node. It is made whatever the node is; a node that is no usable camera has no formats,
    // and open() says why (the same reason `error`, when given, receives here).
    static std::shared_ptr<V4L2Camera> create(std::string path, fnd::Error* error = nullptr,
                                              V4L2DeviceIO io = V4L2DeviceIO::system(),
                                              V4L2CameraConfiguration configuration = {});
    // The capture devices among the nodes video* of `folder`, in name order: those that open first, then those that
    // refused access (their open() gives the authorisation error). Nodes that are no capture device are left out.
    static std::vector<std::shared_ptr<V4L2Camera>> enumerate(const std::string& folder = "/dev",
                                                              V4L2DeviceIO io = V4L2DeviceIO::system());
    ~V4L2Camera() override;

    const std::string& path() const { return path_; }
    // localizedName() is the driver's card name with the node, "HD Webcam (/dev/video0)".
    // Whether the node refused to open with EACCES when the camera was made.
    bool accessRefused() const { return accessRefused_; }
    // The driver's four-character code behind a format of formats() ("YUYV", "MJPG", ...); empty when unknown.
    std::string nativePixelFormat(const DeviceFormat& format) const;
    std::uint64_t framesDelivered() const { return delivered_.load(); }

    [[nodiscard]] bool open(fnd::Error* error) override;
    [[nodiscard]] bool startStreaming(FrameHandler frames, FailureHandler failure, fnd::Error* error) override;
    void stopStreaming() override;

private:
    struct Mode {
        std::uint32_t fourcc = 0;
        std::uint32_t intervalNumerator = 1, intervalDenominator = 30;
    };
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };
    struct Controls {
        bool focusAuto = false, focusStart = false, exposureAuto = false, torch = false, torchIntensity = false;
        int exposureAutoValue = 0; // the automatic item the exposure menu has
    };

    V4L2Camera(std::string path, std::string name, V4L2DeviceIO io, V4L2CameraConfiguration configuration,
               std::vector<DeviceFormat> formats, std::vector<Mode> modes, DeviceCapabilities capabilities,
               Controls controls, bool accessRefused);
    void applySetting(const std::string& name) override;
    void applyControls(int fd, const std::string& only);
    void streamLoop(int fd, std::vector<Buffer> buffers, Mode mode, int width, int height, int bytesPerLine,
                    bool limitedRange);
    void releaseStream(int fd, std::vector<Buffer>& buffers);
    void joinThread();

    const std::string path_;
    const V4L2DeviceIO io_;
    const V4L2CameraConfiguration configuration_;
    const std::vector<Mode> modes_; // parallel to the formats given at construction
    const std::vector<DeviceFormat> formatList_;
    const Controls controls_;
    const bool accessRefused_;

    std::mutex streamMutex_; // thread_, fd_, handlers
    std::thread thread_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> stop_{false};
    FrameHandler frames_;
    FailureHandler failure_;
    std::atomic<std::uint64_t> delivered_{0};
};

// Frame conversions of the native formats into full-range '420f' buffers (null when the data is too short for the
// size). `bytesPerLine` 0 means tightly packed. Limited-range input is expanded to full range.
gfx::PixelBufferRef makeFullRange420FrameFromYUYV(const std::uint8_t* data, std::size_t size, int width, int height,
                                                  int bytesPerLine, bool limitedRange);
gfx::PixelBufferRef makeFullRange420FrameFromNV12(const std::uint8_t* data, std::size_t size, int width, int height,
                                                  int bytesPerLine, bool limitedRange);
gfx::PixelBufferRef makeFullRange420FrameFromYU12(const std::uint8_t* data, std::size_t size, int width, int height,
                                                  int bytesPerLine, bool limitedRange);
// Decodes one JPEG picture (an MJPEG frame); null with the decoder's reason when it does not decode.
gfx::PixelBufferRef makeFullRange420FrameFromJPEG(const std::uint8_t* data, std::size_t size, fnd::Error* error);

} // namespace capture
