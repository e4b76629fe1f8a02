// VideoFileReader: reads the frames of a video file in order through the media layer's reader (media::VideoReader,
// over FFmpeg) as full-range 4:2:0 bi-planar pixel buffers ('420f'), with the stream's frame size and rate. A reader
// is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "Foundation/Error.h"
#include "Graphics/PixelBuffer.h"

namespace capture {

class VideoFileReader {
public:
    // The reader, or null with an error naming the file and the cause (missing, not a video, no decoder).
    static std::unique_ptr<VideoFileReader> open(const std::string& path, fnd::Error* error);
    ~VideoFileReader();

    int width() const;
    int height() const;
    // Frames per second of the video stream (30 when the file does not say).
    double frameRate() const;

    // The next frame; null at the end of the stream (`error` untouched) or on a decoding failure (`error` set).
    gfx::PixelBufferRef nextFrame(fnd::Error* error);
    // Back to the first frame; false with the error when the file cannot be read again.
    [[nodiscard]] bool rewind(fnd::Error* error);

private:
    VideoFileReader() = default;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace capture
