// WindowHost: shows a ui::Window in an SDL2 window and feeds it events: the left mouse button is one finger
// (down, drag, up become a touch's began, moved and ended phases), keys become presses to the key window. Each
// present() renders the window's tree (the same pixels as the headless renderer) and puts them on screen.
// Started only when the program runs interactively (a display and a terminal). Main queue only.
#pragma once

#include <memory>
#include <vector>

#include "Graphics/Bitmap.h"
#include "UI/Window.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace ui {

class WindowHost {
public:
    // True when a display is set and standard input is a terminal: the program then shows its window.
    static bool shouldRunInteractively();

    explicit WindowHost(std::shared_ptr<Window> window);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Opens the SDL window (pixel size: the window's size times its screen's scale); false when no display can
    // be opened.
    bool open();
    bool isOpen() const { return sdlWindow_ != nullptr; }
    // Renders the window and shows the pixels.
    void present();
    // Hands waiting SDL events to the window; false once the user closed it.
    bool pumpEvents();
    // The pixels now on screen, read back from the SDL renderer (premultiplied ARGB, for tests).
    gfx::ImageRef readBackPixels() const;

private:
    void handle(const SDL_Event& event);
    std::shared_ptr<Window> window_;
    SDL_Window* sdlWindow_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int pixelWidth_ = 0, pixelHeight_ = 0;
    double scale_ = 1;
    TouchRef mouseTouch_;
};

} // namespace ui
