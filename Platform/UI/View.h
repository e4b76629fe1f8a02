// View: a rectangle of the interface, backed by a layer that it is the delegate of. A view has a frame in its
// superview, bounds of its own, subviews in back-to-front order, appearance (hidden, alpha, background and tint
// colours), autoresizing of its subviews, layout passes, hit testing, coordinate conversion, custom drawing,
// accessibility properties and motion effects (kept, not run: there is no device tilt here). Changes made inside
// an animation block animate on the shared clock. Views are shared objects (std::shared_ptr): a view owns its
// subviews and its layer; its superview and window are known without ownership. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Graphics/Color.h"
#include "UI/Layer.h"
#include "UI/LayoutConstraint.h"
#include "UI/Responder.h"

namespace ui {

class View;
class Window;
class GestureRecognizer;
class ViewController;
using ViewRef = std::shared_ptr<View>;

// Autoresizing mask bits.
enum AutoresizingMask : std::uint32_t {
    kAutoresizingNone = 0,
    kAutoresizingFlexibleLeftMargin = 1 << 0,
    kAutoresizingFlexibleWidth = 1 << 1,
    kAutoresizingFlexibleRightMargin = 1 << 2,
    kAutoresizingFlexibleTopMargin = 1 << 3,
    kAutoresizingFlexibleHeight = 1 << 4,
    kAutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class TintAdjustmentMode { Automatic = 0, Normal = 1, Dimmed = 2 };
// How an image view places its image: scaled (0 to 2), redrawn (3), or at its own size centred (4) or against
// an edge or corner of the bounds (5 to 12).
enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

// Animation options (bits) and curves.
enum AnimationOptions : std::uint32_t {
    kAnimationOptionLayoutSubviews = 1 << 0,
    kAnimationOptionAllowUserInteraction = 1 << 1,
    kAnimationOptionBeginFromCurrentState = 1 << 2,
    kAnimationOptionRepeat = 1 << 3,
    kAnimationOptionAutoreverse = 1 << 4,
    kAnimationOptionOverrideInheritedDuration = 1 << 5,
    kAnimationOptionOverrideInheritedCurve = 1 << 6,
    kAnimationOptionCurveEaseInOut = 0 << 16,
    kAnimationOptionCurveEaseIn = 1 << 16,
    kAnimationOptionCurveEaseOut = 2 << 16,
    kAnimationOptionCurveLinear = 3 << 16,
};

// The value a motion effect adds to a key path: a point, or a colour for colour properties.
using MotionEffectValue = std::variant<Point, gfx::Color>;

// An effect that moves properties of a view with the device's tilt. The tilt is the device's viewer offset, at rest
// (0, 0) unless set (Device::setViewerOffset); the values an effect gives for it are shown as presentation values
// of the view's layer (added to the model values), never stored in the model.
class MotionEffect {
public:
    virtual ~MotionEffect() = default;
    virtual std::map<std::string, MotionEffectValue> keyPathsAndRelativeValuesForViewerOffset(Offset offset) const;
};
using MotionEffectRef = std::shared_ptr<MotionEffect>;

// The action a view's layer gets for a change inside an animation block: it carries the animation about to run,
// which subclasses may read to animate further properties in step.
class PendingAnimationAction : public Action {
public:
    PendingAnimationAction(std::shared_ptr<BasicAnimation> animation, bool fromCurrentState)
        : animation_(std::move(animation)), fromCurrentState_(fromCurrentState) {}
    const std::shared_ptr<BasicAnimation>& pendingAnimation() const { return animation_; }
    void runActionForKey(const std::string& key, Layer& layer) override;

private:
    std::shared_ptr<BasicAnimation> animation_;
    bool fromCurrentState_;
};

class View : public Responder, public LayerDelegate {
public:
    static constexpr double kNoIntrinsicMetric = -1;

    template <typename T = View, typename... Args> static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }
    explicit View(const Rect& frame = Rect(), LayerRef layer = nullptr);
    ~View() override;

    std::shared_ptr<View> sharedView() { return std::static_pointer_cast<View>(shared_from_this()); }
    const LayerRef& layer() const { return layer_; }

    // Geometry.
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point p) { layer_->setPosition(p); }
    AffineTransform transform() const { return layer_->affineTransform(); }
    void setTransform(const AffineTransform& t) { layer_->setAffineTransform(t); }

    // The tree.
    View* superview() const { return superview_; }
    const std::vector<ViewRef>& subviews() const { return subviews_; }
    Window* window() const;
    void addSubview(const ViewRef& view);
    void insertSubviewAtIndex(const ViewRef& view, std::size_t index);
    void insertSubviewBelowSubview(const ViewRef& view, const View* sibling);
    void insertSubviewAboveSubview(const ViewRef& view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void exchangeSubviewAtIndex(std::size_t index1, std::size_t index2);
    void removeFromSuperview();
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first) with the tag.
    View* viewWithTag(long tag);

    virtual void willMoveToSuperview(View*) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window*) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View*) {}
    virtual void willRemoveSubview(View*) {}
    virtual void didChangeHiddenOfSubview(View*) {}

    // Appearance.
    bool isHidden() const { return layer_->isHidden(); }
    // A change is told to the superview (didChangeHiddenOfSubview), so that a stack view can close the gap.
    void setHidden(bool h) {
        if (h != layer_->isHidden()) {
            layer_->setHidden(h);
            if (superview_) {
                superview_->didChangeHiddenOfSubview(this);
            }
        }
    }
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double a) { layer_->setOpacity(a); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) { opaque_ = o; }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
    const std::optional<gfx::Color>& backgroundColor() const { return layer_->backgroundColor(); }
    virtual void setBackgroundColor(std::optional<gfx::Color> c) { layer_->setBackgroundColor(std::move(c)); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m) { contentMode_ = m; }

    // Tint: a view without its own tint colour takes its superview's (the system blue at the root), shown dimmed
    // (grey) when its adjustment mode resolves to dimmed. tintColorDidChange runs on every view whose shown tint
    // changed.
    gfx::Color tintColor() const;
    void setTintColor(std::optional<gfx::Color> c);
    TintAdjustmentMode tintAdjustmentMode() const;
    void setTintAdjustmentMode(TintAdjustmentMode m);
    virtual void tintColorDidChange() {}

    // Layout.
    std::uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(std::uint32_t m) { autoresizingMask_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
    void setNeedsLayout() { layer_->setNeedsLayout(); }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();
    // kNoIntrinsicMetric in a dimension the view has no natural size in.
    virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }

    // Constraint-based layout (LayoutConstraintEngine.cpp). A view that translates its autoresizing mask (the
    // default) keeps the frame it is given; one that does not is placed by the active constraints of its tree during
    // its superview's layout pass. Layout margins default to 8 points on every side.
    bool translatesAutoresizingMaskIntoConstraints() const;
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    const std::vector<LayoutConstraintRef>& constraints() const;
    void addConstraint(const LayoutConstraintRef& constraint);
    void addConstraints(const std::vector<LayoutConstraintRef>& constraints);
    void removeConstraint(const LayoutConstraintRef& constraint);
    void removeConstraints(const std::vector<LayoutConstraintRef>& constraints);
    EdgeInsets layoutMargins() const;
    void setLayoutMargins(const EdgeInsets& margins);
    EdgeInsets safeAreaInsets() const;
    void setSafeAreaInsets(const EdgeInsets& insets);
    const LayoutGuideRef& layoutMarginsGuide();
    const LayoutGuideRef& safeAreaLayoutGuide();
    void addLayoutGuide(const LayoutGuideRef& guide);
    void removeLayoutGuide(const LayoutGuideRef& guide);
    const std::vector<LayoutGuideRef>& layoutGuides() const;
    LayoutXAxisAnchor leadingAnchor() { return {sharedView(), LayoutAttribute::Leading}; }
    LayoutXAxisAnchor trailingAnchor() { return {sharedView(), LayoutAttribute::Trailing}; }
    LayoutXAxisAnchor leftAnchor() { return {sharedView(), LayoutAttribute::Left}; }
    LayoutXAxisAnchor rightAnchor() { return {sharedView(), LayoutAttribute::Right}; }
    LayoutXAxisAnchor centerXAnchor() { return {sharedView(), LayoutAttribute::CenterX}; }
    LayoutYAxisAnchor topAnchor() { return {sharedView(), LayoutAttribute::Top}; }
    LayoutYAxisAnchor bottomAnchor() { return {sharedView(), LayoutAttribute::Bottom}; }
    LayoutYAxisAnchor centerYAnchor() { return {sharedView(), LayoutAttribute::CenterY}; }
    LayoutYAxisAnchor firstBaselineAnchor() { return {sharedView(), LayoutAttribute::FirstBaseline}; }
    LayoutYAxisAnchor lastBaselineAnchor() { return {sharedView(), LayoutAttribute::LastBaseline}; }
    LayoutDimension widthAnchor() { return {sharedView(), LayoutAttribute::Width}; }
    LayoutDimension heightAnchor() { return {sharedView(), LayoutAttribute::Height}; }
    // Hugging keeps a view from growing past its intrinsic size (default 250), compression resistance from
    // shrinking below it (default 750).
    LayoutPriority contentHuggingPriorityForAxis(LayoutConstraintAxis axis) const;
    void setContentHuggingPriority(LayoutPriority priority, LayoutConstraintAxis axis);
    LayoutPriority contentCompressionResistancePriorityForAxis(LayoutConstraintAxis axis) const;
    void setContentCompressionResistancePriority(LayoutPriority priority, LayoutConstraintAxis axis);
    void invalidateIntrinsicContentSize() { setNeedsLayoutOfConstraintTree(); }
    // The size the view's own constraints give it, as close to `targetSize` as the fitting priorities allow (by
    // default the smallest size: both at the fitting-size level).
    Size systemLayoutSizeFittingSize(Size targetSize);
    Size systemLayoutSizeFittingSize(Size targetSize, LayoutPriority horizontalFittingPriority,
                                     LayoutPriority verticalFittingPriority);
    virtual bool requiresConstraintBasedLayout() const { return false; }
    // Internal to constraint layout: the view's constraint state, made on first use, or null before.
    detail::ViewLayoutState& layoutState() const;
    const std::shared_ptr<detail::ViewLayoutState>& existingLayoutState() const { return layoutState_; }

    // Hit testing and coordinates (a null view: the window's space, as the platform takes nil).
    virtual View* hitTest(Point point, Event* event);
    virtual bool pointInside(Point point, Event* event) const;
    Point convertPointToView(Point p, const View* view) const;
    Point convertPointFromView(Point p, const View* view) const;
    Rect convertRectToView(const Rect& r, const View* view) const;
    Rect convertRectFromView(const Rect& r, const View* view) const;

    // Drawing: drawRect draws the view's content in bounds coordinates into the current context.
    virtual void drawRect(const Rect& rect);
    // Virtual so that views drawn by other means (a GL view) hear of the request.
    virtual void setNeedsDisplay() { layer_->setNeedsDisplay(); }
    // Only the part of the bounds in `rect` is drawn again (drawRect is still given the bounds).
    virtual void setNeedsDisplayInRect(const Rect& rect) { layer_->setNeedsDisplayInRect(rect); }
    // The texts the view draws itself (not those of its subviews), each with the rectangle of its bounds that it is
    // drawn in: what a description of the screen (UI/ScreenDescription.h) lists, so that a test reading the window
    // from outside can find the text and check that it shows. None unless a subclass draws text.
    struct DrawnText {
        std::string text;
        Rect rect;
    };
    virtual std::vector<DrawnText> drawnTexts() const { return {}; }

    // Interaction and identity.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool e) { multipleTouchEnabled_ = e; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
    // Whether focus-driven navigation (a remote, a keyboard's focus movement) may land on the view; false here,
    // subclasses answer for themselves.
    virtual bool canBecomeFocused() const { return false; }
    long tag() const { return tag_; }
    void setTag(long t) { tag_ = t; }

    // Accessibility.
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string s) { accessibilityIdentifier_ = std::move(s); }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string s) { accessibilityLabel_ = std::move(s); }
    const std::string& accessibilityHint() const { return accessibilityHint_; }
    void setAccessibilityHint(std::string s) { accessibilityHint_ = std::move(s); }
    const std::string& accessibilityValue() const { return accessibilityValue_; }
    void setAccessibilityValue(std::string s) { accessibilityValue_ = std::move(s); }
    bool isAccessibilityElement() const { return isAccessibilityElement_; }
    void setIsAccessibilityElement(bool e) { isAccessibilityElement_ = e; }
    std::uint64_t accessibilityTraits() const { return accessibilityTraits_; }
    void setAccessibilityTraits(std::uint64_t t) { accessibilityTraits_ = t; }

    // Gesture recognisers, which see the touches of this view and its subviews before the views do.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    // The view's own say over a recogniser attached to it that is about to begin, asked before the recogniser's
    // delegate: false makes the recogniser fail.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }

    // Motion effects.
    void addMotionEffect(const MotionEffectRef& effect);
    void removeMotionEffect(const MotionEffectRef& effect);
    const std::vector<MotionEffectRef>& motionEffects() const { return motionEffects_; }
    // Shows the motion effects of every view for the viewer's offset (Device::setViewerOffset calls it).
    static void showMotionEffectsForViewerOffset(Offset offset);

    // Responder chain: the view controller whose view this is, else the superview.
    Responder* nextResponder() const override;

    // Layer delegate.
    ActionRef actionForLayer(Layer& layer, const std::string& key) override;
    void drawLayer(Layer& layer, gfx::Context& context) override;
    // A view of no class of its own (a container, a cell's content view) draws nothing: its drawRect is empty.
    bool drawsContent() const override;
    void layoutSublayersOfLayer(Layer& layer) override;

    // View animations. Property changes inside `animations` animate from their shown values (with
    // kAnimationOptionBeginFromCurrentState) or their former values; `completion` runs on the main queue once
    // every animation has stopped, with true when all of them finished rather than being replaced or removed.
    static void animateWithDuration(double duration, std::function<void()> animations,
                                    std::function<void(bool)> completion = nullptr);
    static void animateWithDuration(double duration, double delay, std::uint32_t options,
                                    std::function<void()> animations, std::function<void(bool)> completion);
    // A spring: damping ratio 1 comes to rest without overshooting, smaller ratios oscillate; the velocity is the
    // initial speed in total distances per second of duration.
    static void animateWithDuration(double duration, double delay, double dampingRatio, double velocity,
                                    std::uint32_t options, std::function<void()> animations,
                                    std::function<void(bool)> completion);
    static void performWithoutAnimation(const std::function<void()>& actions);
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);
    // The duration of the innermost animation block being run, 0 outside one.
    static double inheritedAnimationDuration();

protected:
    Window* responderWindow() const override { return window(); }
    // Used by Window: the window a root view belongs to.
    virtual Window* ownWindow() const { return nullptr; }
    enum class TintChange { Color, Mode, Superview };
    void notifyTintChange(TintChange change);
    // Resizes the subviews by their masks after the bounds went from `oldSize`.
    void resizeSubviewsWithOldSize(Size oldSize);

private:
    void moveToWindow(Window* from, Window* to);
    // Gives the layer the presentation offsets of the view's motion effects for the offset.
    void applyMotionEffects(Offset offset);
    // The pass that places constrained subviews.
    void layoutConstrainedSubviews();
    void setNeedsLayoutOfConstraintTree();
    friend class LayoutConstraint;
    friend class LayoutGuide;
    friend struct detail::ViewLayoutState;

    LayerRef layer_;
    View* superview_ = nullptr;
    std::vector<ViewRef> subviews_;
    bool opaque_ = true, userInteractionEnabled_ = true, multipleTouchEnabled_ = false, exclusiveTouch_ = false;
    bool autoresizesSubviews_ = true, isAccessibilityElement_ = false;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    std::optional<gfx::Color> tintColor_;
    TintAdjustmentMode tintAdjustmentMode_ = TintAdjustmentMode::Automatic;
    std::uint32_t autoresizingMask_ = kAutoresizingNone;
    long tag_ = 0;
    std::string accessibilityIdentifier_, accessibilityLabel_, accessibilityHint_, accessibilityValue_;
    std::uint64_t accessibilityTraits_ = 0;
    std::vector<MotionEffectRef> motionEffects_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
    double interactionBlockedUntil_ = 0;
    mutable std::shared_ptr<detail::ViewLayoutState> layoutState_;
    // The controller whose view this is (set by the controller, which outlives its view's use as such).
    ViewController* viewController_ = nullptr;

    friend class Window;
    friend class ViewController;
    friend class PendingAnimationAction;
};

} // namespace ui
