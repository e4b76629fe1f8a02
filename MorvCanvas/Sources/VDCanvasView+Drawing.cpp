// Live strokes of the canvas view: the stroke in progress, its overlay and cursor, and the commit of a finished
// stroke to the canvas.
#include "VDCanvasView+Drawing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Colors.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "StringAdditions.h"
#include "UI/Layer.h"
#include "VDCanvasView.h"
#include "VDPathOverlayView.h"
#include "VDRetinaView.h"
#include "VDScrollView.h"

namespace vindel::strokes {

namespace {

// pathColor() hands the view's mode_ straight to these rules, so both numbers must equal
// VDCanvasViewModeLasso and VDCanvasViewModeEraser, with which the view's methods compare the same
// mode_.
constexpr long kModeLasso = 1;
constexpr long kModeEraser = 3;
constexpr long kIntentEraser = 2;

// The per-intent sensitivities of the outline: speed, pressure, pen angle, and the finger's inflection speed.
struct IntentSettings {
    double speedSensitivity, pressureSensitivity, angleSensitivity, inflectionSpeed;
    bool reverseSpeedEffect, tipThinning;
};
// The row index is the drawing intent, so the order must follow the results of drawingIntentFor,
// and the last row must stay at kIntentEraser, which is also the upper limit of the lookup.
constexpr IntentSettings kIntentSettings[] = {
    {0.05, 0.4, 0.0, 200, false, true},   // pen, style 0: steady width
    {0.65, 0.85, 0.95, 200, false, true}, // pen, style 1: follows speed, pressure and angle
    {0.05, 0.1, 1.0, 600, true, false},   // eraser
};
constexpr double kStylusInflectionFactor = 0.35;

} // namespace

// The eraser mode wins over the style. In the other modes, the lasso included, each style except 1
// falls back to intent 0.
long drawingIntentFor(long mode, unsigned long drawingStyle) {
    if (mode == kModeEraser) {
        return kIntentEraser;
    }
    return drawingStyle == 1 ? 1 : 0;
}

// For a size of 10 at zoom 2, a fixed tool gives a path width of 20, a minimum of 8 and an overlay
// width of 10; a relative tool gives 10, 8 and 5. At zoom 0.1 the minimum would be 0.4 and is
// raised to 1.
ToolWidths toolWidths(double editingToolSize, bool relativeEditingToolSize, double zoomScale) {
    const double z = std::max(zoomScale, 0.001);
    ToolWidths widths;
    widths.pathWidth = relativeEditingToolSize ? editingToolSize : editingToolSize * z;
    widths.minimumPathWidth = std::max(4 * z, 1.0);
    // The overlay lies inside the zooming view and is magnified with it, so the zoom is divided
    // out here; otherwise it would count twice on screen.
    widths.overlayWidth = widths.pathWidth / z;
    return widths;
}

VDPathGeneratorOptions strokeOptions(long drawingIntent, double pathWidth, double minimumPathWidth, bool stylus,
                                     bool generateDelta) {
    // An intent outside the table takes the nearest row instead of reading past the array: -1
    // gives row 0, 7 gives the eraser's row.
    const IntentSettings& settings = kIntentSettings[std::clamp(drawingIntent, 0L, kIntentEraser)];
    VDPathGeneratorOptions options;
    options.reverseSpeedEffect = settings.reverseSpeedEffect;
    options.enableTipThinning = settings.tipThinning;
    options.strokeWidth = float(pathWidth);
    options.minimumStrokeWidth = float(minimumPathWidth);
    options.maximumStrokeWidth = FLT_MAX;
    // With a stylus the pens' 200 becomes 70 and the eraser's 600 becomes 210.
    options.inflectionSpeed = float(settings.inflectionSpeed * (stylus ? kStylusInflectionFactor : 1.0));
    options.speedSensitivity = settings.speedSensitivity;
    options.pressureSensitivity = settings.pressureSensitivity;
    options.angleSensitivity = settings.angleSensitivity;
    options.generateDelta = generateDelta;
    return options;
}

gfx::Color pathColorForMode(long mode) {
    if (mode == kModeEraser) {
        return ex_systemGreenColor();
    }
    if (mode == kModeLasso) {
        return ex_systemBlueColor();
    }
    return gfx::Color::colorWithWhite(0.3, 1.0);
}

// The gap is measured against the length drawn, so the rule works alike for small and large loops.
// A lasso 400 long that ends 50 from its start gives 0.125 and closes; one that ends 70 away gives
// 0.175 and stays open.
bool lassoClosesAutomatically(gfx::Point first, gfx::Point last, double pathLength) {
    // Written as a negation so that a NaN length is refused too, along with the zero that would be
    // divided by.
    if (!(pathLength > 0)) {
        return false;
    }
    return std::hypot(last.x - first.x, last.y - first.y) / pathLength < 0.15;
}

// The box grows by the full line width, not half of it, so the test errs towards accepting. A dot
// at x = -3 with width 5 covers -8 to 2 and so reaches a page that starts at 0.
bool pathIntersectsBounds(const gfx::Path& pagePath, const gfx::Rect& bounds) {
    const double grow = pagePath.lineWidth();
    const gfx::Rect box = pagePath.boundingBox();
    if (box.isNull()) {
        return false;
    }
    const gfx::Rect grown = box.insetBy(-grow, -grow);
    // A dot with line width 0 still has no area after growing and is refused.
    return !grown.isEmpty() && !grown.intersection(bounds).isEmpty();
}

} // namespace vindel::strokes

namespace {

// A closed lasso shows filled this long before its ink is lifted.
constexpr double kClosedLassoDisplayDuration = 0.15;
// A finished pen or eraser stroke waits this long for a tap that would drop it.
constexpr double kSingleTapCanaryDelay = 0.02;

bool isFinite(const VDInputPoint& p) {
    return std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.time) &&
           std::isfinite(p.pressure) && std::isfinite(p.altitudeAngle) && std::isfinite(p.azimuthAngle);
}

// The tool's widths at the view's zoom (1 before the content exists).
vindel::strokes::ToolWidths toolWidthsOf(const VDCanvasView& view) {
    return vindel::strokes::toolWidths(view.editingToolSize(), view.relativeEditingToolSize(),
                                       view.scrollView() ? view.scrollView()->zoomScale() : 1.0);
}

} // namespace

// ---- Content ----

void VDCanvasView::createPathOverlayView() {
    // The overlay starts hidden and takes no touches; updateOverlayStyle() reveals it in modes
    // other than pan. The zooming view must exist already, because the overlay becomes its child
    // and works in its page coordinates.
    pathOverlayView_ = ui::View::make<VDPathOverlayView>(bounds());
    pathOverlayView_->setUserInteractionEnabled(false);
    pathOverlayView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    pathOverlayView_->setHidden(true);
    zoomingView_->addSubview(pathOverlayView_);
}

void VDCanvasView::fitPathOverlayViewToZoomingView() {
    // The parent's bounds are used, not its frame, because a child's frame is expressed in the
    // parent's own coordinates.
    pathOverlayView_->setFrame(zoomingView_->bounds());
}

void VDCanvasView::createCursorView() {
    // The cursor is a child of this view, not of the zooming view, so its border keeps its
    // thickness at any zoom. It has no size until updateCursorView() gives it one.
    cursorView_ = ui::View::make(ui::Rect());
    cursorView_->setUserInteractionEnabled(false);
    cursorView_->layer()->setBorderWidth(1);
    cursorView_->setHidden(true);
    addSubview(cursorView_);
}

// ---- Tool widths and colour ----

double VDCanvasView::pathWidth() const {
    return toolWidthsOf(*this).pathWidth;
}

double VDCanvasView::minimumPathWidth() const {
    return toolWidthsOf(*this).minimumPathWidth;
}

double VDCanvasView::pathWidthForOverlayView() const {
    return toolWidthsOf(*this).overlayWidth;
}

gfx::Color VDCanvasView::pathColor() const {
    return vindel::strokes::pathColorForMode(mode_);
}

VDPathGeneratorOptions VDCanvasView::strokeOptions() const {
    // The kind of the latest sample decides for the whole outline, since redrawPath() rebuilds all
    // of it with these options.
    return vindel::strokes::strokeOptions(drawingIntent(), pathWidth(), minimumPathWidth(), lastPoint_.isStylus,
                                          deltaGenerationEnabled_);
}

// ---- The stroke in progress ----

void VDCanvasView::startPath() {
    // A new identifier for each stroke lets the delayed work of an earlier one notice that another
    // has begun, and keeps finished strokes apart on the overlay.
    pathIdentifier_ = ex_stringWithNewUUID();
    // In drawing mode 1 the generator collects samples and redrawPath() derives path_ from them;
    // otherwise path_ is itself the polyline and grows point by point.
    if (drawingMode() == 1) {
        pathGenerator_.reset();
        updateOverlayStyle();
    } else {
        if (pathOverlayView_) {
            // finishPath() sets this flag for a closed lasso, so it is cleared before the style of
            // the new stroke is applied.
            pathOverlayView_->setPathClosed(false);
        }
        updateOverlayStyle();
        path_ = gfx::Path();
    }
    waitingFirstPoint_ = true;
    pathLength_ = 0;
}

// Records a sample in view coordinates without showing it; redrawPath() does that. startPath()
// must have run first, or the start point and length of the previous stroke carry on.
void VDCanvasView::appendPathPoint(const VDInputPoint& point) {
    if (!isFinite(point)) {
        // A digitiser glitch must not poison the outline: the sample is left out.
        EXLogWarning("Non-finite touch sample left out of the stroke");
        return;
    }
    if (waitingFirstPoint_) {
        // Both ends begin at the first accepted point, so the length below starts with a step of
        // 0. A sample left out above does not use up the wait.
        firstPathPoint_ = lastPathPoint_ = point.position;
        waitingFirstPoint_ = false;
    }
    // The travelled length, not the distance between the ends, is what the closing rule needs:
    // (0,0), (3,4), (3,10) add up to 5 + 6 = 11.
    pathLength_ += std::hypot(point.position.x - lastPathPoint_.x, point.position.y - lastPathPoint_.y);
    lastPathPoint_ = point.position;
    lastPoint_ = point;
    if (drawingMode() == 1) {
        pathGenerator_.addPoint(point);
        return;
    }
    // path_ is absent after a cancelled or finished stroke, and the point then opens a new
    // polyline.
    if (!path_) {
        path_ = gfx::Path();
    }
    if (path_->isEmpty()) {
        path_->moveTo(point.position);
    } else {
        path_->lineTo(point.position);
    }
}

void VDCanvasView::updatePathPoint(const VDInputPoint& point) {
    if (!isFinite(point)) {
        EXLogWarning("Non-finite touch sample update left out of the stroke");
        return;
    }
    // Only the generator takes the revised sample. The length, the last point and a lasso's
    // polyline keep what was appended, and the outline shows the revision at the next
    // redrawPath().
    pathGenerator_.updatePoint(point);
}

void VDCanvasView::redrawPath() {
    if (drawingMode() != 1) {
        _updateDisplayedPath();
        return;
    }
    const VDPathGeneratorOptions options = strokeOptions();
    // The cursor follows the pen's angle.
    setCursorScaling(VDPathGenerator::thicknessScalingForPoint(lastPoint_, options));
    // finishPath() commits path_ as it was last built here, so samples added later reach the
    // canvas only if a redraw comes before the finish.
    path_ = pathGenerator_.bezierPathWithOptions(options);
    _updateDisplayedPath();
}

void VDCanvasView::_updateDisplayedPath() {
    if (!pathOverlayView_) {
        return;
    }
    if (path_) {
        // path_ stays in view coordinates; only the copy for the overlay is turned into page
        // coordinates.
        pathOverlayView_->setPendingPath(path_->transformed(canvasFromViewTransform()), VDCanvasViewMainPathIdentifier);
    } else {
        pathOverlayView_->removePendingPathWithIdentifier(VDCanvasViewMainPathIdentifier);
    }
}

void VDCanvasView::finishPath() {
    if (drawingMode() == 1) {
        // The outline is copied out before path_ is emptied. Emptying it removes the main overlay
        // path, and didDrawPath() then shows the stroke again under its own identifier.
        const gfx::Path outline = path_.value_or(gfx::Path());
        path_.reset();
        _updateDisplayedPath();
        updateOverlayStyle();
        didDrawPath(outline, false);
        return;
    }
    if (!path_) {
        path_ = gfx::Path();
    }
    const bool closed = automaticPathCosingEnabled() &&
                        vindel::strokes::lassoClosesAutomatically(firstPathPoint_, lastPathPoint_, pathLength_);
    if (closed) {
        path_->lineTo(firstPathPoint_);
        path_->close();
    }
    // The width goes on a copy, so the displayed path is untouched. didDrawPath() scales it to the
    // page and uses it as the margin of the bounds test.
    gfx::Path lasso = *path_;
    lasso.setLineWidth(pathWidth());
    if (!closed) {
        path_.reset();
        _updateDisplayedPath();
        updateOverlayStyle();
        didDrawPath(lasso, false);
        return;
    }
    // The closed lasso shows filled for a moment, so that the user sees what it takes.
    if (pathOverlayView_) {
        pathOverlayView_->setPathClosed(true);
    }
    // path_ is kept here, unlike in the open case, so the closed shape stays on the overlay until
    // the delayed block removes it.
    _updateDisplayedPath();
    updateOverlayStyle();
    std::weak_ptr<VDCanvasView> weak = std::static_pointer_cast<VDCanvasView>(shared_from_this());
    const auto identifier = pathIdentifier_;
    fnd::DispatchQueue::main()->after(kClosedLassoDisplayDuration, [weak, identifier, lasso] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // A stroke begun meanwhile keeps its own path.
        if (self->pathIdentifier_ == identifier) {
            self->path_.reset();
            self->_updateDisplayedPath();
        }
        // The lasso is applied even when another stroke has begun, because the block carries its
        // own copy of it.
        self->didDrawPath(lasso, true);
    });
}

// Takes a finished path in view coordinates. A lasso lifts ink at once; a pen or eraser stroke
// first waits on the overlay, then goes to the canvas or out as a command. Only the lasso uses the
// closed flag.
void VDCanvasView::didDrawPath(const gfx::Path& path, bool closed) {
    if (!scrollView_ || !canvas_) {
        return;
    }
    const gfx::AffineTransform toPage = canvasFromViewTransform();
    gfx::Path pagePath = path.transformed(toPage);
    // Transforming the points leaves the line width to be scaled by hand. The root of the
    // determinant is the mean scale, and fabs allows for a flipped axis: a = 0.5, d = -0.5, b = c
    // = 0 gives 0.5, so a width of 20 becomes 10.
    pagePath.setLineWidth(path.lineWidth() * std::sqrt(std::fabs(toPage.a * toPage.d - toPage.b * toPage.c)));
    if (!hasIntersectionWithPath(pagePath)) {
        EXLogWarning("Invalid path");
        return;
    }
    if (mode_ == VDCanvasViewModeLasso) {
        canvas_->extractForegroundWithPath(pagePath, closed);
        // The canvas is asked for the result, as a lasso need not have lifted anything. This must
        // precede layoutGrabView(), which finds an empty rectangle while the flag is false.
        setHasSelection(canvas_->hasExtractedForeground());
        if (retinaView_) {
            retinaView_->setNeedsDisplay();
        }
        layoutGrabView();
        return;
    }
    FND_RAISE_IF_MSG(!pathIdentifier_, "pathIdentifier == ((void *)0)");
    // Identifier and tool are copied now, because a new stroke or a mode change during the delay
    // would alter the members.
    const std::string identifier = *pathIdentifier_;
    const bool erasing = mode_ == VDCanvasViewModeEraser;
    pathOverlayView_->setPendingPath(pagePath, identifier);
    // The flag is read when the delay ends; clearing it before then drops the stroke.
    singleTapCanary_ = true;
    std::weak_ptr<VDCanvasView> weak = std::static_pointer_cast<VDCanvasView>(shared_from_this());
    fnd::DispatchQueue::main()->after(kSingleTapCanaryDelay, [weak, identifier, erasing, pagePath] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!self->singleTapCanary_) {
            // A tap came: its touches made this short stroke, which must leave no dot.
            self->pathOverlayView_->removePendingPathWithIdentifier(identifier);
            return;
        }
        // Here the view leaves its canvas alone. The stroke stays on the overlay under the
        // identifier that the command carries, until it is removed, for instance through
        // removeOverlayPathWithIdentifier().
        if (self->issuesCanvasCommands_) {
            const fnd::Dictionary options{{"identifier", identifier}};
            const VDCanvasCommand command = erasing ? VDCanvasCommand::eraseCommandWithPath(pagePath, options)
                                                    : VDCanvasCommand::drawCommandWithPath(pagePath, options);
            if (auto delegate = self->drawDelegate_.lock()) {
                delegate->canvasViewDidIssueCommand(*self, command);
            }
            return;
        }
        // The overlay copy goes only once the canvas reports the edit done; removed earlier, the
        // stroke would vanish until its pixels were ready.
        auto completion = [weak, identifier, pagePath] {
            if (auto view = weak.lock()) {
                if (view->retinaView_) {
                    // Only the pixels the edit recomputed changed: redraw the part of the view that shows them.
                    view->retinaView_->setNeedsDisplayInPageRect(
                        view->canvas_->_retinaUpdateBoundsForBounds(view->canvas_->_boundsForPath(pagePath)));
                }
                view->pathOverlayView_->removePendingPathWithIdentifier(identifier);
            }
        };
        if (erasing) {
            self->canvas_->eraseContentsWithPath(pagePath, completion);
        } else {
            self->canvas_->drawWithPath(pagePath, completion);
        }
    });
}

bool VDCanvasView::hasIntersectionWithPath(const gfx::Path& pagePath) const {
    return canvas_ && vindel::strokes::pathIntersectsBounds(pagePath, canvas_->bounds());
}

void VDCanvasView::cancelPath() {
    // With no path in progress nothing is touched, so finished strokes still waiting on the
    // overlay survive. Otherwise all pending paths go, including those strokes and the paths added
    // by callers.
    if (!path_) {
        return;
    }
    path_.reset();
    if (pathOverlayView_) {
        pathOverlayView_->removeAllPendingPaths();
    }
    pathGenerator_.reset();
    updateOverlayStyle();
    _updateDisplayedPath();
}

// ---- Cursor and overlay style ----

void VDCanvasView::setCursorVisible(bool visible) {
    if (visible == cursorVisible_) {
        return;
    }
    cursorVisible_ = visible;
    if (cursorView_) {
        if (visible) {
            // setCursorPosition() does not move a hidden cursor, so it is placed before it is
            // shown and does not flash at its old spot.
            cursorView_->setCenter(cursorPosition_);
        }
        cursorView_->setHidden(!visible);
    }
}

void VDCanvasView::setCursorPosition(ui::Point position) {
    if (position == cursorPosition_) {
        return;
    }
    cursorPosition_ = position;
    if (cursorView_ && cursorVisible_) {
        cursorView_->setCenter(position);
    }
}

void VDCanvasView::setCursorScaling(double scaling) {
    if (scaling == cursorScaling_) {
        return;
    }
    cursorScaling_ = scaling;
    updateCursorView();
}

void VDCanvasView::updateCursorView() {
    if (!cursorView_) {
        return;
    }
    // Rounding up keeps the side whole: a width of 20 at scaling 0.33 gives 6.6, so 7, and the
    // radius of 3.5 makes it a circle.
    const double d = std::ceil(pathWidth() * cursorScaling_);
    cursorView_->setFrame(ui::Rect(0, 0, d, d));
    cursorView_->layer()->setCornerRadius(d / 2);
    // The new frame sits at the origin, so a visible cursor must be centred again; a hidden one is
    // centred when shown.
    if (cursorVisible_) {
        cursorView_->setCenter(cursorPosition_);
    }
}

void VDCanvasView::updateOverlayStyle() {
    if (!pathOverlayView_) {
        return;
    }
    pathOverlayView_->setHidden(mode_ == VDCanvasViewModePan);
    const gfx::Color color = pathColor();
    if (cursorView_) {
        cursorView_->layer()->setBorderColor(color);
    }
    pathOverlayView_->updatePathStyleWithDrawingMode(drawingMode(), pathWidthForOverlayView(), color);
}

// ---- Overlay paths of callers ----

void VDCanvasView::addOverlayPath(const gfx::Path& path, const std::string& identifier,
                                  const fnd::Dictionary& options) {
    if (pathOverlayView_) {
        // The path is passed on untransformed, so it must be in page coordinates. The identifier
        // must differ from VDCanvasViewMainPathIdentifier, whose entry is replaced and removed
        // with the stroke in progress.
        pathOverlayView_->setPendingPath(path, identifier, options);
    }
}

void VDCanvasView::updateOverlayPathWithDelta(const VDPathDelta& delta, const std::string& identifier,
                                              const fnd::Dictionary& options) {
    if (pathOverlayView_) {
        pathOverlayView_->appendPendingPathDelta(delta, identifier, options);
    }
}

void VDCanvasView::removeOverlayPathWithIdentifier(const std::string& identifier) {
    if (pathOverlayView_) {
        pathOverlayView_->removePendingPathWithIdentifier(identifier);
    }
}
