/*
 * Both entry points go through one function-local static, so the first call to either loads the
 * library and fills the table, and later calls reuse that same outcome, whether it worked or
 * failed.
 */
#include "UI/SDL/SDLFunctions.h"

#include "Foundation/SharedLibraries.h"

namespace ui::detail {

namespace {

const fnd::LoadedFunctions<SDLFunctions>& loaded() {
    static const auto loaded = fnd::loadFunctions<SDLFunctions>(
        {"libSDL2-2.0.so.0"}, "the window library", [](fnd::SharedLibraries& libraries, SDLFunctions& table) {
            UI_SDL_FUNCTIONS(FND_SHARED_LIBRARY_FIND)
            table.SDL_GetWindowWMInfo =
                reinterpret_cast<decltype(table.SDL_GetWindowWMInfo)>(libraries.find("SDL_GetWindowWMInfo"));
        });
    return loaded;
}

} // namespace

bool loadSDL(std::string* failure) {
    return loaded().ok(failure);
}

const SDLFunctions& sdl() {
    return loaded().functions;
}

} // namespace ui::detail
