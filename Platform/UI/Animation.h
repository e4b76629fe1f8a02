// Layer animations: timing functions (cubic curves and springs), the values that animate, actions that a layer
// runs when one of its properties changes, basic animations by key path with their delegate, and transactions
// that group property changes (duration, completion, disabled actions). Animations are timed by the shared
// fnd::Clock, so tests move them by advancing a manual clock and draining the main queue. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Graphics/Color.h"
#include "Graphics/Path.h"
#include "UI/Geometry.h"

namespace ui {

class Layer;

// A value that a layer property holds and an animation interpolates. Colours and paths that are absent are
// std::monostate.
using LayerValue = std::variant<std::monostate, double, Point, Size, Rect, Transform3D, gfx::Color, gfx::Path>;

// The value a fraction `t` of the way from `from` to `to` (t may leave [0, 1], as springs overshoot). Values of
// different kinds jump to `to` halfway; an absent colour blends as clear. Two paths with the same elements in the
// same order move point by point (a path that the other continues with straight lines counts as having its last
// point repeated); paths that differ otherwise show `to` from the start.
LayerValue interpolate(const LayerValue& from, const LayerValue& to, double t);
// `a` plus `b`, for animations that are given a change (`byValue`) instead of an end.
LayerValue addValues(const LayerValue& a, const LayerValue& b);

// How elapsed time maps to progress: a cubic curve through (0, 0) and (1, 1), or a damped spring that may
// overshoot and settles at 1 by the end of the duration.
class TimingFunction {
public:
    static TimingFunction linear() { return {0, 0, 1, 1}; }
    static TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    // The curve of implicit layer animations.
    static TimingFunction defaultCurve() { return {0.25, 0.1, 0.25, 1}; }
    // "linear", "easeIn", "easeOut", "easeInEaseOut" or "default"; linear for any other name.
    static TimingFunction functionWithName(const std::string& name);
    // A spring whose damping ratio is `dampingRatio` (1 and more: no overshoot) and whose initial velocity is
    // `velocity` total distances per duration.
    static TimingFunction spring(double dampingRatio, double velocity);

    TimingFunction(double c1x, double c1y, double c2x, double c2y) : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y) {}

    // Progress at the fraction `t` of the duration, t in [0, 1].
    double valueAt(double t) const;
    bool isSpring() const { return spring_; }
    double dampingRatio() const { return damping_; }
    double initialVelocity() const { return velocity_; }
    bool operator==(const TimingFunction&) const = default;

private:
    double c1x_ = 0, c1y_ = 0, c2x_ = 1, c2y_ = 1;
    bool spring_ = false;
    double damping_ = 1, velocity_ = 0;
};

// Fill modes: what an animation shows before its begin and after its end.
inline const std::string kFillModeRemoved = "removed";
inline const std::string kFillModeForwards = "forwards";
inline const std::string kFillModeBackwards = "backwards";
inline const std::string kFillModeBoth = "both";

// Something a layer runs when a property changes: an animation adds itself; other actions do what they like.
class Action {
public:
    virtual ~Action() = default;
    virtual void runActionForKey(const std::string& key, Layer& layer) = 0;
};
using ActionRef = std::shared_ptr<Action>;

// The answer "no action, and search no further" that a layer delegate gives for a change that must not animate.
ActionRef nullAction();
bool isNullAction(const ActionRef& action);

class Animation;
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(Animation&) {}
    // `finished` is false when the animation was removed or replaced before its end.
    virtual void animationDidStop(Animation&, bool /*finished*/) {}
};

class Animation : public Action, public std::enable_shared_from_this<Animation> {
public:
    ~Animation() override = default;
    // A copy that a layer runs, so that the caller's object can be changed and added again.
    virtual std::shared_ptr<Animation> copy() const = 0;

    // Seconds of one pass; 0 means the transaction's duration (0.25 s unless set).
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    // Absolute time on the shared clock when it starts; 0 means when it is added.
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t) { beginTime_ = t; }
    const std::optional<TimingFunction>& timingFunction() const { return timing_; }
    void setTimingFunction(std::optional<TimingFunction> f) { timing_ = std::move(f); }
    const std::string& fillMode() const { return fillMode_; }
    void setFillMode(std::string mode) { fillMode_ = std::move(mode); }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool r) { removedOnCompletion_ = r; }
    double repeatCount() const { return repeatCount_; }
    void setRepeatCount(double n) { repeatCount_ = n; }
    bool autoreverses() const { return autoreverses_; }
    void setAutoreverses(bool a) { autoreverses_ = a; }
    // Kept strongly, as the platform keeps an animation's delegate.
    const std::shared_ptr<AnimationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<AnimationDelegate> d) { delegate_ = std::move(d); }

    // Adds the animation to the layer under `key`.
    void runActionForKey(const std::string& key, Layer& layer) override;

    // Seconds from begin to end, repeats and reversal included (infinite for endless repeats).
    double activeDuration() const;
    // The eased progress at `elapsed` seconds after the begin, given the active duration; nullopt when the fill
    // mode shows nothing at that time.
    std::optional<double> progressAt(double elapsed) const;

private:
    double duration_ = 0, beginTime_ = 0, repeatCount_ = 0;
    std::optional<TimingFunction> timing_;
    std::string fillMode_ = kFillModeRemoved;
    bool removedOnCompletion_ = true, autoreverses_ = false;
    std::shared_ptr<AnimationDelegate> delegate_;
};
using AnimationRef = std::shared_ptr<Animation>;

// An animation of one property from a value to a value. Without `fromValue` it starts where the property was
// shown when it was added; without `toValue` it ends at the property's model value (or from + byValue).
class BasicAnimation : public Animation {
public:
    static std::shared_ptr<BasicAnimation> animationWithKeyPath(std::string keyPath);
    std::shared_ptr<Animation> copy() const override { return std::make_shared<BasicAnimation>(*this); }

    const std::string& keyPath() const { return keyPath_; }
    void setKeyPath(std::string k) { keyPath_ = std::move(k); }
    const std::optional<LayerValue>& fromValue() const { return from_; }
    void setFromValue(std::optional<LayerValue> v) { from_ = std::move(v); }
    const std::optional<LayerValue>& toValue() const { return to_; }
    void setToValue(std::optional<LayerValue> v) { to_ = std::move(v); }
    const std::optional<LayerValue>& byValue() const { return by_; }
    void setByValue(std::optional<LayerValue> v) { by_ = std::move(v); }

private:
    std::string keyPath_;
    std::optional<LayerValue> from_, to_, by_;
};

// Groups property changes of layers: their implicit animations take the transaction's duration and curve, can be
// switched off, and its completion runs once every animation added inside it has stopped. Transactions nest;
// outside any explicit one an implicit transaction with the defaults is in force.
class Transaction {
public:
    static void begin();
    static void commit();
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    static std::optional<TimingFunction> animationTimingFunction();
    static void setAnimationTimingFunction(std::optional<TimingFunction> f);
    static bool disableActions();
    static void setDisableActions(bool disable);
    // Runs on the main queue once the animations added inside this transaction have stopped (at commit when none).
    static void setCompletionBlock(std::function<void()> block);

    // Used by layers: the innermost transaction counts an animation added inside it and returns the delegate
    // hook that ends the count.
    static std::function<void()> trackAnimation();
};

// The animation machinery that ends animations when the clock passes their end. Main queue only.
class AnimationEngine {
public:
    // Ends every animation whose time is up: delegates hear that they finished and completions run.
    static void tick();
    // True while some layer has an animation that has not ended.
    static bool hasRunningAnimations();
    // Used by layers: asks for a tick at `time` on the shared clock.
    static void scheduleTick(double time);
    static void registerLayer(const std::shared_ptr<Layer>& layer);
};

} // namespace ui
