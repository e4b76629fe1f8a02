// View and controller additions: walks over the view tree (superviews, the owning controller, the first subview of
// a class, the first responder beneath a view, views by interface-file identifier), vector conversion between
// views, the front-most controller of a presentation chain, visibility tests and the lengths of the bars above and
// below a controller's content; control targets, text selections as ranges, and index paths from index sets.
// Free functions over the interface layer's objects; main queue only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "UI/Control.h"
#include "UI/IndexPath.h"
#include "UI/TextField.h"
#include "UI/View.h"
#include "UI/ViewController.h"

// ---- Views ---------------------------------------------------------------------------------------------------------

// Every superview, nearest first, up to the root; empty without a superview.
std::vector<ui::View*> ex_superviews(const ui::View& view);
// The controller that owns the view or the nearest of its superviews; null when none does.
ui::ViewController* ex_viewController(const ui::View& view);
// The nearest superview of class T (or a subclass); null when none.
template <typename T> T* ex_firstSuperviewOfClass(const ui::View& view) {
    for (ui::View* v = view.superview(); v; v = v->superview()) {
        if (auto* match = dynamic_cast<T*>(v)) {
            return match;
        }
    }
    return nullptr;
}
// The first subview, depth first (each subview before its own subviews), that satisfies `test`; never the view
// itself.
ui::View* ex_firstSubviewMatching(const ui::View& view, const std::function<bool(const ui::View&)>& test);
template <typename T> T* ex_firstSubviewOfClass(const ui::View& view) {
    return dynamic_cast<T*>(
        ex_firstSubviewMatching(view, [](const ui::View& v) { return dynamic_cast<const T*>(&v) != nullptr; }));
}
ui::View* ex_firstResponderBeneathView(const ui::View& view);
// Null for a null identifier; else the first subview whose "ex_xib_id" equals it.
ui::View* ex_viewWithXibId(const ui::View& view, const std::optional<std::string>& identifier);
// A vector converted between the views' coordinates without their translation.
ui::Point ex_convertDeltaFromView(const ui::View& view, ui::Point delta, const ui::View* other);
ui::Point ex_convertDeltaToView(const ui::View& view, ui::Point delta, const ui::View* other);
void ex_removeAllMotionEffects(ui::View& view);

// ---- Controllers ---------------------------------------------------------------------------------------------------

// From the controller on: a navigation controller is replaced by its visible controller, any other controller by
// the controller it presents, until a controller that is neither.
ui::ViewController* ex_frontMostViewController(ui::ViewController* controller);
// The end of the chain of presented controllers; the controller itself when it presents nothing.
ui::ViewController* ex_frontMostPresentedViewController(ui::ViewController* controller);
bool ex_isVisible(const ui::ViewController& controller);
bool ex_isFrontMost(const ui::ViewController& controller);
// The height of the status bar (where it shows over the content) and the navigation bar above the content.
double ex_topLayoutGuideLength(ui::ViewController& controller);
// The height of the navigation controller's toolbar while it shows.
double ex_bottomLayoutGuideLength(ui::ViewController& controller);
ui::Rect ex_frameInsideLayoutGuides(ui::ViewController& controller);

// ---- Controls and text ---------------------------------------------------------------------------------------------

// Removes every action of the control for every event.
void ex_removeAllTargets(ui::Control& control);
ui::Range ex_selectedRange(const ui::TextField& field);
void ex_setSelectedRange(ui::TextField& field, ui::Range range);

// ---- Index paths and sets ------------------------------------------------------------------------------------------

std::vector<ui::IndexPath> ex_indexPathsFromIndexes(const ui::IndexSet& indexes, std::size_t section);
std::set<ui::IndexPath> ex_setFromIndexes(const ui::IndexSet& indexes, std::size_t section);
template <typename Collection> ui::IndexSet ex_indexesFromIndexPaths(const Collection& indexPaths) {
    ui::IndexSet set;
    for (const ui::IndexPath& path : indexPaths) {
        set.insert(path.row);
    }
    return set;
}
ui::IndexSet ex_indexSetWithIndexes(const std::size_t* indexes, std::size_t count);
