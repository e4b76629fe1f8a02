/*
 * Draws label text at the top, middle or bottom of its bounds, and builds a label with vibrancy
 * over a blur. For the aligned label, textRectForBounds is the one place that turns the alignment
 * into a y. Both drawTextInRect and drawnTexts ask it, so what is painted and what is reported
 * stay at the same height. The vibrant label has no drawing of its own here: it nests views and
 * ties them together with constraints.
 */
#include "MorvUI/MVLabel.h"

#include "Graphics/Context.h"
#include "UI/LayoutGuide.h"
#include "UI/TextLayout.h"

using namespace ui;

MVLabel::MVLabel(const Rect& frame) : Label(frame) {}

void MVLabel::setVerticalAlignment(long alignment) {
    // The position is worked out anew at each drawing, so storing the value and asking for a
    // redraw is enough.
    verticalAlignment_ = alignment;
    setNeedsDisplay();
}

Rect MVLabel::textRectForBounds(const Rect& bounds, std::size_t numberOfLines) const {
    Rect r = Label::textRectForBounds(bounds, numberOfLines);
    double y;
    switch (verticalAlignment_) {
    case MVLabelVerticalAlignmentTop:
        y = bounds.y();
        break;
    case MVLabelVerticalAlignmentBottom:
        // With bounds at y 10 and 40 high and text 16 high, this gives 10 + 40 - 16 = 34.
        y = bounds.y() + bounds.height() - r.height();
        break;
    default:
        // The same numbers give 10 + 24 / 2 = 22. Text taller than the bounds makes the difference
        // negative, so it overhangs equally above and below.
        y = bounds.y() + (bounds.height() - r.height()) / 2;
        break;
    }
    return Rect(r.x(), y, r.width(), r.height());
}

void MVLabel::drawTextInRect(const Rect& rect) {
    gfx::Context* context = gfx::currentContext();
    AttributedString text = attributedText();
    if (!context || text.length() == 0) {
        return;
    }
    Rect r = textRectForBounds(rect, numberOfLines());
    TextLayout layout(text, rect.width(), numberOfLines());
    // Only y comes from the aligned rectangle; x and the layout width stay those of the whole
    // rect.
    layout.drawAtPoint(*context, {rect.x(), r.y()});
}

void MVLabel::drawRect(const Rect&) {
    drawTextInRect(bounds());
}

std::vector<ui::View::DrawnText> MVLabel::drawnTexts() const {
    const AttributedString text = attributedText();
    if (text.length() == 0) {
        return {};
    }
    const Rect b = bounds();
    const Rect r = textRectForBounds(b, numberOfLines());
    return {{text.string(), Rect(b.x(), r.y(), b.width(), r.height())}};
}

MVVibrantLabel::MVVibrantLabel(std::shared_ptr<const BlurEffect> effect) : VisualEffectView(effect) {
    setTranslatesAutoresizingMaskIntoConstraints(false);

    vibrantView_ = View::make<VisualEffectView>(VibrancyEffect::effectForBlurEffect(effect));
    vibrantView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    vibrantView_->setLayoutMargins(EdgeInsets{});
    contentView()->addSubview(vibrantView_);

    label_ = View::make<Label>();
    label_->setTranslatesAutoresizingMaskIntoConstraints(false);
    vibrantView_->contentView()->addSubview(label_);

    // The vibrant view is pinned to the margins guide and not to the edges, so a later change of
    // the margins moves it without new constraints.
    const LayoutGuideRef& margins = layoutMarginsGuide();
    LayoutConstraint::activateConstraints({
        label_->leadingAnchor().constraintEqualToAnchor(vibrantView_->leadingAnchor()),
        label_->trailingAnchor().constraintEqualToAnchor(vibrantView_->trailingAnchor()),
        label_->topAnchor().constraintEqualToAnchor(vibrantView_->topAnchor()),
        label_->bottomAnchor().constraintEqualToAnchor(vibrantView_->bottomAnchor()),
        vibrantView_->leadingAnchor().constraintEqualToAnchor(margins->leadingAnchor()),
        vibrantView_->trailingAnchor().constraintEqualToAnchor(margins->trailingAnchor()),
        vibrantView_->topAnchor().constraintEqualToAnchor(margins->topAnchor()),
        vibrantView_->bottomAnchor().constraintEqualToAnchor(margins->bottomAnchor()),
    });
    setLayoutMargins(EdgeInsets{});
}
