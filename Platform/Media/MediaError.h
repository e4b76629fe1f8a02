// Errors of the media layer: one domain, a few codes, and FFmpeg's own reason text for its error numbers. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "Foundation/Error.h"

namespace media {

inline constexpr const char* kMediaErrorDomain = "VindelMediaErrorDomain";

enum MediaErrorCode : std::int64_t {
    kMediaErrorNotAllowed = 1,   // an address the source rules refuse (scheme, host, folder)
    kMediaErrorCannotOpen = 2,   // not readable as a video: missing, damaged, no video stream, no decoder
    kMediaErrorTooLarge = 3,     // a frame side over the limit
    kMediaErrorDecodeFailed = 4, // reading or decoding failed after the start
    kMediaErrorTimedOut = 5,     // an open or read took longer than its bound
    kMediaErrorCannotWrite = 6,  // the writer failed
};

// FFmpeg's text for one of its error numbers ("Invalid data found when processing input").
std::string ffmpegReason(int code);

// An error of the domain whose description is `description`.
fnd::Error mediaError(MediaErrorCode code, const std::string& description);

} // namespace media
