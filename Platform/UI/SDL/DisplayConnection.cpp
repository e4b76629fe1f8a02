// The file descriptor of the display connection under an SDL window, kept apart from the rest of the host: the
// X11 headers it needs define macros (None, Status, Bool) that clash with the interface layer's names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <type_traits>

#include "UI/SDL/SDLFunctions.h"

namespace ui::detail {

static_assert(std::is_same_v<decltype(SDLFunctions::SDL_GetWindowWMInfo), decltype(&::SDL_GetWindowWMInfo)>);

// The X11 connection's descriptor, or -1 on another video system (Wayland, none).
int displayConnectionDescriptor(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !sdl().SDL_GetWindowWMInfo(window, &info)) {
        return -1;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
        return ConnectionNumber(info.info.x11.display);
    }
#endif
    return -1;
}

} // namespace ui::detail
