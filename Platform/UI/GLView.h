// GLView: a view whose picture is drawn with OpenGL ES. The view renders in an EGL context it is given (made in
// the share group whose textures and programs it draws with) into an offscreen framebuffer of its bounds times its
// content scale, in the colour format asked for, then reads the pixels back once and shows them as its layer's
// contents. setNeedsDisplay asks for one display() before the next frame (the window's layout pass runs it); with
// enableSetNeedsDisplay off, only explicit display() calls draw.
//
// Threads: the view itself is main-queue only, like every view. display() alone may also run on another queue (a
// rendering queue of the owner's): it uses the drawable size recorded on the main queue, makes the context current on
// the calling thread around its work, and hands the picture to the main queue, where the layer takes it. Two
// display() calls never overlap (they take the view's drawing lock, which drawRect may take again through
// the view's getters).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "GLES/Context.h"
#include "Graphics/Bitmap.h"
#include "UI/View.h"

namespace ui {

// The drawable's formats, with the platform's numbering.
enum class GLViewDrawableColorFormat { RGBA8888 = 0, RGB565 = 1, SRGBA8888 = 2 };
enum class GLViewDrawableDepthFormat { None = 0, Format16 = 1, Format24 = 2 };
enum class GLViewDrawableStencilFormat { None = 0, Format8 = 1 };
enum class GLViewDrawableMultisample { None = 0, Multisample4X = 1 };

class GLView : public View {
public:
    // A view over `frame` that draws in `context` (null: display() draws nothing until a context is set).
    explicit GLView(const Rect& frame = Rect(), std::shared_ptr<gles::Context> context = nullptr);
    ~GLView() override;

    const std::shared_ptr<gles::Context>& context() const { return context_; }
    // The framebuffer of the old context is released in that context.
    void setContext(std::shared_ptr<gles::Context> context);

    // Formats of the drawable, applied at the next display(). RGBA8888 keeps alpha (the picture is taken as
    // premultiplied); RGB565 is opaque. Depth and stencil attach renderbuffers; multisampling is recorded but the
    // drawable is always single-sampled.
    // (The setters take the drawing lock: a display on another queue reads the formats.)
    GLViewDrawableColorFormat drawableColorFormat() const { return colorFormat_; }
    void setDrawableColorFormat(GLViewDrawableColorFormat f) { setUnderDrawLock(colorFormat_, f); }
    GLViewDrawableDepthFormat drawableDepthFormat() const { return depthFormat_; }
    void setDrawableDepthFormat(GLViewDrawableDepthFormat f) { setUnderDrawLock(depthFormat_, f); }
    GLViewDrawableStencilFormat drawableStencilFormat() const { return stencilFormat_; }
    void setDrawableStencilFormat(GLViewDrawableStencilFormat f) { setUnderDrawLock(stencilFormat_, f); }
    GLViewDrawableMultisample drawableMultisample() const { return multisample_; }
    void setDrawableMultisample(GLViewDrawableMultisample m) { setUnderDrawLock(multisample_, m); }

    // Drawable pixels per point: the main screen's scale unless set.
    double contentScaleFactor() const;
    void setContentScaleFactor(double scale);
    // The drawable's size in pixels: bounds times the content scale, rounded to whole pixels (0 for empty bounds).
    // Any thread.
    int drawableWidth() const;
    int drawableHeight() const;

    // Whether setNeedsDisplay leads to a display() before the next frame (true unless set).
    bool enableSetNeedsDisplay() const { return enableSetNeedsDisplay_; }
    void setEnableSetNeedsDisplay(bool e) { enableSetNeedsDisplay_ = e; }
    // Asks for one display() before the next frame; requests made before it runs fold into one.
    void setNeedsDisplay() override;
    // Asks for a displayInRect(rect) (bounds coordinates) before the next frame. Requests fold into their union;
    // a whole-view request made before it runs wins.
    void setNeedsDisplayInRect(const Rect& rect) override;
    // True while a requested display() has not run yet.
    bool needsGLDisplay() const { return needsGLDisplay_; }

    // Draws now: makes the context current, (re)makes the framebuffer when the size or the formats changed, binds
    // it, sets the viewport to the whole drawable, calls drawRect(bounds), reads the pixels back once, and makes
    // the previously current context current again. On the main queue the layer shows the picture at once; from
    // another queue the picture goes to the main queue. False (nothing drawn) without a context, with an empty
    // drawable, or when EGL or the driver refuses. Any thread (see above).
    bool display();
    // Draws only the drawable pixels under `rect` (bounds coordinates, widened to whole pixels): the scissor keeps
    // drawRect(rect) inside them, only they are read back, and the rest of the picture is the previous one. Does
    // a whole display() when there is no previous picture of the drawable's size and format. An area outside the
    // drawable draws nothing and returns true. Any thread, like display().
    bool displayInRect(const Rect& rect);
    // Binds the drawable's framebuffer and sets the viewport to the whole drawable, for drawing code that bound
    // another framebuffer meanwhile. REQUIRES: inside drawRect (the view's context current).
    void bindDrawable();
    // The drawable's framebuffer in the view's context; 0 before the first display().
    GLuint drawableFramebuffer() const { return framebuffer_; }

    // The last picture display() read back (premultiplied 32-bit pixels, rows top to bottom), or null. Any thread.
    gfx::ImageRef snapshot() const;
    // Completed display() runs. Any thread.
    std::uint64_t displayCount() const;

    // Drawing: subclasses draw with OpenGL ES; the context is current and the drawable bound. The default clears
    // the drawable to transparent black. `rect` is the bounds.
    void drawRect(const Rect& rect) override;
    // Whether a drawing of part of the view would match the rest of the previous picture; false makes
    // displayInRect draw the whole view. Called under the drawing lock. The default is true.
    virtual bool canDisplayInRect() const { return true; }

    // Layer delegate: the picture comes from display(), never from a cairo drawing of the view.
    void drawLayer(Layer& layer, gfx::Context& context) override;
    bool drawsContent() const override { return false; }
    void layoutSublayersOfLayer(Layer& layer) override;
    void setFrame(const Rect& frame) override;
    void setBounds(const Rect& bounds) override;

private:
    template <typename T> void setUnderDrawLock(T& field, T value) {
        std::lock_guard<std::recursive_mutex> lock(drawLock_);
        field = value;
    }
    // Records the drawable size from the bounds and scale (main queue).
    void updateDrawableSize();
    // display() (null area) and displayInRect.
    bool render(const Rect* area);
    // Makes the framebuffer fit the size and formats; the context is current. False when it cannot be completed.
    bool prepareFramebuffer(int width, int height);
    void releaseFramebuffer();
    // Shows a picture as the layer's contents (main queue).
    void showPicture(const gfx::ImageRef& picture, double scale);

    std::shared_ptr<gles::Context> context_;
    GLViewDrawableColorFormat colorFormat_ = GLViewDrawableColorFormat::RGBA8888;
    GLViewDrawableDepthFormat depthFormat_ = GLViewDrawableDepthFormat::None;
    GLViewDrawableStencilFormat stencilFormat_ = GLViewDrawableStencilFormat::None;
    GLViewDrawableMultisample multisample_ = GLViewDrawableMultisample::None;
    double contentScale_ = 0; // 0: the main screen's
    bool enableSetNeedsDisplay_ = true, needsGLDisplay_ = false;
    // While needsGLDisplay_: whether the whole view is asked for, else the union of the asked rectangles.
    bool needsWholeDisplay_ = false;
    Rect needsDisplayRect_ = Rect::null();

    // Drawing state, under drawLock_ (display() may run off the main queue). Recursive: render() holds it while
    // drawRect() runs, and a subclass's drawing reads drawableWidth() and drawableHeight(), which take it.
    mutable std::recursive_mutex drawLock_;
    int drawableWidth_ = 0, drawableHeight_ = 0;
    Rect drawableBounds_;
    double drawableScale_ = 1;
    GLuint framebuffer_ = 0, colorBuffer_ = 0, depthBuffer_ = 0, stencilBuffer_ = 0;
    int bufferWidth_ = 0, bufferHeight_ = 0;
    GLenum bufferColorFormat_ = 0, bufferDepthFormat_ = 0, bufferStencilFormat_ = 0;
    gfx::ImageRef snapshot_;
    // The picture before snapshot_, kept to draw the next partial picture into when nobody else holds it any more,
    // and the pixels (left, top, right, bottom) in which snapshot_ differs from it: the area of the last partial
    // drawing, or all of them.
    std::shared_ptr<gfx::Bitmap> current_, spare_;
    int changedX0_ = 0, changedY0_ = 0, changedX1_ = 0, changedY1_ = 0;
    std::uint64_t displayCount_ = 0;
    bool refusalReported_ = false;
    // Blocks sent to the main queue hold this weakly: they do nothing once the view is gone.
    std::shared_ptr<GLView*> self_;
};

} // namespace ui
