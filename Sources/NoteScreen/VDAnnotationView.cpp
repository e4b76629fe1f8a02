/*
 * Builds the strip from four stacked subviews and keeps them fitted to its size. The background
 * follows through its autoresizing mask, the hairline and the bottom extension get their frames in
 * each layout, and the text view is held by constraints. Those constraints wait for a superview
 * and are made once. A layout that finds a new size ends by calling the owner's handler.
 */
#include "VDAnnotationView.h"

#include "UI/Screen.h"
#include "UI/VisualFormat.h"

VDAnnotationView::VDAnnotationView(const ui::Rect& frame) : ui::View(frame) {
    setBackgroundColor(std::nullopt);
    const auto extraLight = ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::ExtraLight);
    backgroundView_ = ui::View::make<ui::VisualEffectView>(extraLight, bounds());
    backgroundView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    bottomEdgeView_ = ui::View::make<ui::VisualEffectView>(extraLight, ui::Rect());
    bottomEdgeView_->setHidden(true);
    separatorView_ = ui::View::make();
    separatorView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.3));
    textView_ = ui::View::make<VDFitTextView>();
    textView_->setBackgroundColor(std::nullopt);
    textView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Later views lie in front: the blur stays at the back and the text on top.
    for (const ui::ViewRef& view :
         {ui::ViewRef(backgroundView_), ui::ViewRef(bottomEdgeView_), separatorView_, ui::ViewRef(textView_)}) {
        addSubview(view);
    }
    // The text view's own height constraint, whose constant it keeps between its computed heights; until the
    // first layout it holds the text view at no height.
    textView_->heightAnchor().constraintEqualToConstant(0)->setActive(true);
}

void VDAnnotationView::installTextViewConstraints() {
    // Without a superview the flag stays unset, so a later move or layout tries again.
    if (textViewConstrained_ || !superview()) {
        return;
    }
    // The rules name the strip itself ("|"), whose shared pointer exists only once construction is over.
    textViewConstrained_ = true;
    const std::map<std::string, ui::ViewRef> views{{"_textView", textView_}};
    for (const char* format : {"H:|-0-[_textView]-0-|", "V:|-1-[_textView]-1-|"}) {
        ui::LayoutConstraint::activateConstraints(ui::constraintsWithVisualFormat(format, 0, {}, views));
    }
}

void VDAnnotationView::didMoveToSuperview() {
    ui::View::didMoveToSuperview();
    installTextViewConstraints();
}

void VDAnnotationView::setBarTintColor(const std::optional<gfx::Color>& color) {
    barTintColor_ = color;
    backgroundView_->setBackgroundColor(color);
    bottomEdgeView_->setBackgroundColor(color);
}

void VDAnnotationView::setBottomEdgeViewVisible(bool visible) {
    if (visible == bottomEdgeViewVisible_) {
        return;
    }
    bottomEdgeViewVisible_ = visible;
    bottomEdgeView_->setHidden(!visible);
}

void VDAnnotationView::layoutSubviews() {
    installTextViewConstraints();
    ui::View::layoutSubviews();
    const ui::Rect b = bounds();
    const double pixel = 1.0 / ui::Screen::mainScreen()->scale();
    // At scale 2 this is half a point high, at y = -0.5, outside the strip's bounds; clipping the
    // strip would hide it.
    separatorView_->setFrame(ui::Rect(0, -pixel, b.width(), pixel));
    bottomEdgeView_->setFrame(ui::Rect(0, b.height(), b.width(), kBottomEdgeHeight));
    if (laidOutSize_ != b.size) {
        // Stored before the handler runs, so a layout the handler causes at the same size does not
        // call it again. The empty initial value makes the first layout count as a change.
        laidOutSize_ = b.size;
        if (sizeChangeHandler_) {
            sizeChangeHandler_();
        }
    }
}
