// The SDL functions the sounds call, taken from SDL's shared library when a sound is first loaded or played instead
// of when the program starts (SDL pulls in dozens of display and sound libraries that a run without sound would
// load and relocate for nothing). Calls go through `sdlAudio()`, a table of pointers typed from SDL's own
// declarations (see Foundation/SharedLibraries.h).
#pragma once

#include "Foundation/SharedLibraries.h"

#include <string>

#include <SDL.h>

#define CAPTURE_SDL_AUDIO_FUNCTIONS(X)                                                                                 \
    X(SDL_BuildAudioCVT)                                                                                               \
    X(SDL_CloseAudioDevice)                                                                                            \
    X(SDL_ConvertAudio)                                                                                                \
    X(SDL_FreeWAV)                                                                                                     \
    X(SDL_GetError)                                                                                                    \
    X(SDL_GetQueuedAudioSize)                                                                                          \
    X(SDL_InitSubSystem)                                                                                               \
    X(SDL_LoadWAV_RW)                                                                                                  \
    X(SDL_MixAudioFormat)                                                                                              \
    X(SDL_OpenAudioDevice)                                                                                             \
    X(SDL_PauseAudioDevice)                                                                                            \
    X(SDL_QueueAudio)                                                                                                  \
    X(SDL_QuitSubSystem)                                                                                               \
    X(SDL_RWFromFile)

namespace capture {

struct SDLAudioFunctions {
    CAPTURE_SDL_AUDIO_FUNCTIONS(FND_SHARED_LIBRARY_POINTER)
};

// Loads SDL and looks every function up, once per process (any thread). False, with the cause in `*failure`, when
// that could not be done; it is not tried again.
bool loadSDLAudio(std::string* failure = nullptr);

// The table; only after loadSDLAudio() has returned true.
const SDLAudioFunctions& sdlAudio();

} // namespace capture
