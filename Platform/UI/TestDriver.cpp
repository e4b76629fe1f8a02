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

void TestDriver::send(const std::vector<TouchRef>& touches) {
    Event event;
    event.setType(Event::Type::Touches);
    event.setTimestamp(clock_->now());
    for (const auto& t : touches) {
        t->setTimestamp(clock_->now());
        t->setWindow(window_.get());
    }
    event.setTouches(touches);
    Application::sharedApplication().sendEvent(event);
    fnd::MainLoop::drain();
}

void TestDriver::tap(Point point) {
    auto touch = std::make_shared<Touch>();
    touch->setWindowLocation(point);
    touch->setWindowLocation(point);
    touch->setPhase(TouchPhase::Began);
    send({touch});
    advance(0.05);
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

void TestDriver::drag(const std::vector<Point>& path, double duration) {
    if (path.empty()) {
        return;
    }
    auto touch = std::make_shared<Touch>();
    touch->setWindowLocation(path.front());
    touch->setWindowLocation(path.front());
    touch->setPhase(TouchPhase::Began);
    send({touch});
    const double step = path.size() > 1 ? duration / double(path.size() - 1) : 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        advance(step);
        touch->setWindowLocation(path[i]);
        touch->setPhase(TouchPhase::Moved);
        send({touch});
    }
    touch->setPhase(TouchPhase::Ended);
    send({touch});
}

void TestDriver::pinch(Point center, double startDistance, double endDistance, int steps, double duration) {
    auto a = std::make_shared<Touch>();
    auto b = std::make_shared<Touch>();
    auto place = [&](double distance) {
        a->setWindowLocation({center.x - distance / 2, center.y});
        b->setWindowLocation({center.x + distance / 2, center.y});
    };
    place(startDistance);
    place(startDistance);
    a->setPhase(TouchPhase::Began);
    b->setPhase(TouchPhase::Began);
    send({a, b});
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        advance(duration / steps);
        place(startDistance + (endDistance - startDistance) * i / steps);
        a->setPhase(TouchPhase::Moved);
        b->setPhase(TouchPhase::Moved);
        send({a, b});
    }
    a->setPhase(TouchPhase::Ended);
    b->setPhase(TouchPhase::Ended);
    send({a, b});
}

void TestDriver::pressKey(const std::string& key, const std::string& characters) {
    for (auto phase : {Press::Phase::Began, Press::Phase::Ended}) {
        Press press;
        press.phase = phase;
        press.key = key;
        press.characters = characters;
        Event event;
        event.setType(Event::Type::Presses);
        event.setPresses({press});
        window_->sendEvent(event);
        fnd::MainLoop::drain();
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
