#include "UI/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Timer.h"
#include "UI/Window.h"

namespace ui {

namespace {

constexpr double kFrameInterval = 1.0 / 60;
// Stiffness of the spring that pulls an overscrolled offset back to the edge (critically damped).
constexpr double kSpringOmega = 10;
// Below this speed (points per second) a deceleration ends.
constexpr double kScrollRestSpeed = 10;
// Above this speed a drag's end flings on; a paging fling goes on to the next page.
constexpr double kFlingSpeed = 20;
constexpr double kPageFlingSpeed = 300;
constexpr double kAnimationDuration = 0.3;
constexpr double kIndicatorThickness = 3;
constexpr double kIndicatorMargin = 2.5;
constexpr double kIndicatorMinimumLength = 36;

double scrollClockNow() {
    return fnd::Clock::shared().now();
}

// Past the edge a drag moves the content less and less: the excess is squeezed towards `dimension`.
double rubberBand(double excess, double dimension) {
    if (dimension <= 0) {
        return 0;
    }
    const double a = std::fabs(excess);
    const double r = (1 - 1 / (a * 0.55 / dimension + 1)) * dimension;
    return excess < 0 ? -r : r;
}

double rubberBandOffset(double value, double lo, double hi, double dimension) {
    if (value < lo) {
        return lo + rubberBand(value - lo, dimension);
    }
    if (value > hi) {
        return hi + rubberBand(value - hi, dimension);
    }
    return value;
}

gfx::Color indicatorColor(ScrollView::IndicatorStyle style) {
    switch (style) {
    case ScrollView::IndicatorStyle::Black:
        return gfx::Color::colorWithWhite(0, 0.5);
    case ScrollView::IndicatorStyle::White:
        return gfx::Color::colorWithWhite(1, 0.5);
    default:
        return gfx::Color::colorWithWhite(0, 0.35);
    }
}

} // namespace

ScrollView::ScrollView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    pan_ = std::make_shared<PanGestureRecognizer>(
        [this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
    pinch_ = std::make_shared<PinchGestureRecognizer>(
        [this](GestureRecognizer& g) { handlePinch(static_cast<PinchGestureRecognizer&>(g)); });
    addGestureRecognizer(pan_);
    addGestureRecognizer(pinch_);
}

ScrollView::~ScrollView() {
    if (ticker_) {
        ticker_->cancel();
    }
    if (flashTimer_) {
        flashTimer_->cancel();
    }
}

// ---- Content ----------------------------------------------------------------------------------------------------

void ScrollView::setBounds(const Rect& b) {
    const Rect old = bounds();
    View::setBounds(b);
    if (old.origin != b.origin) {
        setNeedsLayout();
        if ((vertical_ && !vertical_->isHidden()) || (horizontal_ && !horizontal_->isHidden())) {
            layoutIndicators();
        }
        if (auto d = delegate_.lock()) {
            d->scrollViewDidScroll(*this);
        }
    }
}

void ScrollView::setFrame(const Rect& frame) {
    View::setFrame(frame);
}

void ScrollView::setContentOffset(Point offset) {
    const Rect b = bounds();
    setBounds(Rect(offset.x, offset.y, b.width(), b.height()));
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    if (!animated) {
        stopScrolling();
        setContentOffset(offset);
        return;
    }
    animateTo(offset, zoomScale_, kAnimationDuration, false);
}

void ScrollView::setContentSize(Size size) {
    if (contentSize_ == size) {
        return;
    }
    contentSize_ = size;
    setNeedsLayout();
}

void ScrollView::setContentInset(const EdgeInsets& insets) {
    contentInset_ = insets;
    setNeedsLayout();
}

void ScrollView::setBarInsets(double top, double bottom) {
    if (top == barInsets_.top && bottom == barInsets_.bottom) {
        return;
    }
    const bool restingAtTop = !dragging_ && std::fabs(contentOffset().y - minimumContentOffset().y) < 0.5;
    EdgeInsets content = contentInset_;
    content.top += top - barInsets_.top;
    content.bottom += bottom - barInsets_.bottom;
    indicatorInsets_.top += top - barInsets_.top;
    indicatorInsets_.bottom += bottom - barInsets_.bottom;
    barInsets_.top = top;
    barInsets_.bottom = bottom;
    setContentInset(content);
    if (restingAtTop) {
        setContentOffset({contentOffset().x, minimumContentOffset().y});
    }
}

Point ScrollView::minimumContentOffset() const {
    return {-contentInset_.left, -contentInset_.top};
}

Point ScrollView::maximumContentOffset() const {
    const Rect b = bounds();
    const Point lo = minimumContentOffset();
    return {std::max(lo.x, contentSize_.width + contentInset_.right - b.width()),
            std::max(lo.y, contentSize_.height + contentInset_.bottom - b.height())};
}

Point ScrollView::clampOffset(Point p) const {
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    const Rect b = bounds();
    // The part of the view that bars and insets leave uncovered, as an offset of the bounds origin.
    const EdgeInsets& in = contentInset_;
    const double width = std::max(0.0, b.width() - in.left - in.right);
    const double height = std::max(0.0, b.height() - in.top - in.bottom);
    Point p = b.origin;
    if (rect.maxX() > p.x + in.left + width) {
        p.x = rect.maxX() - width - in.left;
    }
    if (rect.minX() < p.x + in.left) {
        p.x = rect.minX() - in.left;
    }
    if (rect.maxY() > p.y + in.top + height) {
        p.y = rect.maxY() - height - in.top;
    }
    if (rect.minY() < p.y + in.top) {
        p.y = rect.minY() - in.top;
    }
    p = clampOffset(p);
    if (p != b.origin) {
        setContentOffset(p, animated);
    }
}

void ScrollView::scrollToTop() {
    auto d = delegate_.lock();
    if (!scrollsToTop_ || (d && !d->scrollViewShouldScrollToTop(*this))) {
        return;
    }
    setContentOffset({contentOffset().x, minimumContentOffset().y}, false);
    if (d) {
        d->scrollViewDidScrollToTop(*this);
    }
}

void ScrollView::setScrollEnabled(bool e) {
    scrollEnabled_ = e;
    pan_->setEnabled(e);
}

bool ScrollView::canScrollHorizontally() const {
    return scrollEnabled_ && (alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x);
}

bool ScrollView::canScrollVertically() const {
    return scrollEnabled_ && (alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y);
}

// ---- Dragging ---------------------------------------------------------------------------------------------------

bool ScrollView::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer != pan_.get()) {
        return true;
    }
    const Point t = pan_->translationInView(nullptr);
    const bool horizontal = std::fabs(t.x) > std::fabs(t.y);
    if (horizontal ? canScrollHorizontally() : canScrollVertically()) {
        return true;
    }
    for (View* v = superview(); v; v = v->superview()) {
        if (auto* outer = dynamic_cast<ScrollView*>(v)) {
            if (horizontal ? outer->canScrollHorizontally() : outer->canScrollVertically()) {
                return false;
            }
        }
    }
    return true;
}

void ScrollView::setIndicatorStyle(IndicatorStyle style) {
    indicatorStyle_ = style;
    for (View* indicator : {vertical_.get(), horizontal_.get()}) {
        if (indicator) {
            indicator->setBackgroundColor(indicatorColor(style));
        }
    }
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    const auto state = pan.state();
    if (state == GestureRecognizerState::Began) {
        stopScrolling();
        dragging_ = tracking_ = true;
        panStartOffset_ = contentOffset();
        panStartTranslation_ = pan.translationInView(nullptr);
        if (keyboardDismissMode_ != KeyboardDismissMode::None) {
            if (Window* w = window(); w && w->firstResponder()) {
                w->firstResponder()->resignFirstResponder();
            }
        }
        if (auto d = delegate_.lock()) {
            d->scrollViewWillBeginDragging(*this);
        }
        showIndicators();
        return;
    }
    if (state == GestureRecognizerState::Changed) {
        const Point t = pan.translationInView(nullptr);
        const Point lo = minimumContentOffset(), hi = maximumContentOffset();
        Point p = contentOffset();
        if (canScrollHorizontally()) {
            const double x = panStartOffset_.x - (t.x - panStartTranslation_.x);
            p.x = bounces_ ? rubberBandOffset(x, lo.x, hi.x, bounds().width()) : std::clamp(x, lo.x, hi.x);
        }
        if (canScrollVertically()) {
            const double y = panStartOffset_.y - (t.y - panStartTranslation_.y);
            p.y = bounces_ ? rubberBandOffset(y, lo.y, hi.y, bounds().height()) : std::clamp(y, lo.y, hi.y);
        }
        setContentOffset(p);
        return;
    }
    if (state != GestureRecognizerState::Ended && state != GestureRecognizerState::Cancelled) {
        return;
    }
    dragging_ = tracking_ = false;
    const Point raw = pan.velocityInView(nullptr);
    Point v{canScrollHorizontally() ? -raw.x : 0, canScrollVertically() ? -raw.y : 0};
    if (state == GestureRecognizerState::Cancelled) {
        v = {};
    }
    const Point cur = contentOffset();
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    const bool outside = clampOffset(cur) != cur;

    Point natural;
    if (pagingEnabled_) {
        const Rect b = bounds();
        auto page = [&](double offset, double speed, double size, double low, double high) {
            if (size <= 0) {
                return offset;
            }
            double index = std::round(offset / size);
            if (speed > kPageFlingSpeed) {
                index = std::floor(offset / size) + 1;
            } else if (speed < -kPageFlingSpeed) {
                index = std::ceil(offset / size) - 1;
            }
            return std::clamp(index * size, low, high);
        };
        natural = {page(cur.x, v.x, b.width(), lo.x, hi.x), page(cur.y, v.y, b.height(), lo.y, hi.y)};
    } else {
        // Where a free deceleration would come to rest: the speed decays geometrically per millisecond.
        const double travel = decelerationRate_ / (1 - decelerationRate_) / 1000;
        natural = clampOffset({cur.x + v.x * travel, cur.y + v.y * travel});
    }
    Point target = natural;
    if (auto d = delegate_.lock()) {
        d->scrollViewWillEndDragging(*this, v, &target);
    }
    const bool retargeted = std::fabs(target.x - natural.x) > 0.5 || std::fabs(target.y - natural.y) > 0.5;
    bool decelerate = false;
    if (pagingEnabled_ || retargeted) {
        target = clampOffset(target);
        decelerate = target != cur;
    } else {
        decelerate = std::hypot(v.x, v.y) >= kFlingSpeed || outside;
    }
    if (auto d = delegate_.lock()) {
        d->scrollViewDidEndDragging(*this, decelerate);
    }
    if (!decelerate) {
        hideIndicators();
        return;
    }
    if (auto d = delegate_.lock()) {
        d->scrollViewWillBeginDecelerating(*this);
    }
    if (pagingEnabled_ || retargeted) {
        animateTo(target, zoomScale_, kAnimationDuration, false);
        animation_.endsDeceleration = true;
    } else {
        velocity_ = v;
        motion_ = Motion::Decelerating;
        startTicker();
    }
    decelerating_ = true;
}

// ---- Motion frame by frame --------------------------------------------------------------------------------------

void ScrollView::startTicker() {
    lastTick_ = scrollClockNow();
    if (ticker_) {
        ticker_->cancel();
    }
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    ticker_ = fnd::Timer::scheduled(kFrameInterval, true, fnd::DispatchQueue::main(), [weak] {
        if (auto self = weak.lock()) {
            static_cast<ScrollView*>(self.get())->tick();
        }
    });
}

void ScrollView::stopScrolling() {
    // A zoom animation cut short (a new pinch during the bounce of the last) still ends its zoom for the delegate:
    // every zoom that began ends once.
    const bool zoomCut = motion_ == Motion::Animating && animation_.zoom;
    if (ticker_) {
        ticker_->cancel();
        ticker_.reset();
    }
    motion_ = Motion::None;
    decelerating_ = false;
    zoomBouncing_ = false;
    velocity_ = {};
    if (auto d = delegate_.lock(); d && zoomCut) {
        d->scrollViewDidEndZooming(*this, viewForZooming(), zoomScale_);
    }
}

void ScrollView::tick() {
    const double t = scrollClockNow();
    const double dt = t - lastTick_;
    if (dt <= 0 || motion_ == Motion::None) {
        return;
    }
    lastTick_ = t;
    if (motion_ == Motion::Decelerating) {
        if (stepPhysics(dt)) {
            finishMotion();
        }
        return;
    }
    const double f = animation_.duration > 0 ? std::min(1.0, (t - animation_.start) / animation_.duration) : 1;
    const double e = 1 - std::pow(1 - f, 3);
    const Point p{animation_.from.x + (animation_.to.x - animation_.from.x) * e,
                  animation_.from.y + (animation_.to.y - animation_.from.y) * e};
    if (animation_.zoom) {
        applyZoom(animation_.fromScale + (animation_.toScale - animation_.fromScale) * e, f >= 1 ? animation_.to : p);
    } else {
        setContentOffset(f >= 1 ? animation_.to : p);
    }
    if (f >= 1) {
        finishMotion();
    }
}

// Moves the offset on by `dt` seconds of deceleration: inside the edges the speed decays by the deceleration rate,
// outside them a critically damped spring pulls the offset back to the edge. Past an edge the outward speed is held
// to what takes the content at most a quarter of the view beyond it (the spring's overshoot from the edge is the speed
// over omega times e), so that however fast a fling, the content never leaves the view. Answers whether it has come
// to rest.
bool ScrollView::stepPhysics(double dt) {
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    Point p = contentOffset();
    double pos[2] = {p.x, p.y}, vel[2] = {velocity_.x, velocity_.y};
    const double low[2] = {lo.x, lo.y}, high[2] = {hi.x, hi.y};
    const double maximumOverscroll[2] = {bounds().width() / 4, bounds().height() / 4};
    const int steps = std::max(1, static_cast<int>(std::ceil(dt / 0.001)));
    const double h = dt / steps;
    bool resting = true;
    for (int a = 0; a < 2; ++a) {
        double& x = pos[a];
        double& v = vel[a];
        const auto excess = [&](double at) { return at < low[a] ? low[a] - at : at > high[a] ? at - high[a] : 0.0; };
        for (int i = 0; i < steps; ++i) {
            const double before = excess(x);
            if (x < low[a] || x > high[a]) {
                if (!bounces_) {
                    x = std::clamp(x, low[a], high[a]);
                    v = 0;
                    break;
                }
                const double edge = x < low[a] ? low[a] : high[a];
                const double outward = x < low[a] ? -1 : 1;
                const double outwardLimit = std::max(0.0, maximumOverscroll[a] - before) * kSpringOmega * std::exp(1.0);
                if (v * outward > outwardLimit) {
                    v = outward * outwardLimit;
                }
                const double acc = -kSpringOmega * kSpringOmega * (x - edge) - 2 * kSpringOmega * v;
                v += acc * h;
                x += v * h;
            } else {
                v *= std::pow(decelerationRate_, h * 1000);
                x += v * h;
                if (!bounces_ && (x < low[a] || x > high[a])) {
                    x = std::clamp(x, low[a], high[a]);
                    v = 0;
                }
            }
            // No step carries the content farther past an edge than the bound (or than it was already).
            if (const double after = excess(x); after > maximumOverscroll[a] && after > before) {
                const double edge = x < low[a] ? low[a] : high[a];
                x = edge + (x < low[a] ? -1 : 1) * std::max(maximumOverscroll[a], before);
                v = 0;
            }
        }
        const bool outside = x < low[a] || x > high[a];
        if (!outside) {
            if (std::fabs(v) < kScrollRestSpeed) {
                v = 0;
            }
        } else {
            const double edge = x < low[a] ? low[a] : high[a];
            if (std::fabs(x - edge) < 0.5 && std::fabs(v) < 2 * kScrollRestSpeed) {
                x = edge;
                v = 0;
            }
        }
        if (v != 0) {
            resting = false;
        }
    }
    velocity_ = {vel[0], vel[1]};
    setContentOffset({pos[0], pos[1]});
    return resting;
}

void ScrollView::finishMotion() {
    if (ticker_) {
        ticker_->cancel();
        ticker_.reset();
    }
    const Motion motion = motion_;
    motion_ = Motion::None;
    velocity_ = {};
    auto d = delegate_.lock();
    if (decelerating_) {
        decelerating_ = false;
        hideIndicators();
        if (d) {
            d->scrollViewDidEndDecelerating(*this);
        }
        return;
    }
    hideIndicators();
    if (motion == Motion::Animating && animation_.zoom) {
        zoomBouncing_ = false;
        if (d) {
            d->scrollViewDidEndZooming(*this, viewForZooming(), zoomScale_);
        }
        return;
    }
    if (d) {
        d->scrollViewDidEndScrollingAnimation(*this);
    }
}

void ScrollView::animateTo(Point offset, double scale, double duration, bool zoom) {
    stopScrolling();
    animation_ = Animation{contentOffset(), offset, zoomScale_, scale, scrollClockNow(), duration, zoom, false};
    motion_ = Motion::Animating;
    showIndicators();
    startTicker();
}

// ---- Zooming ----------------------------------------------------------------------------------------------------

View* ScrollView::viewForZooming() {
    auto d = delegate_.lock();
    return d ? d->viewForZoomingInScrollView(*this) : nullptr;
}

void ScrollView::applyZoom(double scale, Point offset) {
    View* v = viewForZooming();
    if (!v) {
        return;
    }
    zoomScale_ = scale;
    const Rect b = v->bounds();
    v->setTransform(AffineTransform::scale(scale, scale));
    // The zoomed view's frame starts at the content's origin and its size is the content size.
    v->setCenter({b.width() * scale * v->layer()->anchorPoint().x, b.height() * scale * v->layer()->anchorPoint().y});
    contentSize_ = {b.width() * scale, b.height() * scale};
    setContentOffset(offset);
    if (auto d = delegate_.lock()) {
        d->scrollViewDidZoom(*this);
    }
}

namespace {
// The offset clamped into the range it has for a content of `content` size.
Point clampForContent(Point p, Size content, Size view, const EdgeInsets& in) {
    const double hx = std::max(-in.left, content.width + in.right - view.width);
    const double hy = std::max(-in.top, content.height + in.bottom - view.height);
    return {std::clamp(p.x, -in.left, hx), std::clamp(p.y, -in.top, hy)};
}
} // namespace

double ScrollView::zoomAround(View& v, Point centre, double scale, bool animated) {
    scale = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
    const Rect b = bounds();
    const Rect zb = v.bounds();
    const Point offset = clampForContent({centre.x * scale - b.width() / 2, centre.y * scale - b.height() / 2},
                                         {zb.width() * scale, zb.height() * scale}, b.size, contentInset_);
    if (animated) {
        animateTo(offset, scale, kAnimationDuration, true);
    } else {
        stopScrolling();
        applyZoom(scale, offset);
    }
    return scale;
}

void ScrollView::setZoomScale(double scale, bool animated) {
    View* v = viewForZooming();
    if (!v) {
        return;
    }
    const Rect b = bounds();
    zoomAround(*v, {(b.x() + b.width() / 2) / zoomScale_, (b.y() + b.height() / 2) / zoomScale_}, scale, animated);
}

void ScrollView::zoomToRect(const Rect& rect, bool animated) {
    View* v = viewForZooming();
    if (!v || rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    const Rect b = bounds();
    const double scale = zoomAround(*v, {rect.midX(), rect.midY()},
                                    std::min(b.width() / rect.width(), b.height() / rect.height()), animated);
    // An animated zoom tells the delegate when its animation ends.
    if (auto d = delegate_.lock(); d && !animated) {
        d->scrollViewDidEndZooming(*this, v, scale);
    }
}

void ScrollView::handlePinch(PinchGestureRecognizer& pinch) {
    View* v = viewForZooming();
    const auto state = pinch.state();
    if (!v || maximumZoomScale_ <= minimumZoomScale_) {
        return;
    }
    if (state == GestureRecognizerState::Began) {
        stopScrolling();
        zooming_ = true;
        pinchStartScale_ = zoomScale_;
        const Point loc = pinch.locationInView(this);
        pinchAnchor_ = {loc.x / zoomScale_, loc.y / zoomScale_};
        if (auto d = delegate_.lock()) {
            d->scrollViewWillBeginZooming(*this, v);
        }
        return;
    }
    if (state == GestureRecognizerState::Changed) {
        double s = pinchStartScale_ * pinch.scale();
        if (s < minimumZoomScale_) {
            s = bouncesZoom_ ? minimumZoomScale_ * std::pow(s / minimumZoomScale_, 0.3) : minimumZoomScale_;
        } else if (s > maximumZoomScale_) {
            s = bouncesZoom_ ? maximumZoomScale_ * std::pow(s / maximumZoomScale_, 0.3) : maximumZoomScale_;
        }
        const Point loc = pinch.locationInView(this);
        const Point onScreen{loc.x - contentOffset().x, loc.y - contentOffset().y};
        applyZoom(s, {pinchAnchor_.x * s - onScreen.x, pinchAnchor_.y * s - onScreen.y});
        return;
    }
    if (state != GestureRecognizerState::Ended && state != GestureRecognizerState::Cancelled) {
        return;
    }
    zooming_ = false;
    const double target = std::clamp(zoomScale_, minimumZoomScale_, maximumZoomScale_);
    const Rect zb = v->bounds();
    const Point offset =
        clampForContent(contentOffset(), {zb.width() * target, zb.height() * target}, bounds().size, contentInset_);
    if (target != zoomScale_ || offset != contentOffset()) {
        animateTo(offset, target, kAnimationDuration, true);
        zoomBouncing_ = true;
        return;
    }
    if (auto d = delegate_.lock()) {
        d->scrollViewDidEndZooming(*this, v, zoomScale_);
    }
}

// ---- Indicators -------------------------------------------------------------------------------------------------

void ScrollView::showIndicators() {
    auto make = [this](ViewRef& view) {
        if (!view) {
            view = View::make();
            view->setBackgroundColor(indicatorColor(indicatorStyle_));
            view->layer()->setCornerRadius(kIndicatorThickness / 2);
            view->setUserInteractionEnabled(false);
            addSubview(view);
        } else {
            bringSubviewToFront(view.get());
        }
        view->setHidden(false);
    };
    if (showsVertical_ && canScrollVertically()) {
        make(vertical_);
    }
    if (showsHorizontal_ && canScrollHorizontally()) {
        make(horizontal_);
    }
    layoutIndicators();
}

void ScrollView::hideIndicators() {
    if (vertical_) {
        vertical_->setHidden(true);
    }
    if (horizontal_) {
        horizontal_->setHidden(true);
    }
}

void ScrollView::layoutIndicators() {
    const Rect b = bounds();
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    auto place = [](double visible, double content, double offset, double low, double high) {
        const double length = std::clamp(content > 0 ? visible * visible / content : visible,
                                         std::min(kIndicatorMinimumLength, visible), visible);
        const double progress = high > low ? std::clamp((offset - low) / (high - low), 0.0, 1.0) : 0;
        return std::pair{progress * (visible - length), length};
    };
    if (vertical_ && !vertical_->isHidden()) {
        const double visible = b.height() - indicatorInsets_.top - indicatorInsets_.bottom - 2 * kIndicatorMargin;
        const auto [at, length] =
            place(visible, contentSize_.height + contentInset_.top + contentInset_.bottom, b.y(), lo.y, hi.y);
        vertical_->setFrame(Rect(b.maxX() - kIndicatorThickness - kIndicatorMargin - indicatorInsets_.right,
                                 b.y() + indicatorInsets_.top + kIndicatorMargin + at, kIndicatorThickness, length));
    }
    if (horizontal_ && !horizontal_->isHidden()) {
        const double visible = b.width() - indicatorInsets_.left - indicatorInsets_.right - 2 * kIndicatorMargin;
        const auto [at, length] =
            place(visible, contentSize_.width + contentInset_.left + contentInset_.right, b.x(), lo.x, hi.x);
        horizontal_->setFrame(Rect(b.x() + indicatorInsets_.left + kIndicatorMargin + at,
                                   b.maxY() - kIndicatorThickness - kIndicatorMargin - indicatorInsets_.bottom, length,
                                   kIndicatorThickness));
    }
}

void ScrollView::flashScrollIndicators() {
    showIndicators();
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    flashTimer_ = fnd::Timer::scheduled(0.5, false, fnd::DispatchQueue::main(), [weak] {
        if (auto self = weak.lock()) {
            auto* sv = static_cast<ScrollView*>(self.get());
            if (!sv->dragging_ && sv->motion_ == Motion::None) {
                sv->hideIndicators();
            }
        }
    });
}

} // namespace ui
