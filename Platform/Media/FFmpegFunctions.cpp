/*
 * Fills the table of FFmpeg functions on first use and keeps it, with the outcome, in one static
 * object that both public functions read.
 */
#include "Media/FFmpegFunctions.h"

#include "Foundation/SharedLibraries.h"

namespace media {

namespace {

#define MEDIA_TEXT(x) #x
// The extra macro lets the version constant expand before it becomes text: a major of 7 gives
// "libavutil.so.7".
#define MEDIA_SONAME(base, major) "lib" base ".so." MEDIA_TEXT(major)

const fnd::LoadedFunctions<FFmpegFunctions>& loaded() {
    // The major versions the layer was compiled against: another major version is another interface.
    static const auto loaded = fnd::loadFunctions<FFmpegFunctions>(
        {
            MEDIA_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
            MEDIA_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
            MEDIA_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
            MEDIA_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
        },
        "the video libraries", [](fnd::SharedLibraries& libraries, FFmpegFunctions& table) {
            // The same list declares the table's pointers, so each one has its lookup.
            MEDIA_FFMPEG_FUNCTIONS(FND_SHARED_LIBRARY_FIND)
        });
    return loaded;
}

} // namespace

bool loadFFmpeg(std::string* failure) {
    return loaded().ok(failure);
}

const FFmpegFunctions& ffmpeg() {
    return loaded().functions;
}

} // namespace media
