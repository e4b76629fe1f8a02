// VideoFileWriter: writes full-range 4:2:0 frames ('420f' pixel buffers) of one size to a video file at a fixed frame
// rate, through the media layer's writer (media::VideoWriter: MPEG-4 Part 2 video in the container the file name's
// extension names, .mp4 or .avi, written under a temporary name and renamed when finished, so that a destination
// never holds half a video). One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "Foundation/Error.h"
#include "Graphics/PixelBuffer.h"

namespace capture {

class VideoFileWriter {
public:
    // A writer, or null with the error (a size that is not even, no encoder, a folder that cannot be written).
    static std::unique_ptr<VideoFileWriter> create(const std::string& path, int width, int height, double frameRate,
                                                   fnd::Error* error);
    ~VideoFileWriter();

    // Appends a frame of the writer's size; false with the error.
    [[nodiscard]] bool appendFrame(const gfx::PixelBuffer& frame, fnd::Error* error);
    // Flushes the encoder, writes the trailer and renames the file into place; false with the error.
    [[nodiscard]] bool finish(fnd::Error* error);

private:
    VideoFileWriter() = default;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace capture
