// Scroll view additions: what a scroll view shows on screen while it animates (the content offset, the size of
// the zoomed content and the zoom scale read from presentation layers), and scrolling to the bottom of the
// content. Free functions over the interface layer's scroll view; main queue only.
#pragma once

#include "UI/ScrollView.h"

// The bounds origin of the scroll view's presentation layer: the offset on screen during an animation.
ui::Point ex_presentationLayerContentOffset(const ui::ScrollView& scrollView);
// With a zoom view from the delegate, the size of that view's presentation-layer frame; otherwise contentSize.
ui::Size ex_presentationLayerContentSize(ui::ScrollView& scrollView);
// With a zoom view from the delegate, the horizontal scale (m11) of that view's presentation-layer transform;
// otherwise zoomScale.
double ex_presentationLayerZoomScale(ui::ScrollView& scrollView);
// Moves the offset to the bottom of the content (keeping its x) when the content, with its bottom inset, is taller
// than the view; otherwise leaves it.
void ex_scrollToBottomAnimated(ui::ScrollView& scrollView, bool animated);
