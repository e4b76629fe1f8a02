/*
 * Slides a content pane sideways over a sidebar lying beneath it. The content pane's x is the one
 * measure of the slide: the opening value comes from it, and the sidebar's frame from that value.
 * A pan or a call changes sidebarOpened_, after which the animator's behaviours carry the pane to
 * its place, their callbacks moving the sidebar along and publishing the opening value. When the
 * animator pauses, the slide is reported as finished and both panes are set to their exact frames.
 * The animator and its behaviours are built together and replaced whenever the geometry they rest
 * on may have changed.
 */
#include "VDSlidingSplitViewController.h"

#include <algorithm>
#include <cmath>

#include "DeviceAdditions.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UserDefaults.h"
#include "UI/NavigationController.h"
#include "VDTypedSettings.h"

const std::string VDSlidingSplitViewControllerWillBeginDraggingNotification =
    "VDSlidingSplitViewControllerWillBeginDraggingNotification";
const std::string VDSlidingSplitViewControllerStateDidChangeNotification =
    "VDSlidingSplitViewControllerStateDidChangeNotification";

namespace {

constexpr double kParallax = 80;         // how far the closed sidebar stands left of the screen edge
constexpr double kStripWidth = 4;        // the black strip along the right edge
constexpr double kToggleDistance = 30;   // a still release toggles only past this many points
constexpr double kOvershootFactor = 0.2; // the pane follows the finger at this rate beyond the open place
// Used where a released pan would pass its velocity, so a slide started by code runs like a flick
// of that speed.
constexpr double kProgrammaticMagnitude = 2000;
constexpr double kWobbleMagnitude = 15000;
constexpr double kReferenceArea = 1024 * 768; // the pane area whose mass every screen reproduces

// One maker serves all controllers. Being a local static, it is created on first use, and it stays
// empty until setWelcomeSheetMaker fills it.
std::function<VDWelcomeSheet()>& welcomeSheetMaker() {
    static std::function<VDWelcomeSheet()> maker;
    return maker;
}

// Each number rounded to the nearest whole point, halves away from zero, in single precision.
ui::Rect roundedRect(const ui::Rect& r) {
    auto round = [](double v) { return double(std::round(float(v))); };
    return ui::Rect(round(r.x()), round(r.y()), round(r.width()), round(r.height()));
}

} // namespace

VDSlidingSplitViewController::VDSlidingSplitViewController() : gravityAmplitude_(5.0) {}

VDSlidingSplitViewController::~VDSlidingSplitViewController() {
    // The destructor's body runs before the members are destroyed, so the behaviours leave the
    // animator while the pane they act on still exists. There is no animator until
    // updateDynamicAnimator has run.
    if (animator_) {
        animator_->removeAllBehaviors();
    }
}

void VDSlidingSplitViewController::setWelcomeSheetMaker(std::function<VDWelcomeSheet()> maker) {
    welcomeSheetMaker() = std::move(maker);
}

std::shared_ptr<VDSlidingSplitViewController> VDSlidingSplitViewController::self() {
    return std::static_pointer_cast<VDSlidingSplitViewController>(sharedController());
}

// ---- Panes ------------------------------------------------------------------------------------------------------

void VDSlidingSplitViewController::addChildViewController(const ui::ViewControllerRef& child,
                                                          const ui::ViewRef& containerView) {
    ui::ViewController::addChildViewController(child);
    const ui::ViewRef& view = child->view();
    view->setFrame(containerView->bounds());
    view->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // Index 0 puts the child's view beneath anything else in the container. The child is told of
    // its new parent only after its view is in place.
    containerView->insertSubviewAtIndex(view, 0);
    child->didMoveToParentViewController(this);
}

void VDSlidingSplitViewController::removeChildViewController(const ui::ViewControllerRef& child) {
    // The reverse of adding: announce the removal, take the view out, then cut the parent link.
    // viewIfLoaded avoids loading a view merely to remove it.
    child->willMoveToParentViewController(nullptr);
    if (auto view = child->viewIfLoaded()) {
        view->removeFromSuperview();
    }
    child->removeFromParentViewController();
}

void VDSlidingSplitViewController::setSidebarViewController(ui::ViewControllerRef controller) {
    if (controller == sidebarViewController_) {
        return;
    }
    if (sidebarViewController_) {
        removeChildViewController(sidebarViewController_);
    }
    sidebarViewController_ = std::move(controller);
    // Before the view is loaded there is no container to fill; viewDidLoad then adds the
    // controller stored here.
    if (sidebarViewController_ && sidebarView_) {
        addChildViewController(sidebarViewController_, sidebarView_);
    }
}

void VDSlidingSplitViewController::setContentViewController(ui::ViewControllerRef controller) {
    if (controller == contentViewController_) {
        return;
    }
    if (contentViewController_) {
        removeChildViewController(contentViewController_);
    }
    contentViewController_ = std::move(controller);
    if (contentViewController_ && contentView_) {
        addChildViewController(contentViewController_, contentView_);
    }
}

// False while closed tells the system that the escape gesture was not handled here, so it can look
// further.
bool VDSlidingSplitViewController::accessibilityPerformEscape() {
    if (!sidebarOpened_) {
        return false;
    }
    setSidebarOpened(false, true);
    return true;
}

void VDSlidingSplitViewController::setSidebarWidth(double width) {
    if (width == sidebarWidth_) {
        return;
    }
    sidebarWidth_ = width;
    if (isViewLoaded()) {
        // The collision boundary is built from the sidebar's width, so a new width needs a new
        // animator. The opening value is divided by the width too, hence the fresh sidebar frame.
        updateDynamicAnimator();
        updateSideBarFrame();
    }
}

void VDSlidingSplitViewController::setSlideEnabled(bool enabled) {
    slideEnabled_ = enabled;
    if (panRecognizer_) {
        panRecognizer_->setEnabled(enabled);
    }
}

std::uint32_t VDSlidingSplitViewController::supportedInterfaceOrientations() const {
    return ex_isiPad() ? ui::kInterfaceOrientationMaskAll : ui::kInterfaceOrientationMaskPortrait;
}

bool VDSlidingSplitViewController::shouldAutorotate() const {
    return ex_isiPad();
}

// ---- Geometry ---------------------------------------------------------------------------------------------------

double VDSlidingSplitViewController::openingValue() const {
    if (!contentView_) {
        return 0;
    }
    const double x = contentView_->frame().x();
    if (sidebarWidth_ <= 0) {
        return x > 0 ? 1 : 0; // no sidebar width yet: avoid dividing by zero
    }
    // With a width of 300, x = 75 gives 0.25. The clamp turns the resting -0.5 into 0 and an
    // overshoot to 330 into 1.
    return std::clamp(x / sidebarWidth_, 0.0, 1.0);
}

ui::Rect VDSlidingSplitViewController::sidebarFrameForOpeningValue(double value) const {
    const double height = isViewLoaded() ? viewIfLoaded()->bounds().height() : 0;
    // The sidebar moves from -80 at value 0 through -40 at 0.5 to 0 at 1, so it travels more
    // slowly than a pane that crosses a wider sidebar in the same time.
    return ui::Rect(kParallax * value - kParallax, 0, sidebarWidth_, height);
}

double VDSlidingSplitViewController::panDistanceFromLeftEdge() const {
    return std::max(0.0, contentView_->frame().x());
}

double VDSlidingSplitViewController::panDistanceFromRightEdge() const {
    // A pane pulled beyond its open place counts as distance 0, not as a negative one.
    return std::max(0.0, sidebarWidth_ - contentView_->frame().x());
}

double VDSlidingSplitViewController::densityMultiplier() const {
    const ui::Size size = contentView_->bounds().size;
    const double area = size.width * size.height;
    // An empty pane would give an infinite density; it has nothing to weigh, so it keeps the plain density.
    return area > 0 ? double(float(kReferenceArea / area)) : 1.0;
}

void VDSlidingSplitViewController::updatePanesFrames() {
    // The old frame has to be read before setFrame, as the comparison below needs it.
    const ui::Rect remembered = contentView_->frame();
    const ui::Rect bounds = viewIfLoaded()->bounds();
    const ui::Rect frame = sidebarOpened_ ? ui::Rect(sidebarWidth_, 0, bounds.width(), bounds.height())
                                          : ui::Rect(0, 0, bounds.width(), bounds.height());
    contentView_->setFrame(frame);
    // The animator keeps its own idea of where the pane is and must be told when the frame is set
    // from outside. Differences lost in rounding are ignored, but a pane resting at -0.5 rounds to
    // -1 and so counts as moved when placed at 0.
    if (roundedRect(frame) != roundedRect(remembered) && animator_) {
        animator_->updateItemUsingCurrentState(contentView_.get());
    }
    // Comes last because the sidebar's frame is derived from the content pane's new x.
    updateSideBarFrame();
}

void VDSlidingSplitViewController::updateSideBarFrame() {
    if (sidebarView_) {
        sidebarView_->setFrame(sidebarFrameForOpeningValue(openingValue()));
    }
}

// ---- Loading and appearance -------------------------------------------------------------------------------------

void VDSlidingSplitViewController::viewDidLoad() {
    const ui::ViewRef& root = view();
    root->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));

    strip_ = ui::View::make();
    strip_->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    strip_->setTranslatesAutoresizingMaskIntoConstraints(false);

    // The recognizer is owned by this controller, so a strong pointer in its handler would keep
    // the two alive for ever.
    std::weak_ptr<VDSlidingSplitViewController> weak = self();
    panRecognizer_ = std::make_shared<ui::PanGestureRecognizer>();
    panRecognizer_->addTarget(self(), [weak](ui::GestureRecognizer& recognizer) {
        if (auto strong = weak.lock()) {
            strong->panRecognizerAction(static_cast<ui::PanGestureRecognizer&>(recognizer));
        }
    });
    // This shared pointer shares the controller's ownership but points at its delegate base. The
    // animator's delegate is passed in the same way.
    panRecognizer_->setDelegate(std::shared_ptr<ui::GestureRecognizerDelegate>(self(), this));
    root->addGestureRecognizer(panRecognizer_);

    sidebarView_ = ui::View::make(sidebarFrameForOpeningValue(0));
    sidebarView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    root->addSubview(sidebarView_);
    if (sidebarViewController_) {
        addChildViewController(sidebarViewController_, sidebarView_);
    }
    // The order of adding is the depth: the sidebar lies lowest, the strip over it, and the
    // content pane on top, covering both when closed.
    root->addSubview(strip_);
    contentView_ = ui::View::make(root->bounds());
    contentView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    root->addSubview(contentView_);
    if (contentViewController_) {
        addChildViewController(contentViewController_, contentView_);
    }
    ui::LayoutConstraint::activateConstraints({
        strip_->widthAnchor().constraintEqualToConstant(kStripWidth),
        strip_->topAnchor().constraintEqualToAnchor(root->topAnchor()),
        strip_->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor()),
        strip_->rightAnchor().constraintEqualToAnchor(root->rightAnchor()),
    });
    setSlideEnabled(true);
    updatePanesFrames();
}

void VDSlidingSplitViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // The panes are placed first so that the new animator starts from their resting frames. The
    // flag is set after that, which keeps layout passes before the first appearance from building
    // an animator.
    updatePanesFrames();
    updateDynamicAnimator();
    dynamicAnimatorInitialized_ = true;
    presentWelcomeViewControllerIfNeeded();
}

void VDSlidingSplitViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    if (dynamicAnimatorInitialized_) {
        // Frames and pane density both depend on the view's size, which a layout pass may have
        // changed, so both are renewed.
        updatePanesFrames();
        updateDynamicAnimator();
    }
}

void VDSlidingSplitViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) {
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    if (!coordinator) {
        return;
    }
    std::weak_ptr<VDSlidingSplitViewController> weak = self();
    coordinator->animateAlongsideTransition(
        [weak](ui::TransitionContext&) {
            // A closed sidebar is hidden during the transition, as it could otherwise show
            // wherever the resizing content pane does not cover it.
            if (auto strong = weak.lock(); strong && !strong->sidebarOpened_ && strong->sidebarView_) {
                strong->sidebarView_->setHidden(true);
            }
        },
        [weak](ui::TransitionContext&) {
            // Shown again whatever the state, so a sidebar opened during the transition does not
            // stay hidden.
            if (auto strong = weak.lock(); strong && strong->sidebarView_) {
                strong->sidebarView_->setHidden(false);
            }
        });
}

void VDSlidingSplitViewController::forwardAppearance(Sliding call, const ui::ViewControllerRef& controller,
                                                     bool animated) {
    // A navigation controller is replaced by its top controller, since that is the one on show. A
    // null controller or an empty navigation stack ends at the receiver check, because
    // dynamic_cast of null gives null.
    ui::ViewController* target = controller.get();
    if (auto* navigation = dynamic_cast<ui::NavigationController*>(target)) {
        target = navigation->topViewController();
    }
    auto* receiver = dynamic_cast<VDSlidingSplitViewControllerAppearance*>(target);
    if (!receiver) {
        return;
    }
    switch (call) {
    case Sliding::WillAppear:
        receiver->viewWillAppearBySliding(animated);
        break;
    case Sliding::WillDisappear:
        receiver->viewWillDisappearBySliding(animated);
        break;
    case Sliding::DidAppear:
        receiver->viewDidAppearBySliding(animated);
        break;
    case Sliding::DidDisappear:
        receiver->viewDidDisappearBySliding(animated);
        break;
    }
}

// Opening counts as the sidebar appearing and the content disappearing, though part of the content
// stays in sight. "Will" calls go out when a slide starts, "did" calls when it has come to rest;
// the pane being shown is told first.
void VDSlidingSplitViewController::forwardSlide(bool opened, bool did, bool animated) {
    const auto& shown = opened ? sidebarViewController_ : contentViewController_;
    const auto& hidden = opened ? contentViewController_ : sidebarViewController_;
    forwardAppearance(did ? Sliding::DidAppear : Sliding::WillAppear, shown, animated);
    forwardAppearance(did ? Sliding::DidDisappear : Sliding::WillDisappear, hidden, animated);
}

// ---- State ------------------------------------------------------------------------------------------------------

void VDSlidingSplitViewController::setSidebarOpened(bool opened) {
    if (opened == sidebarOpened_) {
        return;
    }
    sidebarOpened_ = opened;
    fnd::NotificationCenter::defaultCenter().post(VDSlidingSplitViewControllerStateDidChangeNotification, self());
}

void VDSlidingSplitViewController::setSidebarOpened(bool opened, bool animated) {
    if (opened == sidebarOpened_) {
        return;
    }
    // The state has to change before the push, because pushSideBarWithMagnitude reads it to choose
    // the direction.
    setSidebarOpened(opened);
    forwardSlide(opened, false, animated);
    removeFromAnimator(gravityBehavior_);
    removeFromAnimator(snapBehavior_);
    if (animated) {
        // Leaves the "did" calls to dynamicAnimatorDidPause, which sends them once the pane has
        // come to rest.
        pendingSlidingAnimation_ = true;
        pushSideBarWithMagnitude(kProgrammaticMagnitude);
    } else {
        if (isViewLoaded()) {
            updatePanesFrames();
        }
        // No behaviour runs on this path, so its callback cannot publish the new value and it is
        // set here.
        openingValueObservable_.set(openingValue());
        forwardSlide(opened, true, false);
    }
}

// Nudges the closed pane to the right and lets gravity pull it back against the left boundary. The
// state stays closed, so no appearance calls are sent. The behaviours used here exist whenever the
// animator does, as they are built with it.
void VDSlidingSplitViewController::wobble() {
    if (sidebarOpened_ || !animator_) {
        return;
    }
    gravityBehavior_->setGravityDirection({-gravityAmplitude_, 0});
    animator_->addBehavior(gravityBehavior_);
    pushBehavior_->setPushDirection({1, 0});
    pushBehavior_->setMagnitude(kWobbleMagnitude);
    pushBehavior_->setActive(true);
}

// ---- Dynamics ---------------------------------------------------------------------------------------------------

void VDSlidingSplitViewController::removeFromAnimator(const ui::DynamicBehaviorRef& behavior) {
    // Accepts null, since the snap and attachment behaviours exist only during or after certain
    // slides.
    if (animator_ && behavior) {
        animator_->removeBehavior(behavior.get());
    }
}

void VDSlidingSplitViewController::updateDynamicAnimator() {
    if (animator_) {
        animator_->removeAllBehaviors();
    }
    animator_ = std::make_unique<ui::DynamicAnimator>(view());
    animator_->setDelegate(std::shared_ptr<ui::DynamicAnimatorDelegate>(self(), this));
    std::weak_ptr<VDSlidingSplitViewController> weak = self();
    // The controller owns the behaviours that store this callback, so it holds only a weak pointer
    // to avoid an ownership cycle.
    auto callback = [weak] {
        if (auto strong = weak.lock()) {
            strong->animatorActionCallback();
        }
    };

    auto collision = std::make_shared<ui::CollisionBehavior>(std::vector<ui::ViewRef>{contentView_});
    // Negative insets widen the boundary. The left wall stands half a point outside the view,
    // where the closed pane comes to rest. For a 300-point sidebar the right wall is 1200 points
    // out, ample for an open pane that reaches 300 beyond the edge.
    collision->setTranslatesReferenceBoundsIntoBoundaryWithInsets({0, -0.5, 0, -4 * sidebarWidth_});
    animator_->addBehavior(collision);

    auto item = std::make_shared<ui::DynamicItemBehavior>(std::vector<ui::ViewRef>{contentView_});
    item->setElasticity(0.5);
    // The pane must stay upright, because its frame's x is read as the slide's position.
    item->setAllowsRotation(false);
    item->setResistance(3.0);
    item->setDensity(20 * densityMultiplier());
    animator_->addBehavior(item);

    pushBehavior_ =
        std::make_shared<ui::PushBehavior>(std::vector<ui::ViewRef>{contentView_}, ui::PushBehaviorMode::Instantaneous);
    // With no magnitude the push does nothing when added; it waits for a caller to set a direction
    // and strength and activate it.
    pushBehavior_->setAngleMagnitude(0, 0);
    pushBehavior_->setAction(callback);
    animator_->addBehavior(pushBehavior_);

    // Created but not added: gravity joins the animator only to close the pane or to wobble, and
    // would otherwise pull an open pane shut.
    gravityBehavior_ = std::make_shared<ui::GravityBehavior>(std::vector<ui::ViewRef>{contentView_});
    // These two belonged to the animator just replaced. They are made anew when a slide opens or a
    // drag begins.
    snapBehavior_.reset();
    attachmentBehavior_.reset();
}

void VDSlidingSplitViewController::animatorActionCallback() {
    updateSideBarFrame();
    openingValueObservable_.set(openingValue());
}

void VDSlidingSplitViewController::pushSideBarWithMagnitude(double magnitude) {
    if (!animator_) {
        return; // before the first appearance the panes take their places when the view is shown
    }
    // Gravity pulls the pane shut and the snap pulls it open, so whatever an earlier slide left
    // behind is removed before either is added.
    removeFromAnimator(gravityBehavior_);
    removeFromAnimator(snapBehavior_);
    if (sidebarOpened_) {
        animator_->updateItemUsingCurrentState(contentView_.get());
        const ui::Rect bounds = contentView_->bounds();
        // The snap point is the pane's centre. With a 300-point sidebar and a 1024-point pane it
        // is 300 + 512 = 812, which leaves the left edge at 300.
        snapBehavior_ = std::make_shared<ui::SnapBehavior>(
            contentView_, ui::Point{sidebarWidth_ + bounds.width() / 2, bounds.y() + bounds.height() / 2});
        // The faster the slide, the springier the stop: magnitude 0 gives 0.8, 2000 about 0.46 and
        // 3500 gives 0.2. The clamp holds the result at 0 beyond about 4667, and at 1 for strongly
        // negative velocities.
        snapBehavior_->setDamping(std::clamp(0.8 + magnitude * (0.2 - 0.8) / 3500, 0.0, 1.0));
        std::weak_ptr<VDSlidingSplitViewController> weak = self();
        snapBehavior_->setAction([weak] {
            if (auto strong = weak.lock()) {
                strong->animatorActionCallback();
            }
        });
        animator_->addBehavior(snapBehavior_);
    } else {
        gravityBehavior_->setGravityDirection({-gravityAmplitude_, 0});
        animator_->addBehavior(gravityBehavior_);
        pushBehavior_->setPushDirection({-1, 0});
        // The direction is set separately, so only the size counts: a velocity of -500 gives 4000,
        // and a slide started by code 16000. A release at zero velocity adds no push and gravity
        // alone closes the pane.
        pushBehavior_->setMagnitude(std::fabs(magnitude * 8));
        // An instantaneous push acts once for each activation, so it has to be made active for
        // every slide.
        pushBehavior_->setActive(true);
    }
}

void VDSlidingSplitViewController::dynamicAnimatorDidPause(ui::DynamicAnimator&) {
    const auto state = panRecognizer_ ? panRecognizer_->state() : ui::GestureRecognizerState::Possible;
    // A finger held still lets the animator pause in mid-drag. The slide is not over then, and
    // placing the panes would pull them from under the finger.
    if (state == ui::GestureRecognizerState::Began || state == ui::GestureRecognizerState::Changed) {
        return;
    }
    // Only a slide that was announced gets its "did" calls, and only once; the pause after a
    // wobble sends none.
    if (pendingSlidingAnimation_) {
        forwardSlide(sidebarOpened_, true, true);
        pendingSlidingAnimation_ = false;
    }
    // The closed pane rests half a point beyond the edge under the gravity; placing it back at 0 would wake the
    // animator and the gravity would pull it there again, pausing and waking for ever. At rest the gravity has done
    // its work, so it leaves before the panes are placed.
    if (!sidebarOpened_) {
        removeFromAnimator(gravityBehavior_);
    }
    updatePanesFrames();
}

// ---- Pan --------------------------------------------------------------------------------------------------------

bool VDSlidingSplitViewController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer != panRecognizer_.get()) {
        return true;
    }
    const double t = panRecognizer_->translationInView(viewIfLoaded().get()).x;
    // A pull to the right may begin in either state, one to the left only while the sidebar is
    // open. A purely vertical movement has t = 0 and is refused.
    return t > 0 || (t < 0 && sidebarOpened_);
}

bool VDSlidingSplitViewController::gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(
    ui::GestureRecognizer&, ui::GestureRecognizer& other) {
    auto* scrollView = dynamic_cast<ui::ScrollView*>(other.view());
    // Only the scroll view's own pan is considered, not other recognizers attached to it. A true
    // answer makes that pan wait until the sidebar's pan has failed; without a delegate or an
    // answer it does not wait.
    if (!scrollView || scrollView->panGestureRecognizer().get() != &other) {
        return false;
    }
    auto delegate = delegate_.lock();
    if (!delegate) {
        return false;
    }
    return delegate->slidingSplitViewControllerShouldPassthroughScrollView(*this, *scrollView).value_or(false);
}

void VDSlidingSplitViewController::panRecognizerAction(ui::PanGestureRecognizer& pan) {
    const ui::View* root = viewIfLoaded().get();
    const ui::Point p = pan.locationInView(root);
    const ui::Rect contentBounds = contentView_->bounds();
    const double m = contentBounds.y() + contentBounds.height() / 2;
    switch (pan.state()) {
    case ui::GestureRecognizerState::Began: {
        // The drag is taken to lead to the other state, so its "will" calls go out now. If the
        // release decides otherwise, the Ended case sends the opposite ones.
        forwardSlide(!sidebarOpened_, false, true);
        fnd::NotificationCenter::defaultCenter().post(VDSlidingSplitViewControllerWillBeginDraggingNotification,
                                                      self());
        removeFromAnimator(gravityBehavior_);
        removeFromAnimator(snapBehavior_);
        // The attachment's length is a distance without a sign, so the side of the pane's centre
        // on which the finger landed is kept for finding the centre again during the drag.
        isAnchorPointMoreFarThanCenter_ = contentView_->convertPointFromView(p, root).x > contentBounds.width() / 2;
        // The anchor sits at the pane's middle height, so the finger's vertical movement has no
        // effect.
        attachmentBehavior_ = std::make_shared<ui::AttachmentBehavior>(contentView_, ui::Point{p.x, m});
        std::weak_ptr<VDSlidingSplitViewController> weak = self();
        attachmentBehavior_->setAction([weak] {
            if (auto strong = weak.lock()) {
                strong->animatorActionCallback();
            }
        });
        if (animator_) {
            animator_->addBehavior(attachmentBehavior_);
        }
        break;
    }
    case ui::GestureRecognizerState::Changed: {
        if (!attachmentBehavior_) {
            break;
        }
        const double length = attachmentBehavior_->length();
        // Finds where the pane's left edge would be if it followed the finger fully. Take a
        // 1024-point pane, a 300-point sidebar and a closed pane grabbed at 600: the length is 88.
        // A finger at 1000 puts the edge at 1000 - 88 - 512 = 400, an overshoot of 100. The anchor
        // becomes 920 and the edge stops at 320.
        const double edge = (isAnchorPointMoreFarThanCenter_ ? p.x - length : p.x + length) - contentBounds.width() / 2;
        const double overshoot = edge - sidebarWidth_;
        const double anchorX = overshoot <= 0 ? p.x : p.x - overshoot + kOvershootFactor * overshoot;
        attachmentBehavior_->setAnchorPoint({anchorX, m});
        break;
    }
    case ui::GestureRecognizerState::Ended:
    case ui::GestureRecognizerState::Cancelled: {
        pendingSlidingAnimation_ = true;
        // The finger's hold must end before the push below, or the attachment would keep the pane
        // at its last anchor.
        removeFromAnimator(attachmentBehavior_);
        attachmentBehavior_.reset();
        const double v = pan.velocityInView(root).x;
        const double d = sidebarOpened_ ? panDistanceFromRightEdge() : panDistanceFromLeftEdge();
        bool opened;
        // A pane at or past its open place stays open even when released with a leftward velocity.
        // Otherwise the direction of a moving release decides, and distance matters only for a
        // still one.
        if (openingValue() >= 1) {
            opened = true;
        } else if (v != 0) {
            opened = v > 0;
        } else {
            // The distance is measured from the place of rest in the current state: a closed pane
            // released still at 40 points opens, at 20 it falls back.
            opened = d > kToggleDistance ? !sidebarOpened_ : sidebarOpened_;
        }
        // Has to be worked out before the next line, which overwrites the old state.
        const bool changed = opened != sidebarOpened_;
        setSidebarOpened(opened);
        if (!changed) {
            // The drag was given up: the pane that stays visible is told it appears again.
            forwardSlide(sidebarOpened_, false, true);
        }
        // Runs even when the state is unchanged, as the pane still has to travel back from where
        // it was released.
        pushSideBarWithMagnitude(v);
        break;
    }
    default:
        break;
    }
}

// ---- Welcome sheet ----------------------------------------------------------------------------------------------

void VDSlidingSplitViewController::presentWelcomeViewControllerIfNeeded() {
    // This runs on every appearance, so the sheet returns each time until the setting is true.
    if (!vd_boolSetting("skipWelcomeSheet", false)) {
        presentWelcomeViewControllerAnimated(true);
    }
}

void VDSlidingSplitViewController::presentWelcomeViewControllerAnimated(bool animated) {
    // Nothing is presented over a controller already on show, which also keeps a repeated
    // appearance from stacking a second sheet.
    if (presentedViewController()) {
        return;
    }
    if (!welcomeSheetMaker()) {
        return;
    }
    VDWelcomeSheet sheet = welcomeSheetMaker()();
    if (!sheet.controller) {
        return;
    }
    // Held in a member so that the delegate outlives this call, whatever hold the sheet's
    // controller takes on it. Style and delegate must both be set before presenting, as they
    // decide how the sheet comes in.
    welcomeTransitioningDelegate_ = sheet.transitioningDelegate;
    sheet.controller->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    sheet.controller->setTransitioningDelegate(welcomeTransitioningDelegate_);
    presentViewController(sheet.controller, animated);
}

// ---- Category of every controller -------------------------------------------------------------------------------

VDSlidingSplitViewController* vd_splitViewController(const ui::ViewController& controller) {
    // The search starts at the parent, so a split controller does not find itself, and the nearest
    // one wins if several are nested.
    for (ui::ViewController* parent = controller.parentViewController(); parent;
         parent = parent->parentViewController()) {
        if (auto* split = dynamic_cast<VDSlidingSplitViewController*>(parent)) {
            return split;
        }
    }
    return nullptr;
}
