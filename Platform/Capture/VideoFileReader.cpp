/*
 * Wraps one media-layer reader behind a small interface, so that callers pull frames one by one
 * and rewind to play the video again. Opening checks the path, then sets the frame layout before
 * any frame is read. Failures of the media layer pass through one helper, which rewords them as
 * capture errors naming the path kept in the state.
 */
#include "Capture/VideoFileReader.h"

#include <filesystem>

#include "Capture/CaptureDevice.h"
#include "Media/VideoReader.h"

namespace capture {

// The camera's videos are read through the project's one video reader, as '420f' frames.
struct VideoFileReader::State {
    std::string path;
    std::unique_ptr<media::VideoReader> reader;
};

namespace {

// The media layer's description says which video and why; the camera's errors name the path and the cause.
fnd::Error videoError(const std::string& path, const fnd::Error& cause) {
    std::string reason = cause.localizedDescription();
    // Keeps only the cause: the searched text is 18 characters long, so "X cannot be played: no
    // decoder" becomes "no decoder". A description without that text is used whole.
    if (const auto at = reason.find("cannot be played: "); at != std::string::npos)
        reason.erase(0, at + 18);
    return fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                       "Cannot read the video \"" + path + "\": " + reason + ".");
}

} // namespace

std::unique_ptr<VideoFileReader> VideoFileReader::open(const std::string& path, fnd::Error* error) {
    std::error_code ec;
    // With the error code given, a failed lookup returns false here instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) {
        fnd::setError(error, fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                                         "Cannot read the video \"" + path + "\": no such file."));
        return nullptr;
    }
    // A camera plays whatever file it is given.
    media::SourceRules rules;
    rules.fileFolders = {std::filesystem::path("/")};
    fnd::Error failure;
    auto reader = media::VideoReader::open(fnd::URL::fileURLWithPath(std::filesystem::absolute(path)), rules, &failure);
    if (!reader) {
        fnd::setError(error, videoError(path, failure));
        return nullptr;
    }
    reader->setFrameLayout(media::FrameLayout::FullRange420);
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<VideoFileReader> result(new VideoFileReader());
    result->state_ = std::make_unique<State>(State{path, std::move(reader)});
    return result;
}

VideoFileReader::~VideoFileReader() = default;

int VideoFileReader::width() const {
    return state_->reader->width();
}
int VideoFileReader::height() const {
    return state_->reader->height();
}
double VideoFileReader::frameRate() const {
    return state_->reader->frameRate();
}

gfx::PixelBufferRef VideoFileReader::nextFrame(fnd::Error* error) {
    fnd::Error failure;
    auto frame = state_->reader->nextFrame(&failure);
    if (!frame) {
        // An empty domain means that no error was reported: the stream has ended, and the caller's
        // error stays as it was.
        if (!failure.domain.empty())
            fnd::setError(error, videoError(state_->path, failure));
        return nullptr;
    }
    return frame->pixelBuffer;
}

bool VideoFileReader::rewind(fnd::Error* error) {
    fnd::Error failure;
    if (state_->reader->seek(0, &failure))
        return true;
    fnd::setError(error, videoError(state_->path, failure));
    return false;
}

} // namespace capture
