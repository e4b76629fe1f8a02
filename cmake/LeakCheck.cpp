// vindel-leak-check: shows that the leak checker's suppressions (cmake/SanitizerOptions.cpp) hide only the system
// libraries' own process-lifetime caches, not an allocation of ours whose stack passes through those libraries.
// Built in sanitizer builds only; the CTest tests LeakCheck.* run it.
//
//   vindel-leak-check nothing          draws a line of text and starts SDL's video: leaks nothing of its own
//   vindel-leak-check pango-layout     the same, and leaks a laid-out pango layout
//   vindel-leak-check cairo-surface    ... leaks a cairo image surface
//   vindel-leak-check gobject          ... leaks a plain GObject
//   vindel-leak-check glib-callback    ... leaks a block allocated in a callback glib calls
//   vindel-leak-check sdl-callback     ... leaks a block allocated in a callback SDL calls
//   vindel-leak-check sdl-surface      ... leaks an SDL surface
//
// Drawing the text makes fontconfig, pango, cairo and glib build their configuration, font maps, type registrations
// and caches, and starting SDL's video (its offscreen driver, which needs no display) its own state, so a run that
// leaks nothing of its own shows those are all suppressed, and a run that leaks one thing shows that thing is still
// reported: with the leaking function below in its stack when that function allocates (in a callback), with the
// library's allocating frame when the library does (the stack ends in a library without frame pointers). GObjects
// are only seen if glib allocates them with malloc: sanitizer builds run the tests with G_SLICE=always-malloc.

#include <SDL.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

PangoContext* context = nullptr; // kept for the process, as the program keeps its shared pango context

// Lays out and draws a line of text and frees everything it made.
void drawText() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, "Notes with ink, 12 × 3", -1);
    PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans 14");
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Starts and stops SDL's video with the offscreen driver, as a window host does with the X11 one.
bool startAndStopSDLVideo() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "vindel-leak-check: SDL's video did not start: %s\n", SDL_GetError());
        return false;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    return true;
}

// Each leaks one thing of ours; the names are what the tests look for in the leak report's stack.
[[gnu::noinline]] void leakAPangoLayout() {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, "never freed", -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
}

[[gnu::noinline]] void leakACairoSurface() {
    cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
}

[[gnu::noinline]] void leakAGObject() {
    g_object_new(G_TYPE_OBJECT, nullptr);
}

[[gnu::noinline]] void leakInAGlibCallback(gpointer, gpointer, gpointer) {
    void* block = std::malloc(48);
    std::memset(block, 1, 48);
}

[[gnu::noinline]] void leakThroughAGlibCallback() {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("key"), const_cast<char*>("value"));
    g_hash_table_foreach(table, leakInAGlibCallback, nullptr);
    g_hash_table_destroy(table);
}

[[gnu::noinline]] int leakInAnSDLCallback(void*, SDL_Event*) {
    void* block = std::malloc(40);
    std::memset(block, 1, 40);
    return 0;
}

// SDL calls its event watchers from within SDL_PushEvent.
[[gnu::noinline]] void leakThroughAnSDLCallback() {
    SDL_Init(SDL_INIT_EVENTS);
    SDL_AddEventWatch(leakInAnSDLCallback, nullptr);
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
    SDL_DelEventWatch(leakInAnSDLCallback, nullptr);
    SDL_Quit();
}

[[gnu::noinline]] void leakAnSDLSurface() {
    SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
}

// Overwrites the stack below the caller, so that no copy of a leaked pointer left there by the calls above keeps the
// object reachable in the leak checker's eyes.
[[gnu::noinline]] void scrubStack() {
    volatile char buffer[64 * 1024];
    std::memset(const_cast<char*>(buffer), 0, sizeof buffer);
}

struct Leak {
    const char* name;
    void (*leak)();
};

const Leak leaks[] = {
    {"nothing", nullptr},
    {"pango-layout", leakAPangoLayout},
    {"cairo-surface", leakACairoSurface},
    {"gobject", leakAGObject},
    {"glib-callback", leakThroughAGlibCallback},
    {"sdl-callback", leakThroughAnSDLCallback},
    {"sdl-surface", leakAnSDLSurface},
};

} // namespace

int main(int argc, char** argv) {
    const Leak* chosen = nullptr;
    for (const Leak& leak : leaks) {
        if (argc == 2 && std::strcmp(argv[1], leak.name) == 0) {
            chosen = &leak;
        }
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "usage: vindel-leak-check nothing|pango-layout|cairo-surface|gobject|glib-callback|"
                             "sdl-callback|sdl-surface\n");
        return 2;
    }
    PangoFontMap* map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(map);
    g_object_unref(map);
    drawText();
    if (!startAndStopSDLVideo()) {
        return 1;
    }
    if (chosen->leak != nullptr) {
        chosen->leak();
    }
    scrubStack();
    return 0;
}
