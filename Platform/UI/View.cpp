/*
 * Gives a view its behaviour on top of a layer: the layer keeps the geometry and the view is its
 * delegate, so layout, drawing and implicit animation come back here as layoutSublayersOfLayer,
 * drawLayer and actionForLayer. The subview list owns the children, superview_ is a plain back
 * pointer, and the order of the subviews' layers has to follow the list. Tree changes run in a set
 * order: the first responder resigns, the will-move calls go out, list and layers change, then the
 * did-move calls follow. An animation block pushes its settings on a shared stack while its
 * closure runs, and a layer change made meanwhile picks them up in actionForLayer. hitTest also
 * depends on those blocks, since an animating view can refuse touches for a time.
 */
#include "UI/View.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <typeinfo>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/QueueCheck.h"
#include "UI/Device.h"
#include "UI/GestureRecognizer.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace ui {

std::map<std::string, MotionEffectValue> MotionEffect::keyPathsAndRelativeValuesForViewerOffset(Offset) const {
    return {};
}

// The layer holds the view as its delegate by plain pointer, and the destructor takes it back. The
// delegate is set before the frame, so this first frame change already reaches a layer that has
// one.
View::View(const Rect& frame, LayerRef layer) : layer_(layer ? std::move(layer) : Layer::layer()) {
    layer_->setDelegate(this);
    layer_->setFrame(frame);
}

namespace {
// The views that have motion effects, for a change of the viewer's offset. Main queue only.
std::set<View*>& viewsWithMotionEffects() {
    // Holds plain pointers, so a view has to leave the set before it is destroyed; ~View sees to
    // that.
    static std::set<View*> views;
    return views;
}
} // namespace

// Clears the plain pointers to this view that others hold: the motion effect set, the layer's
// delegate and the subviews' superview_. The layer and the subviews are shared and may outlive the
// view.
View::~View() {
    viewsWithMotionEffects().erase(this);
    layer_->setDelegate(nullptr);
    for (auto& v : subviews_) {
        v->superview_ = nullptr;
    }
}

// ---- Geometry -----------------------------------------------------------------------------------------------

void View::setFrame(const Rect& frame) {
    // Sizes are compared through the bounds, not the frame, so a plain move costs no layout. Going
    // from (0, 0, 100, 50) to (10, 0, 100, 50) leaves the subviews alone.
    Size old = bounds().size;
    layer_->setFrame(frame);
    if (bounds().size != old) {
        resizeSubviewsWithOldSize(old);
        setNeedsLayout();
    }
}

// A change of the bounds' origin alone, as in scrolling, neither resizes the subviews nor asks for
// layout here.
void View::setBounds(const Rect& b) {
    Size old = bounds().size;
    layer_->setBounds(b);
    if (bounds().size != old) {
        resizeSubviewsWithOldSize(old);
        setNeedsLayout();
    }
}

void View::resizeSubviewsWithOldSize(Size oldSize) {
    if (!autoresizesSubviews_) {
        return;
    }
    const Size now = bounds().size;
    // Each axis: the change is shared among the flexible parts (margins and size) in proportion to their
    // lengths, or evenly when they are all zero. The lengths may be below zero while the superview is (a pane
    // narrower for a moment than nothing): the proportions hold all the same, so the shares undo themselves when
    // the superview grows back.
    auto resize = [](double start, double length, double total, double delta, bool flexStart, bool flexLength,
                     bool flexEnd) -> std::pair<double, double> {
        // The end margin is derived and its share is never returned: it follows from the new start
        // and length. With start 20, length 60 and total 100, end is 20; when all three are
        // flexible and delta is 50 the shares are 10, 30 and 10, giving start 30 and length 90 in
        // a total of 150.
        double end = total - start - length;
        double parts[3] = {flexStart ? start : 0, flexLength ? length : 0, flexEnd ? end : 0};
        int flexible = int(flexStart) + int(flexLength) + int(flexEnd);
        if (flexible == 0) {
            return {start, length};
        }
        double sum = parts[0] + parts[1] + parts[2];
        auto share = [&](int i, bool flex) {
            if (!flex) {
                return 0.0;
            }
            // The sum can be zero with parts that are not, as lengths may be negative; the even
            // split also avoids dividing by zero then.
            return sum != 0 ? delta * parts[i] / sum : delta / flexible;
        };
        return {start + share(0, flexStart), length + share(1, flexLength)};
    };
    // Walks a copy, because setFrame can run code that changes subviews_ while the loop is under
    // way.
    for (auto& sub : std::vector<ViewRef>(subviews_)) {
        const std::uint32_t m = sub->autoresizingMask_;
        if (m == kAutoresizingNone) {
            continue;
        }
        // The frame as set, a negative size kept: a pane whose superview shrinks by more than its width goes below
        // zero for a moment, and frame() (the box around the layer) would turn that into a positive size elsewhere,
        // so that the pane's subviews never came back to their places once it has its width again.
        const Layer& layer = *sub->layer_;
        const Rect b = layer.bounds();
        // Without a transform the origin is worked back from the position: position 40, anchor 0.5
        // and width -20 give x = 40 + 10 = 50 with the width still -20. Under a transform the
        // bounds are not the frame's size, so frame() is used.
        const Rect f = layer.transform().isIdentity()
                           ? Rect(layer.position().x - layer.anchorPoint().x * b.width(),
                                  layer.position().y - layer.anchorPoint().y * b.height(), b.width(), b.height())
                           : sub->frame();
        auto [x, w] =
            resize(f.x(), f.width(), oldSize.width, now.width - oldSize.width, m & kAutoresizingFlexibleLeftMargin,
                   m & kAutoresizingFlexibleWidth, m & kAutoresizingFlexibleRightMargin);
        auto [y, h] =
            resize(f.y(), f.height(), oldSize.height, now.height - oldSize.height, m & kAutoresizingFlexibleTopMargin,
                   m & kAutoresizingFlexibleHeight, m & kAutoresizingFlexibleBottomMargin);
        sub->setFrame(Rect(x, y, w, h));
    }
}

// ---- Tree ---------------------------------------------------------------------------------------------------

Window* View::window() const {
    // Nothing is cached: the answer changes as soon as a superview_ on the way up changes. Code
    // that moves a view must therefore read the old window before touching the tree.
    const View* v = this;
    while (v->superview_) {
        v = v->superview_;
    }
    return v->ownWindow();
}

namespace {
// The first responder inside a view that leaves `window` resigns before it goes, as focus cannot stay behind in a
// view no longer shown: a text view's editing ends there and its delegate hears of it (and stores what was typed).
// One that refuses is dropped all the same.
void resignFirstResponderLeaving(View& leaving, Window* window) {
    if (!window) {
        return;
    }
    // The first responder need not be a view; the cast gives null for another kind of responder,
    // which is then left alone.
    auto* first = dynamic_cast<View*>(window->firstResponder());
    if (!first || !first->isDescendantOfView(&leaving)) {
        return;
    }
    first->resignFirstResponder();
    // Compared again because resigning may already have cleared the first responder or passed it
    // to another one, which must be kept.
    if (window->firstResponder() == first) {
        window->setFirstResponder(nullptr);
    }
}

// A view hierarchy made off screen may be built on any queue; one shown in a window belongs to the main queue.
void checkInWindowOnMainQueue(const View& view) {
    // The flag is tested first, so the climb to the window is spared when checks are off.
    if (fnd::queueChecksEnabled() && view.window()) {
        fnd::checkMainQueue("a view in a window");
    }
}

} // namespace

void View::addSubview(const ViewRef& view) {
    // For a view that is already a subview here this moves it to the top, as insertSubviewAtIndex
    // corrects the index.
    insertSubviewAtIndex(view, subviews_.size());
}

// Has two paths. A view already in this superview is just reordered, with no move callbacks. Any
// other view is announced, taken from its old superview, linked in here and then told that it has
// moved. An index past the end means on top.
void View::insertSubviewAtIndex(const ViewRef& view, std::size_t index) {
    checkInWindowOnMainQueue(*this);
    FND_RAISE_IF(!view);
    // Refuses a view that is this one or one of its ancestors, which would close a loop in the
    // tree and make the climbs along superview_ endless.
    FND_RAISE_IF(view.get() == this || isDescendantOfView(view.get()));
    // The caller's reference may be an element of the very list erased from below, or that list
    // may hold the last owner; this copy keeps the view alive throughout.
    ViewRef keep = view;
    Window* oldWindow = keep->window();
    Window* newWindow = window();
    if (keep->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), keep);
        std::size_t old = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // Taking the view out shifts the later ones down by one. In [A, B, C, D], moving B to
        // index 4 erases it, lowers the index to 3 and gives [A, C, D, B].
        if (index > old) {
            --index;
        }
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
        layer_->insertSublayerAtIndex(keep->layer_, index);
        return;
    }
    if (oldWindow != newWindow) {
        // Has to come before the tree changes: whether the first responder lies inside the view is
        // found by climbing superview_. A move within one window skips this and keeps the focus.
        resignFirstResponderLeaving(*keep, oldWindow);
        keep->willMoveToWindow(newWindow);
    }
    keep->willMoveToSuperview(this);
    // Read after the callbacks above, which may have changed the superview. The old superview is
    // told while the view is still in its list.
    if (keep->superview_) {
        View* from = keep->superview_;
        from->willRemoveSubview(keep.get());
        auto& subs = from->subviews_;
        subs.erase(std::remove(subs.begin(), subs.end(), keep), subs.end());
        keep->layer_->removeFromSuperlayer();
    }
    // Clamped only now, since the callbacks above may have shortened the list.
    index = std::min(index, subviews_.size());
    // The layer goes just above the layer of the subview below it (other sublayers keep their places).
    if (index == 0) {
        // First to the bottom, then just below the first subview's layer if there is one, so that
        // sublayers without a view stay beneath: [deco, A] becomes [deco, B, A] when B goes in at
        // 0.
        layer_->insertSublayerAtIndex(keep->layer_, 0);
        if (!subviews_.empty()) {
            layer_->insertSublayerBelow(keep->layer_, subviews_.front()->layer_.get());
        }
    } else {
        layer_->insertSublayerAbove(keep->layer_, subviews_[index - 1]->layer_.get());
    }
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superview_ = this;
    // Waits until superview_ is set, so that window() gives the new window inside didMoveToWindow.
    if (oldWindow != newWindow) {
        keep->moveToWindow(oldWindow, newWindow);
    }
    keep->didMoveToSuperview();
    didAddSubview(keep.get());
    // A Superview change is not stopped by a subview's own colour or mode, so it reaches the whole
    // subtree: each inherited value may now come from elsewhere.
    keep->notifyTintChange(TintChange::Superview);
}

// Carries a change of window down the subtree, parents before children. The caller has already
// sent willMoveToWindow to the top view; for the views below, it is sent here just before each
// one's own turn.
void View::moveToWindow(Window* from, Window* to) {
    // Drops a first responder that is still set, or was set again by a callback after the earlier
    // resigning, without asking it.
    if (from && from->firstResponder() && (from->firstResponder() == this)) {
        from->setFirstResponder(nullptr);
    }
    didMoveToWindow();
    for (auto& sub : std::vector<ViewRef>(subviews_)) {
        sub->willMoveToWindow(to);
        sub->moveToWindow(from, to);
    }
}

// The index is taken before the view leaves its old place; insertSubviewAtIndex makes up for the
// shift. In [A, B, C], putting A below C asks for index 2, which becomes 1 and gives [B, A, C]. An
// unknown sibling puts the view at the bottom.
void View::insertSubviewBelowSubview(const ViewRef& view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewRef& v) { return v.get() == sibling; });
    insertSubviewAtIndex(view, it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin()));
}

// An unknown sibling puts the view on top.
void View::insertSubviewAboveSubview(const ViewRef& view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewRef& v) { return v.get() == sibling; });
    insertSubviewAtIndex(view, it == subviews_.end() ? subviews_.size()
                                                     : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

// Does nothing for a view that is not a direct subview. The insertion changes the list being
// walked, so the loop needs its own reference and has to end right after it.
void View::bringSubviewToFront(const View* view) {
    for (auto& v : subviews_) {
        if (v.get() == view) {
            ViewRef keep = v;
            insertSubviewAtIndex(keep, subviews_.size());
            return;
        }
    }
}

void View::sendSubviewToBack(const View* view) {
    for (auto& v : subviews_) {
        if (v.get() == view) {
            ViewRef keep = v;
            insertSubviewAtIndex(keep, 0);
            return;
        }
    }
}

void View::exchangeSubviewAtIndex(std::size_t i, std::size_t j) {
    // Raises before anything has changed, so a bad index leaves the order as it was.
    FND_RAISE_IF(i >= subviews_.size() || j >= subviews_.size());
    if (i == j) {
        return;
    }
    std::swap(subviews_[i], subviews_[j]);
    // Rebuild the order of the subviews' layers among the sublayers.
    std::vector<std::size_t> slots;
    auto subs = layer_->sublayers();
    for (auto& v : subviews_) {
        v->layer_->removeFromSuperlayer();
    }
    for (auto& v : subviews_) {
        layer_->addSublayer(v->layer_);
    }
    (void)subs;
}

void View::removeFromSuperview() {
    checkInWindowOnMainQueue(*this);
    View* parent = superview_;
    if (!parent) {
        return;
    }
    // The superview's list may hold the last reference; without this one the view could be
    // destroyed at the erase and the calls after it would run on a dead object.
    ViewRef keep = sharedView();
    Window* oldWindow = window();
    if (oldWindow) {
        resignFirstResponderLeaving(*this, oldWindow);
        // The responder's delegate may have moved the view meanwhile.
        if (superview_ != parent) {
            return;
        }
        willMoveToWindow(nullptr);
    }
    willMoveToSuperview(nullptr);
    // The superview hears of it while the view is still listed and superview_ still set.
    parent->willRemoveSubview(this);
    auto& subs = parent->subviews_;
    subs.erase(std::remove(subs.begin(), subs.end(), keep), subs.end());
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    // superview_ is cleared by now, so window() is null when didMoveToWindow runs.
    if (oldWindow) {
        moveToWindow(oldWindow, nullptr);
    }
    didMoveToSuperview();
}

// A view counts as its own descendant. The check for loops and the search for a leaving first
// responder both rely on that.
bool View::isDescendantOfView(const View* view) const {
    for (const View* v = this; v; v = v->superview_) {
        if (v == view) {
            return true;
        }
    }
    return false;
}

// Depth first and starting with the view itself, so of several views with the same tag the first
// in subview order wins, a parent before its children.
View* View::viewWithTag(long tag) {
    if (tag_ == tag) {
        return this;
    }
    for (auto& s : subviews_) {
        if (View* v = s->viewWithTag(tag)) {
            return v;
        }
    }
    return nullptr;
}

// ---- Tint ---------------------------------------------------------------------------------------------------

TintAdjustmentMode View::tintAdjustmentMode() const {
    // The nearest view with a mode other than Automatic decides, starting with this one.
    for (const View* v = this; v; v = v->superview_) {
        if (v->tintAdjustmentMode_ != TintAdjustmentMode::Automatic) {
            return v->tintAdjustmentMode_;
        }
    }
    return TintAdjustmentMode::Normal;
}

// Dimmed beats every colour, even one set on the view itself. Otherwise the nearest colour up the
// tree applies, and a default blue when none is set.
gfx::Color View::tintColor() const {
    if (tintAdjustmentMode() == TintAdjustmentMode::Dimmed) {
        return gfx::Color::colorWithWhite(0.5, 1);
    }
    for (const View* v = this; v; v = v->superview_) {
        if (v->tintColor_) {
            return *v->tintColor_;
        }
    }
    return gfx::Color::colorWithRed(0, 122.0 / 255, 1, 1);
}

// An empty value goes back to inheriting. The test compares the view's own setting, so setting the
// colour it already inherits still sends the change.
void View::setTintColor(std::optional<gfx::Color> c) {
    if (tintColor_ == c) {
        return;
    }
    tintColor_ = std::move(c);
    notifyTintChange(TintChange::Color);
}

void View::setTintAdjustmentMode(TintAdjustmentMode m) {
    if (tintAdjustmentMode_ == m) {
        return;
    }
    tintAdjustmentMode_ = m;
    notifyTintChange(TintChange::Mode);
}

void View::notifyTintChange(TintChange change) {
    // Custom drawing may use the tint: it is drawn again in the new one.
    setNeedsDisplay();
    tintColorDidChange();
    // A copy is walked because tintColorDidChange may add or remove subviews. Shielding goes by
    // kind: a subview with its own colour is skipped with its whole subtree for Color, but still
    // hears of Mode, as dimming overrides its colour.
    for (auto& s : std::vector<ViewRef>(subviews_)) {
        // A subview with a colour (or a mode) of its own does not see its superview's change of that.
        bool shielded = change == TintChange::Color  ? s->tintColor_.has_value()
                        : change == TintChange::Mode ? s->tintAdjustmentMode_ != TintAdjustmentMode::Automatic
                                                     : false;
        if (!shielded) {
            s->notifyTintChange(change);
        }
    }
}

// ---- Layout -------------------------------------------------------------------------------------------------

void View::layoutIfNeeded() {
    checkInWindowOnMainQueue(*this);
    layer_->layoutIfNeeded();
}

void View::layoutSublayersOfLayer(Layer& layer) {
    // Constraints are solved before layoutSubviews, so an override sees their result and can still
    // adjust frames.
    if (&layer == layer_.get()) {
        // A controller's view tells its controller around its own layout.
        ViewController* controller = viewController_;
        if (controller) {
            controller->viewWillLayoutSubviews();
        }
        layoutConstrainedSubviews();
        layoutSubviews();
        // Layout may have taken the view from its controller; the second call is made only if the
        // same one is still set.
        if (controller && controller == viewController_) {
            controller->viewDidLayoutSubviews();
        }
    }
}

Size View::sizeThatFits(Size) const {
    return bounds().size;
}

// Keeps the frame's origin. sizeThatFits answers the present size unless a subclass overrides it.
void View::sizeToFit() {
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame(Rect(f.x(), f.y(), s.width, s.height));
}

// ---- Hit testing and coordinates ----------------------------------------------------------------------------

bool View::pointInside(Point point, Event*) const {
    return bounds().containsPoint(point);
}

View* View::hitTest(Point point, Event* event) {
    // Refusing here shuts out the whole subtree. The time limit is set by actionForLayer when a
    // block animates this view without allowing interaction.
    if (isHidden() || alpha() < 0.01 || !userInteractionEnabled_ ||
        fnd::Clock::shared().now() < interactionBlockedUntil_) {
        return nullptr;
    }
    // A point outside ends the search before the subviews are asked, so the part of a subview
    // hanging over these bounds gets no touches unless pointInside is overridden.
    if (!pointInside(point, event)) {
        return nullptr;
    }
    // Later subviews lie on top, so they are asked first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        ViewRef sub = *it;
        if (View* hit = sub->hitTest(sub->convertPointFromView(point, this), event)) {
            return hit;
        }
    }
    return this;
}

namespace {
// The layer whose space a null view stands for: the window's root layer of this view's tree.
const Layer* rootLayerOf(const View* view) {
    const View* v = view;
    while (v->superview()) {
        v = v->superview();
    }
    return v->layer().get();
}
} // namespace

Point View::convertPointToView(Point p, const View* view) const {
    return layer_->convertPointToLayer(p, view ? view->layer_.get() : rootLayerOf(this));
}
Point View::convertPointFromView(Point p, const View* view) const {
    return layer_->convertPointFromLayer(p, view ? view->layer_.get() : rootLayerOf(this));
}
Rect View::convertRectToView(const Rect& r, const View* view) const {
    return layer_->convertRectToLayer(r, view ? view->layer_.get() : rootLayerOf(this));
}
Rect View::convertRectFromView(const Rect& r, const View* view) const {
    return layer_->convertRectFromLayer(r, view ? view->layer_.get() : rootLayerOf(this));
}

// ---- Drawing ------------------------------------------------------------------------------------------------

void View::drawRect(const Rect&) {}

bool View::drawsContent() const {
    // Compares the exact type: a plain View has nothing to draw, while a subclass counts as
    // drawing even if it leaves drawRect alone, unless it overrides this too.
    return typeid(*this) != typeid(View);
}

void View::drawLayer(Layer&, gfx::Context& context) {
    // drawRect gets no context as an argument, so this one is made current for the call. It is
    // popped on an exception too, or later drawing would find a stale context on the stack.
    gfx::pushContext(&context);
    try {
        drawRect(bounds());
    } catch (...) {
        gfx::popContext();
        throw;
    }
    gfx::popContext();
}

// ---- Gesture recognisers ----------------------------------------------------------------------------------

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) {
        return;
    }
    // A recogniser belongs to one view at a time, so another view gives it up first. Adding it
    // again to the same view changes nothing and does not reset it.
    if (View* old = recognizer->view(); old && old != this) {
        old->removeGestureRecognizer(recognizer.get());
    }
    if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) == gestureRecognizers_.end()) {
        gestureRecognizers_.push_back(recognizer);
        recognizer->attachToView(this);
    }
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                           [&](const auto& g) { return g.get() == recognizer; });
    // Reset comes while the recogniser is still attached, and the erase comes last because the
    // list may hold its last reference.
    if (it != gestureRecognizers_.end()) {
        (*it)->reset();
        (*it)->attachToView(nullptr);
        gestureRecognizers_.erase(it);
    }
}

// ---- Motion effects -----------------------------------------------------------------------------------------

void View::addMotionEffect(const MotionEffectRef& effect) {
    // A null or repeated effect is ignored. A new one shows at once, with the offset the device
    // has now rather than at its next change.
    if (effect && std::find(motionEffects_.begin(), motionEffects_.end(), effect) == motionEffects_.end()) {
        motionEffects_.push_back(effect);
        viewsWithMotionEffects().insert(this);
        applyMotionEffects(Device::currentDevice()->viewerOffset());
    }
}

void View::removeMotionEffect(const MotionEffectRef& effect) {
    motionEffects_.erase(std::remove(motionEffects_.begin(), motionEffects_.end(), effect), motionEffects_.end());
    if (motionEffects_.empty()) {
        viewsWithMotionEffects().erase(this);
    }
    // Offsets are worked out afresh from the effects left; with none left the map is empty and the
    // old offsets go.
    applyMotionEffects(Device::currentDevice()->viewerOffset());
}

void View::applyMotionEffects(Offset offset) {
    // The effects' relative values add up per key; "center" moves the layer's position. Colour values have no
    // presentation offset here and are left out.
    std::map<std::string, Point> offsets;
    for (const auto& effect : motionEffects_) {
        for (const auto& [keyPath, value] : effect->keyPathsAndRelativeValuesForViewerOffset(offset)) {
            const Point* p = std::get_if<Point>(&value);
            if (!p) {
                continue;
            }
            // Different spellings of a key meet in one entry: "center" and "layer.position" both
            // become "position", so (10, 0) from one and (-4, 6) from the other add up to (6, 6).
            std::string key = keyPath == "center" ? "position" : keyPath;
            if (key.rfind("layer.", 0) == 0) {
                key = key.substr(6);
            }
            Point& sum = offsets[key];
            sum = Point{sum.x + p->x, sum.y + p->y};
        }
    }
    layer_->setPresentationOffsets(std::move(offsets));
}

void View::showMotionEffectsForViewerOffset(Offset offset) {
    // Copied first, since an effect's own code may add or remove effects and so change the set
    // during the loop.
    const std::vector<View*> views(viewsWithMotionEffects().begin(), viewsWithMotionEffects().end());
    for (View* v : views) {
        v->applyMotionEffects(offset);
    }
}

// ---- Responder ----------------------------------------------------------------------------------------------

Responder* View::nextResponder() const {
    // A view's controller comes before its superview in the chain.
    if (viewController_) {
        return viewController_;
    }
    if (superview_) {
        return superview_;
    }
    return nullptr;
}

// ---- Animations ---------------------------------------------------------------------------------------------

namespace {

// One animation block: the settings its changes animate with and the count of animations still running.
class ViewAnimationState : public AnimationDelegate, public std::enable_shared_from_this<ViewAnimationState> {
public:
    // One state is shared by the animations its block makes, as their delegate. Those animations
    // may outlive the block, which is why it is held by shared pointer.
    double duration = 0.2, delay = 0;
    std::uint32_t options = 0;
    TimingFunction curve = TimingFunction::easeInEaseOut();
    std::function<void(bool)> completion;
    bool disabled = false;

    void animationDidStart(Animation&) override { ++pending_; }
    void animationDidStop(Animation&, bool finished) override {
        // A single animation cut short makes the whole block report false.
        allFinished_ = allFinished_ && finished;
        --pending_;
        maybeComplete();
    }
    // Marks the end of the closure, before which completion is held back even if the count falls
    // to zero. A block that animated nothing completes here, with true. Starts have to be reported
    // before this call, or the count is still zero and completion is queued early.
    void commit() {
        committed_ = true;
        maybeComplete();
    }

private:
    void maybeComplete() {
        if (committed_ && pending_ <= 0 && completion) {
            // Moved out and cleared so that it runs once at most. It is queued rather than called,
            // so it never runs inside animateWithDuration or an animation's stop call.
            auto c = std::move(completion);
            completion = nullptr;
            bool finished = allFinished_;
            fnd::DispatchQueue::main()->async([c, finished] { c(finished); });
        }
    }
    int pending_ = 0;
    bool allFinished_ = true, committed_ = false;
};

// Blocks can nest; the innermost is at the back, and it is the one whose settings apply.
std::vector<std::shared_ptr<ViewAnimationState>>& animationStack() {
    static std::vector<std::shared_ptr<ViewAnimationState>> stack;
    return stack;
}

// When off, blocks still run their closures and completions, but their changes take effect without
// animation.
bool gAnimationsEnabled = true;

// Changes to other keys take effect at once, even inside a block.
bool isViewAnimatableKey(const std::string& key) {
    return key == "bounds" || key == "position" || key == "transform" || key == "opacity" || key == "backgroundColor" ||
           key == "anchorPoint";
}

void runAnimationBlock(const std::shared_ptr<ViewAnimationState>& state, const std::function<void()>& animations) {
    // Blocks inside a block run without animation run without animation too.
    if (!animationStack().empty() && animationStack().back()->disabled) {
        state->disabled = true;
    }
    animationStack().push_back(state);
    try {
        if (animations) {
            animations();
        }
    } catch (...) {
        // Popped on an exception too, or later changes outside any block would animate with this
        // state. commit() is skipped then, so completion does not run.
        animationStack().pop_back();
        throw;
    }
    animationStack().pop_back();
    state->commit();
}

TimingFunction curveForOptions(std::uint32_t options) {
    // The curve is a number in bits 16 to 19: options 0x20000 shift down to 2, ease out. Zero and
    // unknown numbers give ease in, ease out.
    switch ((options >> 16) & 0xF) {
    case 1:
        return TimingFunction::easeIn();
    case 2:
        return TimingFunction::easeOut();
    case 3:
        return TimingFunction::linear();
    default:
        return TimingFunction::easeInEaseOut();
    }
}

int gKeyCounter = 0;

} // namespace

void PendingAnimationAction::runActionForKey(const std::string& key, Layer& layer) {
    // Works on a copy, so the from value filled in for this layer does not stay in the stored
    // animation.
    auto animation = std::static_pointer_cast<BasicAnimation>(animation_->copy());
    std::string runKey = key;
    if (!fromCurrentState_) {
        // From the former model value; an animation already running on the key keeps running to its end (and
        // reports finished), the new one is shown over it.
        if (!animation->fromValue()) {
            animation->setFromValue(layer.valueBeforeChange(key));
        }
        // With an animation already on "position" the new one goes under a key such as
        // "position-7"; the counter is shared by all layers, so a suffix does not repeat. When
        // starting from the current state, the plain key is used and no from value is filled in.
        if (layer.animationForKey(key)) {
            runKey = key + "-" + std::to_string(++gKeyCounter);
        }
    }
    layer.addAnimation(animation, runKey);
}

ActionRef View::actionForLayer(Layer& layer, const std::string& key) {
    // The null action lets a change take effect without animation. It is the answer outside a
    // block, with animations off, for other keys and for layers other than the view's own.
    auto& stack = animationStack();
    if (stack.empty() || stack.back()->disabled || !gAnimationsEnabled || !isViewAnimatableKey(key) ||
        &layer != layer_.get()) {
        return nullAction();
    }
    const auto& state = stack.back();
    // Zero duration with a delay still needs an animation, since the old value has to show until
    // the delay is over.
    if (state->duration <= 0 && state->delay <= 0) {
        return nullAction();
    }
    auto animation = BasicAnimation::animationWithKeyPath(key);
    animation->setDuration(state->duration);
    animation->setTimingFunction(state->curve);
    // Filling both ways shows the from value during the delay; otherwise the layer would jump to
    // its new value and back before starting.
    animation->setFillMode(kFillModeBoth);
    animation->setDelegate(state);
    if (state->delay > 0) {
        animation->setBeginTime(fnd::Clock::shared().now() + state->delay);
    }
    if (state->options & kAnimationOptionRepeat) {
        animation->setRepeatCount(std::numeric_limits<double>::infinity());
    }
    if (state->options & kAnimationOptionAutoreverse) {
        animation->setAutoreverses(true);
    }
    if (!(state->options & kAnimationOptionAllowUserInteraction)) {
        // Comes after repeat and autoreverse are set, so activeDuration() can take them into
        // account. At time 10, a delay of 0.5 and an active duration of 0.25 block touches until
        // 10.75; the maximum keeps a shorter later animation from lifting a longer block.
        interactionBlockedUntil_ =
            std::max(interactionBlockedUntil_, fnd::Clock::shared().now() + state->delay + animation->activeDuration());
    }
    return std::make_shared<PendingAnimationAction>(animation,
                                                    (state->options & kAnimationOptionBeginFromCurrentState) != 0);
}

void View::animateWithDuration(double duration, std::function<void()> animations,
                               std::function<void(bool)> completion) {
    animateWithDuration(duration, 0, 0, std::move(animations), std::move(completion));
}

void View::animateWithDuration(double duration, double delay, std::uint32_t options, std::function<void()> animations,
                               std::function<void(bool)> completion) {
    auto state = std::make_shared<ViewAnimationState>();
    state->duration = duration;
    state->delay = delay;
    state->options = options;
    state->curve = curveForOptions(options);
    state->completion = std::move(completion);
    runAnimationBlock(state, animations);
}

void View::animateWithDuration(double duration, double delay, double dampingRatio, double velocity,
                               std::uint32_t options, std::function<void()> animations,
                               std::function<void(bool)> completion) {
    auto state = std::make_shared<ViewAnimationState>();
    state->duration = duration;
    state->delay = delay;
    state->options = options;
    // The spring takes the place of the curve bits in the options; the other option bits still
    // apply.
    state->curve = TimingFunction::spring(dampingRatio, velocity);
    state->completion = std::move(completion);
    runAnimationBlock(state, animations);
}

// Blocks started inside are disabled too, yet their completions still run.
void View::performWithoutAnimation(const std::function<void()>& actions) {
    auto state = std::make_shared<ViewAnimationState>();
    state->disabled = true;
    runAnimationBlock(state, actions);
}

bool View::areAnimationsEnabled() {
    return gAnimationsEnabled;
}

void View::setAnimationsEnabled(bool enabled) {
    gAnimationsEnabled = enabled;
}

// The innermost block's duration without its delay, or 0 outside a block and where animation is
// disabled.
double View::inheritedAnimationDuration() {
    auto& stack = animationStack();
    return stack.empty() || stack.back()->disabled ? 0 : stack.back()->duration;
}

} // namespace ui
