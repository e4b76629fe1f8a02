// Selection editing of the canvas view: the grab frame and the moves, turns and scalings of lifted ink.
#include "VDCanvasView+Selection.h"

#include <algorithm>
#include <cmath>

#include "MorvUI/UIScrollViewAdditions.h"
#include "UI/Screen.h"
#include "VDCanvasView.h"
#include "VDRetinaView.h"
#include "VDScrollView.h"
#include "VDSelectionOverlayView.h"

namespace vindel::selection {

namespace {

// A finger must be able to land on a small selection: its grab area is at least this many points a side.
constexpr double kMinimumGrabSide = 100;

} // namespace

// Gives the upright box around the transformed selection, with y counted from the top. A rectangle
// at (10,20) of 40 by 20, moved by (5,0), turned 90 degrees and scaled by 2 on a page 100 high,
// becomes 40 by 80 around (35,30); its y of -10 flips to 100 + 10 - 80 = 30, giving (15,30,40,80).
gfx::Rect pageRectOfSelection(const gfx::Rect& extractionRect, gfx::Point translation, double rotation, double scale,
                              double pageHeight) {
    const gfx::Point c{extractionRect.midX(), extractionRect.midY()};
    // The centre moves to the origin first, so scaling and turning leave it in place. The
    // translation comes last and is therefore neither scaled nor turned.
    const gfx::AffineTransform transform =
        gfx::AffineTransform::translation(-c.x, -c.y)
            .concat(gfx::AffineTransform::scale(scale, scale))
            .concat(gfx::AffineTransform::rotation(rotation))
            .concat(gfx::AffineTransform::translation(c.x + translation.x, c.y + translation.y));
    const gfx::Rect r = transform.apply(extractionRect);
    return gfx::Rect(r.x(), pageHeight - r.y() - r.height(), r.width(), r.height());
}

gfx::Rect rectAlignedToDevicePixels(const gfx::Rect& rect, double screenScale) {
    const double s = screenScale;
    // Narrowing to float drops tiny double errors that would push an edge out by a whole pixel:
    // 20.000000002 would round up to 21, but as a float it is 20.
    const double x = std::floor(float(s * rect.minX())) / s;
    const double y = std::floor(float(s * rect.minY())) / s;
    const double maxX = std::ceil(float(s * rect.maxX())) / s;
    const double maxY = std::ceil(float(s * rect.maxY())) / s;
    return gfx::Rect(x, y, maxX - x, maxY - y);
}

gfx::Rect grabRectForTargetRect(const gfx::Rect& rect, double screenScale) {
    // The empty rectangle stands for no selection and must not grow into a grab area.
    if (rect == gfx::Rect()) {
        return rect;
    }
    // Only a side that is too short grows, equally at both ends: 30 by 140 gets 35 points left and
    // right and none above or below, so 100 by 140 around the same centre.
    const double dx = std::max((kMinimumGrabSide - rect.width()) / 2, 0.0);
    const double dy = std::max((kMinimumGrabSide - rect.height()) / 2, 0.0);
    return rectAlignedToDevicePixels(rect.insetBy(-dx, -dy), screenScale);
}

// The drag must be the total since the gesture began, so that rounding errors do not add up. Its y
// is subtracted because the canvas counts upward: from (10,10), a drag of (2.5,3.4) gives (13,7).
gfx::Point translationForDrag(gfx::Point initialTranslation, gfx::Point pageTranslation) {
    // std::round rounds halves away from zero.
    return {initialTranslation.x + std::round(pageTranslation.x), initialTranslation.y - std::round(pageTranslation.y)};
}

} // namespace vindel::selection

// ---- The canvas view's side ----

void VDCanvasView::createGrabView() {
    grabView_ = ui::View::make<VDSelectionOverlayView>(ui::Rect());
    grabView_->setHidden(true);
    addSubview(grabView_);
}

void VDCanvasView::setHasSelection(bool hasSelection) {
    // The callback below fires on real changes only. The grab frame is not updated here, so
    // callers follow with layoutGrabView().
    if (hasSelection == hasSelection_) {
        return;
    }
    hasSelection_ = hasSelection;
    if (retinaView_) {
        retinaView_->setShowsSelection(hasSelection);
    }
    if (hasSelectionChanged_) {
        hasSelectionChanged_(hasSelection);
    }
}

ui::Rect VDCanvasView::selectionRect() const {
    if (!hasSelection_ || !canvas_ || !zoomingView_) {
        return ui::Rect();
    }
    const ui::Rect page = vindel::selection::pageRectOfSelection(
        canvas_->foregroundExtractionRect(), canvas_->foregroundTranslation(), canvas_->foregroundRotation(),
        canvas_->foregroundScale(), canvas_->bounds().height());
    ui::Rect inView;
    if (usesDisplayLink() && scrollView_) {
        // During an animated zoom the views hold the values it ends at; the frame follows what is on screen.
        const double z = ex_presentationLayerZoomScale(*scrollView_);
        // Zoom and offset must come from the same on-screen state. A page x of 100 at zoom 2 with
        // offset 50 and origin 0 lands at 150.
        const ui::Point offset = ex_presentationLayerContentOffset(*scrollView_);
        const ui::Point origin = scrollView_->frame().origin;
        inView = ui::Rect(origin.x + page.x() * z - offset.x, origin.y + page.y() * z - offset.y, page.width() * z,
                          page.height() * z);
    } else {
        inView = zoomingView_->convertRectToView(page, this);
    }
    return vindel::selection::rectAlignedToDevicePixels(inView, ui::Screen::mainScreen()->scale());
}

ui::Rect VDCanvasView::rectAllowingGestureForTargetRect(const ui::Rect& rect) const {
    return vindel::selection::grabRectForTargetRect(rect, ui::Screen::mainScreen()->scale());
}

void VDCanvasView::layoutGrabView() {
    if (!grabView_) {
        return;
    }
    const ui::Rect selection = selectionRect();
    if (selection == ui::Rect()) {
        grabView_->setFrame(ui::Rect());
        grabView_->setHidden(true);
        return;
    }
    // The frame is set before the highlighted rectangle, whose conversion into the grab view
    // depends on that frame. The highlight marks the true selection inside the larger grab area.
    grabView_->setFrame(rectAllowingGestureForTargetRect(selection));
    grabView_->setHighlightedRect(convertRectToView(selection, grabView_.get()));
    grabView_->setHidden(false);
}

// Stores the starting value on began and applies the gesture on changed. Both callbacks run before
// this returns, so they may capture locals by reference, and they may use canvas_ because it is
// checked first.
void VDCanvasView::editSelectionWithGesture(ui::GestureRecognizer& recognizer, const std::function<void()>& began,
                                            const std::function<void()>& changed) {
    // Ended and cancelled keep the transform as the last change left it.
    if (!canvas_) {
        return;
    }
    if (recognizer.state() == ui::GestureRecognizerState::Began) {
        began();
        return;
    }
    if (recognizer.state() != ui::GestureRecognizerState::Changed) {
        return;
    }
    changed();
    if (retinaView_) {
        retinaView_->setNeedsDisplay();
    }
    layoutGrabView();
}

void VDCanvasView::handlePinchGesture(ui::GestureRecognizer& recognizer) {
    // The cast is unchecked, so this handler must be attached to pinch recognizers only.
    auto& pinch = static_cast<ui::PinchGestureRecognizer&>(recognizer);
    // The gesture's scale counts from its start, so it multiplies the stored value, not the
    // current one: 1.5 pinched by 2 gives 3 however many changes arrive.
    editSelectionWithGesture(
        recognizer, [&] { initialScale_ = canvas_->foregroundScale(); },
        [&] { canvas_->setForegroundScale(initialScale_ * pinch.scale()); });
}

void VDCanvasView::handleRotationGesture(ui::GestureRecognizer& recognizer) {
    auto& rotation = static_cast<ui::RotationGestureRecognizer&>(recognizer);
    // The gesture turns clockwise on screen; the canvas counts counter-clockwise in bitmap coordinates.
    editSelectionWithGesture(
        recognizer, [&] { initialAngle_ = canvas_->foregroundRotation(); },
        [&] { canvas_->setForegroundRotation(initialAngle_ - rotation.rotation()); });
}

void VDCanvasView::commitSelectionEditing() {
    // The ink is baked in before the flag falls. Without lifted ink the rest still runs and clears
    // the selection state and the grab frame.
    if (canvas_ && canvas_->hasExtractedForeground()) {
        canvas_->bakeForegroundIntoBackground();
    }
    setHasSelection(false);
    if (retinaView_) {
        retinaView_->setNeedsDisplay();
    }
    layoutGrabView();
}

void VDCanvasView::deleteCurrentSelection() {
    if (canvas_ && canvas_->hasExtractedForeground()) {
        canvas_->bakeErasedForegroundIntoBackground();
    }
    // The commit does the shared clean-up. Its own bake is skipped only if the call above left no
    // lifted foreground.
    commitSelectionEditing();
}
