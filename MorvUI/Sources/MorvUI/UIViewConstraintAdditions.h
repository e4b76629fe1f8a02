// Constraint additions to views: the four constraints that align a view's edges on another view, its superview
// or a layout guide, inset by edge insets. The constraints come back inactive, in the order leading, trailing, top,
// bottom; the caller activates them. Main queue only.
#pragma once

#include <vector>

#include "UI/LayoutGuide.h"
#include "UI/View.h"

// view.leading = other.leading + left; other.trailing = view.trailing + right; view.top = other.top + top;
// other.bottom = view.bottom + bottom.
std::vector<ui::LayoutConstraintRef> ex_constraintsForAligningOnView(ui::View& view, ui::View& other,
                                                                     const ui::EdgeInsets& insets = {});
// The same against the superview, which the view must have.
std::vector<ui::LayoutConstraintRef> ex_constraintsForAligningOnSuperView(ui::View& view);
std::vector<ui::LayoutConstraintRef> ex_constraintsForAligningOnSuperViewWithInsets(ui::View& view,
                                                                                    const ui::EdgeInsets& insets);
std::vector<ui::LayoutConstraintRef> ex_constraintsForAligningOnGuide(ui::View& view, ui::LayoutGuide& guide,
                                                                      const ui::EdgeInsets& insets = {});
