/*
 * Builds edge constraints through one shared template, aligning, which serves views and layout
 * guides alike because it needs only their four edge anchors.
 */
#include "MorvUI/UIViewConstraintAdditions.h"

#include "Foundation/Error.h"

using namespace ui;

namespace {

template <typename Other>
std::vector<LayoutConstraintRef> aligning(View& view, Other& other, const EdgeInsets& insets) {
    // Trailing and bottom start from the other item, so positive insets shrink the view on all
    // sides: with right = 10 the view ends 10 points before the other's trailing edge.
    return {
        view.leadingAnchor().constraintEqualToAnchor(other.leadingAnchor(), insets.left),
        other.trailingAnchor().constraintEqualToAnchor(view.trailingAnchor(), insets.right),
        view.topAnchor().constraintEqualToAnchor(other.topAnchor(), insets.top),
        other.bottomAnchor().constraintEqualToAnchor(view.bottomAnchor(), insets.bottom),
    };
}

} // namespace

std::vector<LayoutConstraintRef> ex_constraintsForAligningOnView(View& view, View& other, const EdgeInsets& insets) {
    return aligning(view, other, insets);
}

std::vector<LayoutConstraintRef> ex_constraintsForAligningOnSuperView(View& view) {
    return ex_constraintsForAligningOnSuperViewWithInsets(view, EdgeInsets{});
}

std::vector<LayoutConstraintRef> ex_constraintsForAligningOnSuperViewWithInsets(View& view, const EdgeInsets& insets) {
    // Checked first because the superview is dereferenced on the next line.
    FND_RAISE_IF(!view.superview());
    return aligning(view, *view.superview(), insets);
}

std::vector<LayoutConstraintRef> ex_constraintsForAligningOnGuide(View& view, LayoutGuide& guide,
                                                                  const EdgeInsets& insets) {
    return aligning(view, guide, insets);
}
