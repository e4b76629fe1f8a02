/*
 * Draws a centred row of dots, one for each page, and moves the current page by one step when a
 * touch ends beside the current dot. Drawing and touch handling both take dot positions from
 * rectForPageIndicator(), and the setters ask for a redraw.
 */
#include "UI/PageControl.h"

#include <algorithm>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

PageControl::PageControl(const Rect& frame) : Control(frame) {
    setOpaque(false);
}

void PageControl::setNumberOfPages(long n) {
    numberOfPages_ = std::max(0L, n);
    // Brings the current page into the new range: page 7 of 10 becomes page 4 when the count drops
    // to 5.
    setCurrentPage(currentPage_);
    setNeedsDisplay();
}

void PageControl::setCurrentPage(long page) {
    // With no pages the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    currentPage_ = std::clamp(page, 0L, std::max(0L, numberOfPages_ - 1));
    setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool h) {
    hidesForSinglePage_ = h;
    setNeedsDisplay();
}

gfx::Color PageControl::pageIndicatorTintColor() const {
    return pageTint_.value_or(gfx::Color::colorWithWhite(1, 0.2));
}

void PageControl::setPageIndicatorTintColor(std::optional<gfx::Color> c) {
    pageTint_ = std::move(c);
    setNeedsDisplay();
}

gfx::Color PageControl::currentPageIndicatorTintColor() const {
    return currentPageTint_.value_or(gfx::Color::colorWithWhite(1, 1));
}

void PageControl::setCurrentPageIndicatorTintColor(std::optional<gfx::Color> c) {
    currentPageTint_ = std::move(c);
    setNeedsDisplay();
}

Size PageControl::sizeForNumberOfPages(long pageCount) const {
    const double n = double(std::max(0L, pageCount));
    // Without the zero case, no pages would give a width of minus one gap.
    return {n > 0 ? n * kDotSize + (n - 1) * kDotSpacing : 0, kHeight};
}

Rect PageControl::rectForPageIndicator(long page) const {
    const Rect b = bounds();
    const double width = sizeForNumberOfPages(numberOfPages_).width;
    const double x = b.midX() - width / 2 + double(page) * (kDotSize + kDotSpacing);
    return Rect(x, b.midY() - kDotSize / 2, kDotSize, kDotSize);
}

void PageControl::endTrackingWithTouch(Touch* touch, Event*) {
    if (!touch || !isTouchInside() || numberOfPages_ == 0) {
        return;
    }
    const double x = touch->locationInView(this).x;
    // Only the side of the current dot counts: from page 1 of 5, a touch on the last dot goes to
    // page 2.
    const long page = x >= rectForPageIndicator(currentPage_).midX() ? currentPage_ + 1 : currentPage_ - 1;
    // A step past either end changes nothing and sends no event.
    if (page >= 0 && page < numberOfPages_) {
        setCurrentPage(page);
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

void PageControl::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context || (hidesForSinglePage_ && numberOfPages_ <= 1)) {
        return;
    }
    cairo_t* cr = context->cairo();
    for (long i = 0; i < numberOfPages_; ++i) {
        const Rect r = rectForPageIndicator(i);
        cairo_new_path(cr);
        cairo_arc(cr, r.midX(), r.midY(), kDotSize / 2, 0, 2 * M_PI);
        detail::setSource(cr, i == currentPage_ ? currentPageIndicatorTintColor() : pageIndicatorTintColor());
        cairo_fill(cr);
    }
}

} // namespace ui
