#include "VDAnnotationView.h"

#include <algorithm>
#include <cmath>

#include "UI/Font.h"

VDAnnotationView::VDAnnotationView(const ui::Rect& frame) : ui::View(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    textView_ = ui::View::make<ui::TextView>();
    textView_->setBackgroundColor(std::nullopt);
    // The text keeps the strip's left margin of 8 points on every line.
    textView_->setTextContainerInset(ui::EdgeInsets{0, 8, 0, 8});
    addSubview(textView_);
    placeholderLabel_ = ui::View::make<ui::Label>();
    placeholderLabel_->setUserInteractionEnabled(false);
    addSubview(placeholderLabel_);
}

void VDAnnotationView::setPlaceholder(const ui::AttributedString& placeholder) {
    placeholderLabel_->setAttributedText(placeholder);
    updatePlaceholder();
}

void VDAnnotationView::updatePlaceholder() {
    placeholderLabel_->setHidden(textView_->hasText());
}

void VDAnnotationView::setNumberOfLines(std::size_t minimum, std::size_t maximum) {
    minimumLines_ = minimum;
    maximumLines_ = std::max(minimum, maximum);
    invalidateIntrinsicContentSize();
}

ui::Size VDAnnotationView::intrinsicContentSize() const {
    const auto font = textView_->font() ? textView_->font() : ui::Font::systemFontOfSize(13);
    const double line = font->lineHeight();
    double lines = double(minimumLines_);
    const double width = bounds().size.width;
    if (width > 0 && textView_->hasText()) {
        const double textHeight = textView_->sizeThatFits({width, 1e6}).height;
        lines = std::clamp(std::ceil(textHeight / line), double(minimumLines_), double(maximumLines_));
    }
    return {ui::View::kNoIntrinsicMetric, std::ceil(lines * line) + 2 * kVerticalPadding};
}

void VDAnnotationView::layoutSubviews() {
    ui::View::layoutSubviews();
    const auto b = bounds();
    const ui::Rect inner(0, kVerticalPadding, b.size.width, std::max(0.0, b.size.height - 2 * kVerticalPadding));
    textView_->setFrame(inner);
    placeholderLabel_->setFrame(ui::Rect(16, kVerticalPadding, std::max(0.0, b.size.width - 24),
                                         placeholderLabel_->sizeThatFits({b.size.width, 1e6}).height));
    updatePlaceholder();
}
