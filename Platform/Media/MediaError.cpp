#include "Media/MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace media {

std::string ffmpegReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

fnd::Error mediaError(MediaErrorCode code, const std::string& description) {
    return fnd::Error::withDescription(kMediaErrorDomain, code, description);
}

} // namespace media
