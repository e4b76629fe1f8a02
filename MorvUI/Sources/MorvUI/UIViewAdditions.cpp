/*
 * Answers questions about a view tree or a chain of controllers by walking it, and turns the
 * answers into plain values. No state is kept between calls. The lookups by first responder and by
 * identifier are predicates over one recursive search, ex_firstSubviewMatching. The content frame
 * is the view's bounds less the two bar lengths computed just before it, and the set of index
 * paths is built from the vector version. Views and controllers come back as raw pointers, null
 * when nothing was found.
 */
#include "MorvUI/UIViewAdditions.h"

#include "MorvUI/UIDeviceAdditions.h"
#include "ObjectAdditions.h"
#include "UI/Application.h"
#include "UI/Device.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"

using namespace ui;

std::vector<View*> ex_superviews(const View& view) {
    std::vector<View*> result;
    for (View* v = view.superview(); v; v = v->superview()) {
        result.push_back(v);
    }
    return result;
}

// Climbs the responder chain instead of the superviews. A view's next responder is either its
// controller, which ends the search, or another view, from which the search goes on. Any other
// responder, or none, ends it with null.
ViewController* ex_viewController(const View& view) {
    Responder* next = view.nextResponder();
    if (auto* controller = dynamic_cast<ViewController*>(next)) {
        return controller;
    }
    if (auto* superview = dynamic_cast<View*>(next)) {
        return ex_viewController(*superview);
    }
    return nullptr;
}

View* ex_firstSubviewMatching(const View& view, const std::function<bool(const View&)>& test) {
    // With subviews A (holding A1) and B the order of tests is A, A1, B, so a match deep inside A
    // wins over B.
    for (const ViewRef& subview : view.subviews()) {
        if (test(*subview)) {
            return subview.get();
        }
        if (View* found = ex_firstSubviewMatching(*subview, test)) {
            return found;
        }
    }
    return nullptr;
}

// The view itself is not tested: if it is the first responder, the result is still null unless a
// descendant matches.
View* ex_firstResponderBeneathView(const View& view) {
    return ex_firstSubviewMatching(view, [](const View& v) { return v.isFirstResponder(); });
}

View* ex_viewWithXibId(const View& view, const std::optional<std::string>& identifier) {
    if (!identifier) {
        return nullptr;
    }
    return ex_firstSubviewMatching(view, [&](const View& v) { return ex_xib_id(v) == identifier; });
}

Point ex_convertDeltaFromView(const View& view, Point delta, const View* other) {
    const Point a = view.convertPointFromView(delta, other);
    // Converting the origin gives the pure translation, and subtracting it leaves scale and
    // rotation. If other's origin lies at (100, 50) and its scale is 2, a delta of (10, 5)
    // converts to (120, 60) and comes back as (20, 10).
    const Point zero = view.convertPointFromView(Point(0, 0), other);
    return Point(a.x - zero.x, a.y - zero.y);
}

Point ex_convertDeltaToView(const View& view, Point delta, const View* other) {
    const Point a = view.convertPointToView(delta, other);
    const Point zero = view.convertPointToView(Point(0, 0), other);
    return Point(a.x - zero.x, a.y - zero.y);
}

void ex_removeAllMotionEffects(View& view) {
    // The list is held in a local so that removing effects from the view does not disturb the
    // loop.
    const auto effects = view.motionEffects();
    for (const auto& effect : effects) {
        view.removeMotionEffect(effect);
    }
}

ViewController* ex_frontMostViewController(ViewController* controller) {
    while (controller) {
        if (auto* navigation = dynamic_cast<NavigationController*>(controller)) {
            ViewController* visible = navigation->visibleViewController();
            // An empty navigation controller, or one that names itself as visible, is the answer;
            // going on would lose the controller or loop forever.
            if (!visible || visible == controller) {
                return controller;
            }
            controller = visible;
        } else if (ViewController* presented = controller->presentedViewController()) {
            controller = presented;
        } else {
            return controller;
        }
    }
    return nullptr;
}

// Unlike ex_frontMostViewController, this does not look inside navigation controllers; it follows
// presentations only. Null gives null.
ViewController* ex_frontMostPresentedViewController(ViewController* controller) {
    while (controller && controller->presentedViewController()) {
        controller = controller->presentedViewController();
    }
    return controller;
}

bool ex_isVisible(const ViewController& controller) {
    // The loaded test comes first because the view is dereferenced next. Visible means attached to
    // a window; hidden or covered views are not told apart.
    return controller.isViewLoaded() && controller.viewIfLoaded()->window() != nullptr;
}

bool ex_isFrontMost(const ViewController& controller) {
    return ex_isVisible(controller) && controller.presentedViewController() == nullptr;
}

double ex_topLayoutGuideLength(ViewController& controller) {
    if (!controller.isViewLoaded()) {
        return 0;
    }
    NavigationController* navigation = controller.navigationController();
    // Inside a navigation controller its presentation style decides, not that of the controller it
    // contains.
    const ModalPresentationStyle style =
        navigation ? navigation->modalPresentationStyle() : controller.modalPresentationStyle();
    double length = 0;
    if (controller.prefersStatusBarHidden()) {
        length = 0;
    } else if (ex_isiPad(*Device::currentDevice()) && style != ModalPresentationStyle::FullScreen &&
               style != ModalPresentationStyle::OverFullScreen) {
        length = 0;
    } else {
        length = ex_statusBarHeight(Application::sharedApplication());
    }
    if (navigation) {
        length += navigation->navigationBar().bounds().height();
    }
    return length;
}

double ex_bottomLayoutGuideLength(ViewController& controller) {
    NavigationController* navigation = controller.navigationController();
    if (!controller.isViewLoaded() || !navigation || navigation->isToolbarHidden()) {
        return 0;
    }
    return navigation->toolbar().bounds().height();
}

Rect ex_frameInsideLayoutGuides(ViewController& controller) {
    // Tested before view() is used below, so a controller without a loaded view gets an empty
    // rectangle.
    if (!controller.isViewLoaded()) {
        return Rect();
    }
    const double top = ex_topLayoutGuideLength(controller);
    const double bottom = ex_bottomLayoutGuideLength(controller);
    Rect r = controller.view()->bounds();
    // Bounds of (0, 0, 320, 480) with bars of 64 above and 44 below give (0, 64, 320, 372). The
    // height is not clamped at zero.
    return Rect(r.x(), r.y() + top, r.width(), r.height() - top - bottom);
}

void ex_removeAllTargets(Control& control) {
    control.removeTarget(nullptr, kControlEventAllEvents);
}

Range ex_selectedRange(const TextField& field) {
    return field.selectedRange();
}

void ex_setSelectedRange(TextField& field, Range range) {
    field.setSelectedRange(range);
}

std::vector<IndexPath> ex_indexPathsFromIndexes(const IndexSet& indexes, std::size_t section) {
    std::vector<IndexPath> paths;
    paths.reserve(indexes.size());
    for (std::size_t index : indexes) {
        paths.push_back(IndexPath::forItem(index, section));
    }
    return paths;
}

std::set<IndexPath> ex_setFromIndexes(const IndexSet& indexes, std::size_t section) {
    const auto paths = ex_indexPathsFromIndexes(indexes, section);
    return {paths.begin(), paths.end()};
}

// With a count of 0 the pointer is not read; otherwise it must point to at least count elements.
IndexSet ex_indexSetWithIndexes(const std::size_t* indexes, std::size_t count) {
    return count == 0 ? IndexSet{} : IndexSet(indexes, indexes + count);
}
