/*
 * Runs one transition between two controllers from start to completion, and places and decorates
 * the presented view for form sheets and popovers. start() either finishes at once, hands over to
 * an interactor, or runs the joined animations and then the animator; these paths all end in
 * completeTransition(), which reports the result once. Presentation controllers hook in through
 * their will-begin and did-end methods, where they add their chrome to the container and join the
 * transition through its coordinator. A popover's frame, arrow and background all come from
 * placement(), which works them out afresh from the container, the anchor and the content size on
 * each call. The default animator at the end fades or slides the views and reports back to the
 * context.
 */
#include "UI/Presentation.h"

#include <algorithm>

#include "UI/BarButtonItem.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/PopoverBackgroundView.h"
#include "UI/Window.h"

namespace ui {

// ---- Transitioning delegate defaults ------------------------------------------------------------------------

std::shared_ptr<PresentationController>
ViewControllerTransitioningDelegate::presentationControllerForPresentedViewController(ViewController*, ViewController*,
                                                                                      ViewController*) {
    return nullptr;
}
AnimatedTransitioningRef
ViewControllerTransitioningDelegate::animationControllerForPresentedController(ViewController*, ViewController*,
                                                                               ViewController*) {
    return nullptr;
}
AnimatedTransitioningRef
ViewControllerTransitioningDelegate::animationControllerForDismissedController(ViewController*) {
    return nullptr;
}
InteractiveTransitioningRef
ViewControllerTransitioningDelegate::interactionControllerForPresentation(ViewControllerAnimatedTransitioning*) {
    return nullptr;
}
InteractiveTransitioningRef
ViewControllerTransitioningDelegate::interactionControllerForDismissal(ViewControllerAnimatedTransitioning*) {
    return nullptr;
}

// ---- Transition context -------------------------------------------------------------------------------------

TransitionContext::TransitionContext(Setup setup) : setup_(std::move(setup)) {}

// Works once per context; later calls return at once. The context must already be owned by a
// shared_ptr, since shared_from_this() is used here.
void TransitionContext::start() {
    if (started_) {
        return;
    }
    started_ = true;
    // The context now holds itself, so it outlives its caller while animations run.
    // completeTransition() breaks this cycle, so an animator has to call it in the end or the
    // context, its views and its controllers stay alive.
    keepAlive_ = shared_from_this();
    if (!setup_.animated || !setup_.animator) {
        // The final frame is set only on a view that is added here; one that already has a
        // superview keeps both its place and its frame.
        if (setup_.toView && !setup_.toView->superview() && setup_.containerView) {
            setup_.containerView->addSubview(setup_.toView);
            setup_.toView->setFrame(setup_.toFinal);
        }
        // Joined blocks run even when nothing is animated, because they carry changes the end
        // state needs, such as a dimming view's alpha. They take effect immediately and before any
        // completion is called.
        View::performWithoutAnimation([this] {
            auto blocks = std::move(alongside_);
            alongside_.clear();
            for (auto& b : blocks) {
                b(*this);
            }
        });
        completeTransition(true);
        return;
    }
    // Set before the animator is called, so that a block joined from within animateTransition()
    // runs straight away instead of waiting in a queue that has already been emptied.
    running_ = true;
    if (setup_.interactor) {
        interactive_ = true;
        // Taken before the interactor gets control, because cancelInteractiveTransition() puts the
        // views back to exactly these frames. The joined blocks stay queued until the interaction
        // finishes.
        fromStart_ = setup_.fromView ? setup_.fromView->frame() : Rect();
        toStart_ = setup_.toView ? setup_.toView->frame() : Rect();
        setup_.interactor->startInteractiveTransition(*this);
        return;
    }
    runAlongside();
    setup_.animator->animateTransition(*this);
}

// Empties the queue before running it, so each block runs once however often this is called, and a
// block that joins another does not change the list being walked.
void TransitionContext::runAlongside() {
    auto blocks = std::move(alongside_);
    alongside_.clear();
    if (blocks.empty()) {
        return;
    }
    View::animateWithDuration(transitionDuration(), [this, blocks] {
        for (auto& b : blocks) {
            b(*this);
        }
    });
}

// The animator's interface takes a non-const context, hence the cast. Without animation or without
// an animator the answer is 0.
double TransitionContext::transitionDuration() const {
    return setup_.animator && setup_.animated
               ? setup_.animator->transitionDuration(const_cast<TransitionContext*>(this))
               : 0;
}

// What happens to the animation depends on the moment: before start() or during an interactive
// phase it is queued, and once the animator is running it starts at once. A late block gets an
// animation of the full transitionDuration(), not of the time that is left. The completion is
// queued in each case.
bool TransitionContext::animateAlongsideTransition(Block animation, Block completion) {
    if (completion) {
        completions_.push_back(std::move(completion));
    }
    if (animation) {
        alongside_.push_back(std::move(animation));
        if (running_ && !interactive_) {
            runAlongside();
        }
    }
    return true;
}

ViewController* TransitionContext::viewControllerForKey(TransitionContextKey key) const {
    return key == TransitionContextKey::From ? setup_.from.get() : setup_.to.get();
}

View* TransitionContext::viewForKey(TransitionContextKey key) const {
    return key == TransitionContextKey::From ? setup_.fromView.get() : setup_.toView.get();
}

// A controller that takes no part in the transition gets an empty rectangle.
Rect TransitionContext::initialFrameForViewController(const ViewController* vc) const {
    if (vc == setup_.from.get()) {
        return setup_.fromInitial;
    }
    return vc == setup_.to.get() ? setup_.toInitial : Rect();
}

Rect TransitionContext::finalFrameForViewController(const ViewController* vc) const {
    if (vc == setup_.from.get()) {
        return setup_.fromFinal;
    }
    return vc == setup_.to.get() ? setup_.toFinal : Rect();
}

// Only records the progress, limited to 0 through 1 (1.4 becomes 1, -0.2 becomes 0); no view is
// moved.
void TransitionContext::updateInteractiveTransition(double percentComplete) {
    percent_ = std::clamp(percentComplete, 0.0, 1.0);
}

// Does nothing unless an interactive phase is open. The animator can be used without a check
// because start() enters that phase only when there is one.
void TransitionContext::finishInteractiveTransition() {
    if (!interactive_ || complete_) {
        return;
    }
    // Cleared first, so a second call returns early and blocks joined from here on run immediately
    // instead of being queued.
    interactive_ = false;
    runAlongside();
    setup_.animator->animateTransition(*this);
}

void TransitionContext::cancelInteractiveTransition() {
    if (!interactive_ || complete_) {
        return;
    }
    interactive_ = false;
    // Set before completeTransition(), so that the finished callback and the completion blocks
    // already see the transition as cancelled.
    cancelled_ = true;
    // Nothing moved while the gesture drove the transition; the views are put back where they started.
    if (setup_.fromView) {
        setup_.fromView->setFrame(fromStart_);
    }
    if (setup_.toView) {
        setup_.toView->setFrame(toStart_);
    }
    // These blocks have not run, so there is nothing of theirs to undo. The completions are kept
    // and still run, and the animator hears animationEnded(false) although its animateTransition()
    // was not called.
    alongside_.clear();
    completeTransition(false);
}

// The first call decides the result and later ones are ignored. The order is fixed: the animator's
// animationEnded(), then the finished callback, then the completion blocks in the order they were
// added.
void TransitionContext::completeTransition(bool didComplete) {
    if (complete_) {
        return;
    }
    complete_ = true;
    running_ = false;
    // Moving the self-reference into a local breaks the cycle made in start() and still keeps the
    // object alive to the end of this method, even if the callbacks drop the last other reference.
    auto self = std::move(keepAlive_);
    if (setup_.animator) {
        setup_.animator->animationEnded(didComplete);
    }
    if (setup_.finished) {
        setup_.finished(didComplete);
    }
    // Moved out first, so a completion that adds another one does not change the vector during the
    // loop.
    auto completions = std::move(completions_);
    completions_.clear();
    for (auto& c : completions) {
        c(*this);
    }
}

// ---- Percent-driven interaction -----------------------------------------------------------------------------

void PercentDrivenInteractiveTransition::startInteractiveTransition(TransitionContext& context) {
    // The context holds this interactor and is now held by it in turn. Finishing or cancelling
    // releases the reference, so each interaction has to end in one of the two.
    context_ = context.shared_from_this();
    percentComplete_ = 0;
}

void PercentDrivenInteractiveTransition::updateInteractiveTransition(double percentComplete) {
    // The clamped value is kept even when no transition is attached; it goes back to 0 when the
    // next one starts.
    percentComplete_ = std::clamp(percentComplete, 0.0, 1.0);
    if (context_) {
        context_->updateInteractiveTransition(percentComplete_);
    }
}

void PercentDrivenInteractiveTransition::finishInteractiveTransition() {
    // Taking the context out before the call means that a repeated finish, or a cancel after it,
    // does nothing, and that code run by the completion sees this object as free again. The local
    // keeps the context alive during the call.
    if (auto c = std::move(context_)) {
        c->finishInteractiveTransition();
    }
}

void PercentDrivenInteractiveTransition::cancelInteractiveTransition() {
    if (auto c = std::move(context_)) {
        c->cancelInteractiveTransition();
    }
}

// Known only while a transition is attached: 0 before it starts and again after finishing or
// cancelling.
double PercentDrivenInteractiveTransition::duration() const {
    return context_ ? context_->transitionDuration() : 0;
}

// ---- Presentation controllers -------------------------------------------------------------------------------

PresentationController::PresentationController(ViewControllerRef presented, ViewController* presenting)
    : presented_(std::move(presented)), presenting_(presenting) {}

PresentationController::~PresentationController() = default;

// The weak reference is locked only inside this call, so the returned pointer is for immediate use
// and must not be stored. It is null once the presented controller is gone.
View* PresentationController::presentedView() const {
    auto presented = presented_.lock();
    return presented ? presented->viewIfLoaded().get() : nullptr;
}

Rect PresentationController::frameOfPresentedViewInContainerView() const {
    return container_ ? container_->bounds() : Rect();
}

// The first hook runs before the layout pass because subclasses set the presented view's frame
// there; its subviews are then laid out for the new size in the same pass.
void PresentationController::layoutContainer() {
    containerViewWillLayoutSubviews();
    if (container_) {
        container_->layoutIfNeeded();
    }
    containerViewDidLayoutSubviews();
}

Rect FormSheetPresentationController::frameOfPresentedViewInContainerView() const {
    Rect b = containerView() ? containerView()->bounds() : Rect();
    // The sheet shrinks to a smaller container. In 1024 x 768 it is 540 x 620 at (242, 74); in 400
    // x 600 it fills the container, since both margins come out as 0.
    double w = std::min(kWidth, b.width()), h = std::min(kHeight, b.height());
    return Rect(b.x() + (b.width() - w) / 2, b.y() + (b.height() - h) / 2, w, h);
}

// The container view must be set before this is called, as it is used without a check. The
// presented view may be missing; then only the dimming is set up.
void FormSheetPresentationController::presentationTransitionWillBegin() {
    if (View* sheet = presentedView()) {
        // Rounded corners that clip the content, and a soft shadow over the dimmed presenter.
        const Layer& layer = *sheet->layer();
        // Read before the setters below overwrite the values; dismissalTransitionDidEnd() puts
        // them back.
        savedLook_ = LayerLook{layer.cornerRadius(), layer.shadowOpacity(), layer.shadowRadius(), layer.shadowOffset(),
                               layer.masksToBounds()};
        sheet->layer()->setCornerRadius(kCornerRadius);
        sheet->layer()->setMasksToBounds(true);
        sheet->layer()->setShadowOpacity(0.3);
        sheet->layer()->setShadowRadius(10);
        sheet->layer()->setShadowOffset({0, 3});
    }
    dimmingView_ = View::make(containerView()->bounds());
    dimmingView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
    dimmingView_->setAlpha(0);
    // Index 0 keeps the dimming behind the sheet, whichever of the two is added first.
    containerView()->insertSubviewAtIndex(dimmingView_, 0);
    auto dim = dimmingView_;
    // With a coordinator the dimming fades in step with the sheet; without one it appears at once.
    // The block holds the view itself, not this controller, so it stays valid even if the
    // controller goes away.
    if (auto* coordinator = presentedViewController()->transitionCoordinator()) {
        coordinator->animateAlongsideTransition([dim](TransitionContext&) { dim->setAlpha(1); }, nullptr);
    } else {
        dim->setAlpha(1);
    }
}

void FormSheetPresentationController::dismissalTransitionWillBegin() {
    auto dim = dimmingView_;
    if (!dim) {
        return;
    }
    if (auto* coordinator = presentedViewController()->transitionCoordinator()) {
        coordinator->animateAlongsideTransition([dim](TransitionContext&) { dim->setAlpha(0); }, nullptr);
    } else {
        dim->setAlpha(0);
    }
}

// A false argument means the dismissal was cancelled: the sheet stays, so the dimming goes back to
// full strength in case its fade-out had run, and the saved look is kept for the next attempt.
void FormSheetPresentationController::dismissalTransitionDidEnd(bool completed) {
    if (completed && dimmingView_) {
        dimmingView_->removeFromSuperview();
    } else if (dimmingView_) {
        dimmingView_->setAlpha(1);
    }
    View* sheet = presentedView();
    if (completed && sheet && savedLook_) {
        sheet->layer()->setCornerRadius(savedLook_->cornerRadius);
        sheet->layer()->setMasksToBounds(savedLook_->masksToBounds);
        sheet->layer()->setShadowOpacity(savedLook_->shadowOpacity);
        sheet->layer()->setShadowRadius(savedLook_->shadowRadius);
        sheet->layer()->setShadowOffset(savedLook_->shadowOffset);
        savedLook_.reset();
    }
}

// Runs on every container layout, so after a resize the dimming still covers the container and the
// sheet is centred again.
void FormSheetPresentationController::containerViewWillLayoutSubviews() {
    if (dimmingView_) {
        dimmingView_->setFrame(containerView()->bounds());
    }
    if (auto* v = presentedView()) {
        v->setFrame(frameOfPresentedViewInContainerView());
    }
}

// ---- Popover ------------------------------------------------------------------------------------------------

namespace {

// Lets touches outside the popover reach passthrough views, and dismisses the popover on a tap elsewhere.
class PopoverDismissView : public View {
public:
    PopoverDismissView(const Rect& frame, PopoverPresentationController* owner) : View(frame), owner_(owner) {}
    // A hit on a subview, or a miss, is passed on unchanged. When the hit is this view itself, the
    // passthrough views are tried in list order and the first that accepts the point gets the
    // touch.
    View* hitTest(Point point, Event* event) override {
        View* hit = View::hitTest(point, event);
        if (hit != this) {
            return hit;
        }
        for (auto& pass : owner_->passthroughViews()) {
            // The point is converted by way of the null view, a coordinate space that two views
            // share only within the same window, so views elsewhere are skipped.
            if (pass->window() && pass->window() == window()) {
                Point p = pass->convertPointFromView(convertPointToView(point, nullptr), nullptr);
                if (View* h = pass->hitTest(p, event)) {
                    return h;
                }
            }
        }
        return this;
    }
    // Dismissal waits for the end of the touch. The result is ignored, because a refusal simply
    // leaves the popover up.
    void touchesEnded(const TouchSet&, Event*) override { owner_->dismissAsIfTappedOutside(); }
    void touchesBegan(const TouchSet&, Event*) override {}

private:
    PopoverPresentationController* owner_;
};

} // namespace

bool PopoverPresentationController::dismissAsIfTappedOutside() {
    ViewController* presented = presentedViewController();
    // Checked before the delegate is asked, so the delegate is consulted only when the dismissal
    // could go ahead. A second tap during the fade-out stops here and does not start another
    // dismissal.
    if (!presented || presented->isModalInPopover() || presented->isBeingPresented() || presented->isBeingDismissed()) {
        return false;
    }
    auto delegate = popoverDelegate();
    if (delegate && !delegate->popoverPresentationControllerShouldDismissPopover(*this)) {
        return false;
    }
    // The completion passes this controller to the delegate by reference, so it must live until
    // then even if the presented controller lets go of it. The delegate is captured as well, so
    // the one that agreed is the one told.
    auto keep = shared_from_this();
    presented->dismissViewControllerAnimated(true, [keep, delegate] {
        if (delegate) {
            delegate->popoverPresentationControllerDidDismissPopover(
                static_cast<PopoverPresentationController&>(*keep));
        }
    });
    return true;
}

// A bar item takes precedence over the source view. If its view or the container is missing the
// anchor is empty, with no fallback to the source rectangle; without a source view or container
// that rectangle is returned unconverted.
Rect PopoverPresentationController::anchorRectInContainer() const {
    View* container = containerView();
    if (barButtonItem_) {
        if (auto v = barButtonItem_->view(); v && container) {
            return v->convertRectToView(v->bounds(), container);
        }
        return Rect();
    }
    auto source = sourceView_.lock();
    if (source && container) {
        return source->convertRectToView(sourceRect_, container);
    }
    return sourceRect_;
}

// Settles the content size, measures the room on each side of the anchor, picks a side and builds
// the frame there. It changes no member, so callers that want the side remembered pass &arrow_.
Rect PopoverPresentationController::placement(std::uint32_t* arrow) const {
    View* container = containerView();
    Rect bounds = container ? container->bounds() : Rect();
    Size size = presentedViewController() ? presentedViewController()->preferredContentSize() : Size();
    if (size.width <= 0 || size.height <= 0) {
        // A navigation container with no size of its own is as large as its top controller plus its bar.
        auto* navigation = dynamic_cast<NavigationController*>(presentedViewController());
        ViewController* top = navigation ? navigation->topViewController() : nullptr;
        if (top && top->preferredContentSize().width > 0 && top->preferredContentSize().height > 0) {
            size = top->preferredContentSize();
            if (!navigation->isNavigationBarHidden()) {
                size.height += NavigationBar::kHeight;
            }
        }
    }
    // One missing dimension discards the other too: 300 x 0 becomes 320 x 480, not 300 x 480.
    if (size.width <= 0 || size.height <= 0) {
        size = Size{320, 480};
    }
    Rect anchor = anchorRectInContainer();
    double minX = bounds.x() + kMargin, maxX = bounds.x() + bounds.width() - kMargin;
    double minY = bounds.y() + kMargin, maxY = bounds.y() + bounds.height() - kMargin;
    // The outer max makes the left or top margin win when the content is too large. In a container
    // 1024 wide, a 320-wide popover wanted at x 800 moves to 694; in one 320 wide it starts at 10
    // and runs past the right margin.
    auto clampX = [&](double x) { return std::max(minX, std::min(x, maxX - size.width)); };
    auto clampY = [&](double y) { return std::max(minY, std::min(y, maxY - size.height)); };
    double midX = anchor.x() + anchor.width() / 2, midY = anchor.y() + anchor.height() / 2;
    // Room is what remains after the margin and the arrow. In a container 768 high with an anchor
    // at y 100, 44 high, below is 758 - 144 - 13 = 601 and above is 100 - 10 - 13 = 77.
    double below = maxY - (anchor.y() + anchor.height()) - kArrowHeight;
    double above = anchor.y() - minY - kArrowHeight;
    double right = maxX - (anchor.x() + anchor.width()) - kArrowHeight;
    double left = anchor.x() - minX - kArrowHeight;
    struct Option {
        std::uint32_t direction;
        double room, need;
    };
    // A direction says where the arrow points, so the popover stands on the opposite side: Up goes
    // with the room below. The order is the preference order: below, above, right, left. Only the
    // axis towards the anchor is tested; the other is handled by clamping.
    const Option options[] = {{kPopoverArrowDirectionUp, below, size.height},
                              {kPopoverArrowDirectionDown, above, size.height},
                              {kPopoverArrowDirectionLeft, right, size.width},
                              {kPopoverArrowDirectionRight, left, size.width}};
    std::uint32_t chosen = kPopoverArrowDirectionUnknown;
    for (const auto& o : options) {
        if ((permitted_ & o.direction) && o.room >= o.need) {
            chosen = o.direction;
            break;
        }
    }
    if (chosen == kPopoverArrowDirectionUnknown) {
        // No side has room: the permitted side with the most room, the content shortened to fit.
        double best = -1e300;
        for (const auto& o : options) {
            // The strict comparison gives a tie to the earlier side in the list.
            if ((permitted_ & o.direction) && o.room > best) {
                best = o.room;
                chosen = o.direction;
            }
        }
        // Reached when the permitted mask has none of the four direction bits; the popover then
        // goes below the anchor regardless.
        if (chosen == kPopoverArrowDirectionUnknown) {
            chosen = kPopoverArrowDirectionUp;
            best = below;
        }
        // Only the axis towards the anchor is shortened: 480 high with 300 of room becomes 300
        // high at full width. Negative room gives 0, so the frame cannot get a negative size.
        if (chosen == kPopoverArrowDirectionUp || chosen == kPopoverArrowDirectionDown) {
            size.height = std::max(0.0, best);
        } else {
            size.width = std::max(0.0, best);
        }
    }
    if (arrow) {
        *arrow = chosen;
    }
    // For an anchor at (100, 100) of 44 x 44 and content of 320 x 480 in 1024 x 768, the arrow
    // points up: x is 122 - 160 = -38, clamped to 10, and y is 144 + 13 = 157.
    switch (chosen) {
    case kPopoverArrowDirectionUp:
        return Rect(clampX(midX - size.width / 2), anchor.y() + anchor.height() + kArrowHeight, size.width,
                    size.height);
    case kPopoverArrowDirectionDown:
        return Rect(clampX(midX - size.width / 2), anchor.y() - kArrowHeight - size.height, size.width, size.height);
    case kPopoverArrowDirectionLeft:
        return Rect(anchor.x() + anchor.width() + kArrowHeight, clampY(midY - size.height / 2), size.width,
                    size.height);
    // Only Right is left here, because the fallback above has already replaced Unknown.
    default:
        return Rect(anchor.x() - kArrowHeight - size.width, clampY(midY - size.height / 2), size.width, size.height);
    }
}

Rect PopoverPresentationController::frameOfPresentedViewInContainerView() const {
    return placement(nullptr);
}

Point PopoverPresentationController::arrowTipInContainer() const {
    std::uint32_t arrow = kPopoverArrowDirectionUnknown;
    const Rect body = placement(&arrow);
    return detail::popoverArrowTip(body, arrow, anchorRectInContainer());
}

void PopoverPresentationController::layoutBackgroundView() {
    // The cast holds because presentationTransitionWillBegin() is the only place that fills
    // backgroundView_, and it creates this type.
    auto* background = static_cast<detail::PopoverBackgroundView*>(backgroundView_.get());
    if (!background) {
        return;
    }
    View* presented = presentedView();
    gfx::Color color = gfx::Color::colorWithWhite(1, 1);
    if (backgroundColor_) {
        // An explicit colour wins. A presented view whose background is fully transparent counts
        // as having none, so the body is white instead of invisible.
        color = *backgroundColor_;
    } else if (presented && presented->backgroundColor() && presented->backgroundColor()->alpha() > 0) {
        color = *presented->backgroundColor();
    }
    const Rect body = placement(&arrow_);
    background->configure(body, arrow_, arrowTipInContainer(), color);
}

// The delegate is called first so that it can still change the anchor, the permitted directions or
// the colour before anything is placed. The container view must already be set.
void PopoverPresentationController::presentationTransitionWillBegin() {
    if (auto d = popoverDelegate()) {
        d->prepareForPopoverPresentation(*this);
    }
    placement(&arrow_);
    auto dismissView = std::make_shared<PopoverDismissView>(containerView()->bounds(), this);
    dismissView->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // From back to front the container holds the dismiss view, the background at index 1, and the
    // presented view above both. Touches that nothing in front takes therefore reach the dismiss
    // view.
    containerView()->insertSubviewAtIndex(dismissView, 0);
    if (backgroundColor_ && presentedView()) {
        presentedView()->setBackgroundColor(backgroundColor_);
    }
    backgroundView_ = std::make_shared<detail::PopoverBackgroundView>();
    containerView()->insertSubviewAtIndex(backgroundView_, 1);
    layoutBackgroundView();
    if (View* presented = presentedView()) {
        // Saved before the popover's own corners are applied, so that a completed dismissal can
        // restore them.
        savedCorners_ = std::pair{presented->layer()->cornerRadius(), presented->layer()->masksToBounds()};
        presented->layer()->setCornerRadius(kCornerRadius);
        presented->layer()->setMasksToBounds(true);
    }
    auto background = backgroundView_;
    // The background is hidden only when a coordinator is there to fade it in; otherwise it is
    // left visible from the start.
    if (auto* coordinator = presentedViewController()->transitionCoordinator()) {
        background->setAlpha(0);
        coordinator->animateAlongsideTransition([background](TransitionContext&) { background->setAlpha(1); }, nullptr);
    }
}

void PopoverPresentationController::dismissalTransitionWillBegin() {
    auto background = backgroundView_;
    if (!background) {
        return;
    }
    if (auto* coordinator = presentedViewController()->transitionCoordinator()) {
        coordinator->animateAlongsideTransition([background](TransitionContext&) { background->setAlpha(0); }, nullptr);
    }
}

// After a cancelled dismissal the popover stays, so only the background's fade is undone. The
// saved corners are given back, and cleared, only when the dismissal really completes.
void PopoverPresentationController::dismissalTransitionDidEnd(bool completed) {
    if (!completed) {
        if (backgroundView_) {
            backgroundView_->setAlpha(1);
        }
        return;
    }
    if (backgroundView_) {
        backgroundView_->removeFromSuperview();
        backgroundView_.reset();
    }
    if (View* presented = presentedView(); presented && savedCorners_) {
        presented->layer()->setCornerRadius(savedCorners_->first);
        presented->layer()->setMasksToBounds(savedCorners_->second);
        savedCorners_.reset();
    }
}

// Placement is redone on each container layout, so a resize may move the popover to another side;
// the background follows, to keep body and arrow in line with the content.
void PopoverPresentationController::containerViewWillLayoutSubviews() {
    if (auto* v = presentedView()) {
        v->setFrame(placement(&arrow_));
    }
    layoutBackgroundView();
}

// ---- Default animator ---------------------------------------------------------------------------------------

namespace {

bool isPopover(const ViewController* controller) {
    const PresentationController* pc = controller ? controller->presentationController() : nullptr;
    return pc && pc->presentationStyle() == ModalPresentationStyle::Popover;
}

} // namespace

// When presenting, the to-view is added to the container and brought in; when dismissing, the
// from-view is moved or faded out and its removal is left to others. The context needs a container
// and the view or controller being animated.
void DefaultPresentationAnimator::animateTransition(TransitionContext& context) {
    View* container = context.containerView();
    Rect bounds = container->bounds();
    double duration = transitionDuration(&context);
    if (presenting_) {
        ViewController* to = context.viewControllerForKey(TransitionContextKey::To);
        auto toView = to->view();
        Rect final = context.finalFrameForViewController(to);
        container->addSubview(toView);
        if (style_ == ModalTransitionStyle::CrossDissolve || isPopover(to)) {
            toView->setFrame(final);
            toView->setAlpha(0);
            // The completion holds the context strongly and reads the cancelled flag at the end of
            // the animation, not at its start.
            View::animateWithDuration(
                duration, [toView] { toView->setAlpha(1); },
                [ctx = context.shared_from_this()](bool) { ctx->completeTransition(!ctx->transitionWasCancelled()); });
            return;
        }
        Rect start = final;
        // The slide starts just below the container's visible area: in one 768 high with its
        // origin at 0, the view goes from y 768 up to its final y.
        start.origin.y = bounds.y() + bounds.height();
        toView->setFrame(start);
        View::animateWithDuration(
            duration, [toView, final] { toView->setFrame(final); },
            [ctx = context.shared_from_this()](bool) { ctx->completeTransition(!ctx->transitionWasCancelled()); });
        return;
    }
    View* fromView = context.viewForKey(TransitionContextKey::From);
    auto fromRef = fromView->sharedView();
    if (style_ == ModalTransitionStyle::CrossDissolve ||
        isPopover(context.viewControllerForKey(TransitionContextKey::From))) {
        View::animateWithDuration(
            duration, [fromRef] { fromRef->setAlpha(0); },
            [ctx = context.shared_from_this(), fromRef](bool) {
                // The fade changed only the alpha, so it is put back before completion is
                // reported; otherwise the view would be invisible the next time it is shown, or if
                // it stays.
                fromRef->setAlpha(1);
                ctx->completeTransition(!ctx->transitionWasCancelled());
            });
        return;
    }
    // Starts from the view's present frame and changes only y, so a sheet keeps its x and size as
    // it slides out.
    Rect target = fromRef->frame();
    target.origin.y = bounds.y() + bounds.height();
    View::animateWithDuration(
        duration, [fromRef, target] { fromRef->setFrame(target); },
        [ctx = context.shared_from_this()](bool) { ctx->completeTransition(!ctx->transitionWasCancelled()); });
}

} // namespace ui
