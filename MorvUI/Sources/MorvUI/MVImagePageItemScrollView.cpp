/*
 * Shows one picture in a scroll view and keeps its zoom limits, centring and offset right as
 * picture, insets or size change. Each such change recomputes the limits from imageSize_ and the
 * bounds first and sets the zoom afterwards, because the zoom is chosen from those limits. Layout
 * then centres a picture smaller than the view. Double taps switch between the two limits.
 */
#include "MVImagePageItemScrollView.h"

#include <algorithm>
#include <cmath>

#include "UI/GestureRecognizer.h"
#include "UI/Screen.h"

// The delegate and the tap handler need a weak pointer to the view, which does not exist yet
// inside the constructor. The handler must hold it weakly: the view keeps the recognizer, so a
// strong capture would keep the view alive for good.
std::shared_ptr<MVImagePageItemScrollView> MVImagePageItemScrollView::make(const ui::Rect& frame) {
    auto view = std::make_shared<MVImagePageItemScrollView>(frame);
    view->setDelegate(std::weak_ptr<MVImagePageItemScrollView>(view));
    std::weak_ptr<MVImagePageItemScrollView> weak = view;
    auto doubleTap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock()) {
            self->doubleTapAction(recognizer);
        }
    });
    doubleTap->setNumberOfTapsRequired(2);
    view->addGestureRecognizer(doubleTap);
    return view;
}

MVImagePageItemScrollView::MVImagePageItemScrollView(const ui::Rect& frame) : ui::ScrollView(frame) {
    setShowsVerticalScrollIndicator(true);
    setShowsHorizontalScrollIndicator(true);
    setBouncesZoom(true);
    setDecelerationRate(ui::kScrollViewDecelerationRateFast);
}

void MVImagePageItemScrollView::displayImage(ui::ImagePtr image, ui::Size imageSize) {
    if (imageView_) {
        imageView_->removeFromSuperview();
        imageView_.reset();
    }
    // Resets the scale while no image view is attached, so the new one starts unscaled and its
    // frame agrees with the content size set below.
    setZoomScale(1);
    imageView_ = std::make_shared<ui::ImageView>(ui::Rect(0, 0, imageSize.width, imageSize.height));
    imageView_->setImage(std::move(image));
    addSubview(imageView_);
    // Has to be stored before the limits are computed, since they are derived from it.
    imageSize_ = imageSize;
    setContentSize(imageSize);
    setMaxMinZoomScalesForCurrentBounds();
    setZoomScale(minimumZoomScale());
}

void MVImagePageItemScrollView::displayImage(ui::ImagePtr image) {
    if (imageView_) {
        imageView_->setImage(std::move(image));
    }
}

void MVImagePageItemScrollView::setMaxMinZoomScalesForCurrentBounds() {
    // Avoids dividing by zero for a page without a known size; the previous limits then stay in
    // force.
    if (imageSize_.width <= 0 || imageSize_.height <= 0) {
        return;
    }
    const ui::Rect b = bounds();
    const ui::EdgeInsets insets = contentInset();
    const double availableHeight = b.height() - insets.top - insets.bottom - 16;
    // The tighter side decides. With bounds 400 x 800 and insets 50 and 34, availableHeight is
    // 700; a 4000 x 3000 picture gives min(0.1, 0.233), so it fits at 0.1.
    const double fitting = std::min(b.width() / imageSize_.width, availableHeight / imageSize_.height);
    // The image view's frame is the picture's pixel size in points: one picture pixel per device pixel is the
    // closest look worth having.
    const double maximum = 1.0 / ui::Screen::mainScreen()->scale();
    setMaximumZoomScale(maximum);
    // A small picture is not enlarged past the maximum: 200 x 100 would fit at 2, but on a screen
    // of scale 2 both limits become 0.5. This also keeps minimum <= maximum, which std::clamp in
    // setFrame requires.
    setMinimumZoomScale(std::min(fitting, maximum));
}

// The user's zoom is lost here, so callers should compare the insets first, as
// viewDidLayoutSubviews of the page controller does.
void MVImagePageItemScrollView::setContentInset(const ui::EdgeInsets& insets) {
    ui::ScrollView::setContentInset(insets);
    setMaxMinZoomScalesForCurrentBounds();
    setZoomScale(minimumZoomScale());
    setNeedsLayout();
}

void MVImagePageItemScrollView::setFrame(const ui::Rect& frame) {
    const bool sizeChanges = frame.size != this->frame().size;
    if (!sizeChanges || !imageView_) {
        ui::ScrollView::setFrame(frame);
        if (sizeChanges) {
            setMaxMinZoomScalesForCurrentBounds();
        }
        return;
    }
    const ui::Rect b = bounds();
    // Taken before the base class changes the bounds, and in the image view's coordinates, so the
    // same picture point can be found again after the zoom changes.
    const ui::Point center = convertPointToView({b.x() + b.width() / 2, b.y() + b.height() / 2}, imageView_.get());
    double scale = zoomScale();
    // A page at its smallest zoom stays at the smallest zoom of the new size.
    if (std::abs(scale - minimumZoomScale()) <= 1.1920928955078125e-7) {
        // Zero lets the clamp below pick the new minimum: if that is 0.2, clamp(0, 0.2, 0.5) gives
        // 0.2.
        scale = 0;
    }
    ui::ScrollView::setFrame(frame);
    setMaxMinZoomScalesForCurrentBounds();
    setZoomScale(std::clamp(scale, minimumZoomScale(), maximumZoomScale()));

    const ui::Point back = convertPointFromView(center, imageView_.get());
    const ui::Rect nb = bounds();
    const ui::Point lo = minimumContentOffset(), hi = maximumContentOffset();
    ui::Point offset{back.x - nb.width() / 2, back.y - nb.height() / 2};
    // The order of min and max matters when the content is smaller than the view: content 300 in
    // bounds 400 makes hi.x -100, and the outer max still returns 0.
    offset.x = std::max(lo.x, std::min(offset.x, hi.x));
    offset.y = std::max(lo.y, std::min(offset.y, hi.y));
    setContentOffset(offset);
}

void MVImagePageItemScrollView::layoutSubviews() {
    ui::ScrollView::layoutSubviews();
    if (!imageView_) {
        return;
    }
    const ui::Size size = bounds().size;
    const ui::EdgeInsets insets = contentInset();
    ui::Rect frame = imageView_->frame();
    const double availableHeight = size.height - insets.top - insets.bottom;
    // A picture 300 wide in a view 400 wide gets x = 50; one as wide as the view or wider starts
    // at 0 so that all of it can be scrolled to.
    const double x = frame.width() < size.width ? (size.width - frame.width()) / 2 : 0;
    const double y = frame.height() < availableHeight ? (availableHeight - frame.height()) / 2 : 0;
    // The frame is written only when its origin moves, so a settled layout changes nothing.
    if (frame.x() != x || frame.y() != y) {
        imageView_->setFrame(ui::Rect(x, y, frame.width(), frame.height()));
    }
}

void MVImagePageItemScrollView::doubleTapAction(ui::GestureRecognizer& recognizer) {
    if (!imageView_ || !imageView_->image()) {
        return;
    }
    // From any zoom in between, the first double tap goes back out; zooming in starts only from
    // the minimum.
    if (zoomScale() != minimumZoomScale()) {
        setZoomScale(minimumZoomScale(), true);
        return;
    }
    const ui::Point tap = recognizer.locationInView(imageView_.get());
    zoomToRect(zoomRectForScale(static_cast<float>(maximumZoomScale()), tap), true);
}

ui::Rect MVImagePageItemScrollView::zoomRectForScale(float scale, ui::Point center) const {
    const ui::Rect f = frame();
    // A smaller scale shows more of the picture: a 400 x 800 frame at 0.5 covers 800 x 1600, so a
    // tap at (1000, 1000) gives the origin (600, 200).
    const double width = f.width() / scale;
    const double height = f.height() / scale;
    return ui::Rect(center.x - width / 2, center.y - height / 2, width, height);
}

ui::Point MVImagePageItemScrollView::maximumContentOffset() const {
    const ui::Size content = contentSize();
    const ui::Size size = bounds().size;
    // Either part is negative when the content is smaller than the bounds; setFrame relies on its
    // own clamping for that case.
    return {content.width - size.width, content.height - size.height};
}
