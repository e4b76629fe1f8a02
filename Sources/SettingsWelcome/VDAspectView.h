// VDAspectView: a view that asks for the height that keeps a width-over-height ratio at its current width (16:9 for
// the tutorial video's box), and no width of its own. A ratio of 1 until told otherwise. Main queue only.
#pragma once

#include "UI/View.h"

class VDAspectView : public ui::View {
public:
    explicit VDAspectView(const ui::Rect& frame = ui::Rect());

    double ratio() const { return ratio_; }
    // A different ratio asks the layout for the new height; the same one changes nothing.
    void setRatio(double ratio);

    // No intrinsic width; the height is the width (rounded to a whole number) over the ratio.
    ui::Size intrinsicContentSize() const override;
    // A new size changes the height the view asks for; the same frame or bounds changes nothing.
    void setFrame(const ui::Rect& frame) override;
    void setBounds(const ui::Rect& bounds) override;

private:
    double ratio_ = 1.0;
};
