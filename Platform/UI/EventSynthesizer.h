// EventSynthesizer: makes touches for a window as a user's finger would, on the real clock: it finds a view by its
// accessibility identifier (waiting, within a bound, until it is on screen and takes touches), taps it at its
// centre and drags a finger along a path, pumping the main loop meanwhile so that timers, animations and
// presentations run at their own pace. The program drives its own screens with it when no person is there to (the
// headless road); tests use TestDriver, which makes the same touches on a manual clock. Touches go to the window,
// or to a window of a higher level (an alert's, a HUD's) shown over where they begin. Main queue only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UI/Event.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace ui {

class EventSynthesizer {
public:
    explicit EventSynthesizer(std::shared_ptr<Window> window);
    EventSynthesizer(const EventSynthesizer&) = delete;
    EventSynthesizer& operator=(const EventSynthesizer&) = delete;

    const std::shared_ptr<Window>& window() const { return window_; }

    // The first view with the identifier (depth first, back to front) in the window or in a window shown above it,
    // or null.
    ViewRef findViewByAccessibilityIdentifier(const std::string& identifier) const;
    // True when the view can take a tap now: in a shown window, neither it nor any superview hidden or transparent,
    // taking touches, enabled when it is a control, and the front-most view at its centre is the view or one of its
    // subviews (nothing covers it, nothing is animating it away).
    bool isTappable(const View& view) const;
    // Pumps the main loop until a tappable view with the identifier is there, for at most `timeout` seconds of real
    // time; null when none came.
    ViewRef waitForTappableView(const std::string& identifier, double timeout);
    // Waits as above, then taps the view at its centre. False when no such view came in time.
    bool tapViewWithAccessibilityIdentifier(const std::string& identifier, double timeout);

    // One finger down and up at a window point, `tapHold()` seconds apart (0.05 s unless set: what a quick finger
    // takes; a run nobody watches may tap without a pause).
    void tap(Point point);
    double tapHold() const { return tapHold_; }
    void setTapHold(double seconds) { tapHold_ = seconds; }
    // One finger down at the first point, through the others, up at the last, spread over `duration` seconds.
    void drag(const std::vector<Point>& path, double duration = 0.3);
    // Pumps the main loop for `seconds` of real time.
    static void wait(double seconds);

    // Shared with TestDriver, which makes the same touches on a manual clock.
    // The first view of `root`'s tree (depth first, back to front) with the identifier, or null.
    static ViewRef findViewInTree(const ViewRef& root, const std::string& identifier);
    // A touch beginning at a window point (its previous location the same point).
    static TouchRef touchBeganAt(Point point);

private:
    // The window a touch beginning at a point of the driven window goes to.
    Window* windowAt(Point point) const;
    void send(const TouchRef& touch);

    std::shared_ptr<Window> window_;
    double tapHold_ = 0.05;
};

} // namespace ui
