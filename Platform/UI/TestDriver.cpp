/*
 * Plays a user's input into a window on a manual clock and lets the interface react before each
 * call returns. Gestures become a touch that begins, moves and ends, sent as events through the
 * shared application, while key presses go straight to the window. Between events advance() moves
 * the clock frame by frame, running the main loop and the display links. The order matters
 * throughout: touches are given their window when they begin, and queued work is drained after
 * each event so that the next one meets a settled state.
 */
#include "UI/TestDriver.h"

#include <algorithm>
#include <cmath>

#include "Foundation/MainLoop.h"
#include "UI/Application.h"
#include "UI/DisplayLink.h"
#include "UI/EventSynthesizer.h"

namespace ui {

// A manual clock that is already shared is reused, so its time carries on. Otherwise a new one is
// installed and the fact remembered, so that the destructor takes away only a clock this driver
// put in.
TestDriver::TestDriver(std::shared_ptr<Window> window) : window_(std::move(window)) {
    auto current = fnd::Clock::sharedPtr();
    clock_ = std::dynamic_pointer_cast<fnd::ManualClock>(current);
    if (!clock_) {
        clock_ = std::make_shared<fnd::ManualClock>();
        fnd::Clock::setShared(clock_);
        installedClock_ = true;
    }
}

TestDriver::~TestDriver() {
    // Work still queued runs while the manual clock is in place, before the shared clock is reset.
    fnd::MainLoop::drain();
    if (installedClock_) {
        fnd::Clock::setShared(nullptr);
    }
}

void TestDriver::send(const std::vector<TouchRef>& touches,
                      const std::vector<std::pair<TouchRef, std::vector<TouchRef>>>& coalesced) {
    Event event;
    event.setType(Event::Type::Touches);
    event.setTimestamp(clock_->now());
    for (const auto& t : touches) {
        t->setTimestamp(clock_->now());
        // Only a beginning touch without a view is given a window. Its moves and its end leave
        // that window alone, even when the finger travels out of the window's frame.
        if (t->phase() == TouchPhase::Began && !t->view()) {
            t->setWindow(windowAt(t->windowLocation()));
        }
    }
    event.setTouches(touches);
    for (const auto& [touch, samples] : coalesced) {
        event.setCoalescedTouches(touch, samples);
    }
    Application::sharedApplication().sendEvent(event);
    fnd::MainLoop::drain();
}

Window* TestDriver::windowAt(Point point) const {
    // As on a screen, a window shown above the driven one (an alert's, a sheet's) takes the touches in it.
    Window* front = window_.get();
    // Each match raises the level the next one has to beat, so the highest window at the point
    // wins: with the driven window at level 0 and others at 1 and 2, the one at 2 is chosen. A
    // window level with the driven one never takes its touches, and with no match the driven
    // window is returned even for a point outside it.
    for (Window* w : Application::sharedApplication().windows()) {
        if (w != front && !w->isHidden() && w->windowLevel() > front->windowLevel() &&
            w->frame().containsPoint(point)) {
            front = w;
        }
    }
    return front;
}

namespace {

void setPhase(const std::vector<TouchRef>& touches, TouchPhase phase) {
    for (const auto& t : touches) {
        t->setPhase(phase);
    }
}

// The UTF-8 characters of a string (whole code points).
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3, which starts a two-byte letter such as é, gives 2.
        // A stray continuation byte (0x80 to 0xBF) counts as one character, so the loop still
        // moves on.
        std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off at the end of the text yields just the bytes that are left.
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

void TestDriver::tap(Point point) {
    auto touch = EventSynthesizer::touchBeganAt(point);
    send({touch});
    // 0.05 seconds is three frames, so display links and queued work run while the finger is down.
    advance(0.05);
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

void TestDriver::longPress(Point point, double duration) {
    auto touch = EventSynthesizer::touchBeganAt(point);
    send({touch});
    advance(duration);
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

void TestDriver::twoFingerTap(Point center, int taps, double spacing) {
    // A count below 1 still taps once. The 0.1 second pause falls between taps, not before the
    // first.
    for (int tap = 1; tap <= std::max(taps, 1); ++tap) {
        if (tap > 1) {
            advance(0.1);
        }
        std::vector<TouchRef> touches{EventSynthesizer::touchBeganAt({center.x - spacing / 2, center.y}),
                                      EventSynthesizer::touchBeganAt({center.x + spacing / 2, center.y})};
        for (const auto& t : touches) {
            // Each round makes new touches, so the tap count is set by hand: 1 for the first
            // round, 2 for the second.
            t->setTapCount(tap);
        }
        send(touches);
        advance(0.05);
        setPhase(touches, TouchPhase::Ended);
        send(touches);
    }
}

// The points are spread evenly over the duration: five points make a touch down and four moves,
// each a quarter of it. A single point is a touch down and up with no time between.
void TestDriver::drag(const std::vector<Point>& path, double duration) {
    std::vector<TouchSample> samples;
    for (const auto& p : path) {
        samples.push_back({p});
    }
    touchPath(samples, TouchType::Direct, duration, 1);
}

void TestDriver::touchPath(const std::vector<TouchSample>& samples, TouchType type, double duration,
                           int samplesPerMove) {
    if (samples.empty()) {
        return;
    }
    auto touch = EventSynthesizer::touchBeganAt(samples.front().location);
    touch->setType(type);
    if (type == TouchType::Stylus) {
        touch->setMaximumPossibleForce(4.17);
    }
    auto apply = [](Touch& t, const TouchSample& s) {
        t.setWindowLocation(s.location);
        t.setForce(s.force);
        t.setAltitudeAngle(s.altitudeAngle);
        t.setAzimuthAngle(s.azimuthAngle);
    };
    apply(*touch, samples.front());
    touch->setWindowLocation(samples.front().location);
    send({touch});
    samplesPerMove = std::max(samplesPerMove, 1);
    // Rounds up, so a short last group still gets its move. Eight samples at three per move leave
    // seven after the first: (7 + 2) / 3 = 3 moves, of 3, 3 and 1 samples. A lone sample gives 0
    // moves, which the next line keeps out of the division.
    const std::size_t moves = (samples.size() - 1 + std::size_t(samplesPerMove) - 1) / std::size_t(samplesPerMove);
    const double step = moves > 0 ? duration / double(moves) : 0;
    for (std::size_t first = 1; first < samples.size(); first += std::size_t(samplesPerMove)) {
        const double start = clock_->now();
        advance(step);
        const std::size_t last = std::min(samples.size(), first + std::size_t(samplesPerMove));
        std::vector<TouchRef> group;
        for (std::size_t i = first; i < last; ++i) {
            apply(*touch, samples[i]);
            // Each sample is a copy, because the one live touch is overwritten by the next sample.
            // The copy sets its own phase, as the live touch is still in its began phase during
            // the first group.
            auto sample = std::make_shared<Touch>(*touch);
            sample->setPhase(TouchPhase::Moved);
            // Spreads the samples over the step just passed: three samples in a 0.1 second step
            // fall about 0.033, 0.067 and 0.1 after its start, the last one at the time of the
            // event.
            sample->setTimestamp(start + step * double(i - first + 1) / double(last - first));
            group.push_back(sample);
        }
        touch->setPhase(TouchPhase::Moved);
        send({touch}, {{touch, group}});
    }
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

namespace {

// The sample's values on a touch: place, pressure, angles and what is still estimated.
void applyStrokeSample(Touch& touch, const StrokeSample& s, std::int64_t estimationIndex) {
    touch.setWindowLocation(s.location);
    touch.setForce(s.force);
    touch.setAltitudeAngle(s.altitudeAngle);
    touch.setAzimuthAngle(s.azimuthAngle);
    touch.setEstimationUpdateIndex(estimationIndex);
    touch.setEstimatedProperties(s.estimatedProperties);
    std::int64_t expecting = 0;
    if (s.updatedForce) {
        expecting |= kTouchPropertyForce;
    }
    if (s.updatedAltitudeAngle) {
        expecting |= kTouchPropertyAltitude;
    }
    if (s.updatedAzimuthAngle) {
        expecting |= kTouchPropertyAzimuth;
    }
    // An update is announced only for a property that is both marked estimated and given a late
    // value. With force and altitude estimated but only a late force supplied, just force is
    // expected.
    touch.setEstimatedPropertiesExpectingUpdates(s.estimatedProperties & expecting);
}

} // namespace

// Sample times count from the moment of the call. Real samples move the touch, coalesced ones are
// gathered into a later move, predicted ones only accompany an event, and late values follow in
// separate update events.
void TestDriver::stroke(const std::vector<StrokeSample>& samples, StrokeEnd end) {
    if (samples.empty()) {
        return;
    }
    const double start = clock_->now();
    auto moveClockTo = [&](double time) {
        // The clock never runs backwards: a time already passed, or one that is not finite, leaves
        // it where it is.
        if (std::isfinite(time) && start + time > clock_->now()) {
            advance(start + time - clock_->now());
        }
    };
    // Late values waiting for the delivery after the one that carried their sample.
    std::vector<std::pair<TouchRef, const StrokeSample*>> waiting, due;
    auto sendUpdates = [&](std::vector<std::pair<TouchRef, const StrokeSample*>>& updates) {
        if (updates.empty()) {
            return;
        }
        TouchSet updated;
        for (const auto& [sample, values] : updates) {
            // The update is a copy of the sample as it was delivered, keeping its estimation
            // index, so a receiver can match the two.
            auto u = std::make_shared<Touch>(*sample);
            std::int64_t done = 0;
            if (values->updatedForce) {
                u->setForce(*values->updatedForce);
                done |= kTouchPropertyForce;
            }
            if (values->updatedAltitudeAngle) {
                u->setAltitudeAngle(*values->updatedAltitudeAngle);
                done |= kTouchPropertyAltitude;
            }
            if (values->updatedAzimuthAngle) {
                u->setAzimuthAngle(*values->updatedAzimuthAngle);
                done |= kTouchPropertyAzimuth;
            }
            // Only the corrected properties leave the masks. If force and altitude were estimated
            // and force has now arrived, altitude stays marked as estimated.
            u->setEstimatedProperties(u->estimatedProperties() & ~done);
            u->setEstimatedPropertiesExpectingUpdates(u->estimatedPropertiesExpectingUpdates() & ~done);
            updated.push_back(u);
        }
        updates.clear();
        Event event;
        event.setType(Event::Type::EstimatedPropertiesUpdate);
        event.setTimestamp(clock_->now());
        event.setTouches(std::move(updated));
        Application::sharedApplication().sendEvent(event);
        fnd::MainLoop::drain();
    };
    // The counter belongs to the driver, not to the stroke, so a later stroke carries on counting
    // instead of reusing indices.
    auto indexFor = [&](const StrokeSample& s) { return s.estimatedProperties != 0 ? nextEstimationIndex_++ : 0; };
    auto expectsUpdate = [](const StrokeSample& s) {
        return s.estimatedProperties != 0 && (s.updatedForce || s.updatedAltitudeAngle || s.updatedAzimuthAngle);
    };

    // The first sample starts the touch whatever its predicted or coalesced flags say.
    const StrokeSample& first = samples.front();
    auto touch = EventSynthesizer::touchBeganAt(first.location);
    touch->setType(first.type);
    if (first.type == TouchType::Stylus) {
        touch->setMaximumPossibleForce(4.17);
    }
    applyStrokeSample(*touch, first, indexFor(first));
    touch->setWindowLocation(first.location);
    if (expectsUpdate(first)) {
        // A copy is kept because the live touch will have moved on by the time the update goes
        // out. The pointer refers into the caller's samples, which outlive this call.
        waiting.push_back({std::make_shared<Touch>(*touch), &first});
    }
    // The predicted samples right after sample `i`, as touches at their places that the touch itself never takes.
    auto predictionsAfter = [&](std::size_t i) {
        TouchSet predicted;
        // Stops at the next real sample, so a delivery carries only the predictions written
        // directly after its own sample.
        for (std::size_t k = i + 1; k < samples.size() && samples[k].predicted; ++k) {
            auto p = std::make_shared<Touch>(*touch);
            applyStrokeSample(*p, samples[k], 0);
            p->setPhase(TouchPhase::Moved);
            p->setTimestamp(start + samples[k].time);
            predicted.push_back(p);
        }
        return predicted;
    };
    auto deliver = [&](const TouchSet& coalesced, const TouchSet& predicted) {
        Event event;
        event.setType(Event::Type::Touches);
        event.setTimestamp(clock_->now());
        touch->setTimestamp(clock_->now());
        if (touch->phase() == TouchPhase::Began && !touch->view()) {
            touch->setWindow(windowAt(touch->windowLocation()));
        }
        event.setTouches({touch});
        if (!coalesced.empty()) {
            event.setCoalescedTouches(touch, coalesced);
        }
        if (!predicted.empty()) {
            event.setPredictedTouches(touch, predicted);
        }
        Application::sharedApplication().sendEvent(event);
        fnd::MainLoop::drain();
        // What waited for this delivery comes now; what this delivery carried waits for the next.
        sendUpdates(due);
        // Two lists give the delay of one delivery: a late value carried by the first event is
        // sent after the second. The moved-from list is cleared because its contents are
        // unspecified.
        due = std::move(waiting);
        waiting.clear();
    };
    moveClockTo(first.time);
    deliver({}, predictionsAfter(0));

    TouchSet group;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const StrokeSample& s = samples[i];
        if (s.predicted) {
            continue;
        }
        auto sample = std::make_shared<Touch>(*touch);
        applyStrokeSample(*sample, s, indexFor(s));
        sample->setPhase(TouchPhase::Moved);
        sample->setTimestamp(start + s.time);
        group.push_back(sample);
        if (expectsUpdate(s)) {
            waiting.push_back({sample, &s});
        }
        // A coalesced sample rides with the next delivered one, unless it is the last real sample.
        const bool laterReal = std::any_of(samples.begin() + std::ptrdiff_t(i) + 1, samples.end(),
                                           [](const StrokeSample& x) { return !x.predicted; });
        // With samples at 0, 0.01 (coalesced) and 0.02, the middle one sends nothing by itself. A
        // single move goes out at 0.02 carrying both later samples, each with its own timestamp.
        if (s.coalesced && laterReal) {
            continue;
        }
        moveClockTo(s.time);
        // The live touch takes the index already given to its sample, so one update answers for
        // both; asking for a new index here would split them.
        applyStrokeSample(*touch, s, sample->estimationUpdateIndex());
        touch->setPhase(TouchPhase::Moved);
        deliver(group, predictionsAfter(i));
        group.clear();
    }
    touch->setPhase(end == StrokeEnd::Cancelled ? TouchPhase::Cancelled : TouchPhase::Ended);
    // The end carries no samples, but its delivery releases the late values of the last move,
    // which therefore arrive after the touch has ended or been cancelled.
    deliver({}, {});
    sendUpdates(due);
}

void TestDriver::multiTouch(const std::function<std::vector<Point>(double)>& positionsAt, int steps, double duration) {
    std::vector<TouchRef> touches;
    // The positions at 0 fix the number of fingers. Later on, extra positions are ignored and a
    // finger without one stays where it was.
    for (const auto& p : positionsAt(0)) {
        touches.push_back(EventSynthesizer::touchBeganAt(p));
    }
    send(touches);
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        advance(duration / steps);
        // The function is asked for fractions of the way, ending exactly at 1: with four steps,
        // 0.25, 0.5, 0.75 and 1.
        const auto positions = positionsAt(double(i) / steps);
        for (std::size_t k = 0; k < touches.size() && k < positions.size(); ++k) {
            touches[k]->setWindowLocation(positions[k]);
        }
        setPhase(touches, TouchPhase::Moved);
        send(touches);
    }
    setPhase(touches, TouchPhase::Ended);
    send(touches);
}

void TestDriver::pinch(Point center, double startDistance, double endDistance, int steps, double duration) {
    multiTouch(
        [&](double t) {
            // The distance changes evenly and is split about the centre: from 100 to 200, halfway
            // gives 150, so the fingers sit 75 to either side.
            const double d = startDistance + (endDistance - startDistance) * t;
            return std::vector<Point>{{center.x - d / 2, center.y}, {center.x + d / 2, center.y}};
        },
        steps, duration);
}

void TestDriver::rotate(Point center, double radius, double startAngle, double endAngle, int steps, double duration) {
    multiTouch(
        [&](double t) {
            // Angles are in radians. The fingers stay at opposite ends of a diameter, so their
            // distance holds at twice the radius and only the direction changes.
            const double a = startAngle + (endAngle - startAngle) * t;
            const Point offset{radius * std::cos(a), radius * std::sin(a)};
            return std::vector<Point>{{center.x - offset.x, center.y - offset.y},
                                      {center.x + offset.x, center.y + offset.y}};
        },
        steps, duration);
}

void TestDriver::pressKey(const std::string& key, const std::string& characters, std::uint32_t modifiers) {
    for (auto phase : {Press::Phase::Began, Press::Phase::Ended}) {
        Press press;
        press.phase = phase;
        press.key = key;
        press.characters = characters;
        press.shift = modifiers & kKeyModifierShift;
        press.control = modifiers & kKeyModifierControl;
        press.alt = modifiers & kKeyModifierAlt;
        Event event;
        event.setType(Event::Type::Presses);
        event.setPresses({press});
        // Keys go to the driven window itself, without the search for a window above it that
        // touches go through. No time passes between press and release.
        window_->sendEvent(event);
        fnd::MainLoop::drain();
    }
}

void TestDriver::typeText(const std::string& text) {
    for (const auto& c : characters(text)) {
        if (c == "\n" || c == "\r") {
            pressKey("Return");
        } else if (c == "\t") {
            pressKey("Tab", c);
        } else {
            // Shift is reported for the letters A to Z only; a capital outside ASCII takes several
            // bytes and is sent without it.
            const bool capital = c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
            pressKey(c, c, capital ? kKeyModifierShift : kKeyModifierNone);
        }
    }
}

void TestDriver::advance(double seconds) {
    // Work already queued runs at the present time first, even when no time is to pass.
    fnd::MainLoop::drain();
    const double frame = 1.0 / 60;
    const double target = clock_->now() + seconds;
    while (clock_->now() < target) {
        // The last step lands on the target itself, so that sums of frames do not fall short of it.
        double left = target - clock_->now();
        // 0.02 seconds becomes one full frame and a step of about 0.0033. The small tolerance
        // keeps rounding from leaving a tiny extra step after the last frame.
        clock_->advance(left <= frame + 1e-12 ? left : frame);
        // Queued work runs before the display links fire, and again afterwards so that what they
        // queue is finished within the same frame.
        fnd::MainLoop::drain();
        DisplayLink::fireDueLinks();
        fnd::MainLoop::drain();
    }
}

// Hands over the driven window alone, although touches may go to a window above it.
gfx::ImageRef TestDriver::render() {
    return renderWindow(*window_);
}

bool TestDriver::renderToPNG(const std::string& path) {
    return writePNG(render(), path);
}

ViewRef TestDriver::findViewByAccessibilityIdentifier(const std::string& identifier) const {
    return EventSynthesizer::findViewInTree(window_, identifier);
}

} // namespace ui
