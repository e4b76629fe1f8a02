/*
 * Reads on-screen geometry from presentation layers, using the scroll view's own values when there
 * is no zoom view, and scrolls to the end of the content.
 */
#include "MorvUI/UIScrollViewAdditions.h"

ui::Point ex_presentationLayerContentOffset(const ui::ScrollView& scrollView) {
    return scrollView.layer()->presentationLayer()->bounds().origin;
}

ui::Size ex_presentationLayerContentSize(ui::ScrollView& scrollView) {
    if (ui::View* zoomView = scrollView.viewForZooming()) {
        return zoomView->layer()->presentationLayer()->frame().size;
    }
    return scrollView.contentSize();
}

double ex_presentationLayerZoomScale(ui::ScrollView& scrollView) {
    if (ui::View* zoomView = scrollView.viewForZooming()) {
        return zoomView->layer()->presentationLayer()->transform().m11;
    }
    return scrollView.zoomScale();
}

void ex_scrollToBottomAnimated(ui::ScrollView& scrollView, bool animated) {
    // Content 1000 high in a view of 600 with a bottom inset of 50 gives 450. Content that fits
    // gives 0 or less and is not moved.
    const double y = scrollView.contentSize().height - scrollView.bounds().height() + scrollView.contentInset().bottom;
    if (y > 0) {
        scrollView.setContentOffset({scrollView.contentOffset().x, y}, animated);
    }
}
