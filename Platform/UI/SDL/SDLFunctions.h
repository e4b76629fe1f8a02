// The SDL functions the window host calls, taken from SDL's shared library when a window is first opened instead of
// when the program starts: SDL and the display and sound libraries it pulls in are dozens of shared objects that a
// run without a window (a picture's note made from the command line) would load and relocate for nothing. Calls go
// through `sdl()`, a table of pointers typed from SDL's own declarations (see Foundation/SharedLibraries.h).
#pragma once

#include "Foundation/SharedLibraries.h"

#include <string>

#include <SDL2/SDL.h>

// Every SDL function the host calls but one, SDL_GetWindowWMInfo, whose header brings X11's macros.
#define UI_SDL_FUNCTIONS(X)                                                                                            \
    X(SDL_ConvertPixels)                                                                                               \
    X(SDL_CreateWindow)                                                                                                \
    X(SDL_DestroyWindow)                                                                                               \
    X(SDL_EventState)                                                                                                  \
    X(SDL_free)                                                                                                        \
    X(SDL_GetClipboardText)                                                                                            \
    X(SDL_GetDisplayUsableBounds)                                                                                      \
    X(SDL_GetError)                                                                                                    \
    X(SDL_GetKeyName)                                                                                                  \
    X(SDL_GetModState)                                                                                                 \
    X(SDL_GetTicks)                                                                                                    \
    X(SDL_GetWindowDisplayMode)                                                                                        \
    X(SDL_GetWindowSurface)                                                                                            \
    X(SDL_HasEvents)                                                                                                   \
    X(SDL_InitSubSystem)                                                                                               \
    X(SDL_LockSurface)                                                                                                 \
    X(SDL_PollEvent)                                                                                                   \
    X(SDL_PumpEvents)                                                                                                  \
    X(SDL_QuitSubSystem)                                                                                               \
    X(SDL_SetClipboardText)                                                                                            \
    X(SDL_SetHint)                                                                                                     \
    X(SDL_SetHintWithPriority)                                                                                         \
    X(SDL_StartTextInput)                                                                                              \
    X(SDL_UnlockSurface)                                                                                               \
    X(SDL_UpdateWindowSurface)                                                                                         \
    X(SDL_UpdateWindowSurfaceRects)

struct SDL_SysWMinfo;

namespace ui::detail {

struct SDLFunctions {
    UI_SDL_FUNCTIONS(FND_SHARED_LIBRARY_POINTER)
    // Declared in SDL_syswm.h (DisplayConnection.cpp checks that the type is the same).
    SDL_bool(SDLCALL* SDL_GetWindowWMInfo)(SDL_Window* window, SDL_SysWMinfo* info) = nullptr;
};

// Loads SDL and looks every function up, once per process (any thread). False, with the cause in `*failure`, when
// that could not be done; it is not tried again.
bool loadSDL(std::string* failure = nullptr);

// The table (loading SDL first if that was not done); its pointers are null when SDL could not be loaded.
const SDLFunctions& sdl();

} // namespace ui::detail
