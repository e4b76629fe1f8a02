#include "VDFitTextView.h"

#include <algorithm>
#include <cmath>

#include "MorvUI/UITextAdditions.h"

namespace {

// What a computed height adds to its lines: the text's top inset. The lines of the maximum height thus show whole
// from the top, and only the bottom inset under the last one is left to scrolling.
constexpr float kTopInset = 8;

// One computed height: the top inset plus that many lines, taken to the nearest whole point (halves away from zero)
// in single precision, then held to the hugging bound.
double fittedHeight(double lineHeight, std::size_t lines, double bound) {
    const float height = std::round(kTopInset + float(lineHeight) * float(lines));
    return std::min(double(height), bound);
}

} // namespace

VDFitTextView::VDFitTextView(const ui::Rect& frame) : ui::TextView(frame) {
    placeholderLabel_ = ui::View::make<ui::Label>(ui::Rect());
    placeholderLabel_->setLineBreakMode(ui::LineBreakMode::ByTruncatingTail);
    placeholderLabel_->setTextColor(gfx::Color::colorWithWhite(2.0 / 3.0, 1));
    placeholderLabel_->setBackgroundColor(std::nullopt);
    placeholderLabel_->setUserInteractionEnabled(false);
    addSubview(placeholderLabel_);
    sendSubviewToBack(placeholderLabel_.get());
    // Typing shows or hides the placeholder without any call from the owner. The token is the view's own, so the
    // observation ends with the view.
    textDidChangeObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        ui::kTextViewTextDidChangeNotification, this, nullptr,
        [this](const fnd::Notification&) { updatePlaceholderStyle(); });
    updatePlaceholderStyle();
}

void VDFitTextView::setText(const std::string& text) {
    ui::TextView::setText(text);
    updatePlaceholderStyle();
}

void VDFitTextView::setAttributedText(const ui::AttributedString& text) {
    ui::TextView::setAttributedText(text);
    updatePlaceholderStyle();
}

void VDFitTextView::setFont(ui::FontRef font) {
    const auto& current = this->font();
    if (font && current && *font == *current) {
        return;
    }
    ui::TextView::setFont(std::move(font));
    setNeedsInvalidateMetrics();
}

void VDFitTextView::setMinimumNumberOfLines(std::size_t lines) {
    if (lines != minimumNumberOfLines_) {
        minimumNumberOfLines_ = lines;
        setNeedsInvalidateMetrics();
    }
}

void VDFitTextView::setMaximumNumberOfLines(std::size_t lines) {
    if (lines != maximumNumberOfLines_) {
        maximumNumberOfLines_ = lines;
        setNeedsInvalidateMetrics();
    }
}

void VDFitTextView::setMaximumHuggingHeight(double height) {
    if (height != maximumHuggingHeight_) {
        maximumHuggingHeight_ = height;
        setNeedsInvalidateMetrics();
    }
}

void VDFitTextView::setNeedsInvalidateMetrics() {
    invalidateMetrics_ = true;
    setNeedsLayout();
}

void VDFitTextView::setAttributedPlaceholder(const ui::AttributedString& placeholder) {
    if (attributedPlaceholder_ && *attributedPlaceholder_ == placeholder) {
        return;
    }
    attributedPlaceholder_ = placeholder;
    placeholderLabel_->setAttributedText(placeholder);
    const double height = placeholderLabel_->sizeThatFits({0, 0}).height;
    placeholderLabel_->setFrame(ui::Rect(0, 0, 0, height));
    setNeedsLayout();
}

void VDFitTextView::updatePlaceholderStyle() {
    placeholderLabel_->setAlpha(hasText() ? 0 : 1);
}

ui::LayoutConstraintRef VDFitTextView::heightConstraint() {
    if (auto found = heightConstraint_.lock()) {
        return found;
    }
    for (const auto& constraint : constraints()) {
        if (constraint->firstItem().viewPointer() == this &&
            constraint->firstAttribute() == ui::LayoutAttribute::Height) {
            heightConstraint_ = constraint;
            return constraint;
        }
    }
    return nullptr;
}

ui::Size VDFitTextView::intrinsicContentSize() const {
    return contentSize();
}

void VDFitTextView::layoutSubviews() {
    ui::TextView::layoutSubviews();
    const ui::Rect b = bounds();
    placeholderLabel_->setFrame(ui::Rect(5, 8, b.width() - 5, placeholderLabel_->frame().height()));
    if (invalidateMetrics_) {
        ui::TextAttributes attributes;
        attributes.font = font();
        const double lineHeight = ex_lineHeightForTextWithAttributes(attributes);
        minimumHeight_ = fittedHeight(lineHeight, minimumNumberOfLines_, maximumHuggingHeight_);
        maximumHeight_ = fittedHeight(lineHeight, maximumNumberOfLines_, maximumHuggingHeight_);
        invalidateMetrics_ = false;
        ++metricsComputations_;
    }
    const double contentHeight = contentSize().height;
    if (auto constraint = heightConstraint()) {
        constraint->setConstant(std::min(std::max(contentHeight, minimumHeight_), maximumHeight_));
    }
    if (contentHeight <= b.height()) {
        // A text shorter than the view sits in its vertical middle.
        setContentOffset({0, std::min(0.0, -(b.height() - contentHeight) / 2)});
    }
}
