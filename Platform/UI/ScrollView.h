// ScrollView: a view whose bounds origin (the content offset) moves over a larger content, dragged by its pan
// recogniser, rubber-banding past the edges when it bounces, decelerating after a fling and springing back to the
// edge, snapping to pages of its own size when paging, and zooming one view that its delegate names between
// limits (pinch, set scale, zoom to a rectangle). Deceleration, bounces and animated offsets and zooms run frame by
// frame (60 a second) on the shared clock, so tests drive them by advancing a manual clock. Scroll indicators are
// two thin subviews shown while the content moves. The delegate is held weakly. Main queue only.
#pragma once

#include <memory>

#include "UI/GestureRecognizer.h"
#include "UI/View.h"

namespace fnd {
class Timer;
}

namespace ui {

class ScrollView;

// The fraction of its speed that a decelerating scroll view keeps per millisecond.
inline constexpr double kScrollViewDecelerationRateNormal = 0.998;
inline constexpr double kScrollViewDecelerationRateFast = 0.99;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    // `velocity` in points per second of content; the delegate may change where the content comes to rest.
    virtual void scrollViewWillEndDragging(ScrollView&, Point /*velocity*/, Point* /*targetContentOffset*/) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*decelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    // The view that zooming scales (a subview of the scroll view), or null when the scroll view does not zoom.
    virtual View* viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View* /*view*/) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View* /*view*/, double /*scale*/) {}
    virtual bool scrollViewShouldScrollToTop(ScrollView&) { return true; }
    virtual void scrollViewDidScrollToTop(ScrollView&) {}
};

class ScrollView : public View {
public:
    explicit ScrollView(const Rect& frame = Rect());
    ~ScrollView() override;

    // Content.
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);
    // Animated: the offset eases there in 0.3 s and the delegate hears scrollViewDidEndScrollingAnimation.
    void setContentOffset(Point offset, bool animated);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    const EdgeInsets& contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& insets);
    // The height of bars that cover the view's top and bottom edges, set by the container that shows the bars:
    // each call moves the top and bottom content and indicator insets by the change from the last call (so insets
    // of the caller's own stay added), and content that rested at the top stays at the new top.
    void setBarInsets(double top, double bottom);
    double barInsetTop() const { return barInsets_.top; }
    double barInsetBottom() const { return barInsets_.bottom; }
    // The range the offset rests in: from (-left, -top) to the content's far edges (plus insets) less the bounds.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Scrolls the least that brings the rectangle (content coordinates) into view, the view less its insets.
    void scrollRectToVisible(const Rect& rect, bool animated);
    // Back to the top, when the delegate agrees.
    void scrollToTop();

    // Behaviour.
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e);
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool b) { alwaysBounceHorizontal_ = b; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool p) { pagingEnabled_ = p; }
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double r) { decelerationRate_ = r; }
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool s) { scrollsToTop_ = s; }

    // State.
    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isZooming() const { return zooming_; }
    bool isZoomBouncing() const { return zoomBouncing_; }

    // Zooming.
    double minimumZoomScale() const { return minimumZoomScale_; }
    void setMinimumZoomScale(double s) { minimumZoomScale_ = s; }
    double maximumZoomScale() const { return maximumZoomScale_; }
    void setMaximumZoomScale(double s) { maximumZoomScale_ = s; }
    double zoomScale() const { return zoomScale_; }
    // Within the limits; keeps the point at the middle of the view where it is. Nothing without a zoom view.
    void setZoomScale(double scale, bool animated = false);
    // Zooms so that the rectangle (in the zoom view's coordinates) fills the view as far as the limits allow,
    // centred.
    void zoomToRect(const Rect& rect, bool animated);
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool b) { bouncesZoom_ = b; }
    // The delegate's zoom view, or null.
    View* viewForZooming();

    // Indicators.
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool s) { showsVertical_ = s; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool s) { showsHorizontal_ = s; }
    const EdgeInsets& scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(const EdgeInsets& i) { indicatorInsets_ = i; }
    // Shows the indicators for a moment (0.5 s).
    void flashScrollIndicators();
    // The indicators' colour: 0 dark with a light edge (default), 1 black, 2 white.
    enum class IndicatorStyle { Default = 0, Black = 1, White = 2 };
    IndicatorStyle indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(IndicatorStyle style);
    // Whether a drag dismisses the keyboard: 0 never, 1 as the drag begins (the first responder of the window
    // resigns), 2 interactively (here: as 1).
    enum class KeyboardDismissMode { None = 0, OnDrag = 1, Interactive = 2 };
    KeyboardDismissMode keyboardDismissMode() const { return keyboardDismissMode_; }
    void setKeyboardDismissMode(KeyboardDismissMode mode) { keyboardDismissMode_ = mode; }
    // The indicator views (null until first shown); visible while not hidden.
    View* verticalScrollIndicator() const { return vertical_.get(); }
    View* horizontalScrollIndicator() const { return horizontal_.get(); }

    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    const std::shared_ptr<PinchGestureRecognizer>& pinchGestureRecognizer() const { return pinch_; }

    const std::weak_ptr<ScrollViewDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }

    // Nested scroll views: the own drag of a scroll view inside another fails when it goes along an axis this one
    // cannot scroll and an enclosing one can, so the enclosing one takes it (a vertical drag over a horizontally
    // scrolling card scrolls the list around it).
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;

    // A change of the bounds origin is a scroll: the delegate hears it and the view lays out again.
    void setBounds(const Rect& bounds) override;
    void setFrame(const Rect& frame) override;

protected:
    // Pan and pinch handling; subclasses may take a gesture over (a table's swipe on a row) before scrolling.
    virtual void handlePan(PanGestureRecognizer& pan);
    virtual void handlePinch(PinchGestureRecognizer& pinch);
    // Stops deceleration and animations where they are.
    void stopScrolling();
    std::shared_ptr<ScrollViewDelegate> lockedDelegate() const { return delegate_.lock(); }

private:
    enum class Motion { None, Decelerating, Animating };
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    Point clampOffset(Point p) const;
    void startTicker();
    void tick();
    bool stepPhysics(double dt);
    void finishMotion();
    void applyZoom(double scale, Point offset);
    void animateTo(Point offset, double scale, double duration, bool zoom);
    // Zooms to the scale (within the limits) with `centre`, in the zoom view's own coordinates, at the middle of the
    // view as far as the content allows; returns the scale zoomed to.
    double zoomAround(View& zoomView, Point centre, double scale, bool animated);
    void showIndicators();
    void hideIndicators();
    void layoutIndicators();

    Size contentSize_;
    EdgeInsets contentInset_, indicatorInsets_, barInsets_;
    bool scrollEnabled_ = true, bounces_ = true, alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false;
    bool pagingEnabled_ = false, scrollsToTop_ = true, bouncesZoom_ = true;
    bool showsVertical_ = true, showsHorizontal_ = true;
    IndicatorStyle indicatorStyle_ = IndicatorStyle::Default;
    KeyboardDismissMode keyboardDismissMode_ = KeyboardDismissMode::None;
    double decelerationRate_ = kScrollViewDecelerationRateNormal;
    double minimumZoomScale_ = 1, maximumZoomScale_ = 1, zoomScale_ = 1;
    bool tracking_ = false, dragging_ = false, decelerating_ = false, zooming_ = false, zoomBouncing_ = false;

    // Motion frame by frame.
    Motion motion_ = Motion::None;
    std::unique_ptr<fnd::Timer> ticker_;
    double lastTick_ = 0;
    Point velocity_;
    struct Animation {
        Point from, to;
        double fromScale = 1, toScale = 1, start = 0, duration = 0;
        bool zoom = false, endsDeceleration = false;
    } animation_;

    // Gestures.
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    Point panStartOffset_, panStartTranslation_;
    double pinchStartScale_ = 1;
    Point pinchAnchor_;

    ViewRef vertical_, horizontal_;
    std::unique_ptr<fnd::Timer> flashTimer_;
    std::weak_ptr<ScrollViewDelegate> delegate_;
};

} // namespace ui
