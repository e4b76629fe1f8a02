/*
 * Forwards frames to one media-layer writer, held in the state from creation until destruction.
 * Append the frames first, then finish; errors reach the caller unchanged, without the rewording
 * the reader does.
 */
#include "Capture/VideoFileWriter.h"

#include "Media/VideoWriter.h"

namespace capture {

// The camera's frames go through the project's one video writer.
struct VideoFileWriter::State {
    std::unique_ptr<media::VideoWriter> writer;
};

std::unique_ptr<VideoFileWriter> VideoFileWriter::create(const std::string& path, int width, int height,
                                                         double frameRate, fnd::Error* error) {
    auto writer = media::VideoWriter::create(path, width, height, frameRate, error);
    // The media writer was given the caller's error directly, so nothing is left to report here.
    if (!writer)
        return nullptr;
    std::unique_ptr<VideoFileWriter> result(new VideoFileWriter());
    result->state_ = std::make_unique<State>(State{std::move(writer)});
    return result;
}

// Defined here because destroying the state needs its full type, which the header only declares.
VideoFileWriter::~VideoFileWriter() = default;

bool VideoFileWriter::appendFrame(const gfx::PixelBuffer& frame, fnd::Error* error) {
    return state_->writer->appendPixelBuffer(frame, error);
}

bool VideoFileWriter::finish(fnd::Error* error) {
    return state_->writer->finish(error);
}

} // namespace capture
