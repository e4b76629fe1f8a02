#include "UI/GLView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/Image.h"
#include "UI/Screen.h"

namespace ui {

namespace {

// Turns rows of R, G, B, A pixels stored bottom row first into B, G, R, A rows stored top row first, in place.
void flipRowsSwappingRedAndBlue(std::uint8_t* rows, std::size_t width, std::size_t height, std::size_t stride) {
    auto swizzle = [width](std::uint8_t* p) {
        for (std::size_t x = 0; x < width; ++x, p += 4) {
            std::swap(p[0], p[2]);
        }
    };
    std::vector<std::uint8_t> spare(width * 4);
    for (std::size_t top = 0, bottom = height; top + 1 < bottom; ++top) {
        --bottom;
        std::uint8_t* a = rows + top * stride;
        std::uint8_t* b = rows + bottom * stride;
        std::memcpy(spare.data(), a, width * 4);
        std::memcpy(a, b, width * 4);
        std::memcpy(b, spare.data(), width * 4);
        swizzle(a);
        swizzle(b);
    }
    if (height % 2 == 1) {
        swizzle(rows + (height / 2) * stride);
    }
}

GLenum colorStorage(GLViewDrawableColorFormat format) {
    switch (format) {
    case GLViewDrawableColorFormat::RGB565:
        return GL_RGB565;
    case GLViewDrawableColorFormat::SRGBA8888:
        return GL_SRGB8_ALPHA8;
    case GLViewDrawableColorFormat::RGBA8888:
        break;
    }
    return GL_RGBA8;
}

GLenum depthStorage(GLViewDrawableDepthFormat format) {
    switch (format) {
    case GLViewDrawableDepthFormat::Format16:
        return GL_DEPTH_COMPONENT16;
    case GLViewDrawableDepthFormat::Format24:
        return GL_DEPTH_COMPONENT24;
    case GLViewDrawableDepthFormat::None:
        break;
    }
    return 0;
}

// Allocates (or frees, for storage 0) a renderbuffer and attaches it at `attachment` of the bound framebuffer.
void attachRenderbuffer(GLuint& buffer, GLenum storage, GLenum attachment, int width, int height) {
    if (storage == 0) {
        if (buffer) {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
            glDeleteRenderbuffers(1, &buffer);
            buffer = 0;
        }
        return;
    }
    if (!buffer) {
        glGenRenderbuffers(1, &buffer);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    glRenderbufferStorage(GL_RENDERBUFFER, storage, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
}

} // namespace

GLView::GLView(const Rect& frame, std::shared_ptr<gles::Context> context)
    : View(frame), context_(std::move(context)), self_(std::make_shared<GLView*>(this)) {
    updateDrawableSize();
}

GLView::~GLView() {
    std::lock_guard<std::recursive_mutex> lock(drawLock_);
    if (context_ && framebuffer_) {
        gles::ScopedCurrentContext current(context_);
        if (current.isCurrent()) {
            releaseFramebuffer();
        }
    }
}

void GLView::setContext(std::shared_ptr<gles::Context> context) {
    std::lock_guard<std::recursive_mutex> lock(drawLock_);
    if (context == context_) {
        return;
    }
    // Framebuffers belong to the context that made them.
    if (context_ && framebuffer_) {
        gles::ScopedCurrentContext current(context_);
        if (current.isCurrent()) {
            releaseFramebuffer();
        }
    }
    framebuffer_ = colorBuffer_ = depthBuffer_ = stencilBuffer_ = 0;
    bufferWidth_ = bufferHeight_ = 0;
    context_ = std::move(context);
}

double GLView::contentScaleFactor() const {
    if (contentScale_ > 0) {
        return contentScale_;
    }
    auto screen = Screen::mainScreen();
    return screen ? screen->scale() : 1;
}

void GLView::setContentScaleFactor(double scale) {
    contentScale_ = scale > 0 && std::isfinite(scale) ? scale : 0;
    updateDrawableSize();
}

int GLView::drawableWidth() const {
    std::lock_guard<std::recursive_mutex> lock(drawLock_);
    return drawableWidth_;
}

int GLView::drawableHeight() const {
    std::lock_guard<std::recursive_mutex> lock(drawLock_);
    return drawableHeight_;
}

void GLView::updateDrawableSize() {
    const Rect b = bounds();
    const double scale = contentScaleFactor();
    auto pixels = [&](double points) {
        const double p = std::round(points * scale);
        return std::isfinite(p) && p > 0 ? static_cast<int>(p) : 0;
    };
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(drawLock_);
        const int w = pixels(b.width()), h = pixels(b.height());
        changed = w != drawableWidth_ || h != drawableHeight_;
        drawableWidth_ = w;
        drawableHeight_ = h;
        drawableBounds_ = b;
        drawableScale_ = scale;
    }
    // A new size shows stretched pixels until drawn again.
    if (changed && displayCount() > 0) {
        setNeedsDisplay();
    }
}

void GLView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    updateDrawableSize();
}

void GLView::setBounds(const Rect& bounds) {
    View::setBounds(bounds);
    updateDrawableSize();
}

void GLView::setNeedsDisplay() {
    View::setNeedsDisplay();
    if (enableSetNeedsDisplay_) {
        needsWholeDisplay_ = true;
        needsDisplayRect_ = Rect::null();
        if (!needsGLDisplay_) {
            needsGLDisplay_ = true;
            // Every frame lays the window out first: the display runs in that pass, before the frame draws.
            layer()->setNeedsLayout();
        }
    }
}

void GLView::setNeedsDisplayInRect(const Rect& rect) {
    View::setNeedsDisplay();
    if (!enableSetNeedsDisplay_ || rect.isEmpty()) {
        return;
    }
    if (!needsWholeDisplay_) {
        needsDisplayRect_ = needsDisplayRect_.unionWith(rect);
    }
    if (!needsGLDisplay_) {
        needsGLDisplay_ = true;
        layer()->setNeedsLayout();
    }
}

void GLView::layoutSublayersOfLayer(Layer& layer) {
    View::layoutSublayersOfLayer(layer);
    if (&layer == this->layer().get() && needsGLDisplay_) {
        needsGLDisplay_ = false;
        const bool whole = needsWholeDisplay_;
        const Rect area = needsDisplayRect_;
        needsWholeDisplay_ = false;
        needsDisplayRect_ = Rect::null();
        if (whole || area.isNull()) {
            display();
        } else {
            displayInRect(area);
        }
    }
}

void GLView::drawLayer(Layer&, gfx::Context&) {}

void GLView::drawRect(const Rect&) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

void GLView::releaseFramebuffer() {
    if (colorBuffer_) {
        glDeleteRenderbuffers(1, &colorBuffer_);
    }
    if (depthBuffer_) {
        glDeleteRenderbuffers(1, &depthBuffer_);
    }
    if (stencilBuffer_) {
        glDeleteRenderbuffers(1, &stencilBuffer_);
    }
    if (framebuffer_) {
        glDeleteFramebuffers(1, &framebuffer_);
    }
    framebuffer_ = colorBuffer_ = depthBuffer_ = stencilBuffer_ = 0;
    bufferWidth_ = bufferHeight_ = 0;
}

bool GLView::prepareFramebuffer(int width, int height) {
    const GLenum color = colorStorage(colorFormat_);
    const GLenum depth = depthStorage(depthFormat_);
    const GLenum stencil = stencilFormat_ == GLViewDrawableStencilFormat::Format8 ? GL_STENCIL_INDEX8 : 0;
    if (!framebuffer_) {
        glGenFramebuffers(1, &framebuffer_);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    const bool resized = width != bufferWidth_ || height != bufferHeight_;
    if (resized || color != bufferColorFormat_ || !colorBuffer_) {
        attachRenderbuffer(colorBuffer_, color, GL_COLOR_ATTACHMENT0, width, height);
    }
    if (resized || depth != bufferDepthFormat_) {
        attachRenderbuffer(depthBuffer_, depth, GL_DEPTH_ATTACHMENT, width, height);
    }
    if (resized || stencil != bufferStencilFormat_) {
        attachRenderbuffer(stencilBuffer_, stencil, GL_STENCIL_ATTACHMENT, width, height);
    }
    bufferWidth_ = width;
    bufferHeight_ = height;
    bufferColorFormat_ = color;
    bufferDepthFormat_ = depth;
    bufferStencilFormat_ = stencil;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        releaseFramebuffer();
        return false;
    }
    return true;
}

void GLView::bindDrawable() {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, bufferWidth_, bufferHeight_);
}

bool GLView::display() {
    return render(nullptr);
}

bool GLView::displayInRect(const Rect& rect) {
    return render(&rect);
}

bool GLView::render(const Rect* area) {
    gfx::ImageRef picture;
    double scale = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(drawLock_);
        const int width = drawableWidth_, height = drawableHeight_;
        if (!context_ || width <= 0 || height <= 0) {
            return false;
        }
        // A partial drawing needs the framebuffer to keep the previous picture: same size and colour format.
        const bool keepsPicture =
            area && snapshot_ && framebuffer_ && colorBuffer_ && bufferWidth_ == width && bufferHeight_ == height &&
            bufferColorFormat_ == colorStorage(colorFormat_) && snapshot_->width() == std::size_t(width) &&
            snapshot_->height() == std::size_t(height) && snapshot_->bitsPerPixel() == 32 && canDisplayInRect();
        // The pixels to draw, rows counted from the top: all of them, or those under the area.
        int x0 = 0, y0 = 0, x1 = width, y1 = height;
        if (keepsPicture) {
            const double s = drawableScale_;
            auto clampTo = [](double v, int limit) {
                return std::isfinite(v) ? int(std::min(std::max(v, 0.0), double(limit))) : (v > 0 ? limit : 0);
            };
            x0 = clampTo(std::floor((area->minX() - drawableBounds_.minX()) * s), width);
            x1 = clampTo(std::ceil((area->maxX() - drawableBounds_.minX()) * s), width);
            y0 = clampTo(std::floor((area->minY() - drawableBounds_.minY()) * s), height);
            y1 = clampTo(std::ceil((area->maxY() - drawableBounds_.minY()) * s), height);
            if (x1 <= x0 || y1 <= y0) {
                return true;
            }
        }
        gles::ScopedCurrentContext current(context_);
        if (!current.isCurrent()) {
            // EGL refuses a context while another API's context is current on this thread (or this one is current
            // on another thread): the view would stay blank without a word, so the first refusal is told.
            if (!refusalReported_) {
                refusalReported_ = true;
                std::fprintf(stderr, "ui: a GL view's context cannot be made current on this thread (%s)\n",
                             gles::eglErrorString().c_str());
            }
            return false;
        }
        if (!prepareFramebuffer(width, height)) {
            return false;
        }
        bindDrawable();
        if (keepsPicture) {
            // GL rows run bottom to top.
            glEnable(GL_SCISSOR_TEST);
            glScissor(x0, height - y1, x1 - x0, y1 - y0);
            drawRect(*area);
            glDisable(GL_SCISSOR_TEST);
        } else {
            drawRect(drawableBounds_);
        }
        const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
        // Premultiplied 32-bit words in cairo's own order (full alpha bytes for an opaque format), so that the
        // renderer draws the picture straight from these bytes without converting it at every frame.
        const std::uint32_t layout = gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little;
        // The picture before the current one is drawn into again once nothing else holds it (the layer, a frame
        // being composed from it): a picture handed out is never changed. It then needs from the current picture
        // only the pixels that changed since it was current, not a copy of all of them into fresh memory.
        std::shared_ptr<gfx::Bitmap> bitmap;
        const bool reusesSpare = spare_ && spare_.use_count() == 1 && spare_->width() == w && spare_->height() == h &&
                                 spare_->bitmapInfo() == layout && current_ && current_.get() == snapshot_.get();
        if (reusesSpare) {
            bitmap = std::move(spare_);
        } else {
            bitmap = gfx::Bitmap::createUninitialized(w, h, 32, layout, gfx::ColorSpace::createDeviceRGB());
        }
        spare_.reset();
        if (!bitmap) {
            return false;
        }
        std::uint8_t* bytes = bitmap->mutableBytes();
        const std::size_t stride = bitmap->bytesPerRow();
        if (keepsPicture) {
            // The layer may still show the previous picture: the new one starts as a copy of it, or of the pixels
            // in which it differs from the reused one.
            const bool partialCopy = reusesSpare;
            const std::size_t cx0 = partialCopy ? std::size_t(changedX0_) : 0,
                              cx1 = partialCopy ? std::size_t(changedX1_) : w;
            const std::size_t cy0 = partialCopy ? std::size_t(changedY0_) : 0,
                              cy1 = partialCopy ? std::size_t(changedY1_) : h;
            for (std::size_t y = cy0; y < cy1 && cx1 > cx0; ++y) {
                std::memcpy(bytes + y * stride + cx0 * 4, snapshot_->row(y) + cx0 * 4, (cx1 - cx0) * 4);
            }
        }
        // The pixels are read straight into their place in the picture (no scratch copy to clear and fault in),
        // then turned into its layout there: GL rows run bottom to top, as R, G, B, A bytes. The drawing may have
        // bound other framebuffers and pixel-store settings: the drawable is bound again and the store set here.
        const std::size_t rw = std::size_t(x1 - x0), rh = std::size_t(y1 - y0);
        std::uint8_t* area0 = bytes + std::size_t(y0) * stride + std::size_t(x0) * 4;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(stride / 4));
        glReadPixels(x0, height - y1, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, area0);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        flipRowsSwappingRedAndBlue(area0, rw, rh, stride);
        picture = bitmap;
        // The picture that was current becomes the spare, held only here once the layer has let go of it.
        spare_ = std::move(current_);
        current_ = bitmap;
        changedX0_ = x0, changedY0_ = y0, changedX1_ = x1, changedY1_ = y1;
        snapshot_ = picture;
        ++displayCount_;
        scale = drawableScale_;
    }
    if (fnd::isMainThread()) {
        showPicture(picture, scale);
    } else {
        std::weak_ptr<GLView*> weak = self_;
        fnd::DispatchQueue::main()->async([weak, picture, scale] {
            if (auto self = weak.lock()) {
                (*self)->showPicture(picture, scale);
            }
        });
    }
    return true;
}

void GLView::showPicture(const gfx::ImageRef& picture, double scale) {
    layer()->setContents(gfx::Image::withCGImage(picture, scale));
}

gfx::ImageRef GLView::snapshot() const {
    std::lock_guard<std::recursive_mutex> lock(drawLock_);
    return snapshot_;
}

std::uint64_t GLView::displayCount() const {
    std::lock_guard<std::recursive_mutex> lock(drawLock_);
    return displayCount_;
}

} // namespace ui
