/*
 * Turns each change of the controller stack into one call of transition(), which receives the
 * complete new stack and the controllers that leave and enter the display. Containment, the stack
 * and the bars change first; then the views are either swapped directly or moved by a
 * TransitionContext when the container is on screen. While transition_ is set, further changes
 * wait in pending_, and the handler that ends the transition starts the next one. A cancelled
 * transition puts the old stack back. The content area runs beneath the bars, so layoutBars() also
 * hands the scroll views insets for the covered strips.
 */
#include "UI/NavigationController.h"

#include <algorithm>

#include "Foundation/Error.h"
#include "UI/ScrollView.h"
#include "UI/Window.h"

namespace ui {

namespace {

// The horizontal slide of pushes and pops: the incoming view comes from the right (push) or from a third of the
// width on the left (pop), the outgoing one moves the other way.
class NavigationAnimator : public ViewControllerAnimatedTransitioning {
public:
    explicit NavigationAnimator(NavigationControllerOperation op) : op_(op) {}
    double transitionDuration(TransitionContext*) override { return NavigationController::kTransitionDuration; }
    void animateTransition(TransitionContext& context) override {
        View* container = context.containerView();
        ViewController* to = context.viewControllerForKey(TransitionContextKey::To);
        ViewController* from = context.viewControllerForKey(TransitionContextKey::From);
        auto toView = to->view();
        auto fromView = from->view();
        double w = container->bounds().width();
        Rect final = context.finalFrameForViewController(to);
        Rect start = final;
        Rect fromEnd = fromView->frame();
        // With a width of 300, a push brings the new view from x = 300 to 0 while the old one goes
        // to -100; a pop brings the lower view from -100 to 0 while the old one goes to 300.
        if (op_ == NavigationControllerOperation::Pop) {
            start.origin.x -= w / 3;
            fromEnd.origin.x += w;
            // The returning view goes underneath, so that the outgoing one uncovers it while
            // sliding away.
            container->insertSubviewBelowSubview(toView, fromView.get());
        } else {
            start.origin.x += w;
            fromEnd.origin.x -= w / 3;
            container->addSubview(toView);
        }
        toView->setFrame(start);
        // The completion block holds this reference, which keeps the context alive until the
        // animation has reported its end.
        auto ctx = context.shared_from_this();
        View::animateWithDuration(
            transitionDuration(&context),
            [toView, fromView, final, fromEnd] {
                toView->setFrame(final);
                fromView->setFrame(fromEnd);
            },
            [ctx](bool) { ctx->completeTransition(!ctx->transitionWasCancelled()); });
    }

private:
    NavigationControllerOperation op_;
};

} // namespace

NavigationController::NavigationController() {
    navigationBar_ = std::make_shared<NavigationBar>();
    toolbar_ = std::make_shared<Toolbar>();
    // The back button uses the ordinary pop, so a tap during a transition is queued like any other
    // request. The size check reads the stack as it will be after that transition, because stack_
    // is replaced before the slide starts.
    navigationBar_->setBackHandler([this] {
        if (stack_.size() > 1) {
            popViewControllerAnimated(true);
        }
    });
}

// The root goes straight onto the stack without a transition, and loadView() makes it a child
// later. A null root leaves the stack empty.
NavigationController::NavigationController(ViewControllerRef rootViewController) : NavigationController() {
    if (rootViewController) {
        stack_.push_back(rootViewController);
    }
    pendingRoot_ = true;
}

NavigationController::~NavigationController() = default;

NavigationBar& NavigationController::navigationBar() {
    return *navigationBar_;
}

Toolbar& NavigationController::toolbar() {
    return *toolbar_;
}

ViewController* NavigationController::visibleViewController() const {
    if (ViewController* p = presentedViewController()) {
        return p;
    }
    return topViewController();
}

void NavigationController::loadView() {
    Rect frame = Screen::mainScreen()->bounds();
    auto v = View::make(frame);
    contentView_ = View::make(v->bounds());
    contentView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // The content view is added first so that both bars lie above the controllers' views.
    v->addSubview(contentView_);
    v->addSubview(navigationBar_);
    v->addSubview(toolbar_);
    setView(v);
    // Children that the stack named before the view existed.
    for (auto& c : stack_) {
        // transition() adopts children only once the view is loaded, so controllers stacked
        // earlier get both containment steps here.
        if (c->parentViewController() != this) {
            addChildViewController(c);
            c->didMoveToParentViewController(this);
        }
    }
    pendingRoot_ = false;
    settleMovingToParent();
    // Only the top controller's view is requested; those of the controllers below are left alone
    // until a pop shows them.
    if (auto* top = topViewController()) {
        top->view()->setFrame(contentFrame());
        top->view()->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        contentView_->addSubview(top->view());
    }
    syncBars();
    layoutBars();
}

// The whole content area in its own coordinates, including the parts beneath the bars. It is an
// empty rectangle before loadView().
Rect NavigationController::contentFrame() const {
    return contentView_ ? contentView_->bounds() : Rect();
}

void NavigationController::layoutBars() {
    if (!isViewLoaded()) {
        return;
    }
    View& v = *viewIfLoaded();
    double w = v.bounds().width();
    // Under the status bar when the view reaches the top of a full window and the bar shows (the top controller
    // decides, as it does for the status bar itself).
    double top = 0;
    const ViewController* decides = childViewControllerForStatusBarHidden();
    const bool statusBarHidden = decides ? decides->prefersStatusBarHidden() : prefersStatusBarHidden();
    if (Window* window = v.window(); window && !statusBarHidden) {
        Point origin = v.convertPointToView(Point{0, 0}, nullptr);
        // A view that starts lower or is shorter than the window keeps top at 0. For example, a
        // view 500 high in a window 600 high gets no status bar offset even at y = 0.
        if (origin.y <= 0 && v.bounds().height() >= window->bounds().height()) {
            top = Application::sharedApplication().statusBarFrame().height();
        }
    }
    navigationBar_->setFrame(Rect(0, top, w, navigationBar_->sizeThatFits(Size{w, 0}).height));
    navigationBar_->setHidden(navigationBarHidden_);
    toolbar_->setFrame(Rect(0, v.bounds().height() - Bar::kHeight, w, Bar::kHeight));
    toolbar_->setHidden(toolbarHidden_);
    // This has to come after the bar frames are set, since the insets are measured against them.
    adjustScrollViewInsets();
}

void NavigationController::adjustScrollViewInsets() {
    if (!isViewLoaded()) {
        return;
    }
    const Rect content = contentFrame();
    for (const auto& controller : stack_) {
        // The isViewLoaded() test comes before the scroll view is asked for, so that controllers
        // deeper in the stack are not made to load their views just for insets.
        ScrollView* scroll = controller->automaticallyAdjustsScrollViewInsets() && controller->isViewLoaded()
                                 ? controller->scrollViewForAutomaticInsets()
                                 : nullptr;
        if (!scroll) {
            continue;
        }
        // Where the scroll view stands once its controller's view fills the content area (a slide under way moves
        // it only sideways).
        double top = content.minY(), bottom = content.maxY();
        // A scroll view that is the controller's own view takes the full content area; any other
        // is offset by its own frame.
        if (scroll != controller->viewIfLoaded().get()) {
            top += scroll->frame().minY();
            bottom = top + scroll->frame().height();
        }
        // The flags are tested because a hidden bar keeps its frame. With content from 0 to 600, a
        // navigation bar ending at 64 and a toolbar starting at 556, a full-size scroll view gets
        // 64 and 44. One from 100 to 400 touches neither bar, and the negative differences become
        // 0.
        const double coveredTop = navigationBarHidden_ ? 0 : std::max(0.0, navigationBar_->frame().maxY() - top);
        const double coveredBottom = toolbarHidden_ ? 0 : std::max(0.0, bottom - toolbar_->frame().minY());
        scroll->setBarInsets(coveredTop, coveredBottom);
    }
}

void NavigationController::viewDidLayoutSubviews() {
    layoutBars();
}

void NavigationController::syncBars() {
    std::vector<NavigationItemRef> items;
    for (auto& c : stack_) {
        // The getter's result is dropped, so the call matters only for what it does to
        // navigationItem_, which is read next. Keep this order.
        c->navigationItem();
        items.push_back(c->navigationItem_);
    }
    navigationBar_->setItems(std::move(items));
    auto* top = topViewController();
    // An empty stack clears the toolbar instead of leaving the last controller's items on it.
    toolbar_->setItems(top ? top->toolbarItems() : std::vector<BarButtonItemRef>{});
}

// Changes in a covered controller are ignored here, because syncBars() reads its items when it
// becomes the top one.
void NavigationController::childToolbarItemsDidChange(ViewController& child, bool animated) {
    if (topViewController() == &child) {
        toolbar().setItems(child.toolbarItems(), animated);
    }
}

// The flag is stored first because layoutBars() uses it for both visibility and insets. Before the
// view is loaded only the flag changes, and loadView() applies it.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    navigationBarHidden_ = hidden;
    layoutBars();
}

void NavigationController::setToolbarHidden(bool hidden, bool) {
    toolbarHidden_ = hidden;
    layoutBars();
}

std::uint32_t NavigationController::supportedInterfaceOrientations() const {
    if (auto d = delegate()) {
        // A mask of 0 means the delegate has no preference, and the base class decides.
        if (std::uint32_t mask = d->supportedInterfaceOrientations(*const_cast<NavigationController*>(this))) {
            return mask;
        }
    }
    return ViewController::supportedInterfaceOrientations();
}

StatusBarStyle NavigationController::preferredStatusBarStyle() const {
    return navigationBar_->barStyle() == BarStyle::Black ? StatusBarStyle::LightContent : StatusBarStyle::Default;
}

// Automatic forwarding is turned off for this container, so this method and the three below pass
// its own appearance on to the top controller. They stay out while transition_ is set, because the
// transition sends begin and end calls to both controllers itself and a second set would unbalance
// them.
void NavigationController::viewWillAppear(bool animated) {
    if (auto* top = topViewController(); top && !transition_) {
        top->beginAppearanceTransition(true, animated);
    }
}

void NavigationController::viewDidAppear(bool) {
    if (auto* top = topViewController(); top && !transition_) {
        top->endAppearanceTransition();
    }
}

void NavigationController::viewWillDisappear(bool animated) {
    if (auto* top = topViewController(); top && !transition_) {
        top->beginAppearanceTransition(false, animated);
    }
}

void NavigationController::viewDidDisappear(bool) {
    if (auto* top = topViewController(); top && !transition_) {
        top->endAppearanceTransition();
    }
}

void NavigationController::pushViewController(const ViewControllerRef& controller, bool animated) {
    FND_RAISE_IF(!controller);
    if (transition_) {
        // The queued call holds a shared reference, so the controller lives until its turn comes.
        pending_.push_back([this, controller, animated] { pushViewController(controller, animated); });
        return;
    }
    // A controller may be on the stack only once, since transition() tells added and removed
    // controllers apart by looking them up. The test runs after the queueing branch, so a queued
    // push is checked against the stack of the moment it runs.
    FND_RAISE_IF(std::find(stack_.begin(), stack_.end(), controller) != stack_.end());
    // The change is made on a copy, because transition() still needs the old stack_ for
    // comparison.
    auto stack = stack_;
    stack.push_back(controller);
    ViewControllerRef from = stack_.empty() ? nullptr : stack_.back();
    transition(from, controller, std::move(stack), NavigationControllerOperation::Push, animated);
}

ViewControllerRef NavigationController::popViewControllerAnimated(bool animated) {
    if (transition_) {
        // A queued pop returns null, as the controller it will remove is not known until it runs.
        pending_.push_back([this, animated] { popViewControllerAnimated(animated); });
        return nullptr;
    }
    // The last controller is never popped.
    if (stack_.size() < 2) {
        return nullptr;
    }
    auto popped = stack_.back();
    auto stack = stack_;
    stack.pop_back();
    auto to = stack.back();
    transition(popped, to, std::move(stack), NavigationControllerOperation::Pop, animated);
    return popped;
}

std::vector<ViewControllerRef> NavigationController::popToViewController(const ViewController* controller,
                                                                         bool animated) {
    if (transition_) {
        // The raw pointer is turned into a shared one so that it stays valid while the request
        // waits.
        auto keep = controller ? const_cast<ViewController*>(controller)->sharedController() : nullptr;
        pending_.push_back([this, keep, animated] { popToViewController(keep.get(), animated); });
        return {};
    }
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& c) { return c.get() == controller; });
    // A controller that is not on the stack, or is already on top, leaves nothing to pop.
    if (it == stack_.end() || it + 1 == stack_.end()) {
        return {};
    }
    // For a stack A, B, C, D and a pop to B, the result is C, D and the new stack is A, B. A
    // single transition goes from D to B, and C is never shown.
    std::vector<ViewControllerRef> popped(it + 1, stack_.end());
    std::vector<ViewControllerRef> stack(stack_.begin(), it + 1);
    auto from = stack_.back();
    auto to = stack.back();
    transition(from, to, std::move(stack), NavigationControllerOperation::Pop, animated);
    return popped;
}

std::vector<ViewControllerRef> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (transition_) {
        // The request is queued without naming the root, because an earlier queued change may
        // replace it.
        pending_.push_back([this, animated] { popToRootViewControllerAnimated(animated); });
        return {};
    }
    if (stack_.empty()) {
        return {};
    }
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<ViewControllerRef> controllers, bool animated) {
    if (transition_) {
        pending_.push_back([this, controllers, animated] { setViewControllers(controllers, animated); });
        return;
    }
    ViewControllerRef from = stack_.empty() ? nullptr : stack_.back();
    ViewControllerRef to = controllers.empty() ? nullptr : controllers.back();
    // The direction depends on whether the new top was already on the stack. From A, B, C, setting
    // A, B pops to B, while setting A, D pushes D. If the top stays the same, transition() changes
    // only the bars and containment.
    bool wasThere = to && std::find(stack_.begin(), stack_.end(), to) != stack_.end();
    transition(from, to, std::move(controllers),
               wasThere ? NavigationControllerOperation::Pop : NavigationControllerOperation::Push, animated);
}

// The loop compares i + 1 with the size, since subtracting 1 from the size of an empty stack would
// wrap around.
void NavigationController::settleMovingToParent() {
    // Controllers added under the top were not shown by the change that added them; when a pop shows them later
    // they are not moving to their parent.
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
        stack_[i]->movingToParent_ = false;
    }
}

void NavigationController::runPending() {
    if (pending_.empty() || transition_) {
        return;
    }
    // The request is moved out and erased before it runs, because it may itself change pending_.
    // If it starts a transition, the end of that one comes back here for the next request.
    auto next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    next();
}

// Callers pass the whole target stack and make sure that no transition is running. Either
// controller may be null: from when the stack was empty, to when it becomes empty.
void NavigationController::transition(ViewControllerRef from, ViewControllerRef to,
                                      std::vector<ViewControllerRef> newStack, NavigationControllerOperation op,
                                      bool animated) {
    auto old = stack_;
    // Containment: new controllers become children now; removed ones leave when the transition is over.
    if (isViewLoaded()) {
        for (auto& c : newStack) {
            if (c->parentViewController() != this) {
                addChildViewController(c);
            }
        }
    }
    std::vector<ViewControllerRef> removed;
    for (auto& c : old) {
        if (std::find(newStack.begin(), newStack.end(), c) == newStack.end()) {
            removed.push_back(c);
            // Until it is removed, so that the disappearance of a popped controller sees it.
            c->movingFromParent_ = true;
            c->willMoveToParentViewController(nullptr);
        }
    }
    // From here on the stack is the target one, so topViewController() names the incoming
    // controller during the whole slide.
    stack_ = std::move(newStack);
    // The lists are captured by value because this may run long after the function has returned.
    // It is called once the change is final, and not after a cancellation.
    auto finishContainment = [this, removed, old] {
        for (auto& c : removed) {
            c->removeFromParentViewController();
        }
        for (auto& c : stack_) {
            // The parent test leaves out controllers that were not adopted because the view is not
            // loaded; loadView() tells those.
            if (std::find(old.begin(), old.end(), c) == old.end() && c->parentViewController() == this) {
                c->didMoveToParentViewController(this);
            }
        }
        settleMovingToParent();
    };
    // Without a view there is nothing to show, and loadView() builds the bars and the top view
    // from stack_.
    if (!isViewLoaded()) {
        finishContainment();
        return;
    }
    syncBars();
    bool onScreen = isViewInWindow() && appearance_ == 2;
    // Either the same controller stays on top and only those below it changed, or the stack is now
    // empty and the old view just goes away.
    if (from == to || !to) {
        if (from && from != to && from->viewIfLoaded()) {
            from->viewIfLoaded()->removeFromSuperview();
        }
        finishContainment();
        return;
    }
    // Off screen the views are swapped at once, with no delegate or appearance calls. The new top
    // hears of its appearance through viewWillAppear() when the container itself appears.
    if (!onScreen) {
        if (from && from->viewIfLoaded()) {
            from->viewIfLoaded()->removeFromSuperview();
        }
        to->view()->setFrame(contentFrame());
        to->view()->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        contentView_->addSubview(to->view());
        // Called after view() has been used, because controllers without a loaded view are
        // skipped.
        adjustScrollViewInsets();
        finishContainment();
        return;
    }

    auto d = delegate();
    if (d) {
        d->willShowViewController(*this, to.get(), animated);
    }
    AnimatedTransitioningRef animator;
    InteractiveTransitioningRef interactor;
    // Without an outgoing controller there is nothing to slide against, so the first controller is
    // shown without an animator.
    if (animated && from) {
        if (d) {
            animator = d->animationControllerForOperation(*this, op, from.get(), to.get());
        }
        if (!animator) {
            animator = std::make_shared<NavigationAnimator>(op);
        }
        // The delegate sees the animator really in use, which may be the standard slide.
        if (d) {
            interactor = d->interactionControllerForAnimationController(*this, animator.get());
        }
    }
    to->view()->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    adjustScrollViewInsets();
    TransitionContext::Setup setup;
    setup.containerView = contentView_;
    setup.from = from;
    setup.to = to;
    setup.fromView = from ? from->view() : nullptr;
    setup.toView = to->view();
    setup.fromInitial = setup.fromFinal = contentFrame();
    setup.toFinal = contentFrame();
    setup.animated = animated && from;
    setup.animator = animator;
    setup.interactor = interactor;
    // The handler owns this controller while the controller owns the context, so both live until
    // the end; resetting transition_ breaks that cycle.
    auto self = std::static_pointer_cast<NavigationController>(sharedController());
    setup.finished = [self, from, to, old, finishContainment, animated](bool completed) {
        // Cleared before the callbacks below, so that a push or pop made inside them starts
        // directly instead of being queued.
        self->transition_.reset();
        self->coordinator_ = nullptr;
        if (completed) {
            if (from && from->viewIfLoaded()) {
                from->viewIfLoaded()->removeFromSuperview();
                // The slide left this view shifted sideways, so it is put back in place for the
                // next time it is shown.
                from->viewIfLoaded()->setFrame(self->contentFrame());
            }
            to->viewIfLoaded()->setFrame(self->contentFrame());
            if (from) {
                from->endAppearanceTransition();
            }
            to->endAppearanceTransition();
            // Containment ends after the appearance calls, so a popped controller still has its
            // parent and movingFromParent_ while it disappears.
            finishContainment();
            if (auto d = self->delegate()) {
                d->didShowViewController(*self, to.get(), animated);
            }
        } else {
            to->viewIfLoaded()->removeFromSuperview();
            if (from && from->viewIfLoaded()) {
                from->viewIfLoaded()->setFrame(self->contentFrame());
            }
            // Undoes the adoption of controllers that this change brought in. It must run before
            // stack_ is restored, because it finds them in the new stack. After a cancelled push
            // of C onto A, B, only C is removed.
            for (auto& c : self->stack_) {
                if (std::find(old.begin(), old.end(), c) == old.end()) {
                    c->willMoveToParentViewController(nullptr);
                    c->removeFromParentViewController();
                }
            }
            self->stack_ = old;
            for (auto& c : old) {
                c->movingFromParent_ = false;
            }
            self->syncBars();
            // Both controllers had begun the opposite change, so each is turned round: the
            // incoming one disappears and the outgoing one appears again.
            to->beginAppearanceTransition(false, true);
            to->endAppearanceTransition();
            if (from) {
                from->beginAppearanceTransition(true, true);
                from->endAppearanceTransition();
            }
        }
        // If a callback above has already begun another transition, the queue is left for the end
        // of that one.
        self->runPending();
    };
    auto context = std::make_shared<TransitionContext>(std::move(setup));
    // Set before the appearance calls and start(), so that a push or pop made from within them
    // waits its turn.
    transition_ = context;
    if (context->isAnimated()) {
        // A plain pointer, valid because transition_ owns the context; the finish handler clears
        // both.
        coordinator_ = context.get();
    }
    if (from) {
        from->beginAppearanceTransition(false, animated);
    }
    to->beginAppearanceTransition(true, animated);
    context->start();
}

} // namespace ui
