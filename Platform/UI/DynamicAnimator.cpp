#include "UI/DynamicAnimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"

namespace ui {

namespace {

constexpr double kGravityAcceleration = 1000; // points/s² per unit of gravity
constexpr double kPushAcceleration = 100;     // points/s² per unit of push on a unit mass
constexpr double kReferenceArea = 100 * 100;  // the area of a unit mass at density 1
constexpr double kSnapFrequency = 2.0;        // Hz of the snap spring
constexpr double kItemRestSpeed = 1.0;            // points/s below which an item may be at rest
constexpr double kRestDisplacement = 0.01;    // points an item at rest may still move in one step
constexpr double kSnapCapture = 0.1;          // points from the snap point at which an item is put on it
constexpr int kMaxStepsPerFrame = 60;
constexpr int kRestSteps = 2; // a long stall is not caught up beyond one second

double length(Point p) {
    return std::hypot(p.x, p.y);
}

} // namespace

// ---- Behaviours -------------------------------------------------------------------------------------------------

DynamicAnimator* DynamicBehavior::dynamicAnimator() const {
    if (animator_) {
        return animator_;
    }
    return parent_ ? parent_->dynamicAnimator() : nullptr;
}

void DynamicBehavior::addChildBehavior(const DynamicBehaviorRef& behavior) {
    if (!behavior || behavior->parent_ == this) {
        return;
    }
    behavior->parent_ = this;
    children_.push_back(behavior);
    if (auto* animator = dynamicAnimator()) {
        behavior->willMoveToAnimator(animator);
        animator->resume();
    }
}

void DynamicBehavior::removeChildBehavior(const DynamicBehavior* behavior) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == behavior; });
    if (it != children_.end()) {
        (*it)->parent_ = nullptr;
        (*it)->willMoveToAnimator(nullptr);
        children_.erase(it);
    }
}

void DynamicBehavior::addItem(const ViewRef& item) {
    if (item && std::find(items_.begin(), items_.end(), item) == items_.end()) {
        items_.push_back(item);
        resumeAnimator();
    }
}

void DynamicBehavior::removeItem(const View* item) {
    std::erase_if(items_, [&](const ViewRef& v) { return v.get() == item; });
}

void DynamicBehavior::resumeAnimator() const {
    if (auto* animator = dynamicAnimator()) {
        animator->resume();
    }
}

void GravityBehavior::setGravityDirection(Vector direction) {
    direction_ = direction;
    resumeAnimator();
}

void PushBehavior::setActive(bool active) {
    active_ = active;
    if (active) {
        resumeAnimator();
    }
}

void PushBehavior::setPushDirection(Vector direction) {
    direction_ = direction;
    resumeAnimator();
}

double PushBehavior::magnitude() const {
    return std::hypot(direction_.dx, direction_.dy);
}

double PushBehavior::angle() const {
    return std::atan2(direction_.dy, direction_.dx);
}

void PushBehavior::setMagnitude(double magnitude) {
    const double m = this->magnitude();
    // A zero vector keeps the angle it was last given as 0 (pointing right).
    const double a = m > 0 ? angle() : 0;
    setPushDirection({magnitude * std::cos(a), magnitude * std::sin(a)});
}

void PushBehavior::setAngle(double angle) {
    setAngleMagnitude(angle, magnitude());
}

void PushBehavior::setAngleMagnitude(double angle, double magnitude) {
    setPushDirection({magnitude * std::cos(angle), magnitude * std::sin(angle)});
}

void SnapBehavior::setSnapPoint(Point p) {
    point_ = p;
    resumeAnimator();
}

void SnapBehavior::setDamping(double d) {
    damping_ = std::clamp(d, 0.0, 1.0);
    resumeAnimator();
}

AttachmentBehavior::AttachmentBehavior(const ViewRef& item, Point anchor) : DynamicBehavior({item}), anchor_(anchor) {
    const Point c = item->center();
    length_ = std::hypot(c.x - anchor.x, c.y - anchor.y);
}

void AttachmentBehavior::setAnchorPoint(Point p) {
    anchor_ = p;
    resumeAnimator();
}

void AttachmentBehavior::setLength(double l) {
    length_ = l;
    resumeAnimator();
}

std::optional<Rect> CollisionBehavior::effectiveBoundary() const {
    if (translatesBounds_) {
        auto* animator = dynamicAnimator();
        View* reference = animator ? animator->referenceView() : nullptr;
        if (!reference) {
            return std::nullopt;
        }
        const Rect b = reference->bounds();
        return insetRect(Rect(0, 0, b.width(), b.height()), insets_);
    }
    return boundary_;
}

void DynamicItemBehavior::addLinearVelocity(Point velocity, const View* item) {
    auto* animator = dynamicAnimator();
    for (const auto& v : items()) {
        if (v.get() == item && animator) {
            auto& state = animator->stateFor(v);
            state.velocity = {state.velocity.x + velocity.x, state.velocity.y + velocity.y};
            animator->resume();
        }
    }
}

Point DynamicItemBehavior::linearVelocityForItem(const View* item) const {
    auto* animator = dynamicAnimator();
    const auto* state = animator ? animator->itemState(item) : nullptr;
    return state ? state->velocity : Point{};
}

void DynamicItemBehavior::addAngularVelocity(double velocity, const View* item) {
    auto* animator = dynamicAnimator();
    for (const auto& v : items()) {
        if (v.get() == item && animator) {
            animator->stateFor(v).angularVelocity += velocity;
            animator->resume();
        }
    }
}

double DynamicItemBehavior::angularVelocityForItem(const View* item) const {
    auto* animator = dynamicAnimator();
    const auto* state = animator ? animator->itemState(item) : nullptr;
    return state ? state->angularVelocity : 0;
}

// ---- Animator ---------------------------------------------------------------------------------------------------

DynamicAnimator::DynamicAnimator(const ViewRef& referenceView) : reference_(referenceView) {}

DynamicAnimator::~DynamicAnimator() {
    *alive_ = false;
    for (const auto& b : behaviors_) {
        b->animator_ = nullptr;
    }
}

void DynamicAnimator::attach(const DynamicBehaviorRef& behavior, DynamicAnimator* animator) {
    behavior->animator_ = animator;
    behavior->willMoveToAnimator(animator);
}

void DynamicAnimator::addBehavior(const DynamicBehaviorRef& behavior) {
    if (!behavior || std::find(behaviors_.begin(), behaviors_.end(), behavior) != behaviors_.end()) {
        return;
    }
    behaviors_.push_back(behavior);
    attach(behavior, this);
    resume();
}

void DynamicAnimator::removeBehavior(const DynamicBehavior* behavior) {
    auto it = std::find_if(behaviors_.begin(), behaviors_.end(), [&](const auto& b) { return b.get() == behavior; });
    if (it == behaviors_.end()) {
        return;
    }
    auto removed = *it;
    behaviors_.erase(it);
    attach(removed, nullptr);
}

void DynamicAnimator::removeAllBehaviors() {
    auto removed = std::move(behaviors_);
    behaviors_.clear();
    for (const auto& b : removed) {
        attach(b, nullptr);
    }
}

DynamicAnimator::ItemState& DynamicAnimator::stateFor(const ViewRef& item) {
    auto it = items_.find(item.get());
    if (it == items_.end()) {
        ItemState state;
        state.view = item;
        state.center = item->center();
        const AffineTransform t = item->transform();
        state.angle = std::atan2(t.b, t.a);
        it = items_.emplace(item.get(), std::move(state)).first;
    }
    return it->second;
}

const DynamicAnimator::ItemState* DynamicAnimator::itemState(const View* item) const {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

void DynamicAnimator::updateItemUsingCurrentState(const View* item) {
    auto it = items_.find(item);
    if (it != items_.end()) {
        it->second.center = item->center();
        const AffineTransform t = item->transform();
        it->second.angle = std::atan2(t.b, t.a);
    }
    resume();
}

void DynamicAnimator::resume() {
    if (running_) {
        return;
    }
    running_ = true;
    ++generation_;
    restingSteps_ = 0;
    runStart_ = fnd::Clock::shared().now();
    stepsDone_ = 0;
    std::weak_ptr<bool> alive = alive_;
    ticker_ = fnd::Timer::scheduled(kStepInterval, true, fnd::DispatchQueue::main(), [this, alive] {
        if (alive.lock()) {
            tick();
        }
    });
    if (auto d = delegate_.lock()) {
        d->dynamicAnimatorWillResume(*this);
    }
}

void DynamicAnimator::pause() {
    running_ = false;
    restingSteps_ = 0;
    if (ticker_) {
        ticker_->cancel();
        ticker_.reset();
    }
    if (auto d = delegate_.lock()) {
        d->dynamicAnimatorDidPause(*this);
    }
}

void DynamicAnimator::tick() {
    if (!running_) {
        return;
    }
    const long generation = generation_;
    const long due = long(std::floor((fnd::Clock::shared().now() - runStart_) / kStepInterval + 1e-9));
    const long steps = std::min<long>(due - stepsDone_, kMaxStepsPerFrame);
    std::weak_ptr<bool> alive = alive_;
    for (long i = 0; i < steps; ++i) {
        ++stepsDone_;
        step();
        // The step's actions or the pause may have ended this run, started another or destroyed the animator.
        if (!alive.lock() || !running_ || generation_ != generation) {
            return;
        }
    }
    if (due - stepsDone_ > 0) {
        stepsDone_ = due; // steps beyond the catch-up limit are dropped, not owed
    }
}

void DynamicAnimator::stepForTesting(int count) {
    std::weak_ptr<bool> alive = alive_;
    for (int i = 0; i < count && alive.lock(); ++i) {
        step();
    }
}

void DynamicAnimator::collect(const DynamicBehaviorRef& behavior, std::vector<DynamicBehavior*>& out) const {
    out.push_back(behavior.get());
    for (const auto& child : behavior->childBehaviors()) {
        collect(child, out);
    }
}

namespace {

// The material of an item, from the item behaviour that names it (the last one wins).
struct Material {
    double elasticity = 0, density = 1, resistance = 0, angularResistance = 0;
    bool allowsRotation = true;
};

} // namespace

struct DynamicAnimator::StepFrame {
    double dt = kStepInterval;
    std::vector<DynamicBehavior*> all;         // every behaviour, children included
    std::map<const View*, Material> materials; // by item
    std::map<const View*, Point> delta;        // velocity change from forces this step
    std::map<const View*, Point> previous;     // centres before the integration

    double mass(const ItemState& s) {
        const Rect bounds = s.view->bounds();
        return std::max(materials[s.view.get()].density * bounds.width() * bounds.height() / kReferenceArea, 1e-6);
    }
    void accelerate(ItemState& s, double ax, double ay) {
        s.velocity.x += ax * dt;
        s.velocity.y += ay * dt;
        auto& d = delta[s.view.get()];
        d.x += ax * dt;
        d.y += ay * dt;
    }
};

void DynamicAnimator::step() {
    StepFrame frame;
    elapsed_ += frame.dt;
    // Keep every behaviour alive through the step, even if an action removes it.
    const auto held = behaviors_;
    for (const auto& b : held) {
        collect(b, frame.all);
    }

    // Items in play; forget those no behaviour acts on any more.
    std::map<const View*, bool> inPlay;
    for (auto* b : frame.all) {
        for (const auto& item : b->items()) {
            stateFor(item);
            inPlay[item.get()] = true;
        }
    }
    std::erase_if(items_, [&](const auto& entry) { return !inPlay.count(entry.first); });
    for (auto* b : frame.all) {
        if (auto* ib = dynamic_cast<DynamicItemBehavior*>(b)) {
            for (const auto& item : ib->items()) {
                frame.materials[item.get()] = {ib->elasticity(), ib->density(), ib->resistance(),
                                               ib->angularResistance(), ib->allowsRotation()};
            }
        }
    }

    applyForces(frame);
    integrate(frame);
    enforceRigidAttachments(frame);
    resolveBoundaries(frame);
    captureSnaps(frame);
    const bool resting = showAndJudgeRest(frame);

    for (auto* b : frame.all) {
        if (b->action()) {
            auto action = b->action();
            action();
        }
    }
    // Rest must hold for two steps in a row, so that a slow turn under a weak force is not taken for it.
    restingSteps_ = resting ? restingSteps_ + 1 : 0;
    if (restingSteps_ >= kRestSteps && running_) {
        pause();
    }
}

void DynamicAnimator::applyForces(StepFrame& frame) {
    const double dt = frame.dt;
    std::vector<PushBehavior*> firedPushes;
    for (auto* b : frame.all) {
        if (auto* g = dynamic_cast<GravityBehavior*>(b)) {
            for (const auto& item : g->items()) {
                frame.accelerate(stateFor(item), g->gravityDirection().dx * kGravityAcceleration,
                                 g->gravityDirection().dy * kGravityAcceleration);
            }
        } else if (auto* p = dynamic_cast<PushBehavior*>(b)) {
            if (!p->active()) {
                continue;
            }
            for (const auto& item : p->items()) {
                auto& s = stateFor(item);
                const double k = kPushAcceleration / frame.mass(s);
                if (p->mode() == PushBehaviorMode::Continuous) {
                    frame.accelerate(s, p->pushDirection().dx * k, p->pushDirection().dy * k);
                } else {
                    // An impulse: the whole change at once.
                    frame.accelerate(s, p->pushDirection().dx * k / dt, p->pushDirection().dy * k / dt);
                }
            }
            if (p->mode() == PushBehaviorMode::Instantaneous) {
                firedPushes.push_back(p);
            }
        } else if (auto* snap = dynamic_cast<SnapBehavior*>(b)) {
            const double omega = 2 * std::numbers::pi * kSnapFrequency;
            const double zeta = 0.1 + 0.9 * snap->damping();
            for (const auto& item : snap->items()) {
                auto& s = stateFor(item);
                frame.accelerate(s,
                                 omega * omega * (snap->snapPoint().x - s.center.x) - 2 * zeta * omega * s.velocity.x,
                                 omega * omega * (snap->snapPoint().y - s.center.y) - 2 * zeta * omega * s.velocity.y);
            }
        } else if (auto* a = dynamic_cast<AttachmentBehavior*>(b); a && a->frequency() > 0) {
            const double omega = 2 * std::numbers::pi * a->frequency();
            for (const auto& item : a->items()) {
                auto& s = stateFor(item);
                const Point d{s.center.x - a->anchorPoint().x, s.center.y - a->anchorPoint().y};
                const double dist = length(d);
                if (dist <= 0) {
                    continue;
                }
                const Point u{d.x / dist, d.y / dist};
                const double stretch = dist - a->length();
                const double along = s.velocity.x * u.x + s.velocity.y * u.y;
                const double f = -omega * omega * stretch - 2 * a->damping() * omega * along;
                frame.accelerate(s, f * u.x, f * u.y);
            }
        }
    }
    for (auto* p : firedPushes) {
        p->active_ = false;
    }
}

// Semi-implicit Euler, with resistance as an exponential-like decay of the velocity.
void DynamicAnimator::integrate(StepFrame& frame) {
    const double dt = frame.dt;
    for (auto& [view, s] : items_) {
        const Material& m = frame.materials[view];
        frame.previous[view] = s.center;
        s.velocity.x /= 1 + m.resistance * dt;
        s.velocity.y /= 1 + m.resistance * dt;
        s.center.x += s.velocity.x * dt;
        s.center.y += s.velocity.y * dt;
        if (m.allowsRotation) {
            s.angularVelocity /= 1 + m.angularResistance * dt;
            s.angle += s.angularVelocity * dt;
        } else {
            s.angularVelocity = 0;
        }
    }
}

// Rigid attachments: put the centre back at the attachment's length from the anchor, and take the velocity that
// movement implies.
void DynamicAnimator::enforceRigidAttachments(StepFrame& frame) {
    for (auto* b : frame.all) {
        auto* a = dynamic_cast<AttachmentBehavior*>(b);
        if (!a || a->frequency() > 0) {
            continue;
        }
        for (const auto& item : a->items()) {
            auto& s = stateFor(item);
            Point d{s.center.x - a->anchorPoint().x, s.center.y - a->anchorPoint().y};
            double dist = length(d);
            if (dist <= 1e-12) {
                d = {-1, 0};
                dist = 1;
            }
            s.center = {a->anchorPoint().x + d.x / dist * a->length(), a->anchorPoint().y + d.y / dist * a->length()};
            const Point before = frame.previous[item.get()];
            s.velocity = {(s.center.x - before.x) / frame.dt, (s.center.y - before.y) / frame.dt};
        }
    }
}

// Boundaries: an item past an edge is put back on it; its velocity into the edge bounces with the item's
// elasticity, or stops when it is no more than what this step's forces gave it (resting contact).
void DynamicAnimator::resolveBoundaries(StepFrame& frame) {
    for (auto* b : frame.all) {
        auto* c = dynamic_cast<CollisionBehavior*>(b);
        if (!c) {
            continue;
        }
        const auto boundary = c->effectiveBoundary();
        if (!boundary) {
            continue;
        }
        for (const auto& item : c->items()) {
            auto& s = stateFor(item);
            const Rect bounds = s.view->bounds();
            const double cs = std::fabs(std::cos(s.angle)), sn = std::fabs(std::sin(s.angle));
            const double hw = (bounds.width() * cs + bounds.height() * sn) / 2;
            const double hh = (bounds.width() * sn + bounds.height() * cs) / 2;
            const double e = frame.materials[item.get()].elasticity;
            const Point forced = frame.delta[item.get()];
            auto resolve = [&](double& v, double forcedDelta, bool intoEdge) {
                if (!intoEdge) {
                    return;
                }
                v = std::fabs(v) <= std::fabs(forcedDelta) + kItemRestSpeed ? 0 : -v * e;
            };
            if (s.center.x - hw < boundary->x()) {
                s.center.x = boundary->x() + hw;
                resolve(s.velocity.x, forced.x, s.velocity.x < 0);
            } else if (s.center.x + hw > boundary->x() + boundary->width()) {
                s.center.x = boundary->x() + boundary->width() - hw;
                resolve(s.velocity.x, forced.x, s.velocity.x > 0);
            }
            if (s.center.y - hh < boundary->y()) {
                s.center.y = boundary->y() + hh;
                resolve(s.velocity.y, forced.y, s.velocity.y < 0);
            } else if (s.center.y + hh > boundary->y() + boundary->height()) {
                s.center.y = boundary->y() + boundary->height() - hh;
                resolve(s.velocity.y, forced.y, s.velocity.y > 0);
            }
        }
    }
}

// A snapped item close to its point and nearly still is put on it, so that it comes to rest exactly there.
void DynamicAnimator::captureSnaps(StepFrame& frame) {
    for (auto* b : frame.all) {
        if (auto* snap = dynamic_cast<SnapBehavior*>(b)) {
            for (const auto& item : snap->items()) {
                auto& s = stateFor(item);
                const Point d{s.center.x - snap->snapPoint().x, s.center.y - snap->snapPoint().y};
                if (length(d) < kSnapCapture && length(s.velocity) < kItemRestSpeed * 2) {
                    s.center = snap->snapPoint();
                    s.velocity = {};
                }
            }
        }
    }
}

// Shows the new state, then tells whether everything rests.
bool DynamicAnimator::showAndJudgeRest(StepFrame& frame) {
    bool resting = true;
    for (auto& [view, s] : items_) {
        s.view->setCenter(s.center);
        if (frame.materials[view].allowsRotation &&
            s.angle != std::atan2(s.view->transform().b, s.view->transform().a)) {
            s.view->setTransform(AffineTransform::rotation(s.angle));
        }
        const Point before = frame.previous[view];
        if (length(s.velocity) >= kItemRestSpeed || std::fabs(s.angularVelocity) >= 0.01 ||
            length({s.center.x - before.x, s.center.y - before.y}) >= kRestDisplacement) {
            resting = false;
        }
    }
    for (auto* b : frame.all) {
        // A spring away from its rest length passes through still moments at each turn; it is not at rest.
        if (auto* snap = dynamic_cast<SnapBehavior*>(b)) {
            for (const auto& item : snap->items()) {
                const Point c = stateFor(item).center;
                if (length({c.x - snap->snapPoint().x, c.y - snap->snapPoint().y}) > kSnapCapture) {
                    resting = false;
                }
            }
        } else if (auto* a = dynamic_cast<AttachmentBehavior*>(b); a && a->frequency() > 0) {
            for (const auto& item : a->items()) {
                const Point c = stateFor(item).center;
                const double dist = length({c.x - a->anchorPoint().x, c.y - a->anchorPoint().y});
                if (std::fabs(dist - a->length()) > kSnapCapture) {
                    resting = false;
                }
            }
        }
        if (auto* p = dynamic_cast<PushBehavior*>(b);
            p && p->mode() == PushBehaviorMode::Instantaneous && p->active() && !p->items().empty()) {
            resting = false;
        }
    }
    return resting;
}

} // namespace ui
