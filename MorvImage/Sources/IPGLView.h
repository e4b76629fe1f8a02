// IPGLView: an interface view that shows what an OpenGL ES context draws. `display()` makes the view's own context
// current, lets the delegate draw into an offscreen colour target of the view's size in pixels (bounds times the
// main screen's scale), reads the pixels back and shows them as the view's contents (GL row 0 at the bottom), then
// puts back the context that was current. The view's context is made in a given share group, so the delegate
// draws textures and programs of that group. Headless like every view here: the window that holds it renders to
// PNG or shows in the SDL window host.
//
// Ownership: std::shared_ptr like any view; the delegate is not owned. Threads: main queue only.
#pragma once

#include <memory>

#include "GLES/Context.h"
#include "IPGLViewDelegate.h"
#include "UI/View.h"

class IPGLView : public ui::View {
public:
    // The view draws with `context` (made by the caller, usually in the share group of the textures it shows).
    IPGLView(const ui::Rect& frame, std::shared_ptr<gles::Context> context);
    ~IPGLView() override;

    const std::shared_ptr<gles::Context>& context() const { return context_; }
    IPGLViewDelegate* delegate() const { return delegate_; }
    // REQUIRES: the delegate outlives the view or is reset first.
    void setDelegate(IPGLViewDelegate* delegate) { delegate_ = delegate; }
    // Whether setNeedsDisplay redraws by itself (kept for the interface; redrawing is always through display()).
    bool enableSetNeedsDisplay() const { return enableSetNeedsDisplay_; }
    void setEnableSetNeedsDisplay(bool enable) { enableSetNeedsDisplay_ = enable; }

    // Draws through the delegate now and shows the result.
    void display();
    int drawableWidth() const { return width_; }
    int drawableHeight() const { return height_; }

private:
    void _deleteTarget();
    std::shared_ptr<gles::Context> context_;
    IPGLViewDelegate* delegate_ = nullptr;
    bool enableSetNeedsDisplay_ = true;
    unsigned framebuffer_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
};
