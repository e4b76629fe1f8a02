#include "Capture/SDLAudioFunctions.h"

#include "Foundation/SharedLibraries.h"

namespace capture {

namespace {

const fnd::LoadedFunctions<SDLAudioFunctions>& loaded() {
    static const auto loaded = fnd::loadFunctions<SDLAudioFunctions>(
        {"libSDL2-2.0.so.0"}, "the sound library", [](fnd::SharedLibraries& libraries, SDLAudioFunctions& table) {
            CAPTURE_SDL_AUDIO_FUNCTIONS(FND_SHARED_LIBRARY_FIND)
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
