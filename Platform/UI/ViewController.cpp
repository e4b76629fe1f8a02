/*
 * Runs the life of a view controller: loading its view on first use, passing appearance events
 * down to children, keeping the parent and child links, and presenting or dismissing other
 * controllers. A presentation builds a presentation controller and a container view, links both
 * controllers, then hands a transition context the closure that ends or undoes the work. Children
 * and the presented controller are held by strong references, while parent_, presenting_ and
 * coordinator_ are plain pointers that must be cleared by hand. Rotation and resizing walk the
 * chain from the window's root through presented_. Appearance calls come in begin and end pairs,
 * and each transition relies on begin having run before its end.
 */
#include "UI/ViewController.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "Foundation/Device.h"
#include "Foundation/Error.h"
#include "Foundation/QueueCheck.h"
#include "UI/NavigationBar.h"
#include "UI/Presentation.h"
#include "UI/Screen.h"
#include "UI/ScrollView.h"
#include "UI/Window.h"

namespace ui {

namespace {

void warn(const std::string& text) {
    std::fprintf(stderr, "ui: %s\n", text.c_str());
}

bool isTablet() {
    return fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
}

} // namespace

// Derives the size classes from a size instead of the device alone. On a tablet a width of 500
// gives Compact, while 600, or an unset width of 0, gives Regular. On other devices the width is
// Compact in either orientation, and the height is Compact just when the size is wider than tall:
// 480 by 320 is Compact, 320 by 480 and a square are Regular.
TraitCollection TraitCollection::forSize(Size size) {
    TraitCollection t;
    t.displayScale = Screen::mainScreen()->scale();
    if (isTablet()) {
        t.userInterfaceIdiom = 1;
        // A tablet window narrower than 600 points (a third or half of the screen beside another program, or a
        // narrow desktop window) is compact in width, as the tablet's split screen has it.
        t.horizontalSizeClass =
            size.width > 0 && size.width < 600 ? UserInterfaceSizeClass::Compact : UserInterfaceSizeClass::Regular;
        t.verticalSizeClass = UserInterfaceSizeClass::Regular;
    } else {
        t.horizontalSizeClass = UserInterfaceSizeClass::Compact;
        t.verticalSizeClass =
            size.width > size.height ? UserInterfaceSizeClass::Compact : UserInterfaceSizeClass::Regular;
    }
    return t;
}

ViewController::ViewController() = default;

// The view, the children and the presented controller may have other owners and outlive this
// object, so their plain pointers back to it are cleared here. The comparisons with this leave
// alone a view or a presented controller that has since been tied to another controller.
ViewController::~ViewController() {
    if (view_ && view_->viewController_ == this) {
        view_->viewController_ = nullptr;
    }
    for (auto& child : children_) {
        child->parent_ = nullptr;
    }
    if (presented_ && presented_->presenting_ == this) {
        presented_->presenting_ = nullptr;
    }
}

// Calls setUpClass once per concrete class, since typeid(*this) yields the most derived type. That
// holds only on a fully constructed object, which is why the call comes from view() and not from
// the constructor. The type is recorded before the call, so asking again during the set-up does
// not repeat it.
void ViewController::ensureClassSetUp() {
    static std::set<std::type_index> done;
    std::type_index cls(typeid(*this));
    if (done.insert(cls).second) {
        setUpClass(cls);
    }
}

// Loads on first use. An override of loadView must hand its view to setView and not call view(),
// because view_ is still null then and the load would start over. If loadView leaves no view, a
// plain one of screen size is used. By viewDidLoad the view is in place, so calling view() there
// simply returns it.
const ViewRef& ViewController::view() {
    if (!view_) {
        ensureClassSetUp();
        loadView();
        if (!view_) {
            setView(View::make(Screen::mainScreen()->bounds()));
        }
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(ViewRef view) {
    // A view that another controller has since taken over points to that controller, and that link
    // must survive, hence the comparison. Passing null drops the view, so the next view() loads
    // again and calls viewDidLoad again.
    if (view_ && view_->viewController_ == this) {
        view_->viewController_ = nullptr;
    }
    view_ = std::move(view);
    if (view_) {
        view_->viewController_ = this;
    }
}

void ViewController::loadView() {
    setView(View::make(Screen::mainScreen()->bounds()));
}

// Reads view_ and not view(), so that asking the question does not load the view.
bool ViewController::isViewInWindow() const {
    return view_ && view_->window() != nullptr;
}

Window* ViewController::responderWindow() const {
    return view_ ? view_->window() : nullptr;
}

// Worked out afresh from the window's size, or from the screen's while the view is unloaded or in
// no window. The result can therefore change when the view enters a window narrower than the
// screen.
TraitCollection ViewController::traitCollection() const {
    Window* w = view_ ? view_->window() : nullptr;
    return TraitCollection::forSize(w ? w->bounds().size : Screen::mainScreen()->bounds().size);
}

void ViewController::viewWillTransitionToSize(Size size, TransitionCoordinator* coordinator) {
    // Goes over a copy of children_, because a child's override may add or remove children and
    // would otherwise invalidate the loop; the copy also keeps the children alive meanwhile. An
    // override that does not call this base method cuts its children off from the message. The
    // three methods below work the same way.
    for (auto& child : std::vector<ViewControllerRef>(children_)) {
        child->viewWillTransitionToSize(size, coordinator);
    }
}

void ViewController::willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration) {
    for (auto& child : std::vector<ViewControllerRef>(children_)) {
        child->willRotateToInterfaceOrientation(orientation, duration);
    }
}

void ViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration) {
    for (auto& child : std::vector<ViewControllerRef>(children_)) {
        child->willAnimateRotationToInterfaceOrientation(orientation, duration);
    }
}

void ViewController::willTransitionToTraitCollection(const TraitCollection& traits,
                                                     TransitionCoordinator* coordinator) {
    for (auto& child : std::vector<ViewControllerRef>(children_)) {
        child->willTransitionToTraitCollection(traits, coordinator);
    }
}

// ---- Appearance ---------------------------------------------------------------------------------------------

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    // The values of appearance_ are 0 for gone, 1 for appearing, 2 for appeared and 3 for
    // disappearing. A second begin in the same direction is ignored, so will-appear is not sent
    // twice in a row. A begin in the opposite direction is accepted midway, from 1 to 3 or from 3
    // to 1, and cancelled transitions depend on this.
    if (isAppearing) {
        if (appearance_ == 1 || appearance_ == 2) {
            return;
        }
        appearance_ = 1;
    } else {
        if (appearance_ == 0 || appearance_ == 3) {
            return;
        }
        appearance_ = 3;
    }
    // Holds the animated flag, not the direction, so that the matching end can pass the same value
    // to the did-appear or did-disappear method. The direction is kept in appearance_.
    pendingAppearing_ = animated;
    dispatchAppearance(isAppearing, animated, true);
}

void ViewController::endAppearanceTransition() {
    // The state moves on before the method is called, so viewDidAppear already runs with state 2.
    // dismissViewControllerAnimated checks for that value and so accepts a dismissal made from
    // viewDidAppear. An end with no begin before it does nothing.
    if (appearance_ == 1) {
        appearance_ = 2;
        dispatchAppearance(true, pendingAppearing_, false);
    } else if (appearance_ == 3) {
        appearance_ = 0;
        dispatchAppearance(false, pendingAppearing_, false);
    } else {
        return;
    }
    // The first appearance (or cancelled appearance) in the parent is over.
    movingToParent_ = false;
}

void ViewController::dispatchAppearance(bool appearing, bool animated, bool begin) {
    if (begin) {
        appearing ? viewWillAppear(animated) : viewWillDisappear(animated);
    } else {
        appearing ? viewDidAppear(animated) : viewDidDisappear(animated);
    }
    // A container that answers false here must send the begin and end calls to its children
    // itself.
    if (!shouldAutomaticallyForwardAppearanceMethods()) {
        return;
    }
    // Children whose views are shown inside this controller's view follow it.
    for (auto& child : std::vector<ViewControllerRef>(children_)) {
        // A child whose view is not loaded, or is loaded but placed elsewhere, is passed over, and
        // the test does not load it. The child's own state check absorbs a begin that it has
        // already had, or an end for which it had no begin.
        if (!child->view_ || !view_ || !child->view_->isDescendantOfView(view_.get())) {
            continue;
        }
        begin ? child->beginAppearanceTransition(appearing, animated) : child->endAppearanceTransition();
    }
}

// ---- Bars and editing ---------------------------------------------------------------------------------------

void ViewController::setTitle(std::optional<std::string> title) {
    // Stored first because navigationItem() may create the item right here from title_. An item
    // that already exists takes the new title from the call below.
    title_ = title;
    navigationItem().setTitle(std::move(title));
}

NavigationItem& ViewController::navigationItem() {
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<NavigationItem>(title_);
    }
    return *navigationItem_;
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated) {
    toolbarItems_ = std::move(items);
    // The nearest navigation controller above this one is told, even when other containers lie
    // between them. With none above, the items are just stored.
    if (auto* container = navigationContainer()) {
        container->childToolbarItemsDidChange(*this, animated);
    }
}

void ViewController::setEditing(bool editing, bool) {
    editing_ = editing;
    // The button is changed only if it has been made. One made later picks its title and style
    // from editing_, so both paths agree.
    if (editButtonItem_) {
        editButtonItem_->setTitle(editing ? "Done" : "Edit");
        editButtonItem_->setStyle(editing ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain);
    }
}

const std::shared_ptr<BarButtonItem>& ViewController::editButtonItem() {
    if (!editButtonItem_) {
        // The controller owns the button and the button owns the handler, so a strong reference in
        // the handler would form a cycle and keep the controller alive for good. With a weak one,
        // a tap after the controller has gone does nothing.
        std::weak_ptr<ViewController> weak = sharedController();
        editButtonItem_ = BarButtonItem::make(std::optional<std::string>(editing_ ? "Done" : "Edit"),
                                              editing_ ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain,
                                              [weak](BarButtonItem&) {
                                                  if (auto self = weak.lock()) {
                                                      self->setEditing(!self->isEditing(), true);
                                                  }
                                              });
    }
    return editButtonItem_;
}

// Considers just two candidates, the controller's own view and its first subview. A scroll view
// placed deeper or later gives null, and so does a view that is not loaded yet.
ScrollView* ViewController::scrollViewForAutomaticInsets() const {
    if (!view_) {
        return nullptr;
    }
    if (auto* scroll = dynamic_cast<ScrollView*>(view_.get())) {
        return scroll;
    }
    const auto& subviews = view_->subviews();
    return subviews.empty() ? nullptr : dynamic_cast<ScrollView*>(subviews.front().get());
}

bool ViewController::disablesAutomaticKeyboardDismissal() const {
    return modalPresentationStyle_ == ModalPresentationStyle::FormSheet;
}

std::uint32_t ViewController::supportedInterfaceOrientations() const {
    return isTablet() ? kInterfaceOrientationMaskAll : kInterfaceOrientationMaskAllButUpsideDown;
}

// ---- Containment --------------------------------------------------------------------------------------------

void ViewController::addChildViewController(const ViewControllerRef& child) {
    FND_RAISE_IF(!child);
    FND_RAISE_IF(child.get() == this);
    // Adding a child again to the same parent changes nothing, not even its place among the
    // children. A child of another parent is first taken out of it, so a controller is not listed
    // under two parents.
    if (child->parent_ == this) {
        return;
    }
    if (child->parent_) {
        child->removeFromParentViewController();
    }
    // Until the child's first appearance here ends (see isMovingToParentViewController).
    child->movingToParent_ = true;
    // Sent before parent_ is set, so the child still has no parent during this call. Adding sends
    // only the will-move message and removeFromParentViewController sends only the did-move one;
    // neither sends the other half of its pair.
    child->willMoveToParentViewController(this);
    child->parent_ = this;
    children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
    if (!parent_) {
        return;
    }
    // The parent's list may hold the last strong reference to this controller. Without keep, the
    // erase below would destroy the object while its own method is still running.
    auto keep = sharedController();
    ViewController* parent = parent_;
    movingFromParent_ = true;
    auto& siblings = parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    parent_ = nullptr;
    didMoveToParentViewController(nullptr);
    // Cleared here too, for a child that is removed before its first appearance has ended.
    movingToParent_ = false;
    movingFromParent_ = false;
}

ViewController* ViewController::navigationContainer() const {
    // Starts at the parent, so a navigation controller asked for its container finds an outer one
    // or nothing, not itself.
    for (ViewController* p = parent_; p; p = p->parent_) {
        if (p->asNavigationController()) {
            return p;
        }
    }
    return nullptr;
}

NavigationController* ViewController::navigationController() const {
    auto* container = navigationContainer();
    return container ? container->asNavigationController() : nullptr;
}

Responder* ViewController::nextResponder() const {
    // Events climb from the view to its superview where there is one. Without a superview they
    // pass to the parent, and then to the controller that presented this one.
    if (view_ && view_->superview()) {
        return view_->superview();
    }
    if (parent_) {
        return parent_;
    }
    if (presenting_) {
        return presenting_;
    }
    return nullptr;
}

// ---- Presentation -------------------------------------------------------------------------------------------

void ViewController::setModalPresentationStyle(ModalPresentationStyle s) {
    // While presenting_ is set the presentation controller is in use and must stay, because a
    // dismissal reads it without a null check.
    if (s != modalPresentationStyle_ && presentation_ && !presenting_) {
        presentation_.reset(); // a popover controller made ahead of time no longer applies
    }
    modalPresentationStyle_ = s;
}

ViewController* ViewController::presentedViewController() const {
    // Presentations are recorded on the controller that presentationContextForStyle picks, often a
    // container and not the child that asked. Walking up lets that child find them. The three
    // similar lookups below climb for the same reason.
    for (const ViewController* c = this; c; c = c->parent_) {
        if (c->presented_) {
            return c->presented_.get();
        }
    }
    return nullptr;
}

ViewController* ViewController::presentingViewController() const {
    for (const ViewController* c = this; c; c = c->parent_) {
        if (c->presenting_) {
            return c->presenting_;
        }
    }
    return nullptr;
}

PresentationController* ViewController::presentationController() const {
    for (const ViewController* c = this; c; c = c->parent_) {
        if (c->presentation_) {
            return c->presentation_.get();
        }
    }
    return nullptr;
}

PopoverPresentationController* ViewController::popoverPresentationController() {
    // With any other style this reports the presentation that this controller or an ancestor is
    // part of, or null if that is not a popover.
    if (modalPresentationStyle_ != ModalPresentationStyle::Popover) {
        return dynamic_cast<PopoverPresentationController*>(presentationController());
    }
    if (!presentation_) {
        // Made ahead of time so that the caller can configure it before presenting. The presenter
        // is not known yet, hence the null; makePresentationController fills it in later.
        presentation_ = std::make_shared<PopoverPresentationController>(sharedController(), nullptr);
        presentation_->setStyle(ModalPresentationStyle::Popover);
    }
    return dynamic_cast<PopoverPresentationController*>(presentation_.get());
}

TransitionCoordinator* ViewController::transitionCoordinator() const {
    // Non-null only during an animated transition, since unanimated ones do not set coordinator_.
    // The pointer does not own its target, so callers must not keep it past the transition's end.
    for (const ViewController* c = this; c; c = c->parent_) {
        if (c->coordinator_) {
            return c->coordinator_;
        }
    }
    return nullptr;
}

// The controller that gives a presentation its context: for the current-context styles the nearest ancestor that
// defines one, otherwise the root of this controller's containment.
ViewController* ViewController::presentationContextForStyle(ModalPresentationStyle style) {
    ViewController* presenter = this;
    bool currentContext =
        style == ModalPresentationStyle::CurrentContext || style == ModalPresentationStyle::OverCurrentContext;
    // Suppose a child sits in N, N sits in T, and only N defines a context. A CurrentContext
    // presentation from the child then stops at N, while a FullScreen one climbs to T. The
    // controller itself is tested first, and if none defines a context the loop ends at the root.
    while (presenter->parent_ && !(currentContext && presenter->definesPresentationContext_)) {
        presenter = presenter->parent_;
    }
    return presenter;
}

// Sheets and popovers become full-screen in a compact width unless the presentation's delegate says none; the
// style in effect then picks the presentation controller (a custom one from the transitioning delegate).
std::shared_ptr<PresentationController> ViewController::makePresentationController(const ViewControllerRef& controller,
                                                                                   ViewController* presenter,
                                                                                   const TraitCollection& traits) {
    const ModalPresentationStyle style = controller->modalPresentationStyle_;
    std::shared_ptr<PresentationController> pc;
    ModalPresentationStyle effective = style;
    if (style == ModalPresentationStyle::Popover) {
        controller->popoverPresentationController();
        pc = controller->presentation_;
    }
    // For example, a PageSheet in a window 320 points wide has no pc yet, so no delegate is asked
    // and it becomes FullScreen. A Popover in the same window already has its controller, whose
    // delegate can answer None and so keep the popover.
    if ((style == ModalPresentationStyle::Popover || style == ModalPresentationStyle::FormSheet ||
         style == ModalPresentationStyle::PageSheet) &&
        traits.horizontalSizeClass == UserInterfaceSizeClass::Compact) {
        auto adaptive = pc ? pc->delegate() : nullptr;
        ModalPresentationStyle adapted = ModalPresentationStyle::FullScreen;
        if (adaptive) {
            adapted = adaptive->adaptivePresentationStyleForPresentationController(*pc, traits);
        }
        if (adapted != ModalPresentationStyle::None) {
            effective = adapted;
        }
    }
    // A popover controller made in advance is reused only if the style was not adapted. Otherwise
    // a controller for the new style replaces it.
    if (effective != style || !pc) {
        switch (effective) {
        case ModalPresentationStyle::Custom:
            if (auto delegate = controller->transitioningDelegate()) {
                pc = delegate->presentationControllerForPresentedViewController(controller.get(), presenter, this);
            }
            // Covers both a missing delegate and one that returns null.
            if (!pc) {
                pc = std::make_shared<PresentationController>(controller, presenter);
            }
            break;
        case ModalPresentationStyle::FormSheet:
        case ModalPresentationStyle::PageSheet:
            pc = std::make_shared<FormSheetPresentationController>(controller, presenter);
            break;
        case ModalPresentationStyle::FullScreen:
        case ModalPresentationStyle::CurrentContext:
            pc = std::make_shared<FullScreenPresentationController>(controller, presenter);
            break;
        // Takes the styles without a case of their own, such as OverCurrentContext.
        default:
            pc = std::make_shared<PresentationController>(controller, presenter);
            break;
        }
    }
    // Needed for a popover controller made in advance, which was created without a presenter. The
    // style recorded next is the one in effect, while the controller keeps the style it asked for.
    pc->presenting_ = presenter;
    pc->setStyle(effective);
    return pc;
}

// The end of a presentation's transition: completed, the presented controller has appeared (and the presenter's
// view left when the style covers it); cancelled, everything the presentation set up is undone.
void ViewController::finishPresentation(const std::shared_ptr<PresentationController>& pc,
                                        const ViewControllerRef& controller, const ViewControllerRef& presenter,
                                        bool removesPresenter, const std::function<void()>& completion,
                                        bool completed) {
    // These plain pointers refer to the transition context, so they are cleared before the methods
    // and the completion below can reach them.
    controller->coordinator_ = nullptr;
    presenter->coordinator_ = nullptr;
    if (completed) {
        pc->presentationTransitionDidEnd(true);
        // The presenter's view leaves only now, since it had to stay visible behind the incoming
        // view during the animation.
        if (removesPresenter && presenter->view_) {
            presenter->view_->removeFromSuperview();
        }
        pc->layoutContainer();
        // The flag beingPresented_ is still set during viewDidAppear, so that method can tell a
        // presentation from a plain return to the screen. The completion comes last, when both
        // controllers have settled.
        controller->endAppearanceTransition();
        controller->beingPresented_ = false;
        if (removesPresenter) {
            presenter->endAppearanceTransition();
        }
        if (completion) {
            completion();
        }
        return;
    }
    controller->beingPresented_ = false;
    pc->presentationTransitionDidEnd(false);
    controller->view_->removeFromSuperview();
    pc->container_->removeFromSuperview();
    // The links are cut before the appearance calls below, so will-disappear and did-disappear
    // find no presentation left on these two controllers.
    presenter->presented_.reset();
    controller->presenting_ = nullptr;
    controller->presentation_.reset();
    // Undoes the earlier begin: the controller goes from 1 to 3 to 0 and the presenter, if it was
    // leaving, from 3 to 1 to 2. The completion is not called for a cancelled presentation.
    controller->beginAppearanceTransition(false, true);
    controller->endAppearanceTransition();
    if (removesPresenter) {
        presenter->beginAppearanceTransition(true, true);
        presenter->endAppearanceTransition();
    }
}

void ViewController::presentViewController(const ViewControllerRef& controller, bool animated,
                                           std::function<void()> completion) {
    fnd::checkMainQueue("a presentation");
    FND_RAISE_IF(!controller);
    FND_RAISE_IF(controller.get() == this);
    // May be an ancestor of this controller, and the checks and links below apply to that one. A
    // refused presentation prints a warning and returns without calling the completion.
    ViewController* presenter = presentationContextForStyle(controller->modalPresentationStyle_);
    if (presenter->presented_) {
        warn("Attempt to present a controller on a controller which is already presenting another one");
        return;
    }
    if (controller->presenting_ || controller->parent_) {
        warn("Attempt to present a controller that is already presented or has a parent");
        return;
    }
    // Uses view_ directly, so a presenter whose view was never loaded is refused like one whose
    // view is outside a window.
    Window* window = presenter->view_ ? presenter->view_->window() : nullptr;
    if (!window) {
        warn("Attempt to present a controller on a controller whose view is not in the window hierarchy");
        return;
    }

    auto keepAlive = sharedController(); // a delegate's call below may drop the last other owner of this controller
    auto presenterRef = presenter->sharedController();
    auto delegate = controller->transitioningDelegate();
    // The traits come from the window and not the screen, so a narrow window on a tablet also
    // turns sheets into full-screen presentations.
    std::shared_ptr<PresentationController> pc =
        makePresentationController(controller, presenter, TraitCollection::forSize(window->bounds().size));
    pc->container_ = View::make(window->bounds());
    // Lets the container follow the window when it is resized while the presentation is up.
    pc->container_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    window->addSubview(pc->container_);

    // The links are set before controller->view() below, which may load the view. Code in
    // viewDidLoad can therefore already find its presenter and its presentation controller.
    controller->presentation_ = pc;
    controller->presenting_ = presenter;
    presenter->presented_ = controller;
    controller->beingPresented_ = true;
    const ViewRef& toView = controller->view();
    ViewRef fromView = presenter->view_;
    bool removesPresenter = pc->shouldRemovePresentersView();

    AnimatedTransitioningRef animator;
    InteractiveTransitioningRef interactor;
    if (animated) {
        if (delegate) {
            animator = delegate->animationControllerForPresentedController(controller.get(), presenter, this);
        }
        if (!animator) {
            animator = std::make_shared<DefaultPresentationAnimator>(true, controller->modalTransitionStyle_);
        }
        // The delegate is asked for an interactor even when the default animator was chosen. An
        // unanimated presentation gets neither object.
        if (delegate) {
            interactor = delegate->interactionControllerForPresentation(animator.get());
        }
    }

    TransitionContext::Setup setup;
    setup.containerView = pc->container_;
    setup.from = presenterRef;
    setup.to = controller;
    setup.fromView = fromView;
    setup.toView = toView;
    setup.fromInitial = setup.fromFinal = fromView->frame();
    setup.toFinal = pc->frameOfPresentedViewInContainerView();
    setup.animated = animated;
    setup.animator = animator;
    setup.interactor = interactor;
    // The closure holds strong references to the presentation controller and both view
    // controllers, so they last until the transition ends even if their other owners let go.
    setup.finished = [pc, controller, presenterRef, removesPresenter, completion](bool completed) {
        finishPresentation(pc, controller, presenterRef, removesPresenter, completion, completed);
    };
    auto context = std::make_shared<TransitionContext>(std::move(setup));
    if (animated) {
        // Set before the will-begin and will-appear calls below, so those can reach the
        // coordinator and add animations alongside.
        controller->coordinator_ = context.get();
        presenter->coordinator_ = context.get();
    }
    pc->presentationTransitionWillBegin();
    // Both begin calls must come before start(). The closure given to the context sends the
    // matching ends, and an end without a begin is ignored, so a transition that finished at once
    // would lose its did-appear.
    if (removesPresenter) {
        presenter->beginAppearanceTransition(false, animated);
    }
    controller->beginAppearanceTransition(true, animated);
    context->start();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    fnd::checkMainQueue("a presentation");
    // The presenter whose presentation ends: the owner of what this controller presents, or else the presenter
    // of this controller (or of the ancestor that is presented).
    ViewController* owner = nullptr;
    // If A presents B and B presents C, a call on B finds B as the owner and dismisses C. A call
    // on C finds no presentation of its own and falls back to its presenter B, which also
    // dismisses C. A call on A dismisses B, after C has gone.
    for (ViewController* c = this; c && !owner; c = c->parent_) {
        if (c->presented_) {
            owner = c;
        }
    }
    if (!owner) {
        for (ViewController* c = this; c && !owner; c = c->parent_) {
            if (c->presenting_) {
                owner = c->presenting_;
            }
        }
    }
    if (!owner || !owner->presented_) {
        return;
    }
    // A strong copy, because the owner's presented_ is reset when the dismissal completes.
    ViewControllerRef presented = owner->presented_;
    // A presentation is under way until its controller has appeared (its did-appear may dismiss it).
    if (presented->beingDismissed_ || (presented->beingPresented_ && presented->appearance_ != 2)) {
        warn("Attempt to dismiss a controller while a transition is in progress");
        return;
    }
    // What the presented controller presents in turn goes first, at once.
    if (presented->presented_) {
        presented->dismissViewControllerAnimated(false);
    }
    auto pc = presented->presentation_;
    auto presenterRef = owner->sharedController();
    bool removesPresenter = pc->shouldRemovePresentersView();
    View* container = pc->containerView();
    // The presentation took the presenter's view out of the window, so it is put back beneath the
    // container to be visible while the presented view leaves.
    if (removesPresenter && owner->view_ && container && container->superview()) {
        container->superview()->insertSubviewBelowSubview(owner->view_, container);
    }
    // Set before the delegate and the appearance methods are called, so a second dismissal from
    // one of them is refused.
    presented->beingDismissed_ = true;

    auto delegate = presented->transitioningDelegate();
    AnimatedTransitioningRef animator;
    InteractiveTransitioningRef interactor;
    if (animated) {
        if (delegate) {
            animator = delegate->animationControllerForDismissedController(presented.get());
        }
        if (!animator) {
            animator = std::make_shared<DefaultPresentationAnimator>(false, presented->modalTransitionStyle_);
        }
        if (delegate) {
            interactor = delegate->interactionControllerForDismissal(animator.get());
        }
    }
    TransitionContext::Setup setup;
    setup.containerView = pc->container_;
    // The roles are reversed from a presentation: the presented controller is now the one left,
    // and the presenter the one arrived at.
    setup.from = presented;
    setup.to = presenterRef;
    setup.fromView = presented->view_;
    setup.toView = owner->view_;
    setup.fromInitial = presented->view_->frame();
    setup.fromFinal = Rect();
    setup.toInitial = setup.toFinal = owner->view_ ? owner->view_->frame() : Rect();
    setup.animated = animated;
    setup.animator = animator;
    setup.interactor = interactor;
    setup.finished = [pc, presented, presenterRef, removesPresenter, completion](bool completed) {
        presented->coordinator_ = nullptr;
        presenterRef->coordinator_ = nullptr;
        if (completed) {
            if (presented->view_) {
                presented->view_->removeFromSuperview();
            }
            pc->container_->removeFromSuperview();
            pc->dismissalTransitionDidEnd(true);
            // The links go before did-disappear and the completion, so the completion can present
            // another controller from the same presenter. beingDismissed_ stays set until
            // did-disappear has been sent.
            presenterRef->presented_.reset();
            presented->presenting_ = nullptr;
            presented->presentation_.reset();
            presented->endAppearanceTransition();
            presented->beingDismissed_ = false;
            if (removesPresenter) {
                presenterRef->endAppearanceTransition();
            }
            if (completion) {
                completion();
            }
        } else {
            // A cancelled dismissal keeps the links and the container, since the presentation goes
            // on. The presenter's view is taken out again, the appearance states are turned back,
            // with the presented controller going from 3 to 1 to 2, and the completion is not
            // called.
            presented->beingDismissed_ = false;
            pc->dismissalTransitionDidEnd(false);
            if (removesPresenter && presenterRef->view_) {
                presenterRef->view_->removeFromSuperview();
            }
            presented->beginAppearanceTransition(true, true);
            presented->endAppearanceTransition();
            if (removesPresenter) {
                presenterRef->beginAppearanceTransition(false, true);
                presenterRef->endAppearanceTransition();
            }
        }
    };
    auto context = std::make_shared<TransitionContext>(std::move(setup));
    if (animated) {
        presented->coordinator_ = context.get();
        owner->coordinator_ = context.get();
    }
    pc->dismissalTransitionWillBegin();
    // As in a presentation, the side that leaves is told first, and both begins precede start() so
    // that the ends have something to match.
    presented->beginAppearanceTransition(false, animated);
    if (removesPresenter) {
        owner->beginAppearanceTransition(true, animated);
    }
    context->start();
}

// ---- Size transitions ---------------------------------------------------------------------------------------

namespace {

// Coordinates a window resize: alongside animations run in the resize animation, completions after it.
class ResizeCoordinator : public TransitionCoordinator {
public:
    explicit ResizeCoordinator(double duration) : duration_(duration) {}
    // Stores the blocks for transitionWindowToSize, which runs the two lists at different moments.
    // Empty blocks are skipped here so that the loops there can call what they find without a
    // check.
    bool animateAlongsideTransition(Block animation, Block completion) override {
        if (animation) {
            animations_.push_back(std::move(animation));
        }
        if (completion) {
            completions_.push_back(std::move(completion));
        }
        return true;
    }
    bool isAnimated() const override { return duration_ > 0; }
    bool isInteractive() const override { return false; }
    bool isCancelled() const override { return false; }
    double transitionDuration() const override { return duration_; }

    double duration_;
    std::vector<Block> animations_, completions_;
};

} // namespace

void ViewController::rotateWindowToInterfaceOrientation(Window& window, InterfaceOrientation orientation,
                                                        double duration) {
    Application& app = Application::sharedApplication();
    const InterfaceOrientation previous = app.statusBarOrientation();
    if (orientation == previous || orientation == InterfaceOrientation::Unknown) {
        return;
    }
    // The window turns only to an orientation that the application's delegate allows it.
    if (const auto& delegate = app.delegate();
        delegate && !(delegate->supportedInterfaceOrientationsForWindow(app, window) & (1u << unsigned(orientation)))) {
        return;
    }
    // Root first, then each presented controller in turn. The strong references keep the list
    // valid if one of the calls below dismisses a controller. Children are not listed, as the base
    // methods pass the message on to them.
    std::vector<ViewControllerRef> chain;
    for (ViewController* c = window.rootViewController().get(); c; c = c->presented_.get()) {
        chain.push_back(c->sharedController());
    }
    for (auto& c : chain) {
        c->willRotateToInterfaceOrientation(orientation, duration);
    }
    // Changed before the window is resized, so code that runs during the resize reads the new
    // orientation.
    app.setStatusBarOrientation(orientation);
    auto isLandscape = [](InterfaceOrientation o) {
        return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
    };
    // Turning from portrait to landscape swaps the sides, so 320 by 480 becomes 480 by 320. Going
    // from one landscape to the other leaves the size alone, so no size transition is run.
    if (isLandscape(orientation) != isLandscape(previous)) {
        const Size size = window.bounds().size;
        transitionWindowToSize(window, Size{size.height, size.width}, duration);
    }
    for (auto& c : chain) {
        c->willAnimateRotationToInterfaceOrientation(orientation, duration);
    }
}

void ViewController::transitionWindowToSize(Window& window, Size size, double duration) {
    // Must be taken before the window's frame changes. On a phone, going from 320 by 480 to 480 by
    // 320 changes the vertical class, whereas a tablet going from 1024 by 768 to 768 by 1024 keeps
    // both classes and sends no trait messages.
    TraitCollection oldTraits = TraitCollection::forSize(window.bounds().size);
    TraitCollection newTraits = TraitCollection::forSize(size);
    bool traitsChange = !(oldTraits == newTraits);
    std::vector<ViewControllerRef> chain;
    for (ViewController* c = window.rootViewController().get(); c; c = c->presented_.get()) {
        chain.push_back(c->sharedController());
    }
    auto coordinator = std::make_shared<ResizeCoordinator>(duration);
    // Everyone is told before the frame changes, traits first and then size, so each can register
    // blocks with the coordinator in time for the resize.
    for (auto& c : chain) {
        if (traitsChange) {
            c->willTransitionToTraitCollection(newTraits, coordinator.get());
            if (c->presentation_) {
                c->presentation_->willTransitionToTraitCollection(newTraits, coordinator.get());
            }
        }
        c->viewWillTransitionToSize(size, coordinator.get());
        if (c->presentation_) {
            c->presentation_->viewWillTransitionToSize(size, coordinator.get());
        }
    }
    // The contexts that alongside blocks receive: a context naming no controllers.
    auto context = std::make_shared<TransitionContext>(TransitionContext::Setup{});
    Window* w = &window;
    // The window is held by a plain pointer, so it must outlive this block. The controllers and
    // the coordinator are held strongly. Containers are laid out at the new size first, then the
    // window, and the alongside blocks run last and see the final layout.
    auto change = [w, size, chain, coordinator, context] {
        Rect frame = w->frame();
        w->setFrame(Rect(frame.x(), frame.y(), size.width, size.height));
        for (auto& c : chain) {
            if (c->presentation_) {
                c->presentation_->layoutContainer();
            }
        }
        w->layoutIfNeeded();
        for (auto& b : coordinator->animations_) {
            b(*context);
        }
    };
    // Completions run before the trait change is reported. The controllers receive the old traits,
    // since the new ones can be read from traitCollection(). The finished flag is ignored, so an
    // interrupted animation still gets both steps.
    auto done = [chain, coordinator, context, traitsChange, oldTraits](bool) {
        for (auto& b : coordinator->completions_) {
            b(*context);
        }
        if (traitsChange) {
            for (auto& c : chain) {
                c->traitCollectionDidChange(oldTraits);
            }
        }
    };
    if (duration > 0) {
        View::animateWithDuration(duration, change, done);
    } else {
        // With no duration both steps run before this method returns, in the same order as in the
        // animated case.
        View::performWithoutAnimation(change);
        done(true);
    }
}

// ---- Window hooks -------------------------------------------------------------------------------------------

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == rootViewController_) {
        return;
    }
    // Keeps the previous controller alive until its did-disappear has been sent, even though
    // rootViewController_ held the last reference.
    auto old = rootViewController_;
    if (old) {
        old->beginAppearanceTransition(false, false);
        // Removed between the begin and the end, so will-disappear still finds the view in the
        // window. A view that has since been moved elsewhere is left there.
        if (old->view_ && old->view_->superview() == this) {
            old->view_->removeFromSuperview();
        }
        old->endAppearanceTransition();
    }
    // Assigned before view() loads the view, so viewDidLoad already finds the controller installed
    // as the window's root.
    rootViewController_ = controller;
    if (!controller) {
        setRootView(nullptr);
        return;
    }
    ViewRef v = controller->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // Will-appear is sent before the view is installed, and did-appear after the layout, so
    // viewDidAppear can rely on final frames.
    controller->beginAppearanceTransition(true, false);
    setRootView(v);
    v->layoutIfNeeded();
    controller->endAppearanceTransition();
}

std::shared_ptr<fnd::UndoManager> Window::undoManager() const {
    // Created on first request and then shared by later callers, so a window that is never asked
    // has no undo manager.
    if (!undoManager_) {
        undoManager_ = fnd::UndoManager::create();
    }
    return undoManager_;
}

} // namespace ui
