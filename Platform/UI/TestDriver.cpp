#include "UI/TestDriver.h"

#include <algorithm>
#include <cmath>

#include "Foundation/MainLoop.h"
#include "UI/Application.h"

namespace ui {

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
    for (Window* w : Application::sharedApplication().windows()) {
        if (w != front && !w->isHidden() && w->windowLevel() > front->windowLevel() &&
            w->frame().containsPoint(point)) {
            front = w;
        }
    }
    return front;
}

namespace {

TouchRef touchAt(Point point) {
    auto touch = std::make_shared<Touch>();
    // Twice, so that the previous location is the first one too.
    touch->setWindowLocation(point);
    touch->setWindowLocation(point);
    touch->setPhase(TouchPhase::Began);
    return touch;
}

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
        std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

void TestDriver::tap(Point point) {
    auto touch = touchAt(point);
    send({touch});
    advance(0.05);
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

void TestDriver::longPress(Point point, double duration) {
    auto touch = touchAt(point);
    send({touch});
    advance(duration);
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

void TestDriver::twoFingerTap(Point center, double spacing) {
    std::vector<TouchRef> touches{touchAt({center.x - spacing / 2, center.y}),
                                  touchAt({center.x + spacing / 2, center.y})};
    send(touches);
    advance(0.05);
    setPhase(touches, TouchPhase::Ended);
    send(touches);
}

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
    auto touch = touchAt(samples.front().location);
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
    const std::size_t moves = (samples.size() - 1 + std::size_t(samplesPerMove) - 1) / std::size_t(samplesPerMove);
    const double step = moves > 0 ? duration / double(moves) : 0;
    for (std::size_t first = 1; first < samples.size(); first += std::size_t(samplesPerMove)) {
        const double start = clock_->now();
        advance(step);
        const std::size_t last = std::min(samples.size(), first + std::size_t(samplesPerMove));
        std::vector<TouchRef> group;
        for (std::size_t i = first; i < last; ++i) {
            apply(*touch, samples[i]);
            auto sample = std::make_shared<Touch>(*touch);
            sample->setPhase(TouchPhase::Moved);
            sample->setTimestamp(start + step * double(i - first + 1) / double(last - first));
            group.push_back(sample);
        }
        touch->setPhase(TouchPhase::Moved);
        send({touch}, {{touch, group}});
    }
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

void TestDriver::multiTouch(const std::function<std::vector<Point>(double)>& positionsAt, int steps, double duration) {
    std::vector<TouchRef> touches;
    for (const auto& p : positionsAt(0)) {
        touches.push_back(touchAt(p));
    }
    send(touches);
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        advance(duration / steps);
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
            const double d = startDistance + (endDistance - startDistance) * t;
            return std::vector<Point>{{center.x - d / 2, center.y}, {center.x + d / 2, center.y}};
        },
        steps, duration);
}

void TestDriver::rotate(Point center, double radius, double startAngle, double endAngle, int steps, double duration) {
    multiTouch(
        [&](double t) {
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
            const bool capital = c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
            pressKey(c, c, capital ? kKeyModifierShift : kKeyModifierNone);
        }
    }
}

void TestDriver::advance(double seconds) {
    fnd::MainLoop::drain();
    const double frame = 1.0 / 60;
    const double target = clock_->now() + seconds;
    while (clock_->now() < target) {
        // The last step lands on the target itself, so that sums of frames do not fall short of it.
        double left = target - clock_->now();
        clock_->advance(left <= frame + 1e-12 ? left : frame);
        fnd::MainLoop::drain();
    }
}

gfx::ImageRef TestDriver::render() {
    return renderWindow(*window_);
}

bool TestDriver::renderToPNG(const std::string& path) {
    return writePNG(render(), path);
}

namespace {
ViewRef findIn(const ViewRef& view, const std::string& identifier) {
    if (view->accessibilityIdentifier() == identifier) {
        return view;
    }
    for (const auto& sub : view->subviews()) {
        if (auto found = findIn(sub, identifier)) {
            return found;
        }
    }
    return nullptr;
}
} // namespace

ViewRef TestDriver::findViewByAccessibilityIdentifier(const std::string& identifier) const {
    return findIn(window_, identifier);
}

} // namespace ui
