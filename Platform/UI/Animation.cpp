/*
 * Blends layer values, turns elapsed time into eased progress, and works out when animations and
 * the transactions around them are over. progressAt folds repeats and reversal into one pass and
 * eases the result, giving the kind of fraction that interpolate takes. Transactions and their
 * completion counters stand on two stacks that begin and commit move together; durations and
 * curves are read from the innermost one. The engine keeps the registered layers, and a tick
 * scheduled on the main queue has them end what is due. The stacks, the implicit transaction and
 * the layer list are statics without locks.
 */
#include "UI/Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "UI/Layer.h"

namespace ui {

namespace {

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// Anything that is not a colour, or whose components cannot be read as red, green and blue, counts
// as clear black.
std::vector<double> rgba(const LayerValue& v) {
    if (const auto* c = std::get_if<gfx::Color>(&v)) {
        double r = 0, g = 0, b = 0, a = 0;
        if (c->getRed(&r, &g, &b, &a)) {
            return {r, g, b, a};
        }
    }
    return {0, 0, 0, 0};
}

// Point by point between two paths of the same shape (the same element types in the same order). A path that is
// the other one cut short, where the other goes on with straight lines only, counts as that path with its last
// point repeated (a line that grows out of a bare point). Any other pair has no in-between, so the new path shows
// at once.
gfx::Path paddedWithLines(const gfx::Path& path, std::size_t count) {
    gfx::Path padded = path;
    const Point last = path.currentPoint();
    // A bare move padded to three elements becomes the move and two lines of no length, which can
    // then be paired with a move and two real lines.
    while (padded.elements().size() < count) {
        padded.lineTo(last);
    }
    return padded;
}

LayerValue interpolatePaths(const LayerValue& from, const LayerValue& to, double t) {
    const auto* pa = std::get_if<gfx::Path>(&from);
    const auto* pb = std::get_if<gfx::Path>(&to);
    // An absent or empty path has no points to start from or move to.
    if (!pa || !pb || pa->isEmpty() || pb->isEmpty()) {
        return to;
    }
    const std::size_t count = std::max(pa->elements().size(), pb->elements().size());
    const gfx::Path& longer = pa->elements().size() >= pb->elements().size() ? *pa : *pb;
    const gfx::Path& shorter = &longer == pa ? *pb : *pa;
    // The elements that the shorter path lacks must be lines, since padding adds nothing else.
    // With equal counts this loop does not run.
    for (std::size_t i = shorter.elements().size(); i < count; ++i) {
        if (longer.elements()[i].type != gfx::Path::ElementType::LineTo) {
            return to;
        }
    }
    const gfx::Path a = paddedWithLines(*pa, count), b = paddedWithLines(*pb, count);
    gfx::Path r;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& ea = a.elements()[i];
        const auto& eb = b.elements()[i];
        // The part both paths have must match in type too: a curve against a line has no pairing
        // of control points.
        if (ea.type != eb.type) {
            return to;
        }
        auto at = [&](int k) {
            return Point{lerp(ea.points[k].x, eb.points[k].x, t), lerp(ea.points[k].y, eb.points[k].y, t)};
        };
        switch (ea.type) {
        case gfx::Path::ElementType::MoveTo:
            r.moveTo(at(0));
            break;
        case gfx::Path::ElementType::LineTo:
            r.lineTo(at(0));
            break;
        case gfx::Path::ElementType::CurveTo:
            r.curveTo(at(0), at(1), at(2));
            break;
        case gfx::Path::ElementType::Close:
            r.close();
            break;
        }
    }
    // At the end the new path itself shows, with its own number of elements.
    return t >= 1 ? to : LayerValue(r);
}

} // namespace

LayerValue interpolate(const LayerValue& from, const LayerValue& to, double t) {
    bool colors = (std::holds_alternative<gfx::Color>(from) || std::holds_alternative<std::monostate>(from)) &&
                  (std::holds_alternative<gfx::Color>(to) || std::holds_alternative<std::monostate>(to));
    // Two absent values hold no colour to blend, so they fall through to the final return.
    if (colors && !(std::holds_alternative<std::monostate>(from) && std::holds_alternative<std::monostate>(to))) {
        auto a = rgba(from), b = rgba(to);
        if (std::holds_alternative<std::monostate>(from)) {
            // The absent side borrows the other's red, green and blue with alpha 0, so a fade does
            // not pass through black: from nothing to opaque red, halfway is red at alpha 0.5.
            a = {b[0], b[1], b[2], 0};
        }
        if (std::holds_alternative<std::monostate>(to)) {
            b = {a[0], a[1], a[2], 0};
        }
        // Overshoot from a spring could push a component out of [0, 1], so it is cut off here.
        auto c = [&](int i) { return std::clamp(lerp(a[i], b[i], t), 0.0, 1.0); };
        return gfx::Color::colorWithRed(c(0), c(1), c(2), c(3));
    }
    // Must come before the check for different kinds; otherwise a path paired with an absent one
    // would wait until halfway to change.
    if (std::holds_alternative<gfx::Path>(from) || std::holds_alternative<gfx::Path>(to)) {
        return interpolatePaths(from, to, t);
    }
    // Past this point both values hold the same alternative, which the std::get calls below rely
    // on; they would throw otherwise.
    if (from.index() != to.index()) {
        return t < 0.5 ? from : to;
    }
    if (const auto* a = std::get_if<double>(&from)) {
        return lerp(*a, std::get<double>(to), t);
    }
    if (const auto* a = std::get_if<Point>(&from)) {
        const auto& b = std::get<Point>(to);
        return Point{lerp(a->x, b.x, t), lerp(a->y, b.y, t)};
    }
    if (const auto* a = std::get_if<Size>(&from)) {
        const auto& b = std::get<Size>(to);
        return Size{lerp(a->width, b.width, t), lerp(a->height, b.height, t)};
    }
    if (const auto* a = std::get_if<Rect>(&from)) {
        const auto& b = std::get<Rect>(to);
        return Rect(lerp(a->x(), b.x(), t), lerp(a->y(), b.y(), t), lerp(a->width(), b.width(), t),
                    lerp(a->height(), b.height(), t));
    }
    if (const auto* a = std::get_if<Transform3D>(&from)) {
        // Entry by entry: exact for translations and scales, and close enough for the small turns screens make.
        const auto& b = std::get<Transform3D>(to);
        Transform3D r;
        // Walks the matrix as an array, so Transform3D must keep its sixteen doubles next to each
        // other, starting with m11.
        const double* pa = &a->m11;
        const double* pb = &b.m11;
        double* pr = &r.m11;
        for (int i = 0; i < 16; ++i) {
            pr[i] = lerp(pa[i], pb[i], t);
        }
        return r;
    }
    return to;
}

// Values of different kinds, and kinds without a sum here such as colours and paths, give `a`
// unchanged.
LayerValue addValues(const LayerValue& a, const LayerValue& b) {
    if (a.index() != b.index()) {
        return a;
    }
    if (const auto* x = std::get_if<double>(&a)) {
        return *x + std::get<double>(b);
    }
    if (const auto* x = std::get_if<Point>(&a)) {
        return Point{x->x + std::get<Point>(b).x, x->y + std::get<Point>(b).y};
    }
    if (const auto* x = std::get_if<Size>(&a)) {
        return Size{x->width + std::get<Size>(b).width, x->height + std::get<Size>(b).height};
    }
    if (const auto* x = std::get_if<Rect>(&a)) {
        const auto& y = std::get<Rect>(b);
        return Rect(x->x() + y.x(), x->y() + y.y(), x->width() + y.width(), x->height() + y.height());
    }
    // Transforms are combined by concatenation, not entry by entry, so adding the identity leaves
    // `a` as it was.
    if (const auto* x = std::get_if<Transform3D>(&a)) {
        return x->concat(std::get<Transform3D>(b));
    }
    return a;
}

TimingFunction TimingFunction::functionWithName(const std::string& name) {
    if (name == "easeIn") {
        return easeIn();
    }
    if (name == "easeOut") {
        return easeOut();
    }
    if (name == "easeInEaseOut") {
        return easeInEaseOut();
    }
    if (name == "default") {
        return defaultCurve();
    }
    return linear();
}

TimingFunction TimingFunction::spring(double dampingRatio, double velocity) {
    TimingFunction f = linear();
    f.spring_ = true;
    // The floor keeps the ratio above zero, because valueAt divides by it to get the frequency.
    f.damping_ = std::max(dampingRatio, 0.01);
    f.velocity_ = velocity;
    return f;
}

// The ends are answered exactly, so whatever a spring has left over near the end does not show
// once the duration is up.
double TimingFunction::valueAt(double t) const {
    if (t <= 0) {
        return 0;
    }
    if (t >= 1) {
        return 1;
    }
    if (spring_) {
        // A unit mass on a spring released at distance 1 from rest with the given velocity; its natural frequency
        // is chosen so that the motion has died down (e^-8) by the end of the duration.
        const double zeta = damping_;
        // Below ratio 1 the decay rate zeta * omega is then 8 whatever the ratio: 0.5 gives omega
        // 16, and 0.5 * 16 = 8. A lower ratio therefore adds swings without lengthening the
        // motion.
        const double omega = 8.0 / std::min(zeta, 1.0);
        const double v0 = velocity_;
        double d; // displacement from the end, starting at -1
        if (zeta < 1) {
            double wd = omega * std::sqrt(1 - zeta * zeta);
            // Chosen so that the slope of d at 0 equals v0; the critical and overdamped branches
            // meet the same two starting conditions.
            double b = (v0 - zeta * omega) / wd;
            d = std::exp(-zeta * omega * t) * (-std::cos(wd * t) + b * std::sin(wd * t));
        } else if (zeta == 1) {
            d = std::exp(-omega * t) * (-1 + (v0 - omega) * t);
        } else {
            double s = omega * std::sqrt(zeta * zeta - 1);
            double r1 = -zeta * omega + s, r2 = -zeta * omega - s;
            // d = c1 e^{r1 t} + c2 e^{r2 t}, d(0) = -1, d'(0) = v0.
            double c2 = (v0 + r1) / (r2 - r1);
            double c1 = -1 - c2;
            d = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
        }
        return 1 + d;
    }
    // Solves x(s) = t for the curve parameter s by bisection (the curve's x is monotonic), then returns y(s).
    auto bez = [](double p1, double p2, double s) {
        // The term of the first end point is missing because that point is 0, and the last one has
        // the factor 1. The same formula serves x and y.
        double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    double lo = 0, hi = 1, s = t;
    // Sixty halvings narrow the interval to 2^-60, finer than a double needs here. The search
    // relies on both x control values lying in [0, 1], which keeps x(s) from turning back.
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) / 2;
        if (bez(c1x_, c2x_, s) < t) {
            lo = s;
        } else {
            hi = s;
        }
    }
    return bez(c1y_, c2y_, s);
}

namespace {

// An object that does nothing, so that "do not animate" can be told apart from an empty reference.
class NullAction final : public Action {
public:
    void runActionForKey(const std::string&, Layer&) override {}
};

} // namespace

ActionRef nullAction() {
    // One shared instance, because isNullAction recognises it by pointer; a second NullAction
    // would not be taken for it.
    static const ActionRef action = std::make_shared<NullAction>();
    return action;
}

bool isNullAction(const ActionRef& action) {
    return action && action == nullAction();
}

void Animation::runActionForKey(const std::string& key, Layer& layer) {
    // The animation must already be owned by a shared_ptr, or shared_from_this throws.
    layer.addAnimation(shared_from_this(), key);
}

// With a duration of 0 the current transaction is asked at the time of the call, so the answer can
// change between calls. A repeat count of 0 or less means one pass. For example, 0.25 s repeated 3
// times with reversal lasts 0.25 * 3 * 2 = 1.5 s.
double Animation::activeDuration() const {
    double d = duration_ > 0 ? duration_ : Transaction::animationDuration();
    double passes = repeatCount_ > 0 ? repeatCount_ : 1;
    if (std::isinf(passes)) {
        return std::numeric_limits<double>::infinity();
    }
    return d * passes * (autoreverses_ ? 2 : 1);
}

std::optional<double> Animation::progressAt(double elapsed) const {
    const bool backwards = fillMode_ == kFillModeBackwards || fillMode_ == kFillModeBoth;
    const bool forwards = fillMode_ == kFillModeForwards || fillMode_ == kFillModeBoth;
    if (elapsed < 0 && !backwards) {
        return std::nullopt;
    }
    const double active = activeDuration();
    // The tolerance absorbs rounding in clock sums, so an animation is not shown for one more
    // moment at its very end.
    if (elapsed >= active - 1e-9 && !forwards) {
        return std::nullopt;
    }
    double d = duration_ > 0 ? duration_ : Transaction::animationDuration();
    // Before the begin, with a backwards fill, this gives 0 and so the starting value.
    double local = std::clamp(elapsed, 0.0, active);
    double pass = d * (autoreverses_ ? 2 : 1);
    // At the exact end fmod would wrap to 0 and show the start again: two passes of 1 s at 2 s
    // give fmod(2, 1) = 0, whereas a full pass gives progress 1.
    double inPass = local >= active ? pass : std::fmod(local, pass);
    if (local >= active && active > 0) {
        inPass = pass; // the end of the last pass
    }
    double t = inPass / d;
    if (autoreverses_) {
        // Folds the way back: with a pass of 1 s each way, 1.25 s gives 0.75. A filled end after
        // reversal is 2 - 2 = 0, the starting value.
        t = t <= 1 ? t : 2 - t;
    }
    t = std::clamp(t, 0.0, 1.0);
    // Easing comes after the folding, so the way back retraces the same curve in reverse.
    return timing_ ? timing_->valueAt(t) : t;
}

std::shared_ptr<BasicAnimation> BasicAnimation::animationWithKeyPath(std::string keyPath) {
    auto a = std::make_shared<BasicAnimation>();
    a->setKeyPath(std::move(keyPath));
    return a;
}

// ---- Transactions -------------------------------------------------------------------------------------------

namespace {

struct TransactionState {
    double duration = 0.25;
    std::optional<TimingFunction> timing;
    bool disableActions = false;
    std::function<void()> completion;
    std::shared_ptr<int> pending = std::make_shared<int>(0);
};

std::vector<TransactionState>& transactionStack() {
    static std::vector<TransactionState> stack;
    return stack;
}

// Outside begin and commit one lasting state answers, so a duration, curve or disabled flag set
// there stays in force for later calls. The reference points into the stack and must not be held
// across begin or commit.
TransactionState& currentTransaction() {
    static TransactionState implicit;
    auto& stack = transactionStack();
    if (stack.empty()) {
        implicit.completion = nullptr;
        return implicit;
    }
    return stack.back();
}

// Counts the animations of one committed transaction and runs its completion when the last has stopped.
struct CompletionCounter {
    int pending = 0;
    bool committed = false;
    std::function<void()> completion;
    void maybeFire() {
        // Waiting for the commit keeps the completion from running while more animations may still
        // be added. It is taken out before it is queued, so it runs once, and it runs from the
        // main queue rather than inside the caller.
        if (committed && pending == 0 && completion) {
            auto c = std::move(completion);
            completion = nullptr;
            fnd::DispatchQueue::main()->async(std::move(c));
        }
    }
};

// Pushed and popped together with transactionStack; commit checks that stack alone before it takes
// the back of this one.
std::vector<std::shared_ptr<CompletionCounter>>& counterStack() {
    static std::vector<std::shared_ptr<CompletionCounter>> stack;
    return stack;
}

} // namespace

void Transaction::begin() {
    // A nested transaction starts from the defaults, not from the outer one's settings: inside an
    // outer duration of 1 s it reads 0.25 s until set.
    transactionStack().push_back({});
    counterStack().push_back(std::make_shared<CompletionCounter>());
}

void Transaction::commit() {
    auto& stack = transactionStack();
    // A commit without a begin does nothing.
    if (stack.empty()) {
        return;
    }
    // This copy, and those in the hooks of animations still running, keep the counter alive after
    // it leaves the stack.
    auto counter = counterStack().back();
    counter->completion = std::move(stack.back().completion);
    counter->committed = true;
    stack.pop_back();
    counterStack().pop_back();
    counter->maybeFire();
}

double Transaction::animationDuration() {
    return currentTransaction().duration;
}
void Transaction::setAnimationDuration(double seconds) {
    currentTransaction().duration = seconds;
}
std::optional<TimingFunction> Transaction::animationTimingFunction() {
    return currentTransaction().timing;
}
void Transaction::setAnimationTimingFunction(std::optional<TimingFunction> f) {
    currentTransaction().timing = std::move(f);
}
bool Transaction::disableActions() {
    return currentTransaction().disableActions;
}
void Transaction::setDisableActions(bool disable) {
    currentTransaction().disableActions = disable;
}
void Transaction::setCompletionBlock(std::function<void()> block) {
    currentTransaction().completion = std::move(block);
}

// The returned hook must be called once for each animation: with two pending, calling one hook
// twice would fire the completion while the other still runs. The result is empty outside a
// transaction, so check it before calling. Enclosing transactions do not count the animation.
std::function<void()> Transaction::trackAnimation() {
    if (counterStack().empty()) {
        return nullptr;
    }
    auto counter = counterStack().back();
    ++counter->pending;
    return [counter] {
        --counter->pending;
        counter->maybeFire();
    };
}

// ---- Engine -------------------------------------------------------------------------------------------------

namespace {

// Weak references, so being listed does not keep a layer alive.
std::vector<std::weak_ptr<Layer>>& animatedLayers() {
    static std::vector<std::weak_ptr<Layer>> layers;
    return layers;
}

} // namespace

// Registering again while listed changes nothing. Since tick drops layers with nothing running, a
// layer has to register anew when it gets its next animation.
void AnimationEngine::registerLayer(const std::shared_ptr<Layer>& layer) {
    auto& layers = animatedLayers();
    for (const auto& w : layers) {
        if (w.lock() == layer) {
            return;
        }
    }
    layers.push_back(layer);
}

void AnimationEngine::scheduleTick(double time) {
    // An endless animation has no end to wait for.
    if (std::isinf(time)) {
        return;
    }
    // Ends within the tolerance of endFinishedAnimations are due now (an animation of no time).
    double delay = time - fnd::Clock::shared().now();
    // A time already past gives a negative delay and is treated as due now as well; the tick still
    // goes through the queue and does not run inside this call.
    delay = delay < 1e-9 ? 0.0 : delay;
    // A tick that comes when nothing is due does nothing, so stale ticks (a replaced animation) are harmless.
    fnd::DispatchQueue::main()->after(delay, [] { AnimationEngine::tick(); });
}

void AnimationEngine::tick() {
    // Read once, so that the layers of this pass are judged against the same moment.
    const double now = fnd::Clock::shared().now();
    // Copy first: delegates and completions may add animations (and layers) while this runs.
    auto layers = animatedLayers();
    for (const auto& w : layers) {
        if (auto layer = w.lock()) {
            layer->endFinishedAnimations(now);
        }
    }
    // Reads the live list, not the copy, so layers registered by callbacks during the loop are
    // kept if they have something running. Pruning waits until the callbacks are done.
    auto& all = animatedLayers();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const std::weak_ptr<Layer>& w) {
                                 auto l = w.lock();
                                 return !l || !l->hasRunningAnimations();
                             }),
              all.end());
}

// Asks the layers themselves, because the list may still hold some that have gone or finished
// since the last tick.
bool AnimationEngine::hasRunningAnimations() {
    for (const auto& w : animatedLayers()) {
        if (auto l = w.lock(); l && l->hasRunningAnimations()) {
            return true;
        }
    }
    return false;
}

} // namespace ui
