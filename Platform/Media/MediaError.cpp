/*
 * Turns FFmpeg error numbers into text and builds errors of the media domain.
 */
#include "Media/MediaError.h"

#include "Media/FFmpegFunctions.h"

namespace media {

std::string ffmpegReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // Without the libraries or a known text, the number itself is given, as in "error -5".
    if (!loadFFmpeg() || ffmpeg().av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

fnd::Error mediaError(MediaErrorCode code, const std::string& description) {
    return fnd::Error::withDescription(kMediaErrorDomain, code, description);
}

} // namespace media
