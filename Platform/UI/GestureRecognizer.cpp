#include "UI/GestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace ui {

namespace {

// A recogniser that was still deciding when a touch ended, in the gesture (generation) it was deciding.
struct Holder {
    std::weak_ptr<GestureRecognizer> recognizer;
    std::uint64_t generation = 0;
};

struct TouchRecord {
    std::weak_ptr<Touch> touch;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers;
    bool taken = false, justTaken = false;
    // Recognisers that delay this touch's end.
    std::vector<Holder> holders;
};

// A touch whose end its view has not been told yet.
struct DelayedEnd {
    TouchRef touch;
    std::vector<Holder> holders;
    // A holder recognised: the view gets the touch cancelled instead.
    bool cancel = false;
};

std::vector<DelayedEnd>& delayedEnds() {
    static std::vector<DelayedEnd> list;
    return list;
}

// Touches being delivered and the recognisers that take part in the gestures now under way.
std::map<const Touch*, TouchRecord>& records() {
    static std::map<const Touch*, TouchRecord> table;
    return table;
}

// How many touch events the engine is delivering (a view may send one while another is delivered). A recogniser
// that recognises outside any (a long press whose time ran out while the finger rests) tells the views of the
// touches it takes at once; inside one the window does, once the recognisers have seen the event.
int& eventsBeingDelivered() {
    static int depth = 0;
    return depth;
}

std::vector<std::weak_ptr<GestureRecognizer>>& participants() {
    static std::vector<std::weak_ptr<GestureRecognizer>> list;
    return list;
}

std::vector<GestureRecognizerRef> liveParticipants() {
    std::vector<GestureRecognizerRef> out;
    for (const auto& w : participants()) {
        if (auto g = w.lock()) {
            out.push_back(g);
        }
    }
    return out;
}

bool isParticipant(const GestureRecognizer* g) {
    return std::any_of(participants().begin(), participants().end(),
                       [&](const auto& w) { return w.lock().get() == g; });
}

void addParticipant(const GestureRecognizerRef& g) {
    if (!isParticipant(g.get())) {
        participants().push_back(g);
    }
}

void removeParticipant(const GestureRecognizer* g) {
    std::erase_if(participants(), [&](const auto& w) {
        auto s = w.lock();
        return !s || s.get() == g;
    });
}

Point centroid(const std::vector<Point>& points) {
    Point c;
    for (const auto& p : points) {
        c.x += p.x / double(points.size());
        c.y += p.y / double(points.size());
    }
    return c;
}

double gestureClockNow() {
    return fnd::Clock::shared().now();
}

bool isRecognizing(GestureRecognizerState s) {
    return s == GestureRecognizerState::Began || s == GestureRecognizerState::Changed;
}

} // namespace

// ---- Base recogniser -------------------------------------------------------------------------------------------

GestureRecognizer::GestureRecognizer(Action action) {
    if (action) {
        addTarget(nullptr, std::move(action));
    }
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addTarget(const std::shared_ptr<void>& target, Action action) {
    if (action) {
        targets_.push_back({target, {target.get(), std::move(action)}});
    }
}

void GestureRecognizer::removeTarget(const void* target) {
    std::erase_if(targets_, [&](const auto& t) { return !target || t.second.first == target; });
}

void GestureRecognizer::sendActions() {
    auto keep = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    auto targets = targets_;
    for (const auto& [weak, entry] : targets) {
        if (entry.first && !weak.lock()) {
            continue;
        }
        entry.second(*this);
    }
}

void GestureRecognizer::setEnabled(bool e) {
    enabled_ = e;
    if (!e && state_ != GestureRecognizerState::Possible) {
        setState(isRecognizing(state_) ? GestureRecognizerState::Cancelled : GestureRecognizerState::Failed);
    }
}

void GestureRecognizer::requireGestureRecognizerToFail(const GestureRecognizerRef& other) {
    if (other && other.get() != this) {
        failureRequirements_.push_back(other);
    }
}

bool GestureRecognizer::mustWaitFor(GestureRecognizer& other) {
    for (const auto& w : failureRequirements_) {
        if (w.lock().get() == &other) {
            return true;
        }
    }
    if (auto d = delegate_.lock(); d && d->gestureRecognizerShouldRequireFailureOfGestureRecognizer(*this, other)) {
        return true;
    }
    auto d = other.delegate_.lock();
    return d && d->gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(other, *this);
}

bool GestureRecognizer::canRecognizeTogether(GestureRecognizer& other) {
    if (auto d = delegate_.lock();
        d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*this, other)) {
        return true;
    }
    auto d = other.delegate_.lock();
    return d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(other, *this);
}

void GestureRecognizer::setState(GestureRecognizerState state) {
    auto keep = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    changeState(state);
    // A gesture that has failed or recognised may free touch ends held for it.
    GestureEngine::releaseDelayedTouches();
}

void GestureRecognizer::changeState(GestureRecognizerState state) {
    const bool recognition = state_ == GestureRecognizerState::Possible &&
                             (state == GestureRecognizerState::Began || state == GestureRecognizerState::Ended);
    if (recognition) {
        // The view the recogniser is attached to has the first say, then the delegate.
        if (view_ && !view_->gestureRecognizerShouldBegin(*this)) {
            setState(GestureRecognizerState::Failed);
            return;
        }
        if (auto d = delegate_.lock(); d && !d->gestureRecognizerShouldBegin(*this)) {
            setState(GestureRecognizerState::Failed);
            return;
        }
        // Wait while a recogniser this one depends on may still recognise; fail once one has recognised.
        for (const auto& other : liveParticipants()) {
            if (other.get() == this || !mustWaitFor(*other)) {
                continue;
            }
            if (other->state_ == GestureRecognizerState::Possible) {
                pending_ = state;
                return;
            }
            if (other->state_ != GestureRecognizerState::Failed) {
                setState(GestureRecognizerState::Failed);
                return;
            }
        }
        applyRecognition(state);
        return;
    }
    if (state == state_ && state != GestureRecognizerState::Changed) {
        return;
    }
    state_ = state;
    switch (state) {
    case GestureRecognizerState::Failed: {
        pending_.reset();
        cancelTimer();
        // Recognisers that waited for this failure may now go ahead.
        for (const auto& other : liveParticipants()) {
            if (other.get() != this && other->pending_ && other->mustWaitFor(*this)) {
                auto held = *other->pending_;
                other->pending_.reset();
                other->setState(held);
            }
        }
        break;
    }
    case GestureRecognizerState::Changed:
    case GestureRecognizerState::Ended:
    case GestureRecognizerState::Cancelled:
        sendActions();
        break;
    default:
        break;
    }
    if (touches_.empty() && (state == GestureRecognizerState::Ended || state == GestureRecognizerState::Cancelled ||
                             state == GestureRecognizerState::Failed)) {
        reset();
    }
}

void GestureRecognizer::applyRecognition(GestureRecognizerState state) {
    auto others = liveParticipants();
    // A gesture already under way that may not share its touches keeps them.
    for (const auto& other : others) {
        if (other.get() != this && isRecognizing(other->state_) && !canRecognizeTogether(*other) &&
            other->canPreventGestureRecognizer(*this) && canBePreventedByGestureRecognizer(*other)) {
            setState(GestureRecognizerState::Failed);
            return;
        }
    }
    pending_.reset();
    state_ = state;
    if (cancelsTouchesInView_) {
        std::vector<std::pair<ViewRef, TouchSet>> cancelNow;
        for (const auto& t : touches_) {
            auto it = records().find(t.get());
            if (it == records().end() || it->second.taken) {
                continue;
            }
            it->second.taken = true;
            if (eventsBeingDelivered() > 0 || t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled) {
                it->second.justTaken = true;
                continue;
            }
            // No event comes to carry the cancellation until the finger moves or lifts: a pressed look (a
            // highlighted cell) would stay all that while, and the lift would no longer reach the view.
            if (ViewRef v = t->view()) {
                auto group =
                    std::find_if(cancelNow.begin(), cancelNow.end(), [&](const auto& g) { return g.first == v; });
                if (group == cancelNow.end()) {
                    cancelNow.push_back({v, {t}});
                } else {
                    group->second.push_back(t);
                }
            }
        }
        for (auto& [view, touches] : cancelNow) {
            Event event;
            event.setType(Event::Type::Touches);
            event.setTouches(touches);
            view->touchesCancelled(touches, &event);
        }
    }
    // Touch ends held for this gesture become cancellations.
    for (auto& held : delayedEnds()) {
        for (const auto& h : held.holders) {
            if (h.recognizer.lock().get() == this && h.generation == generation_) {
                held.cancel = held.cancel || cancelsTouchesInView_;
            }
        }
    }
    sendActions();
    for (const auto& other : others) {
        if (other.get() == this || other->state_ != GestureRecognizerState::Possible) {
            continue;
        }
        // Those waiting for this one to fail fail themselves; the rest are prevented unless allowed together.
        if (other->pending_ && other->mustWaitFor(*this)) {
            other->setState(GestureRecognizerState::Failed);
        } else if (!canRecognizeTogether(*other) && canPreventGestureRecognizer(*other) &&
                   other->canBePreventedByGestureRecognizer(*this)) {
            other->setState(GestureRecognizerState::Failed);
        }
    }
    if (touches_.empty() && state == GestureRecognizerState::Ended) {
        reset();
    }
}

Point GestureRecognizer::locationInView(const View* view) const {
    std::vector<Point> points;
    for (const auto& t : touches_) {
        points.push_back(t->windowLocation());
    }
    if (points.empty()) {
        points = lastLocations_;
    }
    Point c = centroid(points);
    return view ? view->convertPointFromView(c, nullptr) : c;
}

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const {
    if (index >= touches_.size()) {
        return {};
    }
    return touches_[index]->locationInView(view);
}

void GestureRecognizer::touchesBegan(const TouchSet&, Event&) {}
void GestureRecognizer::touchesMoved(const TouchSet&, Event&) {}
void GestureRecognizer::touchesEnded(const TouchSet&, Event&) {}
void GestureRecognizer::touchesCancelled(const TouchSet&, Event&) {
    finishGesture(GestureRecognizerState::Cancelled);
}

void GestureRecognizer::touchesEstimatedPropertiesUpdated(const TouchSet&) {}

void GestureRecognizer::finishGesture(GestureRecognizerState endState) {
    if (isRecognizing(state_)) {
        setState(endState);
    } else if (state_ == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

void GestureRecognizer::reset() {
    ++generation_;
    cancelTimer();
    state_ = GestureRecognizerState::Possible;
    pending_.reset();
    touches_.clear();
    removeParticipant(this);
}

void GestureRecognizer::scheduleTimer(double interval, std::function<void()> block) {
    std::weak_ptr<GestureRecognizer> weak = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    timer_ = fnd::Timer::scheduled(interval, false, fnd::DispatchQueue::main(), [weak, block = std::move(block)] {
        if (auto self = weak.lock()) {
            block();
        }
    });
}

void GestureRecognizer::cancelTimer() {
    timer_.reset();
}

// ---- Tap --------------------------------------------------------------------------------------------------------

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, Event&) {
    cancelTimer();
    if (down_ == 0 && taps_ == 0) {
        start_ = locationInView(nullptr);
    }
    down_ += touches.size();
    maxDown_ = std::max(maxDown_, down_);
    if (maxDown_ > touchesRequired_) {
        setState(GestureRecognizerState::Failed);
    }
}

void TapGestureRecognizer::touchesMoved(const TouchSet&, Event&) {
    Point p = locationInView(nullptr);
    if (std::hypot(p.x - start_.x, p.y - start_.y) > 10) {
        setState(GestureRecognizerState::Failed);
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, Event&) {
    down_ -= std::min(down_, touches.size());
    if (down_ > 0 || state() != GestureRecognizerState::Possible) {
        return;
    }
    if (maxDown_ != touchesRequired_) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    maxDown_ = 0;
    if (++taps_ >= tapsRequired_) {
        setState(GestureRecognizerState::Ended);
        return;
    }
    // The next tap must come soon.
    scheduleTimer(0.35, [this] { setState(GestureRecognizerState::Failed); });
}

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    taps_ = down_ = maxDown_ = 0;
}

// ---- Long press -------------------------------------------------------------------------------------------------

void LongPressGestureRecognizer::touchesBegan(const TouchSet&, Event&) {
    if (state() != GestureRecognizerState::Possible) {
        return;
    }
    start_ = locationInView(nullptr);
    // A press of no minimum duration begins with the touch.
    if (!(minimumPressDuration_ > 0)) {
        setState(GestureRecognizerState::Began);
        return;
    }
    scheduleTimer(minimumPressDuration_, [this] {
        if (state() == GestureRecognizerState::Possible && numberOfTouches() > 0) {
            setState(GestureRecognizerState::Began);
        }
    });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet&, Event&) {
    if (state() == GestureRecognizerState::Possible) {
        Point p = locationInView(nullptr);
        if (std::hypot(p.x - start_.x, p.y - start_.y) > allowableMovement_) {
            setState(GestureRecognizerState::Failed);
        }
    } else if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet& touches, Event&) {
    if (touches.size() < numberOfTouches()) {
        return;
    }
    finishGesture(GestureRecognizerState::Ended);
}

// ---- Pan --------------------------------------------------------------------------------------------------------

Point PanGestureRecognizer::translationInView(const View* view) const {
    Point c = locationInView(nullptr);
    Point t{c.x - start_.x, c.y - start_.y};
    if (!view) {
        return t;
    }
    Point o = view->convertPointFromView({0, 0}, nullptr);
    Point d = view->convertPointFromView(t, nullptr);
    return {d.x - o.x, d.y - o.y};
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    Point t = translation;
    if (view) {
        Point o = view->convertPointToView({0, 0}, nullptr);
        Point d = view->convertPointToView(translation, nullptr);
        t = {d.x - o.x, d.y - o.y};
    }
    Point c = locationInView(nullptr);
    start_ = {c.x - t.x, c.y - t.y};
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
    if (!view) {
        return velocity_;
    }
    Point o = view->convertPointFromView({0, 0}, nullptr);
    Point d = view->convertPointFromView(velocity_, nullptr);
    return {d.x - o.x, d.y - o.y};
}

void PanGestureRecognizer::touchesBegan(const TouchSet&, Event&) {
    if (state() == GestureRecognizerState::Possible) {
        start_ = last_ = locationInView(nullptr);
        lastTime_ = gestureClockNow();
        velocity_ = {};
    }
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, Event&) {
    const std::size_t n = numberOfTouches();
    Point c = locationInView(nullptr);
    const double t = gestureClockNow();
    constexpr double kMinimumMovementTime = 1.0 / 60;
    const double span = std::max(t - lastTime_, kMinimumMovementTime);
    velocity_ = {(c.x - last_.x) / span, (c.y - last_.y) / span};
    last_ = c;
    lastTime_ = t;
    if (state() == GestureRecognizerState::Possible) {
        if (n < minimumTouches_ || n > maximumTouches_) {
            return;
        }
        if (std::hypot(c.x - start_.x, c.y - start_.y) >= 10) {
            setState(GestureRecognizerState::Began);
        }
    } else if (isRecognizing(state())) {
        setState(GestureRecognizerState::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, Event&) {
    if (touches.size() < numberOfTouches()) {
        return;
    }
    finishGesture(GestureRecognizerState::Ended);
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    start_ = last_ = velocity_ = {};
}

// ---- Pinch ------------------------------------------------------------------------------------------------------

double PinchGestureRecognizer::distance() const {
    if (numberOfTouches() < 2) {
        return 0;
    }
    Point a = locationOfTouch(0, nullptr), b = locationOfTouch(1, nullptr);
    return std::hypot(a.x - b.x, a.y - b.y);
}

void PinchGestureRecognizer::setScale(double s) {
    scale_ = s;
    base_ = s;
    startDistance_ = distance();
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&, Event&) {
    if (numberOfTouches() == 2 && state() == GestureRecognizerState::Possible) {
        startDistance_ = distance();
        lastTime_ = gestureClockNow();
    } else if (numberOfTouches() > 2 && state() == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, Event&) {
    if (numberOfTouches() != 2 || startDistance_ <= 0) {
        return;
    }
    const double d = distance();
    const double scale = base_ * d / startDistance_;
    const double t = gestureClockNow();
    if (t > lastTime_) {
        velocity_ = (scale - scale_) / (t - lastTime_);
    }
    lastTime_ = t;
    if (state() == GestureRecognizerState::Possible) {
        if (std::fabs(d - startDistance_) >= 4) {
            scale_ = scale;
            setState(GestureRecognizerState::Began);
        }
    } else if (isRecognizing(state())) {
        scale_ = scale;
        setState(GestureRecognizerState::Changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet&, Event&) {
    finishGesture(GestureRecognizerState::Ended);
}

void PinchGestureRecognizer::reset() {
    GestureRecognizer::reset();
    startDistance_ = 0;
    scale_ = base_ = 1;
    velocity_ = 0;
}

// ---- Rotation ---------------------------------------------------------------------------------------------------

double RotationGestureRecognizer::angle() const {
    Point a = locationOfTouch(0, nullptr), b = locationOfTouch(1, nullptr);
    return std::atan2(b.y - a.y, b.x - a.x);
}

void RotationGestureRecognizer::touchesBegan(const TouchSet&, Event&) {
    if (numberOfTouches() == 2 && state() == GestureRecognizerState::Possible) {
        startAngle_ = angle() - rotation_;
        lastTime_ = gestureClockNow();
    } else if (numberOfTouches() > 2 && state() == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

void RotationGestureRecognizer::touchesMoved(const TouchSet&, Event&) {
    if (numberOfTouches() != 2) {
        return;
    }
    double r = std::remainder(angle() - startAngle_, 2 * M_PI);
    const double t = gestureClockNow();
    if (t > lastTime_) {
        velocity_ = (r - rotation_) / (t - lastTime_);
    }
    lastTime_ = t;
    if (state() == GestureRecognizerState::Possible) {
        if (std::fabs(r) >= 0.05) {
            rotation_ = r;
            setState(GestureRecognizerState::Began);
        }
    } else if (isRecognizing(state())) {
        rotation_ = r;
        setState(GestureRecognizerState::Changed);
    }
}

void RotationGestureRecognizer::touchesEnded(const TouchSet&, Event&) {
    finishGesture(GestureRecognizerState::Ended);
}

void RotationGestureRecognizer::reset() {
    GestureRecognizer::reset();
    rotation_ = velocity_ = 0;
}

// ---- Swipe ------------------------------------------------------------------------------------------------------

void SwipeGestureRecognizer::touchesBegan(const TouchSet&, Event&) {
    start_ = locationInView(nullptr);
    startTime_ = gestureClockNow();
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet&, Event&) {
    if (state() != GestureRecognizerState::Possible) {
        return;
    }
    if (gestureClockNow() - startTime_ > 0.5) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    Point c = locationInView(nullptr);
    const double dx = c.x - start_.x, dy = c.y - start_.y;
    std::uint32_t dir = 0;
    if (std::fabs(dx) >= 50 && std::fabs(dy) < std::fabs(dx) / 2) {
        dir = dx > 0 ? kSwipeDirectionRight : kSwipeDirectionLeft;
    } else if (std::fabs(dy) >= 50 && std::fabs(dx) < std::fabs(dy) / 2) {
        dir = dy > 0 ? kSwipeDirectionDown : kSwipeDirectionUp;
    }
    if (dir & direction_) {
        setState(GestureRecognizerState::Ended);
    } else if (dir) {
        setState(GestureRecognizerState::Failed);
    }
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet&, Event&) {
    if (state() == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

// ---- Engine -----------------------------------------------------------------------------------------------------

void GestureEngine::deliverEstimatedPropertiesUpdate(const TouchSet& touches) {
    // Late values concern samples that may have ended long ago, so the recognisers are found through the views the
    // samples began in rather than through the touches being tracked.
    std::vector<std::pair<GestureRecognizerRef, TouchSet>> groups;
    for (const auto& t : touches) {
        for (View* v = t->view().get(); v; v = v->superview()) {
            for (const auto& g : v->gestureRecognizers()) {
                if (!g->isEnabled()) {
                    continue;
                }
                auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == g; });
                if (it == groups.end()) {
                    groups.push_back({g, {t}});
                } else {
                    it->second.push_back(t);
                }
            }
        }
    }
    for (auto& [g, samples] : groups) {
        g->touchesEstimatedPropertiesUpdated(samples);
    }
}

void GestureEngine::deliver(Window&, Event& event) {
    ++eventsBeingDelivered();
    for (const auto& t : event.allTouches()) {
        if (t->phase() != TouchPhase::Began || records().count(t.get())) {
            continue;
        }
        TouchRecord record;
        record.touch = t;
        // The recognisers of the view the touch began in and of its ancestors, innermost first.
        for (View* v = t->view().get(); v; v = v->superview()) {
            for (const auto& g : v->gestureRecognizers()) {
                if (!g->isEnabled()) {
                    continue;
                }
                if (auto d = g->delegate().lock(); d && !d->gestureRecognizerShouldReceiveTouch(*g, *t)) {
                    continue;
                }
                record.recognizers.push_back(g);
            }
        }
        records()[t.get()] = std::move(record);
    }
    for (auto& entry : records()) {
        entry.second.justTaken = false;
    }
    for (TouchPhase phase : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
        std::vector<std::pair<GestureRecognizerRef, TouchSet>> groups;
        for (const auto& t : event.allTouches()) {
            auto it = records().find(t.get());
            if (t->phase() != phase || it == records().end()) {
                continue;
            }
            for (const auto& w : it->second.recognizers) {
                auto g = w.lock();
                if (!g) {
                    continue;
                }
                auto gi = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == g; });
                if (gi == groups.end()) {
                    groups.push_back({g, {t}});
                } else {
                    gi->second.push_back(t);
                }
            }
        }
        for (auto& [g, touches] : groups) {
            const auto s = g->state();
            const bool listening = s == GestureRecognizerState::Possible || isRecognizing(s);
            if (phase == TouchPhase::Began) {
                if (!listening) {
                    continue;
                }
                addParticipant(g);
                for (const auto& t : touches) {
                    g->touches_.push_back(t);
                }
                g->touchesBegan(touches, event);
                continue;
            }
            const bool tracked = std::any_of(touches.begin(), touches.end(), [&](const TouchRef& t) {
                return std::find(g->touches_.begin(), g->touches_.end(), t) != g->touches_.end();
            });
            if (!tracked) {
                continue;
            }
            if (listening) {
                switch (phase) {
                case TouchPhase::Moved:
                    g->touchesMoved(touches, event);
                    break;
                case TouchPhase::Ended: {
                    const std::uint64_t generation = g->generation_;
                    g->touchesEnded(touches, event);
                    // Still deciding the same gesture: the views wait for its outcome.
                    if (g->delaysTouchesEnded_ && g->state_ == GestureRecognizerState::Possible &&
                        g->generation_ == generation) {
                        for (const auto& t : touches) {
                            records()[t.get()].holders.push_back({g, generation});
                        }
                    }
                    break;
                }
                default:
                    g->touchesCancelled(touches, event);
                    break;
                }
            }
            if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
                for (const auto& t : touches) {
                    auto ti = std::find(g->touches_.begin(), g->touches_.end(), t);
                    if (ti != g->touches_.end()) {
                        g->touches_.erase(ti);
                    }
                }
                if (g->touches_.empty()) {
                    g->lastLocations_.clear();
                    for (const auto& t : touches) {
                        g->lastLocations_.push_back(t->windowLocation());
                    }
                    const auto st = g->state();
                    if (st == GestureRecognizerState::Ended || st == GestureRecognizerState::Cancelled ||
                        st == GestureRecognizerState::Failed) {
                        g->reset();
                    }
                }
            }
        }
    }
}

bool GestureEngine::viewMayReceive(const TouchRef& touch, bool* justTaken) {
    auto it = records().find(touch.get());
    if (justTaken) {
        *justTaken = it != records().end() && it->second.justTaken;
    }
    if (it != records().end()) {
        // Only those still deciding the gesture they were deciding when the touch ended hold it.
        std::erase_if(it->second.holders, [](const Holder& h) {
            auto g = h.recognizer.lock();
            return !g || g->generation_ != h.generation || g->state_ != GestureRecognizerState::Possible;
        });
    }
    if (it != records().end() && !it->second.taken && touch->phase() == TouchPhase::Ended &&
        !it->second.holders.empty()) {
        auto& list = delayedEnds();
        if (std::none_of(list.begin(), list.end(), [&](const DelayedEnd& d) { return d.touch == touch; })) {
            list.push_back(DelayedEnd{touch, it->second.holders, false});
        }
        return false;
    }
    return it == records().end() || !it->second.taken;
}

void GestureEngine::releaseDelayedTouches() {
    static bool releasing = false;
    if (releasing) {
        return;
    }
    releasing = true;
    try {
        for (;;) {
            std::vector<DelayedEnd> ready;
            auto& list = delayedEnds();
            for (auto it = list.begin(); it != list.end();) {
                std::erase_if(it->holders, [](const Holder& h) {
                    auto g = h.recognizer.lock();
                    return !g || g->generation_ != h.generation || g->state_ != GestureRecognizerState::Possible;
                });
                if (it->holders.empty()) {
                    ready.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            if (ready.empty()) {
                break;
            }
            for (auto& held : ready) {
                ViewRef view = held.touch->view();
                if (!view) {
                    continue;
                }
                Event event;
                event.setTouches({held.touch});
                if (held.cancel) {
                    held.touch->setPhase(TouchPhase::Cancelled);
                    view->touchesCancelled({held.touch}, &event);
                } else {
                    view->touchesEnded({held.touch}, &event);
                }
            }
        }
    } catch (...) {
        releasing = false;
        throw;
    }
    releasing = false;
}

void GestureEngine::finishEvent(Event& event) {
    eventsBeingDelivered() = std::max(0, eventsBeingDelivered() - 1);
    for (const auto& t : event.allTouches()) {
        if (t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled) {
            records().erase(t.get());
        }
    }
    std::erase_if(records(), [](const auto& e) { return e.second.touch.expired(); });
}

} // namespace ui
