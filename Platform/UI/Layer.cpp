/*
 * Keeps the model state of layers in a tree and works out the values they show while animations
 * run. A property setter goes through changeProperty, which reads the shown value, stores the new
 * one and has didChangeKey run the action that actionForKey finds; an action that starts an
 * animation comes back through addAnimation. Animations do not write to the model:
 * presentationValueForKey applies them on request, and presentationLayer collects the results in a
 * detached copy. Changes also feed a shared count and handler for the frame loop. Layers must be
 * held by a shared_ptr, since removal and animation call shared_from_this.
 */
#include "UI/Layer.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Clock.h"
#include "Foundation/Error.h"

namespace ui {

namespace {

// An absent colour travels as monostate, which optionalColor turns back into nullopt.
LayerValue colorValue(const std::optional<gfx::Color>& c) {
    return c ? LayerValue(*c) : LayerValue(std::monostate{});
}

// Anything but a colour reads as no colour, so a value of the wrong type clears an optional
// colour, whereas valueAs keeps the old value.
std::optional<gfx::Color> optionalColor(const LayerValue& v) {
    if (const auto* c = std::get_if<gfx::Color>(&v)) {
        return *c;
    }
    return std::nullopt;
}

// The type must match exactly. Callers pass the current field as the fallback, so a value of
// another type leaves the property as it was.
template <typename T> T valueAs(const LayerValue& v, const T& fallback) {
    if (const auto* x = std::get_if<T>(&v)) {
        return *x;
    }
    return fallback;
}

} // namespace

ActionRef LayerDelegate::actionForLayer(Layer&, const std::string&) {
    return nullptr;
}
void LayerDelegate::drawLayer(Layer&, gfx::Context&) {}
void LayerDelegate::layoutSublayersOfLayer(Layer&) {}

// Sublayers may outlive this layer through other references, and their back pointer is a raw one:
// left set, it would dangle.
Layer::~Layer() {
    for (auto& s : sublayers_) {
        s->superlayer_ = nullptr;
    }
}

// ---- Change tracking ----------------------------------------------------------------------------------------

namespace {

// Main queue only, as every layer is.
std::uint64_t gSerial = 0;
std::uint64_t gDisplayChanges = 0;
// True from the moment the handler is called until the next acknowledgement; it holds back further
// calls in between.
bool gChangeSignalled = false;

// Built on first use, so a layer created during static initialisation already finds a valid, empty
// handler.
std::function<void()>& changeHandler() {
    static std::function<void()> handler;
    return handler;
}

} // namespace

// Increments first, so the first serial is 1 and 0 lies before every serial handed out.
std::uint64_t Layer::nextSerial() {
    return ++gSerial;
}

void Layer::noteDisplayChange() {
    ++gDisplayChanges;
    // The flag is set before the handler runs, so a change made inside the handler is counted but
    // does not call it again. Without a handler the flag stays clear.
    if (!gChangeSignalled && changeHandler()) {
        gChangeSignalled = true;
        changeHandler()();
    }
}

std::uint64_t Layer::displayChangeCount() {
    return gDisplayChanges;
}

// Clearing the flag lets the new handler hear the next change even if the old one was signalled
// and not acknowledged. Changes made before this call are not reported to it.
void Layer::setDisplayChangeHandler(std::function<void()> handler) {
    changeHandler() = std::move(handler);
    gChangeSignalled = false;
}

void Layer::acknowledgeDisplayChanges() {
    gChangeSignalled = false;
}

void Layer::noteChange() {
    changeSerial_ = nextSerial();
    noteDisplayChange();
}

// A request without a rectangle means the whole bounds, so any partial rectangle gathered so far
// is dropped.
void Layer::setNeedsDisplay() {
    needsDisplay_ = true;
    displayRequestRect_.reset();
    displaySerial_ = nextSerial();
    noteDisplayChange();
}

void Layer::setNeedsDisplayInRect(const Rect& rect) {
    if (rect.isEmpty()) {
        return;
    }
    // The first request since the last clear starts the rectangle and later ones widen it: (0, 0,
    // 10, 10) and then (20, 0, 10, 10) give (0, 0, 30, 10). If a request for the whole bounds is
    // pending, neither branch runs and it stays whole.
    if (!needsDisplay_) {
        displayRequestRect_ = rect;
    } else if (displayRequestRect_) {
        displayRequestRect_ = displayRequestRect_->unionWith(rect);
    }
    needsDisplay_ = true;
    displaySerial_ = nextSerial();
    noteDisplayChange();
}

void Layer::clearNeedsDisplay() {
    needsDisplay_ = false;
    displayRequestRect_.reset();
    // The next partial rectangle is complete only for a reader that has seen everything up to this
    // serial.
    displayRequestsSince_ = displaySerial_;
}

// Say the last clear came at display serial 7 and a partial request then moved it to 9. Serial 9
// gets an empty rectangle, 7 or 8 the requested part, and 5 the whole bounds, because requests
// cleared before 7 are no longer known.
Rect Layer::needsDisplayRectSince(std::uint64_t serial) const {
    if (serial >= displaySerial_) {
        return Rect();
    }
    if (needsDisplay_ && displayRequestRect_ && serial >= displayRequestsSince_) {
        return displayRequestRect_->intersection(bounds_);
    }
    return bounds_;
}

// Repeated requests merge into one until layoutIfNeeded clears the flag, so only the first counts
// as a display change.
void Layer::setNeedsLayout() {
    if (!needsLayout_) {
        needsLayout_ = true;
        noteDisplayChange();
    }
}

// ---- Properties ---------------------------------------------------------------------------------------------

void Layer::setBounds(const Rect& r) {
    if (bounds_ == r) {
        return;
    }
    // Compared before bounds_ is overwritten. Moving only the origin, as from (0, 0, 100, 50) to
    // (0, 20, 100, 50), asks for neither layout nor redrawing.
    bool resized = bounds_.size != r.size;
    changeProperty("bounds", bounds_, r);
    if (resized) {
        setNeedsLayout();
        setNeedsDisplay();
    }
}
// The key passed here and in the setters below must be one that valueForKey knows: changeProperty
// reads the old value by it, and actions and animations are looked up by it.
void Layer::setPosition(Point p) {
    changeProperty("position", position_, p);
}
void Layer::setAnchorPoint(Point p) {
    changeProperty("anchorPoint", anchorPoint_, p);
}
void Layer::setTransform(const Transform3D& t) {
    changeProperty("transform", transform_, t);
}
void Layer::setOpacity(double o) {
    changeProperty("opacity", opacity_, o);
}
void Layer::setBackgroundColor(std::optional<gfx::Color> c) {
    changeProperty("backgroundColor", backgroundColor_, c);
}
void Layer::setCornerRadius(double r) {
    changeProperty("cornerRadius", cornerRadius_, r);
}
void Layer::setBorderWidth(double w) {
    changeProperty("borderWidth", borderWidth_, w);
}
void Layer::setBorderColor(const gfx::Color& c) {
    changeProperty("borderColor", borderColor_, c);
}
void Layer::setShadowColor(std::optional<gfx::Color> c) {
    changeProperty("shadowColor", shadowColor_, c);
}
void Layer::setShadowOpacity(double o) {
    changeProperty("shadowOpacity", shadowOpacity_, o);
}
void Layer::setShadowOffset(Size s) {
    changeProperty("shadowOffset", shadowOffset_, s);
}
void Layer::setShadowRadius(double r) {
    changeProperty("shadowRadius", shadowRadius_, r);
}
// The mask has no animatable key, so the change is recorded without asking for an action.
void Layer::setMask(LayerRef mask) {
    if (mask_) {
        mask_->superlayer_ = nullptr;
    }
    mask_ = std::move(mask);
    noteChange();
}

Rect Layer::frame() const {
    return transformToSuperlayer().apply(bounds_);
}

// Solves for the position that puts the anchor point at its place in the frame: frame (10, 20,
// 100, 50) with anchor (0.5, 0.5) gives position (60, 45). The bounds keep their origin. Position
// and bounds change as two separate properties, each with its own action.
void Layer::setFrame(const Rect& frame) {
    setPosition({frame.x() + anchorPoint_.x * frame.width(), frame.y() + anchorPoint_.y * frame.height()});
    // Under a transform the frame is only the box around the layer: the size then stays as it is.
    if (transform_.isIdentity()) {
        setBounds(Rect(bounds_.x(), bounds_.y(), frame.width(), frame.height()));
    }
}

// Moves the anchor point to the origin, applies the transform there so that it turns and scales
// about the anchor, then moves it to the position. With bounds (0, 0, 100, 50), anchor (0.5, 0.5)
// and position (60, 45), the corner (0, 0) goes to (-50, -25) and then to (10, 20); with a scale
// of 2 it ends at (-40, -5).
AffineTransform Layer::transformToSuperlayer() const {
    const double ox = bounds_.x() + anchorPoint_.x * bounds_.width();
    const double oy = bounds_.y() + anchorPoint_.y * bounds_.height();
    return AffineTransform::translation(-ox, -oy)
        .concat(transform_.affine())
        .concat(AffineTransform::translation(position_.x, position_.y));
}

// Concatenates from this layer outwards and stops at the layer without a superlayer, whose own
// transform is left out: the result is in that root's bounds space. It uses model values, not
// those shown during an animation.
AffineTransform Layer::transformToRoot() const {
    AffineTransform t;
    for (const Layer* l = this; l->superlayer_; l = l->superlayer_) {
        t = t.concat(l->transformToSuperlayer());
    }
    return t;
}

// Goes up to the root and down again through the inverse of the other layer's map, which is
// meaningful only if both layers share a root.
Point Layer::convertPointToLayer(Point p, const Layer* layer) const {
    Point root = transformToRoot().apply(p);
    return layer ? layer->transformToRoot().inverted().apply(root) : root;
}
Point Layer::convertPointFromLayer(Point p, const Layer* layer) const {
    Point root = layer ? layer->transformToRoot().apply(p) : p;
    return transformToRoot().inverted().apply(root);
}
// The two maps are joined before the rectangle is mapped. Mapping in two steps would box it twice:
// a square of side 10 turned by 45 degrees and back would come out with side 20.
Rect Layer::convertRectToLayer(const Rect& r, const Layer* layer) const {
    AffineTransform t = transformToRoot();
    if (layer) {
        t = t.concat(layer->transformToRoot().inverted());
    }
    return t.apply(r);
}
Rect Layer::convertRectFromLayer(const Rect& r, const Layer* layer) const {
    AffineTransform t = layer ? layer->transformToRoot() : AffineTransform{};
    return t.concat(transformToRoot().inverted()).apply(r);
}

// ---- Tree ---------------------------------------------------------------------------------------------------

void Layer::addSublayer(const LayerRef& layer) {
    insertSublayerAtIndex(layer, sublayers_.size());
}

void Layer::insertSublayerAtIndex(const LayerRef& layer, std::size_t index) {
    FND_RAISE_IF(!layer);
    FND_RAISE_IF(layer.get() == this);
    LayerRef keep = layer; // removing it from its old place may drop the last other reference
    if (keep->superlayer_ == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), keep);
        std::size_t old = static_cast<std::size_t>(it - sublayers_.begin());
        sublayers_.erase(it);
        // The index counts places in the list before the removal. Moving A in [A, B, C] to index 3
        // erases place 0, lowers the index to 2 and gives [B, C, A].
        if (index > old) {
            --index;
        }
    } else {
        keep->removeFromSuperlayer();
    }
    // An index past the end appends.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superlayer_ = this;
    setNeedsLayout();
    noteDisplayChange();
}

// If the sibling is null or not a sublayer here, the layer goes to the start of the list. A layer
// placed below itself keeps its place.
void Layer::insertSublayerBelow(const LayerRef& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const LayerRef& l) { return l.get() == sibling; });
    insertSublayerAtIndex(layer, it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

// Takes the place after the sibling: X above B in [A, B, C] goes to index 2, giving [A, B, X, C].
// An unknown sibling means the end of the list.
void Layer::insertSublayerAbove(const LayerRef& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const LayerRef& l) { return l.get() == sibling; });
    insertSublayerAtIndex(layer, it == sublayers_.end() ? sublayers_.size()
                                                        : static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) {
        return;
    }
    // The parent's list may hold the last reference; without this one the erase could destroy the
    // layer before superlayer_ is cleared below.
    LayerRef self = shared_from_this();
    auto& subs = parent->sublayers_;
    subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
    superlayer_ = nullptr;
    parent->setNeedsLayout();
    noteDisplayChange();
}

void Layer::drawInContext(gfx::Context& context) {
    if (contents_) {
        gfx::drawImageInRect(context, *contents_, bounds_);
    }
    // The delegate is asked first whether it draws at all, so one that only supplies actions or
    // layout gets no drawing call.
    if (delegate_ && delegate_->drawsContent()) {
        delegate_->drawLayer(*this, context);
    }
}

void Layer::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the layout runs, so a request made during it survives for the next pass.
        // The sublayers come afterwards because this layout may resize them and so mark them; they
        // are visited even when this layer needed no layout.
        needsLayout_ = false;
        layoutSublayers();
    }
    // Each sublayer there before the first is laid out (a layout may add or remove siblings).
    forEachSublayerHeld([](Layer& sub) { sub.layoutIfNeeded(); });
}

void Layer::layoutSublayers() {
    if (delegate_) {
        delegate_->layoutSublayersOfLayer(*this);
    }
}

// ---- Actions ------------------------------------------------------------------------------------------------

bool Layer::isAnimatableKey(const std::string& key) const {
    // Keys with an implicit animation. Each must also be handled by valueForKey and
    // setValueForKey, or its animation would have no value to read or show.
    static const char* keys[] = {"bounds",          "position",     "anchorPoint", "transform",   "opacity",
                                 "backgroundColor", "cornerRadius", "borderWidth", "borderColor", "shadowColor",
                                 "shadowOpacity",   "shadowOffset", "shadowRadius"};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// The delegate is asked before disableActions is checked, so its own action runs even in a
// transaction that disables actions. A null action ends the search at once, while an empty answer
// lets it go on.
ActionRef Layer::actionForKey(const std::string& key) {
    if (delegate_) {
        if (ActionRef a = delegate_->actionForLayer(*this, key)) {
            return isNullAction(a) ? nullptr : a;
        }
    }
    if (Transaction::disableActions()) {
        return nullptr;
    }
    if (auto it = actions_.find(key); it != actions_.end() && it->second) {
        return isNullAction(it->second) ? nullptr : it->second;
    }
    // A layer outside a tree gets no implicit animation, so setting up a new layer before adding
    // it applies its values at once.
    if (!isAnimatableKey(key) || !superlayer_) {
        return nullptr;
    }
    return defaultActionForKey(key);
}

// Leaves both end values open: addAnimation fills in the start, and shownValue reads the model for
// the end.
ActionRef Layer::defaultActionForKey(const std::string& key) {
    // Implicit animation: from the shown value to the new one over the transaction's duration.
    auto a = BasicAnimation::animationWithKeyPath(key);
    a->setDuration(Transaction::animationDuration());
    a->setTimingFunction(Transaction::animationTimingFunction().value_or(TimingFunction::defaultCurve()));
    return a;
}

void Layer::didChangeKey(const std::string& key, const LayerValue& shownBefore) {
    ActionRef action = actionForKey(key);
    if (!action) {
        return;
    }
    // The entry lives only while the action runs. The field already holds the new value, so
    // addAnimation needs this to know where to start: when opacity goes from 1 to 0.2, the
    // animation starts at 1 and heads for the model's 0.2.
    shownBeforeChange_[key] = shownBefore;
    action->runActionForKey(key, *this);
    shownBeforeChange_.erase(key);
}

// ---- Animations ---------------------------------------------------------------------------------------------

bool Layer::hasRunningAnimations() const {
    // An animation that has finished but is kept on completion does not count.
    return std::any_of(running_.begin(), running_.end(), [](const Running& r) { return !r.finished; });
}

void Layer::addAnimation(const AnimationRef& animation, const std::string& key) {
    FND_RAISE_IF(!animation);
    // The missing fields are filled in on a copy, so the caller's animation stays as it was and
    // can be added again.
    auto copy = animation->copy();
    if (auto* basic = dynamic_cast<BasicAnimation*>(copy.get())) {
        if (basic->keyPath().empty()) {
            basic->setKeyPath(key);
        }
        // Must run before the animation under the same key is removed below. The new one then
        // takes over from the value on screen, say 0.5 halfway through a linear fade from 0 to 1,
        // instead of jumping.
        if (!basic->fromValue()) {
            auto it = shownBeforeChange_.find(basic->keyPath());
            basic->setFromValue(it != shownBeforeChange_.end() ? it->second
                                                               : presentationValueForKey(basic->keyPath()));
        }
    }
    if (copy->duration() <= 0) {
        // An animation without a duration of its own takes the transaction's now, while that transaction is open;
        // a transaction of no time gives one that ends at the next tick.
        copy->setDuration(std::max(Transaction::animationDuration(), 1e-12));
    }
    // An animation with an empty key replaces nothing, so several of them can run side by side.
    if (!key.empty()) {
        removeAnimationForKey(key);
    }
    const double now = fnd::Clock::shared().now();
    Running r;
    r.key = key;
    r.animation = copy;
    // A positive begin time is taken as a time on the shared clock; otherwise the animation begins
    // now.
    r.begin = copy->beginTime() > 0 ? copy->beginTime() : now;
    r.transactionDone = Transaction::trackAnimation();
    running_.push_back(r);
    noteDisplayChange();
    AnimationEngine::registerLayer(shared_from_this());
    AnimationEngine::scheduleTick(r.begin + copy->activeDuration());
    // Told last, when the animation is fully registered, so the delegate may already look it up or
    // remove it.
    if (copy->delegate()) {
        copy->delegate()->animationDidStart(*copy);
    }
}

// Takes the record by value because callers have already erased it or may lose it during the
// callbacks. Callers make sure that an animation is stopped only once. The delegate hears before
// the transaction's callback runs.
void Layer::stopRunning(Running r, bool finished) {
    // The model value is shown again from the next frame on.
    noteDisplayChange();
    if (r.animation->delegate()) {
        r.animation->delegate()->animationDidStop(*r.animation, finished);
    }
    if (r.transactionDone) {
        r.transactionDone();
    }
}

void Layer::removeAnimationForKey(const std::string& key) {
    auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == key; });
    if (it == running_.end()) {
        return;
    }
    // Copied out and erased before any callback, so a delegate may add an animation under the same
    // key. One that had already finished is dropped silently, as its delegate was told at its end.
    Running r = *it;
    running_.erase(it);
    if (!r.finished) {
        stopRunning(r, false);
    }
}

void Layer::removeAllAnimations() {
    // Emptying the list first means that an animation added by a callback below stays.
    auto all = std::move(running_);
    running_.clear();
    for (auto& r : all) {
        if (!r.finished) {
            stopRunning(r, false);
        }
    }
}

// Returns the layer's own copy, not the object given to addAnimation. An empty key finds nothing.
AnimationRef Layer::animationForKey(const std::string& key) const {
    for (const auto& r : running_) {
        if (r.key == key && !key.empty()) {
            return r.animation;
        }
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : running_) {
        if (!r.key.empty()) {
            keys.push_back(r.key);
        }
    }
    return keys;
}

void Layer::endFinishedAnimations(double now) {
    LayerRef self = shared_from_this(); // a delegate may drop the last reference
    std::vector<Running> ended;
    for (auto it = running_.begin(); it != running_.end();) {
        // The small slack keeps rounding from missing an end: with an end at 2.25, a tick at
        // 2.2499999995 still counts.
        if (!it->finished && now + 1e-9 >= it->begin + it->animation->activeDuration()) {
            // Set before the copy is taken. An animation kept on completion stays in the list with
            // this mark, so it is not ended twice but is still asked for its value.
            it->finished = true;
            ended.push_back(*it);
            if (it->animation->isRemovedOnCompletion()) {
                it = running_.erase(it);
                continue;
            }
        }
        ++it;
    }
    // Callbacks wait until the walk is over, because they may add or remove animations and so
    // invalidate its iterator.
    for (auto& r : ended) {
        stopRunning(r, true);
    }
}

// Empty when nothing is running; finished animations that were kept are ignored.
std::optional<double> Layer::nextAnimationEnd() const {
    std::optional<double> end;
    for (const auto& r : running_) {
        if (!r.finished) {
            double e = r.begin + r.animation->activeDuration();
            end = end ? std::min(*end, e) : e;
        }
    }
    return end;
}

// Gives nothing for an animation that is not a BasicAnimation or has no progress at this time; the
// caller then keeps the value it had.
std::optional<LayerValue> Layer::shownValue(const Running& r, double now) const {
    const auto* basic = dynamic_cast<const BasicAnimation*>(r.animation.get());
    if (!basic) {
        return std::nullopt;
    }
    auto progress = basic->progressAt(now - r.begin);
    if (!progress) {
        return std::nullopt;
    }
    LayerValue from = basic->fromValue().value_or(valueForKey(basic->keyPath()));
    // An explicit end value wins, then the start plus the by-value, then the model. From 10 by 5
    // the end is 15, so progress 0.5 shows 12.5.
    LayerValue to = basic->toValue()   ? *basic->toValue()
                    : basic->byValue() ? addValues(from, *basic->byValue())
                                       : valueForKey(basic->keyPath());
    return interpolate(from, to, *progress);
}

LayerValue Layer::presentationValueForKey(const std::string& key) const {
    LayerValue v = valueForKey(key);
    const double now = fnd::Clock::shared().now();
    // Animations of the same key path do not add up: the one added last that has a value wins.
    for (const auto& r : running_) {
        const auto* basic = dynamic_cast<const BasicAnimation*>(r.animation.get());
        if (basic && basic->keyPath() == key) {
            if (auto shown = shownValue(r, now)) {
                v = *shown;
            }
        }
    }
    // Offsets come on top of the animated value and apply only to points; for a value of another
    // type they are ignored.
    if (auto it = presentationOffsets_.find(key); it != presentationOffsets_.end()) {
        if (auto* p = std::get_if<Point>(&v)) {
            *p = Point{p->x + it->second.x, p->y + it->second.y};
        }
    }
    return v;
}

void Layer::setPresentationOffsets(std::map<std::string, Point> offsets) {
    // Setting equal offsets again is no change, so it does not wake the frame loop.
    if (offsets != presentationOffsets_) {
        presentationOffsets_ = std::move(offsets);
        noteChange();
    }
}

LayerRef Layer::cloneProperties() const {
    auto c = std::make_shared<Layer>(*this);
    // Must be emptied before the copy dies: the destructor clears the superlayer of every sublayer
    // it holds, which would cut the real sublayers off from this layer. The copy keeps the
    // original's serials.
    c->sublayers_.clear();
    c->superlayer_ = nullptr;
    c->delegate_ = nullptr;
    c->running_.clear();
    c->presentationOffsets_.clear();
    return c;
}

LayerRef Layer::presentationLayer() const {
    LayerRef c = cloneProperties();
    for (const auto& r : running_) {
        if (const auto* basic = dynamic_cast<const BasicAnimation*>(r.animation.get())) {
            c->setValueForKey(presentationValueForKey(basic->keyPath()), basic->keyPath());
        }
    }
    // Covers keys that have an offset but no animation. The copy's own offsets are empty, so
    // asking it for presentation values does not add them a second time.
    for (const auto& [key, offset] : presentationOffsets_) {
        c->setValueForKey(presentationValueForKey(key), key);
    }
    c->delegate_ = delegate_; // drawing still goes through the delegate
    return c;
}

// An unknown key gives monostate, the same as a colour that is not set.
LayerValue Layer::valueForKey(const std::string& key) const {
    if (key == "bounds")
        return bounds_;
    if (key == "position")
        return position_;
    if (key == "anchorPoint")
        return anchorPoint_;
    if (key == "transform")
        return transform_;
    if (key == "opacity")
        return opacity_;
    if (key == "backgroundColor")
        return colorValue(backgroundColor_);
    if (key == "cornerRadius")
        return cornerRadius_;
    if (key == "borderWidth")
        return borderWidth_;
    if (key == "borderColor")
        return borderColor_;
    if (key == "shadowColor")
        return colorValue(shadowColor_);
    if (key == "shadowOpacity")
        return shadowOpacity_;
    if (key == "shadowOffset")
        return shadowOffset_;
    if (key == "shadowRadius")
        return shadowRadius_;
    return std::monostate{};
}

// Writes the field directly, with no serial, action or redraw request, which suits filling a
// presentation copy. A change to a layer on screen needs the setters instead. Unknown keys are
// ignored.
void Layer::setValueForKey(const LayerValue& v, const std::string& key) {
    if (key == "bounds")
        bounds_ = valueAs(v, bounds_);
    else if (key == "position")
        position_ = valueAs(v, position_);
    else if (key == "anchorPoint")
        anchorPoint_ = valueAs(v, anchorPoint_);
    else if (key == "transform")
        transform_ = valueAs(v, transform_);
    else if (key == "opacity")
        opacity_ = valueAs(v, opacity_);
    else if (key == "backgroundColor")
        backgroundColor_ = optionalColor(v);
    else if (key == "cornerRadius")
        cornerRadius_ = valueAs(v, cornerRadius_);
    else if (key == "borderWidth")
        borderWidth_ = valueAs(v, borderWidth_);
    else if (key == "borderColor")
        borderColor_ = valueAs(v, borderColor_);
    else if (key == "shadowColor")
        shadowColor_ = optionalColor(v);
    else if (key == "shadowOpacity")
        shadowOpacity_ = valueAs(v, shadowOpacity_);
    else if (key == "shadowOffset")
        shadowOffset_ = valueAs(v, shadowOffset_);
    else if (key == "shadowRadius")
        shadowRadius_ = valueAs(v, shadowRadius_);
}

// ---- Shape and gradient layers ------------------------------------------------------------------------------

bool ShapeLayer::isAnimatableKey(const std::string& key) const {
    // The path has no place here, though valueForKey and setValueForKey handle it, so an animation
    // added explicitly can still drive it.
    return key == "fillColor" || key == "strokeColor" || key == "lineWidth" || key == "strokeStart" ||
           key == "strokeEnd" || Layer::isAnimatableKey(key);
}

LayerValue ShapeLayer::valueForKey(const std::string& key) const {
    if (key == "fillColor")
        return colorValue(fillColor_);
    if (key == "strokeColor")
        return colorValue(strokeColor_);
    if (key == "lineWidth")
        return lineWidth_;
    if (key == "strokeStart")
        return strokeStart_;
    if (key == "strokeEnd")
        return strokeEnd_;
    if (key == "path")
        return path_ ? LayerValue(*path_) : LayerValue(std::monostate{});
    return Layer::valueForKey(key);
}

void ShapeLayer::setValueForKey(const LayerValue& v, const std::string& key) {
    if (key == "fillColor")
        fillColor_ = optionalColor(v);
    else if (key == "strokeColor")
        strokeColor_ = optionalColor(v);
    else if (key == "lineWidth")
        lineWidth_ = valueAs(v, lineWidth_);
    else if (key == "strokeStart")
        strokeStart_ = valueAs(v, strokeStart_);
    else if (key == "strokeEnd")
        strokeEnd_ = valueAs(v, strokeEnd_);
    else if (key == "path")
        path_ = std::holds_alternative<gfx::Path>(v) ? std::optional<gfx::Path>(std::get<gfx::Path>(v)) : std::nullopt;
    else
        Layer::setValueForKey(v, key);
}

// Without this override presentationLayer would build a plain Layer and lose the path. The
// assignment replaces only the base part, so the shape's own fields, copied above, stay.
LayerRef ShapeLayer::cloneProperties() const {
    auto c = std::make_shared<ShapeLayer>(*this);
    auto base = Layer::cloneProperties(); // clears the tree state in a plain copy; do the same here
    static_cast<Layer&>(*c) = *base;
    return c;
}

// Colours and locations have no key, so changing them only asks for a redraw.
bool GradientLayer::isAnimatableKey(const std::string& key) const {
    return key == "startPoint" || key == "endPoint" || Layer::isAnimatableKey(key);
}

LayerValue GradientLayer::valueForKey(const std::string& key) const {
    if (key == "startPoint")
        return startPoint_;
    if (key == "endPoint")
        return endPoint_;
    return Layer::valueForKey(key);
}

void GradientLayer::setValueForKey(const LayerValue& v, const std::string& key) {
    if (key == "startPoint")
        startPoint_ = valueAs(v, startPoint_);
    else if (key == "endPoint")
        endPoint_ = valueAs(v, endPoint_);
    else
        Layer::setValueForKey(v, key);
}

// As for ShapeLayer: the copy must remain a gradient, with its colours, locations and points,
// while the base part comes without tree state.
LayerRef GradientLayer::cloneProperties() const {
    auto c = std::make_shared<GradientLayer>(*this);
    auto base = Layer::cloneProperties();
    static_cast<Layer&>(*c) = *base;
    return c;
}

} // namespace ui
