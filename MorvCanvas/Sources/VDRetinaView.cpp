/*
 * Turns the view's zoom, scroll position and display mode into one drawTemplate call on the canvas
 * per frame. Setters that change what is drawn either mark the view themselves or, like those for
 * the scale, the offsets and the display mode, only store the value and leave the marking to the
 * caller. For a template that uses the viewer offset, a timer compares the probe's on-screen
 * position with its resting one and asks for a frame when the result changes. Each frame records
 * the state it was drawn from, and canDisplayInRect compares that record with the current state.
 */
#include "VDRetinaView.h"

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "GLES/GL.h"
#include "MorvUI/MVParallaxMotionEffect.h"
#include "TimerAdditions.h"
#include "UI/Screen.h"
#include "VDCanvasViewGeometry.h"

// Defined only here, so that other code cannot construct a view directly, although
// std::make_shared needs the constructor to be public. Views therefore come from create, which
// also sets up the canvas, probe and observation.
struct VDRetinaView::Private {};

std::shared_ptr<VDRetinaView> VDRetinaView::create(const ui::Rect& frame, const VDCanvasRef& canvas) {
    auto context = gles::Context::create(gles::API::OpenGLES2, canvas->glSharegroup());
    FND_RAISE_IF_MSG(!context, "context == nil");
    auto view = std::make_shared<VDRetinaView>(Private{}, frame, std::move(context));
    view->canvas_ = canvas;

    // The probe sits outside the visible area; the motion effect moves its on-screen centre by up to 50 points
    // each way as the device tilts, which the timer reads back as the viewer offset.
    view->viewerOffsetView_ = ui::View::make(ui::Rect(-100, -100, 16, 16));
    view->viewerOffsetView_->setBackgroundColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    view->addSubview(view->viewerOffsetView_);
    auto effect = MVParallaxMotionEffect::parallaxEffectWithHorizontalAmplitude(50, 50, "center");
    effect->setDeviceScalingEnabled(false);
    view->viewerOffsetView_->addMotionEffect(effect);

    // A lifted selection drawn thicker or thinner shows at the next frame. The observation stays on this canvas.
    std::weak_ptr<VDRetinaView> weakView = view;
    // The view owns this observation, so the callback holds the view weakly; a strong reference
    // would form a cycle and keep the view alive.
    view->thicknessObservation_ = canvas->foregroundThicknessProperty().observe(
        fnd::ObservationOptions{false, false, false}, fnd::DispatchQueue::main(), [weakView](const auto&) {
            if (auto self = weakView.lock()) {
                self->setNeedsDisplay();
            }
        });
    return view;
}

VDRetinaView::VDRetinaView(const Private&, const ui::Rect& frame, std::shared_ptr<gles::Context> context)
    : ui::GLView(frame, std::move(context)) {
    // 16-bit colour without depth, stencil or multisampling keeps a frame cheap.
    setDrawableColorFormat(ui::GLViewDrawableColorFormat::RGB565);
    setDrawableDepthFormat(ui::GLViewDrawableDepthFormat::None);
    setDrawableStencilFormat(ui::GLViewDrawableStencilFormat::None);
    setDrawableMultisample(ui::GLViewDrawableMultisample::None);
}

VDRetinaView::~VDRetinaView() {
    stopViewerOffsetTimer();
}

ui::Point VDRetinaView::renderingOffset() const {
    // The lock keeps x and y together: a reader on another thread cannot get the x of one offset
    // with the y of the next.
    std::lock_guard lock(offsetMutex_);
    return renderingOffset_;
}

void VDRetinaView::setRenderingOffset(ui::Point offset) {
    std::lock_guard lock(offsetMutex_);
    renderingOffset_ = offset;
}

ui::Point VDRetinaView::viewerOffset() const {
    std::lock_guard lock(offsetMutex_);
    return viewerOffset_;
}

void VDRetinaView::setViewerOffset(ui::Point offset) {
    std::lock_guard lock(offsetMutex_);
    viewerOffset_ = offset;
}

void VDRetinaView::setShowsSelection(bool shows) {
    if (shows != showsSelection_) {
        showsSelection_ = shows;
        setNeedsDisplay();
    }
}

void VDRetinaView::setDrawsPage(bool draws) {
    if (draws != drawsPage_) {
        drawsPage_ = draws;
        setNeedsDisplay();
    }
}

void VDRetinaView::stopViewerOffsetTimer() {
    if (viewerOffsetTimer_) {
        viewerOffsetTimer_->invalidate();
        viewerOffsetTimer_.reset();
    }
}

void VDRetinaView::setRenderingTemplate(const VDTemplateRef& renderTemplate) {
    // Setting the same template again returns here, so a running timer and the current tilt are
    // left undisturbed.
    if (renderTemplate == renderingTemplate_) {
        return;
    }
    stopViewerOffsetTimer();
    // Without this reset, a template that does not use the offset would inherit the last tilt, as
    // no timer would be left to change it.
    setViewerOffset({0, 0});
    renderingTemplate_ = renderTemplate;
    if (renderTemplate && renderTemplate->usesViewerOffset()) {
        std::weak_ptr<VDRetinaView> weakSelf = std::static_pointer_cast<VDRetinaView>(sharedView());
        viewerOffsetTimer_ = ex_scheduledTimerWithTimeInterval(1.0 / 30.0, true, [weakSelf](const auto&) {
            if (auto self = weakSelf.lock()) {
                self->viewerOffsetTick();
            }
        });
    }
    setNeedsDisplay();
}

void VDRetinaView::viewerOffsetTick() {
    const ui::LayerRef& layer = viewerOffsetView_->layer();
    // The presentation layer carries the position as moved by the motion effect, while the layer
    // itself keeps the resting one. When there is no presentation layer, both arguments are the
    // resting position.
    const ui::LayerRef shown = layer->presentationLayer();
    const ui::Point offset =
        vd::canvasview::viewerOffsetFromProbe(shown ? shown->position() : layer->position(), layer->position());
    const ui::Point current = viewerOffset();
    // A device held still causes no redraws, although the timer goes on ticking.
    if (offset.x != current.x || offset.y != current.y) {
        setViewerOffset(offset);
        setNeedsDisplay();
    }
}

ui::Point VDRetinaView::bottomLeftRenderingOffset() const {
    const double pageHeight = canvas_ ? double(canvas_->height()) : 0.0;
    return vd::canvasview::bottomLeftRenderingOffset(renderingOffset(), bounds().height(), pageHeight, renderingScale_);
}

ui::Rect VDRetinaView::viewRectForPageRect(const gfx::Rect& pageRect) const {
    if (!canvas_ || pageRect.isNull()) {
        return ui::Rect::null();
    }
    // Page rows are counted from the bottom; the view's from the top, scrolled by the rendering offset.
    const double scale = renderingScale_;
    const ui::Point offset = renderingOffset();
    // The page's top edge has the largest y, so the distance from the top is the page height minus
    // maxY. With a page 1000 high, scale 2 and offset (100, 300), the page rectangle at (50, 700)
    // sized 100 by 50 has topRow 250 and lands at (0, 200) with size 200 by 100, for bounds
    // starting at the origin.
    const double topRow = double(canvas_->height()) - pageRect.maxY();
    const ui::Rect b = bounds();
    return ui::Rect(b.minX() + pageRect.minX() * scale - offset.x, b.minY() + topRow * scale - offset.y,
                    pageRect.width() * scale, pageRect.height() * scale);
}

void VDRetinaView::setNeedsDisplayInPageRect(const gfx::Rect& pageRect) {
    const ui::Rect area = viewRectForPageRect(pageRect);
    // Without a canvas or with a null page rectangle the changed area is unknown, so the whole
    // view is redrawn.
    if (area.isNull()) {
        setNeedsDisplay();
        return;
    }
    // A negative inset grows the rectangle. The one at (0, 200) sized 200 by 100 becomes (-2, 198)
    // sized 204 by 104, and the bounds then cut off what lies left of 0. A change scrolled out of
    // view leaves an empty rectangle and needs no frame.
    const ui::Rect grown = area.insetBy(-2, -2).intersection(bounds());
    if (!grown.isEmpty()) {
        setNeedsDisplayInRect(grown);
    }
}

VDTemplateRef VDRetinaView::templateForRendering() const {
    VDTemplateRef chosen;
    switch (displayMode_) {
    case VDRetinaViewDisplayModeViewing:
        chosen = VDCanvas::templateForCanvasViewing();
        break;
    case VDRetinaViewDisplayModeEditing:
        chosen =
            showsSelection_ ? VDCanvas::templateForCanvasEditingWithSelection() : VDCanvas::templateForCanvasEditing();
        break;
    case VDRetinaViewDisplayModeRenderingTemplate:
        chosen = renderingTemplate_;
        break;
    default:
        break;
    }
    // Reached in template mode before a template is set, and for a mode value outside the enum.
    if (!chosen) {
        EXLogWarning("missing rendering template!");
        chosen = VDCanvas::templateForCanvasViewing();
    }
    return chosen;
}

VDRetinaView::FrameState VDRetinaView::currentFrameState() const {
    FrameState state;
    state.renderingScale = renderingScale_;
    state.screenScale = ui::Screen::mainScreen()->nativeScale();
    state.renderingOffset = renderingOffset();
    state.viewerOffset = viewerOffset();
    state.size = bounds().size;
    state.displayMode = displayMode_;
    // The template and canvas pointers serve only for comparing identity and are not dereferenced,
    // so the recorded state does not keep either object alive.
    state.renderingTemplate = renderingTemplate_.get();
    state.canvas = canvas_.get();
    state.showsSelection = showsSelection_;
    state.drawsPage = drawsPage_;
    return state;
}

bool VDRetinaView::canDisplayInRect() const {
    // False until a first frame has been drawn. Page edits are not part of the state, so they have
    // to be reported through setNeedsDisplay or setNeedsDisplayInPageRect.
    return lastFrameState_ && *lastFrameState_ == currentFrameState();
}

void VDRetinaView::drawRect(const ui::Rect&) {
    // Recorded before the early return below, so that a frame that only clears counts as a drawn
    // frame too.
    lastFrameState_ = currentFrameState();
    glClearColor(0.5f, 0.8f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!canvas_ || !drawsPage_) {
        return;
    }
    const double screenScale = ui::Screen::mainScreen()->nativeScale();
    const ui::Point offset = bottomLeftRenderingOffset();
    VDCanvasDrawOptions options;
    // Zoom is in points per page pixel, so the screen scale turns it into screen pixels: 2 times a
    // zoom of 1.5 draws a page pixel 3 wide. The offset is scaled alike, or page and scroll
    // position would drift apart. The product is rounded to single precision.
    options.scale = double(float(screenScale * renderingScale_));
    options.offset = {offset.x * screenScale, offset.y * screenScale};
    options.viewerOffset = viewerOffset();
    options.flip = false;
    options.destination = 0;
    const VDTemplateRef renderTemplate = templateForRendering();
    // drawTemplate holds the canvas's render lock for this one call.
    canvas_->drawTemplate(*renderTemplate, options);
}
