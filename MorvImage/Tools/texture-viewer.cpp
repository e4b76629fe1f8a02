// texture-viewer: loads a picture as a GL texture and shows it in the image context's texture viewer.
//
//   texture-viewer <picture> [--zoom Z] [--swizzle S] [--png out.png]
//
// With a display and without --png the viewer's window opens in an SDL window until it is closed; with --png the
// window is rendered headless into the PNG file. A picture that cannot be loaded prints the cause and exits 1; a
// wrong command line exits 2.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Foundation/MainLoop.h"
#include "GLES/Context.h"
#include "IPOpenGLContext.h"
#include "UI/Renderer.h"
#include "UI/SDL/WindowHost.h"
#include "UI/Window.h"

namespace {

int usage(const char* message) {
    std::fprintf(stderr,
                 "texture-viewer: %s\nusage: texture-viewer <picture> [--zoom Z] [--swizzle S] [--png out.png]\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string picture, png, swizzle = "rgba";
    float zoom = 1.0f;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        const bool hasValue = k + 1 < argc;
        if (argument == "--zoom" && hasValue) {
            char* end = nullptr;
            zoom = std::strtof(argv[++k], &end);
            if (!end || *end || zoom <= 0) {
                return usage("the zoom must be a number above 0");
            }
        } else if (argument == "--swizzle" && hasValue) {
            swizzle = argv[++k];
        } else if (argument == "--png" && hasValue) {
            png = argv[++k];
        } else if (argument.rfind("--", 0) == 0 || !picture.empty()) {
            return usage(("unexpected argument " + argument).c_str());
        } else {
            picture = argument;
        }
    }
    if (picture.empty()) {
        return usage("no picture given");
    }
    if (swizzle.empty() || swizzle.find_first_not_of("rgba") != std::string::npos || swizzle.size() > 4) {
        return usage("the swizzle is up to four of the letters r, g, b, a");
    }
    if (png.empty() && !ui::WindowHost::displayAvailable()) {
        return usage("no display: give --png out.png to write the viewer's window");
    }

    auto gl = gles::Context::create();
    if (!gl || !gles::Context::setCurrentContext(gl)) {
        std::fprintf(stderr, "texture-viewer: no OpenGL ES context\n");
        return 1;
    }
    IPContextOptions options;
    options.eaglContext = gl;
    auto context = IPOpenGLContext::contextWithOptions(options);
    fnd::Error error;
    GLTextureRef texture = GLTexture::textureWithFileAtURL(picture, {}, &error);
    if (!texture) {
        std::fprintf(stderr, "texture-viewer: cannot load %s: %s\n", picture.c_str(),
                     error.localizedDescription().c_str());
        return 1;
    }
    // With a display the viewer's window is presented by a window host of its own, made on the first show.
    std::unique_ptr<ui::WindowHost> host;
    std::string cause;
    if (png.empty()) {
        IPOpenGLContext::setDebugWindowPresenter([&](const std::shared_ptr<ui::Window>& window) {
            if (!host) {
                ui::WindowHostOptions hostOptions;
                hostOptions.showsStatusBar = false;
                hostOptions.title = "Texture viewer";
                host = std::make_unique<ui::WindowHost>(window, hostOptions);
                host->open(&cause);
            }
            if (host->isOpen()) {
                host->present();
            }
        });
    }
    // A swizzle of fewer than four letters leaves the output short of components: the viewer's kernel then fails
    // to compile and logs the GL log.
    context->showTexture(texture, zoom, swizzle);
    if (!context->debugWindow() || !context->debugView()) {
        std::fprintf(stderr, "texture-viewer: the viewer could not open its window\n");
        return 1;
    }

    int status = 0;
    if (!png.empty()) {
        if (!ui::writePNG(ui::renderWindow(*context->debugWindow()), png)) {
            std::fprintf(stderr, "texture-viewer: cannot write %s\n", png.c_str());
            status = 1;
        }
    } else if (!host || !host->isOpen()) {
        std::fprintf(stderr, "texture-viewer: cannot open a window: %s\n", cause.c_str());
        status = 1;
    } else {
        // The host's frames are drawn with SDL's GL: ours is released while the window is up.
        gles::Context::setCurrentContext(nullptr);
        host->start([] { fnd::MainLoop::stop(); });
        fnd::MainLoop::run();
        host.reset();
        gles::Context::setCurrentContext(gl);
    }
    IPOpenGLContext::setDebugWindowPresenter(nullptr);
    context->releaseAllResources();
    gles::Context::setCurrentContext(nullptr);
    return status;
}
