// Dynamics: views moved by simple physics. A DynamicAnimator owns behaviours (gravity, push, snap, attachment,
// collision with a boundary, per-item material properties) that act on views of its reference view, and steps
// them with a fixed-step integrator timed by the shared fnd::Clock: each frame runs as many 1/60-second steps as
// the clock has moved since the animator resumed, so the same input on a manual clock gives the same frames on
// every run. After each step the item views' centres (and, when they may rotate, transforms) are set and every
// behaviour's action runs. When every item has come to rest the animator pauses and tells its delegate; adding a
// behaviour, moving an anchor or snap point, activating a push or re-reading an item resumes it.
//
// Units: a push of magnitude 1 accelerates a 100 x 100 point view of density 1 by 100 points/s²; gravity of
// magnitude 1 accelerates every item by 1000 points/s² whatever its mass. Items are views that are subviews of the
// reference view (their centres are in its coordinates); collisions are with a rectangular boundary only.
//
// The animator owns its behaviours; behaviours hold their item views strongly and know their animator without
// owning it. Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Foundation/Timer.h"
#include "UI/View.h"

namespace ui {

class DynamicAnimator;
class DynamicBehavior;
using DynamicBehaviorRef = std::shared_ptr<DynamicBehavior>;

struct Vector {
    double dx = 0, dy = 0;
    bool operator==(const Vector&) const = default;
};

// The base of every behaviour: child behaviours, and an action run after every step of the animator.
class DynamicBehavior : public std::enable_shared_from_this<DynamicBehavior> {
public:
    virtual ~DynamicBehavior() = default;

    const std::vector<DynamicBehaviorRef>& childBehaviors() const { return children_; }
    void addChildBehavior(const DynamicBehaviorRef& behavior);
    void removeChildBehavior(const DynamicBehavior* behavior);

    const std::function<void()>& action() const { return action_; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    // The animator this behaviour (or its parent) has been added to; null outside one.
    DynamicAnimator* dynamicAnimator() const;
    virtual void willMoveToAnimator(DynamicAnimator* /*animator*/) {}

    // The views this behaviour acts on.
    const std::vector<ViewRef>& items() const { return items_; }
    void addItem(const ViewRef& item);
    void removeItem(const View* item);

protected:
    DynamicBehavior() = default;
    explicit DynamicBehavior(std::vector<ViewRef> items) : items_(std::move(items)) {}
    // Wakes the animator after a change of a parameter.
    void resumeAnimator() const;

private:
    friend class DynamicAnimator;
    std::vector<DynamicBehaviorRef> children_;
    std::function<void()> action_;
    std::vector<ViewRef> items_;
    DynamicAnimator* animator_ = nullptr;
    DynamicBehavior* parent_ = nullptr;
};

// A constant acceleration on every item: direction times 1000 points/s².
class GravityBehavior : public DynamicBehavior {
public:
    explicit GravityBehavior(std::vector<ViewRef> items = {}) : DynamicBehavior(std::move(items)) {}
    Vector gravityDirection() const { return direction_; }
    void setGravityDirection(Vector direction);

private:
    Vector direction_{0, 1};
};

// Forces or one-time impulses in a direction.
enum class PushBehaviorMode { Continuous = 0, Instantaneous = 1 };
class PushBehavior : public DynamicBehavior {
public:
    PushBehavior(std::vector<ViewRef> items, PushBehaviorMode mode) : DynamicBehavior(std::move(items)), mode_(mode) {}
    PushBehaviorMode mode() const { return mode_; }
    // An instantaneous push acts once on the next step after it is activated, then deactivates itself.
    bool active() const { return active_; }
    void setActive(bool active);
    Vector pushDirection() const { return direction_; }
    void setPushDirection(Vector direction);
    // The length of the direction vector.
    double magnitude() const;
    void setMagnitude(double magnitude);
    double angle() const;
    void setAngle(double angle);
    void setAngleMagnitude(double angle, double magnitude);

private:
    friend class DynamicAnimator;
    PushBehaviorMode mode_;
    bool active_ = true;
    Vector direction_{0, 0};
};

// Pulls one item's centre to a point with a damped spring; damping 0 (most oscillation) to 1 (none).
class SnapBehavior : public DynamicBehavior {
public:
    SnapBehavior(ViewRef item, Point snapPoint) : DynamicBehavior({std::move(item)}), point_(snapPoint) {}
    Point snapPoint() const { return point_; }
    void setSnapPoint(Point p);
    double damping() const { return damping_; }
    void setDamping(double d);

private:
    Point point_;
    double damping_ = 0.5;
};

// Keeps one item's centre at `length` from an anchor point: rigidly when the frequency is 0, else by a spring of
// that frequency (in Hz) and damping ratio.
class AttachmentBehavior : public DynamicBehavior {
public:
    // The length is the distance between the item's centre and the anchor at this moment.
    AttachmentBehavior(const ViewRef& item, Point anchor);
    Point anchorPoint() const { return anchor_; }
    void setAnchorPoint(Point p);
    double length() const { return length_; }
    void setLength(double l);
    double frequency() const { return frequency_; }
    void setFrequency(double f) { frequency_ = f; }
    double damping() const { return damping_; }
    void setDamping(double d) { damping_ = d; }

private:
    Point anchor_;
    double length_ = 0, frequency_ = 0, damping_ = 0;
};

// Keeps items inside a rectangular boundary: the reference view's bounds (optionally inset) or a given rectangle.
// An item that reaches an edge is put back on it and bounces with its elasticity.
class CollisionBehavior : public DynamicBehavior {
public:
    explicit CollisionBehavior(std::vector<ViewRef> items = {}) : DynamicBehavior(std::move(items)) {}
    bool translatesReferenceBoundsIntoBoundary() const { return translatesBounds_; }
    void setTranslatesReferenceBoundsIntoBoundary(bool t) { translatesBounds_ = t; }
    void setTranslatesReferenceBoundsIntoBoundaryWithInsets(EdgeInsets insets) {
        translatesBounds_ = true;
        insets_ = insets;
    }
    const EdgeInsets& boundaryInsets() const { return insets_; }
    // An explicit boundary, used when the reference bounds are not translated.
    void setBoundary(std::optional<Rect> boundary) { boundary_ = boundary; }
    // The boundary in force in the reference view's coordinates, null without one.
    std::optional<Rect> effectiveBoundary() const;

private:
    bool translatesBounds_ = false;
    EdgeInsets insets_;
    std::optional<Rect> boundary_;
};

// Material of its items: elasticity of collisions (0 to 1), linear resistance (velocity decays at that rate per
// second), density (mass is density times area over 100 x 100 points), rotation and its resistance. Velocities
// can be added to or read for an item.
class DynamicItemBehavior : public DynamicBehavior {
public:
    explicit DynamicItemBehavior(std::vector<ViewRef> items = {}) : DynamicBehavior(std::move(items)) {}
    double elasticity() const { return elasticity_; }
    void setElasticity(double e) { elasticity_ = e; }
    double friction() const { return friction_; }
    void setFriction(double f) { friction_ = f; }
    double density() const { return density_; }
    void setDensity(double d) { density_ = d; }
    double resistance() const { return resistance_; }
    void setResistance(double r) { resistance_ = r; }
    double angularResistance() const { return angularResistance_; }
    void setAngularResistance(double r) { angularResistance_ = r; }
    bool allowsRotation() const { return allowsRotation_; }
    void setAllowsRotation(bool a) { allowsRotation_ = a; }

    void addLinearVelocity(Point velocity, const View* item);
    Point linearVelocityForItem(const View* item) const;
    void addAngularVelocity(double velocity, const View* item);
    double angularVelocityForItem(const View* item) const;

private:
    double elasticity_ = 0, friction_ = 0, density_ = 1, resistance_ = 0, angularResistance_ = 0;
    bool allowsRotation_ = true;
};

class DynamicAnimatorDelegate {
public:
    virtual ~DynamicAnimatorDelegate() = default;
    virtual void dynamicAnimatorWillResume(DynamicAnimator&) {}
    virtual void dynamicAnimatorDidPause(DynamicAnimator&) {}
};

class DynamicAnimator {
public:
    static constexpr double kStepInterval = 1.0 / 60;

    explicit DynamicAnimator(const ViewRef& referenceView);
    ~DynamicAnimator();
    DynamicAnimator(const DynamicAnimator&) = delete;
    DynamicAnimator& operator=(const DynamicAnimator&) = delete;

    View* referenceView() const { return reference_.lock().get(); }
    const std::weak_ptr<DynamicAnimatorDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<DynamicAnimatorDelegate> d) { delegate_ = std::move(d); }

    void addBehavior(const DynamicBehaviorRef& behavior);
    void removeBehavior(const DynamicBehavior* behavior);
    void removeAllBehaviors();
    const std::vector<DynamicBehaviorRef>& behaviors() const { return behaviors_; }

    bool isRunning() const { return running_; }
    // Seconds the animator has been running, over all its runs.
    double elapsedTime() const { return elapsed_; }
    // Re-reads the item's centre and transform from its view (after it was moved from outside) and resumes.
    void updateItemUsingCurrentState(const View* item);

    // Runs `count` steps at once without the clock (tests and callers that drive the physics themselves).
    void stepForTesting(int count);

    // The state the animator keeps for an item (null for a view it does not know).
    struct ItemState {
        ViewRef view;
        Point center;
        Point velocity;
        double angle = 0, angularVelocity = 0;
    };
    const ItemState* itemState(const View* item) const;

    // Used by behaviours.
    void resume();
    ItemState& stateFor(const ViewRef& item);

private:
    void collect(const DynamicBehaviorRef& behavior, std::vector<DynamicBehavior*>& out) const;
    void tick();
    // One step runs in phases over the behaviours in play (a StepFrame): forces, integration, rigid attachments,
    // boundaries, snap capture, then the views are shown and rest is judged.
    struct StepFrame;
    void step();
    void applyForces(StepFrame& frame);
    void integrate(StepFrame& frame);
    void enforceRigidAttachments(StepFrame& frame);
    void resolveBoundaries(StepFrame& frame);
    void captureSnaps(StepFrame& frame);
    bool showAndJudgeRest(StepFrame& frame);
    void pause();
    void attach(const DynamicBehaviorRef& behavior, DynamicAnimator* animator);

    std::weak_ptr<View> reference_;
    std::weak_ptr<DynamicAnimatorDelegate> delegate_;
    std::vector<DynamicBehaviorRef> behaviors_;
    std::map<const View*, ItemState> items_;
    std::unique_ptr<fnd::Timer> ticker_;
    bool running_ = false;
    double runStart_ = 0, elapsed_ = 0;
    long stepsDone_ = 0;
    long generation_ = 0;
    int restingSteps_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ui
