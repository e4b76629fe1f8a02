// Touch input of the canvas view: its recognisers, which of them may begin and which run together, and how their
// reports become strokes, selection edits, taps for the delegate and the double-tap zoom.
#include <cmath>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "ObjectAdditions.h"
#include "VDCanvasView+Drawing.h"
#include "VDCanvasView+Selection.h"
#include "VDCanvasView.h"
#include "VDLongPressGestureRecognizer.h"
#include "VDPanGestureRecognizer.h"
#include "VDRetinaView.h"
#include "VDScrollView.h"

namespace {

// Recognisers whose beginning the canvas view decides carry this mark.
constexpr const char* kGestureOwnerKey = "vd_gestureowner";

bool isMarked(const ui::GestureRecognizer& recognizer) {
    return ex_associatedObjectForKey<bool>(recognizer, kGestureOwnerKey) != nullptr;
}

void mark(ui::GestureRecognizer& recognizer) {
    ex_setStrongAssociatedObject(recognizer, std::make_shared<bool>(true), kGestureOwnerKey);
}

// The pan recogniser's zero-lag reports reach the view through this object, which the view owns.
class ZeroLagForwarder : public VDPanGestureRecognizerZeroLagHandler {
public:
    explicit ZeroLagForwarder(std::weak_ptr<VDCanvasView> view) : view_(std::move(view)) {}
    void vd_gestureRecognizerDidUpdateState(VDPanGestureRecognizer& recognizer,
                                            ui::GestureRecognizerState state) override {
        if (auto view = view_.lock()) {
            view->vd_gestureRecognizerDidUpdateState(recognizer, state);
        }
    }
    void vd_gestureRecognizerDidUpdatePointProperties(VDPanGestureRecognizer& recognizer) override {
        if (auto view = view_.lock()) {
            view->vd_gestureRecognizerDidUpdatePointProperties(recognizer);
        }
    }

private:
    std::weak_ptr<VDCanvasView> view_;
};

gfx::Point offsetBy(gfx::Point p, gfx::Point offset) {
    return {p.x + offset.x, p.y + offset.y};
}

void post(const char* name) {
    fnd::NotificationCenter::defaultCenter().post(name);
}

} // namespace

// ---- Recognisers ----

void VDCanvasView::createGestureRecognizers() {
    auto self = std::static_pointer_cast<VDCanvasView>(shared_from_this());
    std::weak_ptr<VDCanvasView> weak = self;
    using Handler = void (VDCanvasView::*)(ui::GestureRecognizer&);
    auto action = [weak](Handler handler) {
        return [weak, handler](ui::GestureRecognizer& recognizer) {
            if (auto view = weak.lock()) {
                ((*view).*handler)(recognizer);
            }
        };
    };
    auto tap = [&](std::size_t taps, std::size_t touches, Handler handler) {
        auto recognizer = std::make_shared<ui::TapGestureRecognizer>(action(handler));
        recognizer->setNumberOfTapsRequired(taps);
        recognizer->setNumberOfTouchesRequired(touches);
        scrollView_->addGestureRecognizer(recognizer);
        return recognizer;
    };
    singleTap1GestureRecognizer_ = tap(1, 1, &VDCanvasView::handleSingleTapGesture);
    singleTap2GestureRecognizer_ = tap(1, 2, &VDCanvasView::handleSingleTapGesture);
    magicTapGestureRecognizer_ = tap(2, 2, &VDCanvasView::handleMagicTapGesture);
    doubleTapGestureRecognizer_ = tap(2, 1, &VDCanvasView::handleDoubleTapGesture);

    std::weak_ptr<ui::GestureRecognizerDelegate> delegate = self;
    pressGestureRecognizer_ = std::make_shared<VDLongPressGestureRecognizer>(action(&VDCanvasView::handPressGesture));
    pressGestureRecognizer_->setMinimumPressDuration(0);
    pressGestureRecognizer_->setDelegate(delegate);
    scrollView_->addGestureRecognizer(pressGestureRecognizer_);

    auto forwarder = std::make_shared<ZeroLagForwarder>(weak);
    zeroLagForwarder_ = forwarder;
    panGestureRecognizer_ = std::make_shared<VDPanGestureRecognizer>(action(&VDCanvasView::handlePanGesture));
    panGestureRecognizer_->setMaximumNumberOfTouches(1);
    panGestureRecognizer_->setZeroLagTarget(forwarder);
    panGestureRecognizer_->setDelegate(delegate);
    addGestureRecognizer(panGestureRecognizer_);

    pinchGestureRecognizer_ = std::make_shared<ui::PinchGestureRecognizer>(action(&VDCanvasView::handlePinchGesture));
    pinchGestureRecognizer_->setDelegate(delegate);
    addGestureRecognizer(pinchGestureRecognizer_);
    rotationGestureRecognizer_ =
        std::make_shared<ui::RotationGestureRecognizer>(action(&VDCanvasView::handleRotationGesture));
    rotationGestureRecognizer_->setDelegate(delegate);
    addGestureRecognizer(rotationGestureRecognizer_);

    singleTap1GestureRecognizer_->requireGestureRecognizerToFail(doubleTapGestureRecognizer_);
    singleTap2GestureRecognizer_->requireGestureRecognizerToFail(magicTapGestureRecognizer_);
    for (ui::GestureRecognizer* recognizer : {static_cast<ui::GestureRecognizer*>(pressGestureRecognizer_.get()),
                                              static_cast<ui::GestureRecognizer*>(panGestureRecognizer_.get()),
                                              pinchGestureRecognizer_.get(), rotationGestureRecognizer_.get()}) {
        mark(*recognizer);
    }
    updateGestureRecognizers();
}

void VDCanvasView::updateGestureRecognizers() {
    if (!panGestureRecognizer_) {
        return;
    }
    const bool drawing = mode_ == VDCanvasViewModePen || mode_ == VDCanvasViewModeEraser;
    magicTapGestureRecognizer_->setEnabled(magicTapEnabled_);
    // In pen and eraser modes a one-finger tap is a dot, not a tap.
    singleTap1GestureRecognizer_->setEnabled(!drawing);
    doubleTapGestureRecognizer_->setEnabled(!drawing);
}

void VDCanvasView::updatePanZeroLag() {
    if (panGestureRecognizer_) {
        panGestureRecognizer_->setZeroLagEnabled(mode_ == VDCanvasViewModePen || mode_ == VDCanvasViewModeEraser);
    }
}

// ---- Arbitration ----

bool VDCanvasView::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (!isMarked(recognizer)) {
        return ui::View::gestureRecognizerShouldBegin(recognizer);
    }
    if (mode_ == VDCanvasViewModePan) {
        return false;
    }
    if (&recognizer == pressGestureRecognizer_.get()) {
        return !hasSelection_;
    }
    const bool pan = &recognizer == panGestureRecognizer_.get();
    if (!hasSelection_) {
        return pan && recognizer.numberOfTouches() < 2;
    }
    // With a selection, the gestures that edit it begin only in its grab area.
    const ui::Rect grab = rectAllowingGestureForTargetRect(selectionRect());
    for (std::size_t i = 0; i < recognizer.numberOfTouches(); ++i) {
        if (grab.containsPoint(recognizer.locationOfTouch(i, this))) {
            return true;
        }
    }
    return false;
}

bool VDCanvasView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    ui::GestureRecognizer& recognizer, ui::GestureRecognizer& other) {
    if (&recognizer == pressGestureRecognizer_.get() || &other == pressGestureRecognizer_.get()) {
        return true;
    }
    // The selection is moved, turned and scaled at once.
    auto editing = [this](const ui::GestureRecognizer& g) {
        return &g == panGestureRecognizer_.get() || &g == pinchGestureRecognizer_.get() ||
               &g == rotationGestureRecognizer_.get();
    };
    return editing(recognizer) && editing(other) && &recognizer != &other;
}

bool VDCanvasView::gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(ui::GestureRecognizer& recognizer,
                                                                              ui::GestureRecognizer& other) {
    if (!scrollView_) {
        return false;
    }
    return (&recognizer == panGestureRecognizer_.get() && &other == scrollView_->panGestureRecognizer().get()) ||
           (&recognizer == pinchGestureRecognizer_.get() && &other == scrollView_->pinchGestureRecognizer().get());
}

// ---- From pan states to strokes ----

void VDCanvasView::vd_gestureRecognizerDidUpdateState(VDPanGestureRecognizer& recognizer,
                                                      ui::GestureRecognizerState state) {
    const ui::Point toolOffset = editingToolOffset();
    const VDInputPoint current = recognizer.currentInputPoint();
    setCursorPosition(current.isStylus ? current.position : offsetBy(current.position, toolOffset));
    auto update = [&] {
        recognizer.enumerateInputPointsWithBlock([&](const VDInputPoint& sample) {
            VDInputPoint point = sample;
            point.position = offsetBy(point.position, toolOffset);
            appendPathPoint(point);
        });
        redrawPath();
        if (mode_ != VDCanvasViewModePen) {
            return;
        }
        auto delegate = drawDelegate_.lock();
        if (!delegate || !pathIdentifier_) {
            return;
        }
        const ui::AffineTransform toPage = canvasFromViewTransform();
        if (path_) {
            delegate->canvasViewDidUpdateOverlayPath(*this, path_->transformed(toPage), *pathIdentifier_);
        }
        if (deltaGenerationEnabled_ && pathGenerator_.lastPathDelta()) {
            VDPathDelta delta = *pathGenerator_.lastPathDelta();
            delta.applyTransform(toPage);
            delegate->canvasViewDidUpdateOverlayPathWithDelta(*this, delta, *pathIdentifier_);
        }
    };
    switch (state) {
    case ui::GestureRecognizerState::Began:
        post(VDCanvasViewWillStartDrawingNotification);
        startPath();
        if (!recognizer.zeroLagEnabled()) {
            // An ordinary pan (the lasso's) begins only once the finger has moved some way: the stroke starts where
            // the finger came down, so that a loop drawn with few samples still ends where it began and closes.
            VDInputPoint origin = current;
            const ui::Point moved = recognizer.translationInView(this);
            origin.position = offsetBy({current.position.x - moved.x, current.position.y - moved.y}, toolOffset);
            appendPathPoint(origin);
        }
        update();
        setCursorVisible(true);
        break;
    case ui::GestureRecognizerState::Changed:
        update();
        break;
    case ui::GestureRecognizerState::Ended:
    case ui::GestureRecognizerState::Cancelled:
        finishPath();
        setCursorVisible(false);
        post(VDCanvasViewDidFinishDrawingNotification);
        break;
    default:
        break;
    }
}

void VDCanvasView::vd_gestureRecognizerDidUpdatePointProperties(VDPanGestureRecognizer& recognizer) {
    const ui::Point toolOffset = editingToolOffset();
    recognizer.enumerateUpdatedInputPointsWithBlock([&](const VDInputPoint& sample) {
        VDInputPoint point = sample;
        point.position = offsetBy(point.position, toolOffset);
        updatePathPoint(point);
    });
}

// ---- Actions ----

void VDCanvasView::handlePanGesture(ui::GestureRecognizer& recognizer) {
    if (!hasSelection_) {
        vd_gestureRecognizerDidUpdateState(static_cast<VDPanGestureRecognizer&>(recognizer), recognizer.state());
        return;
    }
    // Moving the selection: the drag in the zooming view is in page pixels.
    auto& pan = static_cast<ui::PanGestureRecognizer&>(recognizer);
    editSelectionWithGesture(
        recognizer, [&] { initialPosition_ = canvas_->foregroundTranslation(); },
        [&] {
            canvas_->setForegroundTranslation(
                vindel::selection::translationForDrag(initialPosition_, pan.translationInView(zoomingView_.get())));
        });
}

void VDCanvasView::handPressGesture(ui::GestureRecognizer& recognizer) {
    auto& press = static_cast<VDLongPressGestureRecognizer&>(recognizer);
    ui::Point position = recognizer.locationInView(this);
    if (press.touchType() != static_cast<long>(ui::TouchType::Stylus)) {
        position = offsetBy(position, editingToolOffset());
    }
    switch (recognizer.state()) {
    case ui::GestureRecognizerState::Began:
        initialPressPosition_ = position;
        // The lasso and eraser show where they will act before the stroke begins.
        setCursorVisible(mode_ == VDCanvasViewModeLasso || mode_ == VDCanvasViewModeEraser);
        setCursorPosition(position);
        break;
    case ui::GestureRecognizerState::Ended:
    case ui::GestureRecognizerState::Cancelled:
        setCursorVisible(false);
        break;
    default:
        break;
    }
}

void VDCanvasView::handleSingleTapGesture(ui::GestureRecognizer&) {
    // A stroke finished a moment ago was this tap's own touches: it is dropped. The tap may be recognised before
    // the drawing recogniser has finished that stroke in the same delivery, so the canary is cleared once more on
    // the next pass of the main loop, still well within the stroke's wait.
    singleTapCanary_ = false;
    std::weak_ptr<VDCanvasView> weak = std::static_pointer_cast<VDCanvasView>(shared_from_this());
    fnd::DispatchQueue::main()->async([weak] {
        if (auto view = weak.lock()) {
            view->singleTapCanary_ = false;
        }
    });
    EXLogVerbose("single tap [PENCIL]");
    if (hasSelection_) {
        post(VDCanvasViewDidCommitSelectionNotification);
        commitSelectionEditing();
        return;
    }
    if (auto delegate = delegate_.lock()) {
        delegate->canvasViewDidPerformSingleTap(*this);
    }
}

void VDCanvasView::handleMagicTapGesture(ui::GestureRecognizer&) {
    if (auto delegate = delegate_.lock()) {
        delegate->canvasViewDidPerformMagicTap(*this);
    }
}

void VDCanvasView::handleDoubleTapGesture(ui::GestureRecognizer& recognizer) {
    if (!scrollView_) {
        return;
    }
    if (!isAtMinimumZoom()) {
        zoomOutAnimated(true);
        return;
    }
    const ui::Point p = recognizer.locationInView(this);
    const double minZoom = scrollView_->minimumZoomScale(), maxZoom = scrollView_->maximumZoomScale();
    const ui::Rect selection = selectionRect();
    if (hasSelection_ && rectAllowingGestureForTargetRect(selection).containsPoint(p)) {
        zoomToRect(selection, minZoom, maxZoom, true);
    } else {
        zoomToRect(ui::Rect(p.x - 50, p.y - 50, 100, 100), minZoom, maxZoom, true);
    }
}
