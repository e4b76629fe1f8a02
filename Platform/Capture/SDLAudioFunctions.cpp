#include "Capture/SDLAudioFunctions.h"

#include "Foundation/SharedLibraries.h"

namespace capture {

namespace {

const fnd::LoadedFunctions<SDLAudioFunctions>& loaded() {
    static const auto loaded = fnd::loadFunctions<SDLAudioFunctions>(
        {"libSDL2-2.0.so.0"}, "the sound library", [](fnd::SharedLibraries& libraries, SDLAudioFunctions& table) {
#define CAPTURE_SDL_FIND(name) FND_FIND_SHARED_LIBRARY_FUNCTION(libraries, table, name);
            CAPTURE_SDL_AUDIO_FUNCTIONS(CAPTURE_SDL_FIND)
#undef CAPTURE_SDL_FIND
        });
    return loaded;
}

} // namespace

bool loadSDLAudio(std::string* failure) {
    return loaded().ok(failure);
}

const SDLAudioFunctions& sdlAudio() {
    return loaded().functions;
}

} // namespace capture
