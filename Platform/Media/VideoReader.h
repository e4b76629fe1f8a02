// VideoReader: the project's video reader. Opens a video by address through FFmpeg (libavformat, libavcodec,
// libswscale) and hands out its frames in order as BGRA bitmaps with their presentation times; audio and other
// streams are ignored. What it may open is limited (SourceRules): files only inside the allowed folders (the main
// bundle unless told otherwise), "https" to any host, "http" only to 127.0.0.1; every address FFmpeg opens on the
// way (a playlist's parts) passes the same rules, and no redirection is followed. Opening and each read are bounded
// (10 s unless told otherwise; of real time, and for network sources also of the shared clock, whichever passes
// first) and can be interrupted from another thread. A frame side over the limit (8,192) is refused before its pixels
// are allocated. Every failure is an error of the media domain whose description names the address and FFmpeg's reason.
// A reader is used by one thread at a time; interrupt() may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/URL.h"
#include "Graphics/Bitmap.h"
#include "Graphics/PixelBuffer.h"

namespace media {

namespace detail {
struct ReaderState;
}

struct SourceRules {
    // Folders whose files may be opened; empty: the main bundle's folder.
    std::vector<std::filesystem::path> fileFolders;
    // Bound of the opening and of each read, in seconds.
    double timeout = 10;
    // The longest frame side accepted.
    int maxSide = 8192;

    // The FFmpeg protocols the address may use ("file", "https,tls,tcp", "http,tcp"), or nothing with the error when
    // the rules refuse it.
    std::optional<std::string> protocolsFor(const fnd::URL& url, fnd::Error* error) const;
};

struct VideoFrame {
    // Seconds from the start of the video, and how long the frame stays.
    double time = 0;
    double duration = 0;
    // The frame's number from the start of the stream (0 for the first).
    long index = 0;
    // Device RGB, 32-bit little-endian with the padding first: B, G, R, 255 in memory (the BGRA layout).
    gfx::ImageRef image;
    // Full-range 4:2:0 bi-planar ('420f') pixels, instead of the bitmap (the camera layout).
    gfx::PixelBufferRef pixelBuffer;
};

enum class FrameLayout { BGRA, FullRange420 };

class VideoReader {
public:
    // The reader, or null with the error (refused address, unreadable, no video stream, no decoder, too large,
    // timed out, interrupted).
    static std::unique_ptr<VideoReader> open(const fnd::URL& url, const SourceRules& rules, fnd::Error* error);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    int width() const;
    int height() const;
    // Frames per second (30 when the file does not say).
    double frameRate() const;
    // Seconds; 0 when unknown.
    double duration() const;

    // How the frames that follow come (BGRA unless set).
    void setFrameLayout(FrameLayout layout);

    // The next frame; nothing at the end of the stream (`error` untouched) or on a failure (`error` set).
    std::optional<VideoFrame> nextFrame(fnd::Error* error);
    // Moves so that the next frame is the one on show at `seconds` (the first for 0 or less); false with the error.
    [[nodiscard]] bool seek(double seconds, fnd::Error* error);

    // The same as open(), with a flag that another thread may set to interrupt the opening and every later read.
    static std::unique_ptr<VideoReader> open(const fnd::URL& url, const SourceRules& rules,
                                             std::shared_ptr<std::atomic<bool>> interrupted, fnd::Error* error);
    // Makes the read in progress, and every later one, fail at once. Any thread.
    void interrupt();

private:
    VideoReader() = default;
    std::unique_ptr<detail::ReaderState> state_;
};

} // namespace media
