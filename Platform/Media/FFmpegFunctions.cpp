#include "Media/FFmpegFunctions.h"

#include <dlfcn.h>

namespace media {

namespace {

#define MEDIA_TEXT(x) #x
#define MEDIA_SONAME(base, major) "lib" base ".so." MEDIA_TEXT(major)

struct Loaded {
    FFmpegFunctions functions;
    bool ok = false;
    std::string failure;
};

Loaded load() {
    Loaded loaded;
    // The major versions the layer was compiled against: another major version is another interface.
    const char* const names[] = {
        MEDIA_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
        MEDIA_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
        MEDIA_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
        MEDIA_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    };
    void* handles[std::size(names)] = {};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // Kept for the life of the process, like a linked library.
        handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* cause = dlerror();
            loaded.failure = std::string("the video library ") + names[i] + " could not be loaded" +
                             (cause ? std::string(": ") + cause : std::string());
            return loaded;
        }
    }
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = dlsym(handle, name)) {
                return symbol;
            }
        }
        return nullptr;
    };
#define MEDIA_FFMPEG_FIND(name)                                                                                        \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(find(#name));                                          \
    if (!loaded.functions.name) {                                                                                      \
        loaded.failure = "the video libraries lack " #name;                                                            \
        return loaded;                                                                                                 \
    }
    MEDIA_FFMPEG_FUNCTIONS(MEDIA_FFMPEG_FIND)
#undef MEDIA_FFMPEG_FIND
    loaded.ok = true;
    return loaded;
}

const Loaded& loadedOnce() {
    static const Loaded loaded = load();
    return loaded;
}

} // namespace

bool loadFFmpeg(std::string* failure) {
    const Loaded& loaded = loadedOnce();
    if (!loaded.ok && failure) {
        *failure = loaded.failure;
    }
    return loaded.ok;
}

const FFmpegFunctions& ffmpeg() {
    return loadedOnce().functions;
}

} // namespace media
