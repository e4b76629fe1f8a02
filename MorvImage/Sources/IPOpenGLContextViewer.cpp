// The texture viewer of the OpenGL ES image context: a debugging window that shows any texture of the share group.
#include <chrono>
#include <future>
#include <thread>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "IPGLView.h"
#include "IPOpenGLContext.h"
#include "UI/AlertView.h"
#include "UI/Button.h"
#include "UI/Screen.h"
#include "UI/Window.h"

namespace {

// Base time, in seconds, that a caller off the main thread waits for the viewer. showTexture()
// adds its own positive `wait` to it, so a wait of 3 gives 13 seconds.
constexpr double kMainQueueWaitSeconds = 10.0;

// Main thread only.
IPOpenGLContext::DebugWindowPresenter& presenter() {
    // Built on the first call, so a presenter can be installed at any point of start-up. Until
    // then it is an empty function, which _showTextureOnMainThread() takes as "nothing to
    // present".
    static IPOpenGLContext::DebugWindowPresenter installed;
    return installed;
}

} // namespace

// Replaces the presenter; an empty function switches the presenting step off again. The leading
// `::` is needed because the parameter has the same name as the accessor.
void IPOpenGLContext::setDebugWindowPresenter(DebugWindowPresenter presenter) {
    ::presenter() = std::move(presenter);
}

// Gives the largest rectangle with the texture's proportions that fits the view, centred along the
// axis with room to spare. A 200x100 texture in a 320x320 view gives (0, 80, 320, 160); a 100x200
// one gives (80, 0, 160, 320).
gfx::Rect IPOpenGLContext::_debugFitRect(std::uint32_t tw, std::uint32_t th, std::uint32_t vw, std::uint32_t vh) {
    // These three values are divisors below, so a zero in one of them ends here with a default
    // rectangle.
    if (tw == 0 || th == 0 || vh == 0) {
        return gfx::Rect();
    }
    // The texture is no wider in proportion than the view, so the height limits it. The integer
    // division rounds down, which keeps w at or below vw and the unsigned difference from
    // wrapping.
    if (double(tw) / double(th) <= double(vw) / double(vh)) {
        const std::uint32_t w = tw * vh / th;
        return gfx::Rect(double(vw - w) / 2, 0, w, vh);
    }
    const std::uint32_t h = th * vw / tw;
    return gfx::Rect(0, double(vh - h) / 2, vw, h);
}

// Shows the texture from whichever thread the caller is on. On the main thread the work is done
// directly, because queueing it there and then blocking would leave nobody to run it; other
// threads queue it and wait.
void IPOpenGLContext::showTexture(const GLTextureRef& texture, float zoom, const std::string& swizzle, double wait) {
    // The caller's work on the texture must reach the GPU before another context reads it.
    glFlush();
    if (fnd::isMainThread()) {
        _showTextureOnMainThread(texture, zoom, swizzle, wait);
        return;
    }
    auto self = std::static_pointer_cast<IPOpenGLContext>(shared_from_this());
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Everything is captured by value, since the caller may time out and return before this runs.
    // The shared promise likewise outlives whichever side finishes first.
    fnd::DispatchQueue::main()->async([self, texture, zoom, swizzle, wait, done] {
        try {
            self->_showTextureOnMainThread(texture, zoom, swizzle, wait);
        } catch (...) {
            // Hands the exception to the waiting thread, where finished.get() throws it again
            // instead of it escaping into the main queue.
            done->set_exception(std::current_exception());
            return;
        }
        done->set_value();
    });
    // The block sleeps for `wait` before it fulfils the promise, so that time is added to the
    // limit. A negative wait counts as zero.
    if (finished.wait_for(std::chrono::duration<double>(kMainQueueWaitSeconds + std::max(wait, 0.0))) !=
        std::future_status::ready) {
        // Giving up does not cancel the queued block: the window can still appear once the main
        // queue gets to it.
        EXLogError("The texture viewer got no turn on the main queue within %.0f s", kMainQueueWaitSeconds);
        return;
    }
    finished.get();
}

// Builds the window, view and draw command once and reuses them, while the kernel program is
// looked up anew on each call because the swizzle may differ. The texture reaches
// glkViewDrawInRect() through members, not arguments.
void IPOpenGLContext::_showTextureOnMainThread(const GLTextureRef& texture, float zoom, const std::string& swizzle,
                                               double wait) {
    if (!debugWindow_) {
        auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 320));
        window->setBackgroundColor(gfx::Color::colorWithRed(1, 0, 0, 1));
        window->setWindowLevel(ui::kWindowLevelAlert);
        // The texture belongs to the image context, so the viewer's context has to join the same
        // share group to be able to sample it.
        auto viewContext = gles::Context::create(gles::API::OpenGLES2, context_ ? context_->sharegroup() : nullptr);
        // No member has been set yet, so the next call finds debugWindow_ empty and tries the
        // whole set-up again.
        if (!viewContext) {
            EXLogError("Failed to create the texture viewer's OpenGL ES 2 context");
            return;
        }
        auto view = std::make_shared<IPGLView>(window->bounds(), viewContext);
        view->setEnableSetNeedsDisplay(false);
        view->setDelegate(this);
        window->addSubview(view);
        auto close = std::make_shared<ui::Button>(ui::Rect(0, 0, 90, 44), ui::ButtonType::System);
        close->setTitle("Close", ui::kControlStateNormal);
        close->setTitleColor(gfx::Color::colorWithRed(0, 0, 0, 1), ui::kControlStateNormal);
        // The context holds the window and thereby the button, so a strong capture in the handler
        // would close an ownership cycle. Once the context is gone, the handler does nothing.
        std::weak_ptr<IPContext> weakSelf = shared_from_this();
        close->addTarget(
            shared_from_this(),
            [weakSelf](ui::Control&, ui::Event*) {
                if (auto self = std::static_pointer_cast<IPOpenGLContext>(weakSelf.lock())) {
                    self->closeDebugViewer();
                }
            },
            ui::kControlEventTouchUpInside);
        window->addSubview(close);
        debugWindow_ = window;
        debugView_ = view;
        const auto previous = gles::Context::currentContext();
        // The draw command is created with the viewer's context current, the one it is drawn in;
        // the caller's context is put back right after.
        gles::Context::setCurrentContext(viewContext);
        debugCommand_ = createUnitRectDrawCommand();
        gles::Context::setCurrentContext(previous);
    }

    IPKernelOptions options;
    // The sampler name ties the kernel to the "debugImage.*" uniforms set in glkViewDrawInRect(),
    // so both must change together. With swizzle "rrr1" replaced by "bgra", for instance, the
    // source reads "result = sample(debugImage, destCoord()).bgra;".
    options.samplerNames = {"debugImage"};
    const IPKernelRef kernel =
        IPKernel::kernelWithSource("result = sample(debugImage, destCoord())." + swizzle + ";", options);
    {
        const auto previous = gles::Context::currentContext();
        gles::Context::setCurrentContext(debugView_->context());
        fnd::Error error;
        GLProgramRef program = programForKernel(*kernel, {}, &error);
        // Restored before the result is checked, so a failed build also leaves the caller's
        // context current.
        gles::Context::setCurrentContext(previous);
        if (!program) {
            EXLogError("The texture viewer has no program for the swizzle \"%s\"", swizzle.c_str());
        }
        // A missing program is stored too: the draw callback then returns early instead of drawing
        // with the program of an earlier swizzle.
        debugCommand_->setProgram(program);
    }

    debugWindow_->makeKeyAndVisible();
    // Zoom and texture must be in place before display(), because the draw callback reads both.
    zoom_ = zoom;
    setDebugTexture(texture);
    debugView_->display();
    if (const DebugWindowPresenter& present = presenter()) {
        // A window host draws with GL of its own (SDL's), which cannot share the thread with a current context of
        // ours.
        const auto previous = gles::Context::currentContext();
        gles::Context::setCurrentContext(nullptr);
        present(debugWindow_);
        gles::Context::setCurrentContext(previous);
    }
    // Blocks the main thread to hold the picture, so no events are handled meanwhile. A wait of
    // 0.5 becomes 500000 microseconds.
    if (wait > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(wait * 1000000)));
    }
}

// Hides the window but keeps it with its view and draw command, so the next showTexture() can
// bring it back without the set-up.
void IPOpenGLContext::closeDebugViewer() {
    if (debugWindow_) {
        debugWindow_->setHidden(true);
    }
}

void IPOpenGLContext::glkViewDrawInRect(IPGLView& view, const gfx::Rect&) {
    const GLTextureRef texture = debugTexture();
    // Drawing needs the viewer's own view, a texture and a linked-up command; if one is missing,
    // the callback leaves the view untouched.
    if (&view != debugView_.get() || !texture || !debugCommand_ || !debugCommand_->program()) {
        return;
    }
    glClearColor(1, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Bounds are in points while GL works in pixels: 320 points at scale 2 make 640 pixels.
    // Without a main screen the scale is taken as 1.
    const double scale = ui::Screen::mainScreen() ? ui::Screen::mainScreen()->scale() : 1.0;
    const auto vw = static_cast<std::uint32_t>(view.bounds().width() * scale);
    const auto vh = static_cast<std::uint32_t>(view.bounds().height() * scale);
    const auto tw = static_cast<std::uint32_t>(texture->width());
    const auto th = static_cast<std::uint32_t>(texture->height());
    // With vw 640 and zoom 1, x = 0 maps to -1 and x = 640 to 1. Zoom 2 maps them to -2 and 2,
    // while x = 320 stays at 0.
    const float z = zoom_;
    // The view's centre stays in place and the zoom scales about it.
    const float projection[16] = {2 * z / float(vw), 0, 0, 0, 0, 2 * z / float(vh), 0, 0, 0, 0, 1, 0, -z, -z, 0, 1};
    const float identity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    glViewport(0, 0, GLsizei(vw), GLsizei(vh));
    const gfx::Rect rect = _debugFitRect(tw, th, vw, vh);
    // Nearest filtering keeps enlarged texels as plain blocks of their stored colour, with no
    // blending between neighbours.
    texture->setMagFilter(GL_NEAREST, GL_NEAREST);
    texture->setWrapMode(GL_CLAMP_TO_EDGE);
    GLDrawCommand& command = *debugCommand_;
    command.setUniform(
        GLValue::vectorWithFloats(float(rect.x()), float(rect.y()), float(rect.width()), float(rect.height())),
        "u_rect");
    command.setUniform(GLValue::matrixWithFloats(projection, 4), "u_projection_matrix");
    command.setUniform(GLValue::matrixWithFloats(identity4, 4), "u_transform_matrix");
    command.setUniform(GLValue::vectorWithFloats(0.0f, 0.0f), "u_tile_offset");
    command.setTexture(texture, GL_TEXTURE0);
    command.setUniform(GLValue::vectorWithFloats(1.0f, -1.0f), "debugImage.flip");
    command.setUniform(GLValue::matrixWithFloats(identity3, 3), "debugImage.transform");
    // Must name the same unit as GL_TEXTURE0, where the texture was put above.
    command.setUniform(GLValue::valueWithInt(0), "debugImage.unit");
    // The tile equals u_rect, so the drawn rectangle and the area the sampler covers coincide;
    // isize below is the reciprocal of the same size.
    command.setUniform(
        GLValue::vectorWithFloats(float(rect.x()), float(rect.y()), float(rect.width()), float(rect.height())),
        "debugImage.tile");
    command.setUniform(GLValue::vectorWithFloats(float(1.0 / rect.width()), float(1.0 / rect.height())),
                       "debugImage.isize");
    command.setUniform(GLValue::valueWithFloat(0), "debugImage.bias");
    command.draw();
}
