// MVLabel: a label whose text sits at the top, in the middle or at the bottom of its bounds.
// MVVibrantLabel: a label drawn with vibrancy over a blur, in one view placed by constraints; its label fills it,
// inset by the view's layout margins (zero at first). Main queue only.
#pragma once

#include <memory>

#include "UI/Label.h"
#include "UI/VisualEffectView.h"

enum MVLabelVerticalAlignment : long {
    MVLabelVerticalAlignmentTop = 0,
    MVLabelVerticalAlignmentMiddle = 1,
    MVLabelVerticalAlignmentBottom = 2,
};

class MVLabel : public ui::Label {
public:
    explicit MVLabel(const ui::Rect& frame = ui::Rect());

    // Any value other than top (0) and bottom (2) centres the text.
    long verticalAlignment() const { return verticalAlignment_; }
    void setVerticalAlignment(long alignment);

    // The label's own text rectangle with its y moved to the alignment.
    ui::Rect textRectForBounds(const ui::Rect& bounds, std::size_t numberOfLines) const;
    void drawTextInRect(const ui::Rect& rect);
    void drawRect(const ui::Rect& rect) override;
    std::vector<DrawnText> drawnTexts() const override;

private:
    long verticalAlignment_ = MVLabelVerticalAlignmentMiddle;
};

class MVVibrantLabel : public ui::VisualEffectView {
public:
    explicit MVVibrantLabel(std::shared_ptr<const ui::BlurEffect> effect);

    const std::shared_ptr<ui::Label>& label() const { return label_; }
    const std::shared_ptr<ui::VisualEffectView>& vibrantView() const { return vibrantView_; }
    void setVibrantView(std::shared_ptr<ui::VisualEffectView> view) { vibrantView_ = std::move(view); }
    bool requiresConstraintBasedLayout() const override { return true; }

private:
    std::shared_ptr<ui::Label> label_;
    std::shared_ptr<ui::VisualEffectView> vibrantView_;
};
