/*
 * Applies the scroll view settings and offset correction shared by swipe cells; the enabled flag
 * belongs to the caller and is updated through a reference.
 */
#include "VDSwipeScrolling.h"

void vd_setUpSwipeScrollView(ui::ScrollView& scrollView) {
    scrollView.setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    scrollView.setShowsHorizontalScrollIndicator(false);
    scrollView.setShowsVerticalScrollIndicator(false);
    scrollView.setScrollsToTop(false);
}

bool vd_setSwipeEnabled(bool& swipeEnabled, ui::ScrollView& scrollView, bool enabled) {
    if (enabled == swipeEnabled) {
        return false;
    }
    swipeEnabled = enabled;
    scrollView.setScrollEnabled(enabled);
    return true;
}

bool vd_holdSwipeAtClosedEdge(ui::ScrollView& scrollView) {
    ui::Point offset = scrollView.contentOffset();
    // Zero already counts as closed, so an x of -12 becomes 0 while y is kept.
    if (!(offset.x < 0)) {
        return false;
    }
    offset.x = 0;
    scrollView.setContentOffset(offset);
    return true;
}
