#include "VDCanvasView.h"

#include <algorithm>
#include <cmath>

#include "Foundation/DispatchQueue.h"
#include "MorvUI/UIScrollViewAdditions.h"
#include "UI/DisplayLink.h"
#include "VDRetinaView.h"
#include "VDScrollView.h"

namespace geometry = vd::canvasview;

VDCanvasView::VDCanvasView(const ui::Rect& frame) : ui::View(frame) {
    setOpaque(true);
}

VDCanvasView::~VDCanvasView() {
    if (canvasDisplayLink_) {
        canvasDisplayLink_->invalidate();
        canvasDisplayLink_.reset();
    }
}

// ---- Canvas and content ----

void VDCanvasView::setCanvas(const VDCanvasRef& canvas) {
    if (!canvas || canvas == canvas_) {
        return;
    }
    canvas_ = canvas;
    if (!scrollView_) {
        buildContent();
    }
}

void VDCanvasView::buildContent() {
    auto self = std::static_pointer_cast<VDCanvasView>(sharedView());
    const ui::Rect frame = bounds();
    constexpr std::uint32_t flexibleSize = ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight;

    retinaView_ = VDRetinaView::create(frame, canvas_);
    retinaView_->setAutoresizingMask(flexibleSize);
    retinaView_->setContentMode(ui::ContentMode::Center);
    insertSubviewAtIndex(retinaView_, 0);

    scrollView_ = ui::View::make<VDScrollView>(frame);
    scrollView_->setAutoresizingMask(flexibleSize);
    scrollView_->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(self));
    scrollView_->setAlwaysBounceHorizontal(true);
    scrollView_->setAlwaysBounceVertical(true);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    insertSubviewAboveSubview(scrollView_, retinaView_.get());

    zoomingView_ = ui::View::make(frame);
    zoomingView_->setUserInteractionEnabled(false);
    scrollView_->addSubview(zoomingView_);

    createPathOverlayView();
    createGestureRecognizers();

    // One point per bitmap pixel at zoom 1.
    zoomingView_->setFrame(ui::Rect(0, 0, double(canvas_->width()), double(canvas_->height())));
    fitPathOverlayViewToZoomingView();

    createCursorView();

    scrollView_->setContentSize(zoomingView_->frame().size);
    updateZoomLimits();
    scrollView_->setZoomScale(scrollView_->minimumZoomScale());
    centerContent();
    retinaView_->setRenderingScale(scrollView_->zoomScale());
    retinaView_->setRenderingOffset(scrollView_->contentOffset());

    createGrabView();
    updateRetinaDrawingAllowed();
}

void VDCanvasView::setNeedsDisplay() {
    ui::View::setNeedsDisplay();
    if (retinaView_) {
        retinaView_->setNeedsDisplay();
    }
}

void VDCanvasView::layoutSubviews() {
    ui::View::layoutSubviews();
    if (!scrollView_) {
        return;
    }
    // A pass that finds the same size (a subview moved: the cursor, the grab frame) has nothing to refit or to
    // render again; rendering the page then would cost a retina frame in the middle of a stroke.
    const ui::Size size = bounds().size;
    if (lastLayoutSize_ && *lastLayoutSize_ == size) {
        return;
    }
    lastLayoutSize_ = size;
    const bool wasAtMinimum = isAtMinimumZoom();
    if (updateZoomLimits() && (wasAtMinimum || scrollView_->zoomScale() < scrollView_->minimumZoomScale())) {
        // The jump to the new minimum shows through the display link for a moment, as an animated zoom would.
        beginUsingDisplayLink();
        std::weak_ptr<VDCanvasView> weakSelf = std::static_pointer_cast<VDCanvasView>(sharedView());
        fnd::DispatchQueue::main()->after(1.0, [weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->endUsingDisplayLink();
            }
        });
        scrollView_->setZoomScale(scrollView_->minimumZoomScale());
    }
    centerContent();
    // The offset kept from the old size (a page centred by the old inset) is brought into the range of the new one,
    // so that a turned window shows the page centred as it opens; a finger on the page keeps it where it is.
    if (!scrollView_->isTracking() && !scrollView_->isZooming()) {
        clampOffsetIntoRange();
    }
    updateRetinaDrawingAllowed();
    retinaView_->setNeedsDisplay();
    layoutGrabView();
}

// ---- Modes and tools ----

void VDCanvasView::setMode(std::int64_t mode) {
    if (mode == mode_) {
        return;
    }
    mode_ = mode;
    cursorScaling_ = 1.0;
    updateOverlayStyle();
    updateCursorView();
    updatePanZeroLag();
    // A selection lifted earlier shows again when the lasso comes back; other tools hide it without baking.
    setHasSelection(mode == VDCanvasViewModeLasso && canvas_ && canvas_->hasExtractedForeground());
    layoutGrabView();
    updateGestureRecognizers();
}

std::int64_t VDCanvasView::drawingIntent() const {
    if (mode_ == VDCanvasViewModeEraser) {
        return 2;
    }
    return drawingStyle_ == 1 ? 1 : 0;
}

ui::Point VDCanvasView::editingToolOffset() const {
    switch (editingToolOffsetType_) {
    case 0:
        return {0, 0};
    case 2:
        return {0, -25};
    default:
        return {0, -15};
    }
}

void VDCanvasView::setEditingToolSize(double size) {
    if (size == editingToolSize_) {
        return;
    }
    editingToolSize_ = size;
    updateOverlayStyle();
    updateCursorView();
}

void VDCanvasView::setMagicTapEnabled(bool enabled) {
    if (enabled == magicTapEnabled_) {
        return;
    }
    magicTapEnabled_ = enabled;
    updateGestureRecognizers();
}

// ---- Display ----

VDTemplateRef VDCanvasView::displayTemplate() const {
    return retinaView_ ? retinaView_->renderingTemplate() : nullptr;
}

void VDCanvasView::setDisplayTemplate(const VDTemplateRef& renderTemplate) {
    if (retinaView_) {
        retinaView_->setRenderingTemplate(renderTemplate);
    }
}

std::int64_t VDCanvasView::displayMode() const {
    return retinaView_ ? retinaView_->displayMode() : 0;
}

void VDCanvasView::setDisplayMode(std::int64_t mode) {
    if (retinaView_) {
        retinaView_->setDisplayMode(mode);
        retinaView_->setNeedsDisplay();
    }
    const double grey =
        mode != 0 ? VDCanvas::backgroundGrayLevelForEditing() : VDCanvas::backgroundGrayLevelForViewing();
    setBackgroundColor(gfx::Color::colorWithWhite(grey, 1.0));
}

// ---- Zoom, centring and insets ----

bool VDCanvasView::updateZoomLimits() {
    if (!scrollView_ || !zoomingView_) {
        return false;
    }
    const auto limits = geometry::zoomLimitsForPage(zoomingView_->bounds().size,
                                                    geometry::freeAreaSize(scrollView_->bounds().size, contentInset_));
    if (!limits) {
        return false;
    }
    scrollView_->setMinimumZoomScale(limits->minimum);
    scrollView_->setMaximumZoomScale(limits->maximum);
    return true;
}

void VDCanvasView::centerContent() {
    if (!scrollView_) {
        return;
    }
    const gfx::Size freeArea = geometry::freeAreaSize(scrollView_->bounds().size, contentInset_);
    const ui::EdgeInsets inset = geometry::centeringContentInset(freeArea, scrollView_->contentSize(), contentInset_);
    if (!(inset == scrollView_->contentInset())) {
        scrollView_->setContentInset(inset);
    }
}

void VDCanvasView::bringOffsetIntoRange() {
    // A zoom to a rectangle near an edge of a page smaller than the view leaves the page off centre; the new inset
    // allows a narrower range of offsets, which the scroll view's bounce would return to. Less than a point off
    // (the inset is rounded to whole points) is left alone.
    if (!scrollView_ || scrollView_->isTracking() || scrollView_->isZooming() || scrollView_->isDecelerating() ||
        usesDisplayLink()) {
        return;
    }
    clampOffsetIntoRange();
}

void VDCanvasView::clampOffsetIntoRange() {
    const ui::Point offset = scrollView_->contentOffset();
    const ui::Point low = scrollView_->minimumContentOffset(), high = scrollView_->maximumContentOffset();
    const ui::Point clamped{std::clamp(offset.x, low.x, std::max(low.x, high.x)),
                            std::clamp(offset.y, low.y, std::max(low.y, high.y))};
    if (std::fabs(clamped.x - offset.x) >= 1 || std::fabs(clamped.y - offset.y) >= 1) {
        scrollView_->setContentOffset(clamped);
    }
}

void VDCanvasView::updateRetinaDrawingAllowed() {
    if (!retinaView_ || !scrollView_) {
        return;
    }
    const bool room = geometry::hasRoom(zoomingView_->bounds().size) &&
                      geometry::hasRoom(geometry::freeAreaSize(scrollView_->bounds().size, contentInset_));
    retinaView_->setDrawsPage(room);
}

void VDCanvasView::setContentInset(const ui::EdgeInsets& insets) {
    if (insets == contentInset_) {
        return;
    }
    contentInset_ = insets;
    if (!scrollView_) {
        return;
    }
    const bool wasAtMinimum = isAtMinimumZoom();
    if (updateZoomLimits()) {
        const double zoom = scrollView_->zoomScale();
        if (wasAtMinimum || zoom < scrollView_->minimumZoomScale()) {
            scrollView_->setZoomScale(scrollView_->minimumZoomScale());
        } else if (zoom > scrollView_->maximumZoomScale()) {
            scrollView_->setZoomScale(scrollView_->maximumZoomScale());
        }
    }
    centerContent();
    updateRetinaDrawingAllowed();
    retinaView_->setNeedsDisplay();
}

bool VDCanvasView::isAtMinimumZoom() const {
    return scrollView_ && geometry::isAtMinimumZoom(scrollView_->zoomScale(), scrollView_->minimumZoomScale());
}

void VDCanvasView::zoomToRect(const ui::Rect& rect, double, double, bool animated) {
    if (!scrollView_) {
        return;
    }
    const ui::Rect inPage = zoomingView_->convertRectFromView(rect, this);
    const auto target =
        geometry::zoomTargetRect(inPage, geometry::freeAreaSize(bounds().size, contentInset_), contentInset_);
    if (target) {
        scrollView_->zoomToRect(*target, animated);
        bringOffsetIntoRange();
    }
}

void VDCanvasView::zoomOutAnimated(bool animated) {
    if (scrollView_) {
        scrollView_->setZoomScale(scrollView_->minimumZoomScale(), animated);
    }
}

ui::AffineTransform VDCanvasView::canvasFromViewTransform() const {
    if (!zoomingView_) {
        return ui::AffineTransform();
    }
    const ui::Rect unit = zoomingView_->convertRectFromView(ui::Rect(0, 0, 1, 1), this);
    return ui::AffineTransform{unit.width(), 0, 0, unit.height(), unit.x(), unit.y()};
}

ui::AffineTransform VDCanvasView::viewFromCanvasTransform() const {
    if (!zoomingView_) {
        return ui::AffineTransform();
    }
    const ui::Rect unit = zoomingView_->convertRectToView(ui::Rect(0, 0, 1, 1), this);
    return ui::AffineTransform{unit.width(), 0, 0, unit.height(), unit.x(), unit.y()};
}

// ---- Display link ----

void VDCanvasView::beginUsingDisplayLink() {
    ++displayLinkUsageCounter_;
    if (!canvasDisplayLink_) {
        std::weak_ptr<VDCanvasView> weakSelf = std::static_pointer_cast<VDCanvasView>(sharedView());
        canvasDisplayLink_ = ui::DisplayLink::displayLinkWithCallback([weakSelf](ui::DisplayLink&) {
            if (auto self = weakSelf.lock()) {
                self->displayLinkFired();
            }
        });
        canvasDisplayLink_->addToMainLoop();
    }
}

void VDCanvasView::endUsingDisplayLink() {
    if (displayLinkUsageCounter_ > 0) {
        --displayLinkUsageCounter_;
        if (displayLinkUsageCounter_ > 0) {
            return;
        }
    }
    if (canvasDisplayLink_) {
        canvasDisplayLink_->invalidate();
        canvasDisplayLink_.reset();
    }
    if (!scrollView_) {
        return;
    }
    retinaView_->setRenderingOffset(scrollView_->contentOffset());
    retinaView_->setRenderingScale(scrollView_->zoomScale());
    retinaView_->setNeedsDisplay();
    layoutGrabView();
    centerContent();
    bringOffsetIntoRange();
}

void VDCanvasView::displayLinkFired() {
    if (!scrollView_) {
        return;
    }
    // During an animation the scroll view's model values are already the final ones; the screen shows the
    // presentation values.
    retinaView_->setRenderingOffset(ex_presentationLayerContentOffset(*scrollView_));
    retinaView_->setRenderingScale(ex_presentationLayerZoomScale(*scrollView_));
    retinaView_->setNeedsDisplay();
    layoutGrabView();
}

// ---- Scroll view delegate ----

ui::View* VDCanvasView::viewForZoomingInScrollView(ui::ScrollView&) {
    return zoomingView_.get();
}

void VDCanvasView::scrollViewDidZoom(ui::ScrollView& scrollView) {
    setCursorVisible(false);
    updateOverlayStyle();
    if (usesDisplayLink() || !retinaView_) {
        return;
    }
    retinaView_->setRenderingScale(scrollView.zoomScale());
    centerContent();
    bringOffsetIntoRange();
    retinaView_->setNeedsDisplay();
    layoutGrabView();
}

void VDCanvasView::scrollViewDidScroll(ui::ScrollView& scrollView) {
    setCursorVisible(false);
    cancelPath();
    if (usesDisplayLink() || !retinaView_) {
        return;
    }
    retinaView_->setRenderingOffset(scrollView.contentOffset());
    retinaView_->setNeedsDisplay();
    layoutGrabView();
}

void VDCanvasView::scrollViewWillBeginZooming(ui::ScrollView&, ui::View*) {
    beginUsingDisplayLink();
}

void VDCanvasView::scrollViewDidEndZooming(ui::ScrollView&, ui::View*, double) {
    endUsingDisplayLink();
}

// ---- Undo ----

void VDCanvasView::undo() {
    if (canvas_) {
        canvas_->undoManager()->undo();
    }
    if (retinaView_) {
        retinaView_->setNeedsDisplay();
    }
}

void VDCanvasView::redo() {
    if (canvas_) {
        canvas_->undoManager()->redo();
    }
    if (retinaView_) {
        retinaView_->setNeedsDisplay();
    }
}

void VDCanvasView::undoAllWithCompletion(std::function<void()> completion) {
    undoingAll_ = true;
    undoRedoAllStep(false, std::move(completion));
}

void VDCanvasView::redoAllWithCompletion(std::function<void()> completion) {
    redoingAll_ = true;
    undoRedoAllStep(true, std::move(completion));
}

void VDCanvasView::undoRedoAllStep(bool redo, std::function<void()> completion) {
    bool& running = redo ? redoingAll_ : undoingAll_;
    auto finish = [&running, &completion] {
        running = false;
        if (completion) {
            completion();
        }
    };
    // Undoing all while redoing all (or the reverse) would fight step by step: the later request ends at once.
    if ((undoingAll_ && redoingAll_) || !canvas_) {
        finish();
        return;
    }
    const fnd::UndoManagerRef& manager = canvas_->undoManager();
    auto canStep = [&manager, redo] { return redo ? manager->canRedo() : manager->canUndo(); };
    if (!canStep()) {
        finish();
        return;
    }
    redo ? this->redo() : this->undo();
    if (!canStep()) {
        finish();
        return;
    }
    // Each step is a pass of the main loop of its own, so the user sees the edits go one by one.
    std::weak_ptr<VDCanvasView> weakSelf = std::static_pointer_cast<VDCanvasView>(sharedView());
    fnd::DispatchQueue::main()->after(0.01, [weakSelf, redo, completion = std::move(completion)]() mutable {
        if (auto self = weakSelf.lock()) {
            self->undoRedoAllStep(redo, std::move(completion));
        }
    });
}
