// PageControl: a row of dots, one for each page, the current one drawn in the current-page tint. A tap right of
// the current dot moves one page forward, left of it one page back, and sends value-changed; setting the page
// from code sends nothing. With hidesForSinglePage and at most one page it draws nothing. Shared like every view;
// main queue only.
#pragma once

#include <optional>

#include "UI/Control.h"

namespace ui {

class PageControl : public Control {
public:
    static constexpr double kDotSize = 7, kDotSpacing = 9, kHeight = 37;

    explicit PageControl(const Rect& frame = Rect());

    long numberOfPages() const { return numberOfPages_; }
    // Negative counts become 0; the current page is kept inside the new count.
    void setNumberOfPages(long n);
    long currentPage() const { return currentPage_; }
    // Clamped to the pages there are.
    void setCurrentPage(long page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool h);

    gfx::Color pageIndicatorTintColor() const;
    void setPageIndicatorTintColor(std::optional<gfx::Color> c);
    gfx::Color currentPageIndicatorTintColor() const;
    void setCurrentPageIndicatorTintColor(std::optional<gfx::Color> c);

    // The size the dots of `pageCount` pages take.
    Size sizeForNumberOfPages(long pageCount) const;
    // The rectangle of a page's dot in the bounds.
    Rect rectForPageIndicator(long page) const;

    Size sizeThatFits(Size) const override { return sizeForNumberOfPages(numberOfPages_); }
    Size intrinsicContentSize() const override { return sizeForNumberOfPages(numberOfPages_); }
    void endTrackingWithTouch(Touch* touch, Event* event) override;
    void drawRect(const Rect& rect) override;

private:
    long numberOfPages_ = 0, currentPage_ = 0;
    bool hidesForSinglePage_ = false;
    std::optional<gfx::Color> pageTint_, currentPageTint_;
};

} // namespace ui
