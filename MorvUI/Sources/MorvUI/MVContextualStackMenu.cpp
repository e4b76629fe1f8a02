/*
 * Shows and hides a column of views by animating one vertical constraint per view between two
 * constants. Showing stores the views on the controller, chains them from the toolbar upwards,
 * lays them out hidden, and then animates to the open position. Hiding clears the stored state
 * first, runs the same constraints back and finally removes the views. Both find the constraints
 * again through the values associated with each view, so no menu object exists. The visibility
 * queries read only those associations.
 */
#include "MVContextualStackMenu.h"

#include <cmath>

#include "Foundation/Value.h"
#include "ObjectAdditions.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"

namespace {

constexpr double kSide = 44;
constexpr double kGap = 10;
constexpr double kShowDuration = 0.38;
constexpr double kShowDamping = 0.5;
constexpr double kHideDuration = 0.28;

using Views = std::vector<ui::ViewRef>;

const char* const kStackViewsKey = "ex_stackViews";
const char* const kModalElementKey = "ex_stack_modalElement";
const char* const kTopConstraintKey = "ex_stack_top_constraint";

} // namespace

void ex_showStackMenuWithViews(ui::ViewController& controller, const std::vector<ui::ViewRef>& views,
                               const ui::BarButtonItem& barButtonItem, bool animated) {
    ui::NavigationController* navigation = controller.navigationController();
    if (!navigation) {
        return;
    }
    // Stored only once a navigation controller is known, so a call without one leaves no menu
    // marked as visible. The stored list also keeps the views alive while the menu is open.
    ex_setStrongAssociatedObject(controller, std::make_shared<Views>(views), kStackViewsKey);
    ui::Toolbar& toolbar = navigation->toolbar();
    const ui::ViewRef& container = navigation->view();
    const double t = toolbar.bounds().height();
    double cx = 0;
    if (auto itemView = barButtonItem.view()) {
        // Converted into the toolbar's coordinates because the column is attached to the toolbar's
        // left edge below. Without an item view the centre stays at 0, on that edge.
        const ui::Rect r = itemView->convertRectToView(itemView->bounds(), &toolbar);
        cx = std::round(r.x() + r.width() / 2);
    }
    auto toolbarView = toolbar.sharedView();
    std::vector<ui::LayoutConstraintRef> constraints;
    ui::ViewRef previous;
    for (const auto& view : views) {
        // A vertical constraint left from an earlier showing ties this view to another menu view; it would
        // contradict the new one.
        if (auto stale = ex_associatedObjectForKey<ui::LayoutConstraint>(*view, kTopConstraintKey)) {
            stale->setActive(false);
        }
        view->removeFromSuperview();
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        view->setAlpha(0);
        ex_setStrongAssociatedObject(*view, std::make_shared<fnd::Value>(true), kModalElementKey);
        container->insertSubviewBelowSubview(view, &toolbar);
        constraints.push_back(view->widthAnchor().constraintEqualToConstant(kSide));
        constraints.push_back(view->heightAnchor().constraintEqualToConstant(kSide));
        constraints.push_back(view->centerXAnchor().constraintEqualToAnchor(toolbarView->leftAnchor(), cx));
        // With the constant -t every view starts exactly behind the toolbar.
        auto vertical = previous ? previous->topAnchor().constraintEqualToAnchor(view->bottomAnchor(), -t)
                                 : toolbarView->topAnchor().constraintEqualToAnchor(view->bottomAnchor(), -t);
        ex_setWeakAssociatedObject(*view, vertical, kTopConstraintKey);
        constraints.push_back(vertical);
        previous = view;
    }
    // Activated only after the loop, when every view is in the container: a constraint needs its
    // two views in one hierarchy.
    ui::LayoutConstraint::activateConstraints(constraints);
    // Settles the starting position outside the animation; otherwise the views would fly in from
    // wherever their frames were before.
    container->layoutIfNeeded();

    std::weak_ptr<ui::View> weakContainer = container;
    ui::View::animateWithDuration(
        animated ? kShowDuration : 0, 0, kShowDamping, 0, 0,
        [views, weakContainer] {
            for (const auto& view : views) {
                view->setAlpha(1);
                if (auto vertical = ex_associatedObjectForKey<ui::LayoutConstraint>(*view, kTopConstraintKey)) {
                    vertical->setConstant(kGap);
                }
            }
            // The container is held weakly, so a pending animation does not prolong its life; the
            // views themselves are held by the copied list.
            if (auto c = weakContainer.lock()) {
                c->layoutIfNeeded();
            }
        },
        nullptr);
}

void ex_hideStackMenuAnimated(ui::ViewController& controller, bool animated) {
    auto views = ex_associatedObjectForKey<Views>(controller, kStackViewsKey);
    // Dropped before the animation starts, so the menu counts as closed at once and a second call
    // finds nothing to hide. The local pointer keeps the list alive for the closures.
    ex_unsetAssociatedObjectForKey(controller, kStackViewsKey);
    if (!views) {
        return;
    }
    // At once, so that touches during the animation no longer count as inside the menu.
    for (const auto& view : *views) {
        ex_unsetAssociatedObjectForKey(*view, kModalElementKey);
    }
    if (views->empty()) {
        return;
    }
    ui::NavigationController* navigation = controller.navigationController();
    // Without a navigation controller there is nothing to lay out; the views still fade and are
    // removed.
    const double t = navigation ? navigation->toolbar().bounds().height() : 0;
    std::weak_ptr<ui::View> weakContainer;
    if (navigation) {
        weakContainer = navigation->view();
    }
    ui::View::animateWithDuration(
        animated ? kHideDuration : 0, 0, 0,
        [views, weakContainer, t] {
            for (const auto& view : *views) {
                view->setAlpha(0);
                if (auto vertical = ex_associatedObjectForKey<ui::LayoutConstraint>(*view, kTopConstraintKey)) {
                    vertical->setConstant(-t);
                }
            }
            if (auto c = weakContainer.lock()) {
                c->layoutIfNeeded();
            }
        },
        [views](bool) {
            // Removal waits for the completion, since taking the views out earlier would cut off
            // the sinking movement.
            for (const auto& view : *views) {
                view->removeFromSuperview();
            }
        });
}

bool ex_stackMenuVisible(const ui::ViewController& controller) {
    return ex_associatedObjectForKey<Views>(controller, kStackViewsKey) != nullptr;
}

bool ex_isStackMenuStackView(const ui::View& view) {
    // Only the presence of the flag counts, not the value in it, which is why hiding removes the
    // entry rather than storing false.
    return ex_associatedObjectForKey(view, kModalElementKey) != nullptr;
}
