/*
 * Renders OpenGL ES drawing into a texture and hands the result to a view's layer as a bitmap
 * image. display() drives it: it skips a view without context or area, rebuilds the framebuffer
 * and texture when the pixel size changes, runs the delegate, then copies the pixels out upside
 * down. The GL names belong to the view's context, so creating and deleting them both happen
 * inside a CurrentContextScope.
 */
#include "IPGLView.h"

#include <cstring>
#include <vector>

#include "EXDebug.h"
#include "GLES/GL.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Image.h"
#include "UI/Layer.h"
#include "UI/Screen.h"

namespace {

// Makes a context current for a scope and puts back the one that was.
class CurrentContextScope {
public:
    // The initialiser saves the old context before the body replaces it; the other order would
    // save the new one.
    explicit CurrentContextScope(const std::shared_ptr<gles::Context>& context)
        : previous_(gles::Context::currentContext()) {
        gles::Context::setCurrentContext(context);
    }
    ~CurrentContextScope() { gles::Context::setCurrentContext(previous_); }
    CurrentContextScope(const CurrentContextScope&) = delete;
    CurrentContextScope& operator=(const CurrentContextScope&) = delete;

private:
    std::shared_ptr<gles::Context> previous_;
};

} // namespace

IPGLView::IPGLView(const ui::Rect& frame, std::shared_ptr<gles::Context> context)
    : ui::View(frame), context_(std::move(context)) {}

IPGLView::~IPGLView() {
    // A nonzero name implies a context, since display() returns before creating anything without
    // one.
    if (framebuffer_ || texture_) {
        CurrentContextScope scope(context_);
        _deleteTarget();
    }
}

void IPGLView::_deleteTarget() {
    if (framebuffer_) {
        glDeleteFramebuffers(1, &framebuffer_);
    }
    if (texture_) {
        glDeleteTextures(1, &texture_);
    }
    // Zeroed names make display() allocate again, even if the size is unchanged.
    framebuffer_ = texture_ = 0;
}

void IPGLView::display() {
    const double scale = ui::Screen::mainScreen() ? ui::Screen::mainScreen()->scale() : 1.0;
    // The cast truncates: 10.25 points at scale 2 give 20.5, so 20 pixels, and less than one pixel
    // gives 0.
    const int width = static_cast<int>(bounds().width() * scale);
    const int height = static_cast<int>(bounds().height() * scale);
    if (!context_ || width <= 0 || height <= 0) {
        return;
    }
    CurrentContextScope scope(context_);
    if (width != width_ || height != height_ || !framebuffer_) {
        _deleteTarget();
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        width_ = width;
        height_ = height;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width, height);
    if (delegate_) {
        delegate_->glkViewDrawInRect(*this, bounds());
    }
    // GL row 0 is the bottom of the view; the bitmap's first row is its top.
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    // The delegate may have bound another framebuffer, and glReadPixels reads the bound one.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    auto bitmap = gfx::Bitmap::create(std::size_t(width), std::size_t(height), 32, gfx::kAlphaPremultipliedLast,
                                      gfx::ColorSpace::createSRGB());
    if (!bitmap) {
        EXLogError("No memory for the GL view's %d x %d pixels", width, height);
        return;
    }
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        // With height 3, GL row 0 goes to bitmap row 2 and row 2 to row 0. Bitmap rows may be
        // padded, so each side steps by its own row length.
        std::memcpy(bitmap->mutableBytes() + std::size_t(height - 1 - y) * bitmap->bytesPerRow(),
                    rgba.data() + std::size_t(y) * rowBytes, rowBytes);
    }
    layer()->setContents(gfx::Image::withCGImage(bitmap, scale));
}
