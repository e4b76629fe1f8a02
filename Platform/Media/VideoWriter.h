// VideoWriter: the project's video writer. Writes frames of one size at a fixed rate as MPEG-4 Part 2 video
// (libavcodec's own "mpeg4" encoder, present in every build of it) in the container that the file name's extension
// names (.mp4, .mov, .avi), full-range 4:2:0. Frames come as BGRA bitmaps (drawn pictures) or as '420f' pixel
// buffers (camera frames). The file is written under a temporary name beside the destination, flushed to disk and
// renamed when finished, so a destination never holds half a video. Owned by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Foundation/Error.h"
#include "Graphics/Bitmap.h"
#include "Graphics/PixelBuffer.h"

namespace media {

class VideoWriter {
public:
    // A writer, or null with the error (a side that is odd or not positive, no encoder, a folder that cannot be
    // written). `keyFrameInterval` is the number of frames between two key frames.
    static std::unique_ptr<VideoWriter> create(const std::string& path, int width, int height, double frameRate,
                                               fnd::Error* error, int keyFrameInterval = 15);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    int width() const;
    int height() const;

    // Appends a frame of the writer's size given as B, G, R, A bytes (alpha ignored) with `bytesPerRow`.
    [[nodiscard]] bool appendBGRA(const std::uint8_t* pixels, std::size_t bytesPerRow, fnd::Error* error);
    // Appends a bitmap of the writer's size, in any 8-bit layout.
    [[nodiscard]] bool appendBitmap(const gfx::Bitmap& bitmap, fnd::Error* error);
    // Appends a '420f' pixel buffer of the writer's size.
    [[nodiscard]] bool appendPixelBuffer(const gfx::PixelBuffer& frame, fnd::Error* error);
    // Flushes the encoder, writes the end of the file and renames it into place; false with the error.
    [[nodiscard]] bool finish(fnd::Error* error);

private:
    VideoWriter() = default;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace media
