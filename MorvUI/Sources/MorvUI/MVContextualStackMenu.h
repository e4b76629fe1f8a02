// MVContextualStackMenu: a small menu of square option views that rises as a column out of the bottom toolbar of
// a controller's navigation controller, centred over the toolbar item that opened it, and sinks back behind the
// toolbar when closed. The views live in the navigation controller's view just below the toolbar, placed by
// constraints: 44 x 44 points each, 10 points above the toolbar and above one another once shown. All state is
// kept as associated values: the views under "ex_stackViews" on the controller, and on each view the flag
// "ex_stack_modalElement" (while it belongs to a shown menu) and its vertical constraint "ex_stack_top_constraint"
// (weakly). Main queue only.
#pragma once

#include <memory>
#include <vector>

#include "UI/BarButtonItem.h"
#include "UI/ViewController.h"

// Shows the views as a column over the item (its view must be in the toolbar), springing in over 0.38 s when
// animated, at once otherwise.
void ex_showStackMenuWithViews(ui::ViewController& controller, const std::vector<ui::ViewRef>& views,
                               const ui::BarButtonItem& barButtonItem, bool animated);
// Sinks the views behind the toolbar (0.28 s when animated) and removes them; nothing when no menu is shown.
void ex_hideStackMenuAnimated(ui::ViewController& controller, bool animated);
// True while the controller holds a shown menu's views.
bool ex_stackMenuVisible(const ui::ViewController& controller);
// True when the view belongs to a shown menu (the controller's state is not consulted).
bool ex_isStackMenuStackView(const ui::View& view);
