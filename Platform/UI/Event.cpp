/*
 * Answers questions about touches: where one lies in a given view, which touches of an event
 * belong to a view or window, and which samples go with a touch. Stored locations are window
 * points, converted only when asked for. Sample lists are kept as pairs in the order they were set
 * and are searched by touch identity.
 */
#include "UI/Event.h"

#include <cmath>

#include "UI/View.h"
#include "UI/Window.h"

namespace ui {

Point Touch::locationInView(const View* view) const {
    if (!view) {
        return location_;
    }
    return view->convertPointFromView(location_, nullptr);
}

Point Touch::previousLocationInView(const View* view) const {
    if (!view) {
        return previous_;
    }
    return view->convertPointFromView(previous_, nullptr);
}

Point Touch::preciseLocationInView(const View* view) const {
    if (!view) {
        return precise_;
    }
    return view->convertPointFromView(precise_, nullptr);
}

double Touch::azimuthAngleInView(const View* view) const {
    if (!view) {
        return azimuthAngle_;
    }
    // The direction turned into the view's space.
    Point o = view->convertPointFromView({0, 0}, nullptr);
    // Subtracting the converted origin cancels the view's offset: at angle 0, an unrotated view at
    // (10, 20) gives o = (-10, -20) and d = (-9, -20), so the result stays 0.
    Point d = view->convertPointFromView({std::cos(azimuthAngle_), std::sin(azimuthAngle_)}, nullptr);
    return std::atan2(d.y - o.y, d.x - o.x);
}

TouchSet Event::touchesForView(const View* view) const {
    TouchSet out;
    for (const auto& t : touches_) {
        if (t->view().get() == view) {
            out.push_back(t);
        }
    }
    return out;
}

TouchSet Event::touchesForWindow(const Window* window) const {
    TouchSet out;
    for (const auto& t : touches_) {
        if (t->window() == window) {
            out.push_back(t);
        }
    }
    return out;
}

TouchSet Event::coalescedTouchesForTouch(const TouchRef& touch) const {
    for (const auto& [t, samples] : coalesced_) {
        if (t == touch) {
            return samples;
        }
    }
    return touch ? TouchSet{touch} : TouchSet{};
}

TouchSet Event::predictedTouchesForTouch(const TouchRef& touch) const {
    for (const auto& [t, samples] : predicted_) {
        if (t == touch) {
            return samples;
        }
    }
    return {};
}

void Event::setCoalescedTouches(const TouchRef& touch, TouchSet samples) {
    // Appends without replacing: after a second call for the same touch, the lookup still returns
    // the first entry.
    coalesced_.emplace_back(touch, std::move(samples));
}

void Event::setPredictedTouches(const TouchRef& touch, TouchSet samples) {
    predicted_.emplace_back(touch, std::move(samples));
}

} // namespace ui
