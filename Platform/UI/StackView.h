// StackView: lays out its arranged subviews in a row (horizontal axis) or a column (vertical axis), in order,
// `spacing` points apart, inside its bounds (or its layout margins when asked). Each arranged view has a natural
// size: its intrinsic content size, or where it has none the size its own constraints give it (a width or height
// constraint on the view), else its current frame size; a label of several lines in a column measures its height
// at the column's width. Along the axis the distribution decides the lengths: Fill keeps the natural lengths and
// stretches the view that hugs least (the first of equals) or shrinks those that resist compression least;
// FillEqually makes all equal; FillProportionally shares the room in proportion to the natural lengths;
// EqualSpacing keeps the natural lengths and spreads the room between them; EqualCentering puts the views'
// centres at equal distances (falling back to equal spacing when that would bring two closer than `spacing`).
// Across the axis the alignment decides: Fill spans the whole width or height; Leading/Top, Center and
// Trailing/Bottom keep the natural size at the start, middle or end; FirstBaseline and LastBaseline (in a row)
// line up the views' first or last text baselines. Hidden arranged views take no room, and hiding or showing one
// lays the stack out again (inside an animation block, at once, so that the others move with the animation). A
// stack's intrinsic size is what its arranged views need. Arranged views keep their frames set by the stack
// (they translate their autoresizing masks). After an arranged view's content changes its natural size, ask the
// stack to lay out again (setNeedsLayout). Shared like every view; main queue only.
#pragma once

#include <vector>

#include "UI/View.h"

namespace ui {

enum class StackViewDistribution {
    Fill = 0,
    FillEqually = 1,
    FillProportionally = 2,
    EqualSpacing = 3,
    EqualCentering = 4
};
enum class StackViewAlignment {
    Fill = 0,
    Leading = 1,
    Top = 1,
    FirstBaseline = 2,
    Center = 3,
    Trailing = 4,
    Bottom = 4,
    LastBaseline = 5,
};

class StackView : public View {
public:
    explicit StackView(const Rect& frame = Rect());
    explicit StackView(const std::vector<ViewRef>& arrangedSubviews);

    const std::vector<ViewRef>& arrangedSubviews() const { return arranged_; }
    // Adds the view as the last arranged view (and as a subview, when it is not one yet).
    void addArrangedSubview(const ViewRef& view);
    void insertArrangedSubviewAtIndex(const ViewRef& view, std::size_t index);
    // The view is no longer arranged but stays a subview; removing it from its superview also ends its arrangement.
    void removeArrangedSubview(const View* view);

    LayoutConstraintAxis axis() const { return axis_; }
    void setAxis(LayoutConstraintAxis axis);
    StackViewDistribution distribution() const { return distribution_; }
    void setDistribution(StackViewDistribution d);
    StackViewAlignment alignment() const { return alignment_; }
    void setAlignment(StackViewAlignment a);
    double spacing() const { return spacing_; }
    void setSpacing(double s);
    bool isLayoutMarginsRelativeArrangement() const { return marginsRelative_; }
    void setLayoutMarginsRelativeArrangement(bool r);

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }
    void layoutSubviews() override;
    void didChangeHiddenOfSubview(View* subview) override;
    void willRemoveSubview(View* subview) override;

private:
    struct Item {
        View* view;
        Size natural;
        double firstBaseline, lastBaseline;
    };
    // The visible arranged views with their natural sizes; `crossLength` (when positive) is the room across the
    // axis that multi-line labels in a column measure against.
    std::vector<Item> items(double crossLength) const;
    void arrangementChanged();

    std::vector<ViewRef> arranged_;
    LayoutConstraintAxis axis_ = LayoutConstraintAxis::Horizontal;
    StackViewDistribution distribution_ = StackViewDistribution::Fill;
    StackViewAlignment alignment_ = StackViewAlignment::Fill;
    double spacing_ = 0;
    bool marginsRelative_ = false;
};

} // namespace ui
