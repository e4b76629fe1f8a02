// FileCamera: a camera that plays a file as its picture: a video (through VideoFileReader), one picture, or a
// folder of pictures in name order (each picture's EXIF, TIFF and GPS properties become the frame's attachments).
// Frames come at the configured rate (the video's own rate unless set) on the shared clock, so a test's manual
// clock drives them, and the source loops at its end. The camera reports a full-range ('420f') and a video-range
// ('420v') format of the source's size and delivers '420f' frames; its flash, torch, focus and exposure support
// come from the configuration, and what a caller sets is recorded (CaptureDevice::recordedSettings()).
//
// A picture that does not decode (truncated, damaged) is dropped with a warning naming it; a video that stops
// decoding mid-stream ends the stream through the failure handler. Threads: as CaptureDevice.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Capture/CaptureDevice.h"
#include "Foundation/DispatchQueue.h"

namespace capture {

class VideoFileReader;

struct FileCameraConfiguration {
    // Frames per second; 0 takes the video's rate (30 for pictures).
    double frameRate = 0;
    float fieldOfView = 60.0f;
    bool loop = true;
    DeviceCapabilities capabilities = defaultCapabilities();

    // Flash and torch with off, on and auto; continuous and single focus and exposure with points of interest.
    static DeviceCapabilities defaultCapabilities();
};

class FileCamera final : public CaptureDevice {
public:
    static std::shared_ptr<FileCamera> create(std::string source, FileCameraConfiguration configuration = {});
    ~FileCamera() override;

    const std::string& source() const { return source_; }
    // Frames delivered since the device was made (counted once the frame handler has returned).
    std::uint64_t framesDelivered() const { return delivered_.load(); }
    // Between a successful startStreaming and the stop (or a source failing).
    bool isStreaming() const { return streaming_.load(); }
    // Returns once every frame that has fallen due by now has been delivered (its handler has returned). Under a
    // manual clock, advance() hands a due frame to the camera's queue before it returns, so a test that advances
    // the clock and then calls this sees the frame without waiting for time to pass. Not from the frame handler.
    void waitForDueFrames() const;

    [[nodiscard]] bool open(fnd::Error* error) override;
    [[nodiscard]] bool startStreaming(FrameHandler frames, FailureHandler failure, fnd::Error* error) override;
    void stopStreaming() override;

private:
    FileCamera(std::string source, FileCameraConfiguration configuration, std::vector<DeviceFormat> formats);
    void tick(std::uint64_t generation);
    // The next frame of the source, or null (a dropped picture, the end without looping, a failed video).
    SampleBufferRef nextFrame(bool* failed, fnd::Error* error);
    void scheduleTick(std::uint64_t generation);

    const std::string source_;
    const FileCameraConfiguration configuration_;
    double frameRate_ = 30;
    std::shared_ptr<fnd::DispatchQueue> queue_;
    // Touched on queue_ only, once streaming.
    std::vector<std::string> pictures_;
    std::size_t nextPicture_ = 0;
    std::unique_ptr<VideoFileReader> video_;
    std::mutex handlerMutex_;
    FrameHandler frames_;
    FailureHandler failure_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> streaming_{false};
    std::atomic<std::uint64_t> delivered_{0};
    // Frames fall due on a grid of the frame interval from the start of the stream (queue_ only).
    double origin_ = 0;
    std::uint64_t tickIndex_ = 0;
};

} // namespace capture
