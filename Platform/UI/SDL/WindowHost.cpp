#include "UI/SDL/WindowHost.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Foundation/Clock.h"
#include "Graphics/ColorSpace.h"
#include "UI/Application.h"
#include "UI/Renderer.h"

namespace ui {

bool WindowHost::shouldRunInteractively() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return ((display && *display) || (wayland && *wayland)) && isatty(STDIN_FILENO);
}

WindowHost::WindowHost(std::shared_ptr<Window> window) : window_(std::move(window)) {}

WindowHost::~WindowHost() {
    if (texture_) {
        SDL_DestroyTexture(texture_);
    }
    if (renderer_) {
        SDL_DestroyRenderer(renderer_);
    }
    if (sdlWindow_) {
        SDL_DestroyWindow(sdlWindow_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

bool WindowHost::open() {
    if (sdlWindow_) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    scale_ = window_->screen() ? window_->screen()->scale() : 1.0;
    pixelWidth_ = static_cast<int>(std::ceil(window_->bounds().width() * scale_));
    pixelHeight_ = static_cast<int>(std::ceil(window_->bounds().height() * scale_));
    sdlWindow_ =
        SDL_CreateWindow("Vindel", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, pixelWidth_, pixelHeight_, 0);
    if (!sdlWindow_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_) {
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pixelWidth_,
                                     pixelHeight_);
    }
    if (!renderer_ || !texture_) {
        SDL_DestroyWindow(sdlWindow_);
        sdlWindow_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

void WindowHost::present() {
    if (!sdlWindow_) {
        return;
    }
    auto image = renderWindow(*window_);
    if (!image) {
        return;
    }
    // The rendering is premultiplied; the window shows it over black, which is what premultiplied pixels are.
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) {
        return;
    }
    std::vector<std::uint8_t> row(image->width() * 4);
    const int h = std::min<int>(pixelHeight_, static_cast<int>(image->height()));
    const int w = std::min<int>(pixelWidth_, static_cast<int>(image->width()));
    for (int y = 0; y < h; ++y) {
        image->readRowRGBA(static_cast<std::size_t>(y), row.data());
        auto* out = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &row[x * 4];
            out[x] = 0xFF000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
    }
    SDL_UnlockTexture(texture_);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

gfx::ImageRef WindowHost::readBackPixels() const {
    if (!renderer_) {
        return nullptr;
    }
    auto bitmap = gfx::Bitmap::create(pixelWidth_, pixelHeight_, 32, gfx::kAlphaPremultipliedFirst,
                                      gfx::ColorSpace::createDeviceRGB());
    if (!bitmap) {
        return nullptr;
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(pixelWidth_) * pixelHeight_);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), pixelWidth_ * 4) != 0) {
        return nullptr;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(pixelWidth_) * 4);
    for (int y = 0; y < pixelHeight_; ++y) {
        for (int x = 0; x < pixelWidth_; ++x) {
            std::uint32_t v = pixels[static_cast<std::size_t>(y) * pixelWidth_ + x];
            row[x * 4] = (v >> 16) & 0xFF;
            row[x * 4 + 1] = (v >> 8) & 0xFF;
            row[x * 4 + 2] = v & 0xFF;
            row[x * 4 + 3] = 0xFF;
        }
        bitmap->writeRowRGBA(static_cast<std::size_t>(y), row.data());
    }
    return bitmap;
}

bool WindowHost::pumpEvents() {
    SDL_Event event;
    bool open = true;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            open = false;
        }
        handle(event);
    }
    return open;
}

void WindowHost::handle(const SDL_Event& e) {
    Application& app = Application::sharedApplication();
    auto touchEvent = [&](TouchPhase phase, int px, int py) {
        if (phase == TouchPhase::Began) {
            mouseTouch_ = std::make_shared<Touch>();
            mouseTouch_->setWindow(window_.get());
            mouseTouch_->setWindowLocation({px / scale_, py / scale_});
        }
        if (!mouseTouch_) {
            return;
        }
        mouseTouch_->setPhase(phase);
        mouseTouch_->setWindowLocation({px / scale_, py / scale_});
        mouseTouch_->setTimestamp(fnd::Clock::shared().now());
        Event event;
        event.setType(Event::Type::Touches);
        event.setTimestamp(mouseTouch_->timestamp());
        event.setTouches({mouseTouch_});
        app.sendEvent(event);
        if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
            mouseTouch_.reset();
        }
    };
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
            touchEvent(TouchPhase::Began, e.button.x, e.button.y);
        }
        break;
    case SDL_MOUSEMOTION:
        if (mouseTouch_) {
            touchEvent(TouchPhase::Moved, e.motion.x, e.motion.y);
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
            touchEvent(TouchPhase::Ended, e.button.x, e.button.y);
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        Press press;
        press.phase = e.type == SDL_KEYDOWN ? Press::Phase::Began : Press::Phase::Ended;
        press.key = SDL_GetKeyName(e.key.keysym.sym);
        press.shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        press.control = (e.key.keysym.mod & KMOD_CTRL) != 0;
        press.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        Event event;
        event.setType(Event::Type::Presses);
        event.setPresses({press});
        app.sendEvent(event);
        break;
    }
    case SDL_TEXTINPUT: {
        Press press;
        press.characters = e.text.text;
        press.key = e.text.text;
        Event event;
        event.setType(Event::Type::Presses);
        event.setPresses({press});
        app.sendEvent(event);
        break;
    }
    default:
        break;
    }
}

} // namespace ui
