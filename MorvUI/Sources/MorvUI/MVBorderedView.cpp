/*
 * Paints up to four horizontal strips, stacked inwards from the top and bottom edges. Every setter
 * skips equal values and otherwise asks for a redraw, and drawRect builds the picture afresh from
 * the stored colours and the one thickness.
 */
#include "MVBorderedView.h"

#include "Graphics/Context.h"

MVBorderedView::MVBorderedView(const ui::Rect& frame) : ui::View(frame) {
    MVBorderedView_commonInit();
}

void MVBorderedView::MVBorderedView_commonInit() {
    borderSize_ = 1.0;
}

// Shared by the four colour setters, each passing its own member by reference. Two absent colours
// count as equal and cause no redraw.
void MVBorderedView::setColor(std::optional<gfx::Color>& field, std::optional<gfx::Color> value) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    setNeedsDisplay();
}

void MVBorderedView::setTopBorderColor(std::optional<gfx::Color> c) {
    setColor(topBorderColor_, std::move(c));
}
void MVBorderedView::setTopInnerColor(std::optional<gfx::Color> c) {
    setColor(topInnerColor_, std::move(c));
}
void MVBorderedView::setBottomInnerColor(std::optional<gfx::Color> c) {
    setColor(bottomInnerColor_, std::move(c));
}
void MVBorderedView::setBottomBorderColor(std::optional<gfx::Color> c) {
    setColor(bottomBorderColor_, std::move(c));
}

void MVBorderedView::setBorderSize(double size) {
    if (borderSize_ == size) {
        return;
    }
    borderSize_ = size;
    setNeedsDisplay();
}

void MVBorderedView::drawRect(const ui::Rect& rect) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    const double b = borderSize_, w = rect.width(), h = rect.height();
    context->saveGState();
    context->clipToRect(rect);
    if (topBorderColor_) {
        if (topInnerColor_) {
            context->setFillColor(*topInnerColor_);
            context->fillRect(ui::Rect(0, b, w, b));
        }
        context->setFillColor(*topBorderColor_);
        context->fillRect(ui::Rect(0, 0, w, b));
    }
    if (bottomBorderColor_) {
        if (bottomInnerColor_) {
            context->setFillColor(*bottomInnerColor_);
            // With a height of 44 and a thickness of 1, this strip covers 42 to 43 and the outer
            // one 43 to 44. The bottom is drawn after the top, so in a view only 3 high the inner
            // strips share 1 to 2 and the bottom colour wins.
            context->fillRect(ui::Rect(0, h - 2 * b, w, b));
        }
        context->setFillColor(*bottomBorderColor_);
        context->fillRect(ui::Rect(0, h - b, w, b));
    }
    context->restoreGState();
}
