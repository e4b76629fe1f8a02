/*
 * Takes view controllers through becoming root, being presented and dismissed, and being pushed
 * and popped, and compares their appearance calls with exact ordered logs. Recording controllers
 * write into one log owned by the fixture, and take() returns and empties it, so an expectation
 * covers just the calls since the previous take(). Animated transitions progress as the test
 * driver advances its clock: checks made before an advance see the opening calls, checks after it
 * the closing ones. Class set-up, appearance rules and the release of controllers along with their
 * window are tested as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Device.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "UI/Appearance.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "UI/TestDriver.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace {

using Log = std::vector<std::string>;

// Writes its appearance calls into a shared log, prefixed with its name.
class Recording : public ui::ViewController {
public:
    // The log must not be null: note() writes through it without a check.
    Recording(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
    void viewDidLoad() override { note("load"); }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
    // Gives lines such as "A.willAppear", so calls from several controllers can be told apart in
    // the one log.
    void note(const std::string& what) { log_->push_back(name_ + "." + what); }

private:
    std::string name_;
    std::shared_ptr<Log> log_;
};

// Gives each test a fresh 768 by 1024 window, a driver for it and an empty log. The frames
// expected in the tests are worked out from that size.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = ui::View::make<ui::Window>(ui::Rect(0, 0, 768, 1024));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        log_ = std::make_shared<Log>();
    }
    // Takes the controllers off the window while the driver still exists, then undoes any device a
    // test has put in place, so that a phone set for one test does not carry over to the next.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        driver_.reset();
        fnd::Device::setCurrentForTesting(std::nullopt);
    }
    // Only creates the controller. Its view is loaded when something first needs it, which is why
    // "load" shows up in the log of a later step.
    std::shared_ptr<Recording> make(const std::string& name) { return std::make_shared<Recording>(name, log_); }
    // Empties the shared vector in place rather than swapping in a new one, because the
    // controllers hold the same vector and would go on writing to the old one.
    Log take() {
        Log out = *log_;
        log_->clear();
        return out;
    }

    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::shared_ptr<Log> log_;
};

TEST_F(ControllerTest, RootControllerLoadsAndAppearsOnce) {
    auto a = make("A");
    window_->setRootViewController(a);
    // One line for each call shows that the view is loaded once, before any appearance call, and
    // that a root without animation has fully appeared when the setter returns.
    EXPECT_EQ(take(), (Log{"A.load", "A.willAppear", "A.didAppear"}));
    EXPECT_EQ(a->view()->window(), window_.get());
    EXPECT_EQ(a->view()->frame(), window_->bounds());
    // The view's next responder is its controller; the window's undo manager serves the chain.
    auto child = ui::View::make(ui::Rect(0, 0, 10, 10));
    a->view()->addSubview(child);
    EXPECT_EQ(a->view()->nextResponder(), a.get());
    // Stops the test here on null, since two null undo managers would pass the comparison that
    // follows.
    ASSERT_NE(child->undoManager(), nullptr);
    EXPECT_EQ(child->undoManager(), window_->undoManager());
    EXPECT_EQ(a->undoManager(), window_->undoManager());
}

TEST_F(ControllerTest, FullScreenPresentationOrdersAppearanceAroundTheTransition) {
    auto a = make("A");
    auto b = make("B");
    window_->setRootViewController(a);
    // Throws away A's own load and appearance lines, so that the next expectation starts at the
    // presentation.
    take();
    bool presented = false;
    a->presentViewController(b, true, [&] { presented = true; });
    // These calls are made before the clock moves: B's view is loaded first, then the presenter is
    // told it will go, then B that it will come.
    EXPECT_EQ(take(), (Log{"B.load", "A.willDisappear", "B.willAppear"}));
    EXPECT_EQ(a->presentedViewController(), b.get());
    EXPECT_EQ(b->presentingViewController(), a.get());
    // The coordinator lives as long as the transition: it is there now and null once the animation
    // is over.
    EXPECT_NE(b->transitionCoordinator(), nullptr);
    // Halfway through, nothing more may be logged and the completion must not have run. The next
    // advance adds a whole duration, one and a half in total, which is safely past the end.
    driver_->advance(ui::DefaultPresentationAnimator::kDuration / 2);
    EXPECT_TRUE(log_->empty());
    EXPECT_FALSE(presented);
    driver_->advance(ui::DefaultPresentationAnimator::kDuration);
    // The controller that arrives finishes before the one that leaves, both here and in the
    // dismissal below only with the roles set by who was told last: B.didAppear precedes
    // A.didDisappear.
    EXPECT_EQ(take(), (Log{"B.didAppear", "A.didDisappear"}));
    EXPECT_TRUE(presented);
    EXPECT_EQ(b->transitionCoordinator(), nullptr);
    EXPECT_EQ(a->view()->window(), nullptr) << "a full-screen presentation takes the presenter's view away";
    EXPECT_EQ(b->view()->frame(), window_->bounds());

    bool dismissed = false;
    b->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    // A's view was taken out of the window, so on dismissal A goes through a full appearance of
    // its own, which the styles tested next do not cause.
    EXPECT_EQ(take(), (Log{"B.willDisappear", "A.willAppear"}));
    driver_->advance(1);
    EXPECT_EQ(take(), (Log{"B.didDisappear", "A.didAppear"}));
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_EQ(a->view()->window(), window_.get());
    EXPECT_EQ(b->view()->window(), nullptr);
}

TEST_F(ControllerTest, PresentationsThatKeepThePresenterSendItNothing) {
    // Overrides nothing, so every transition uses the delegate's defaults, the Custom style
    // included.
    class Delegate : public ui::ViewControllerTransitioningDelegate {};
    auto delegate = std::make_shared<Delegate>();
    struct Case {
        ui::ModalPresentationStyle style;
        bool animated;
    };
    // Custom is run both with and without animation; the other styles are run animated only.
    for (Case c : {Case{ui::ModalPresentationStyle::FormSheet, true}, Case{ui::ModalPresentationStyle::Popover, true},
                   Case{ui::ModalPresentationStyle::Custom, true}, Case{ui::ModalPresentationStyle::Custom, false},
                   Case{ui::ModalPresentationStyle::OverFullScreen, true}}) {
        SCOPED_TRACE(int(c.style));
        auto a = make("A");
        auto b = make("B");
        window_->setRootViewController(a);
        b->setModalPresentationStyle(c.style);
        b->setTransitioningDelegate(delegate);
        // The accessor can give null, so the anchor is set only where there is a popover to point
        // at it. It has to be set before the presentation.
        if (auto* popover = b->popoverPresentationController()) {
            popover->setSourceView(a->view());
            popover->setSourceRect(ui::Rect(100, 100, 40, 40));
        }
        // Drops A's appearance as the root, and in later rounds also what the previous root logged
        // when it was removed.
        take();
        a->presentViewController(b, c.animated);
        driver_->advance(1);
        // No line from A: its view stays in the window beneath B, so the presenter neither
        // disappears now nor reappears after the dismissal.
        EXPECT_EQ(take(), (Log{"B.load", "B.willAppear", "B.didAppear"}));
        EXPECT_EQ(a->view()->window(), window_.get());
        b->dismissViewControllerAnimated(c.animated);
        driver_->advance(1);
        EXPECT_EQ(take(), (Log{"B.willDisappear", "B.didDisappear"}));
        // Clears the window so that the next round's presenter starts from an empty one.
        window_->setRootViewController(nullptr);
    }
}

TEST_F(ControllerTest, SheetsAndPopoversBecomeFullScreenInACompactWidth) {
    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    // Replaces the current device for the whole process until TearDown restores it. The window is
    // narrowed as well, to 375 points.
    fnd::Device::setCurrentForTesting(phone);
    window_->setFrame(ui::Rect(0, 0, 375, 667));
    auto a = make("A");
    auto b = make("B");
    window_->setRootViewController(a);
    b->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    take();
    a->presentViewController(b, false);
    // Without animation all five calls have been made by the time presentViewController returns,
    // so no advance is needed. A's two calls show that the sheet is treated as a full-screen
    // presentation.
    EXPECT_EQ(take(), (Log{"B.load", "A.willDisappear", "B.willAppear", "B.didAppear", "A.didDisappear"}));
    // The style asked for was FormSheet; the presentation controller reports the style in effect.
    EXPECT_EQ(b->presentationController()->presentationStyle(), ui::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(b->view()->frame(), ui::Rect(0, 0, 375, 667));
}

TEST_F(ControllerTest, PresentingTwiceOrOffScreenIsRefused) {
    auto a = make("A");
    auto b = make("B");
    auto c = make("C");
    // Refused quietly, without an exception, and B is left free to be presented once A is on the
    // window.
    a->presentViewController(b, false);
    EXPECT_EQ(a->presentedViewController(), nullptr) << "a has no window";
    window_->setRootViewController(a);
    a->presentViewController(b, false);
    // A already presents B, so this is ignored: B stays and C gets no presenter.
    a->presentViewController(c, false);
    EXPECT_EQ(a->presentedViewController(), b.get());
    EXPECT_EQ(c->presentingViewController(), nullptr);
    // Presenting a controller from itself is not ignored like the two cases above but raises an
    // exception.
    EXPECT_THROW(a->presentViewController(a, false), fnd::Exception);
    // Dismissing from the presenter takes down a whole chain.
    b->presentViewController(c, false);
    EXPECT_EQ(b->presentedViewController(), c.get());
    // The chain is now A, B, C. Dismissing from A removes B and, with it, C, whose view also
    // leaves the window.
    a->dismissViewControllerAnimated(false);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    EXPECT_EQ(c->view()->window(), nullptr);
}

TEST_F(ControllerTest, AnimatedPushReportsCompletionAfterTheTransitionDuration) {
    auto a = make("A");
    auto b = make("B");
    auto nav = std::make_shared<ui::NavigationController>(a);
    window_->setRootViewController(nav);
    // The navigation controller is not a Recording, so the log holds only the calls of the
    // controllers inside it.
    EXPECT_EQ(take(), (Log{"A.load", "A.willAppear", "A.didAppear"}));
    EXPECT_EQ(a->navigationController(), nav.get());
    EXPECT_EQ(a->parentViewController(), nav.get());

    struct Delegate : ui::NavigationControllerDelegate {
        std::vector<ui::ViewController*> shown;
        // Called when a transition has finished, so the list stays empty while the push is still
        // running.
        void didShowViewController(ui::NavigationController&, ui::ViewController* vc, bool) override {
            shown.push_back(vc);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    nav->setDelegate(delegate);
    nav->pushViewController(b, true);
    bool completed = false;
    // The coordinator exists only during the transition, so it is fetched after the push and
    // checked before it is used to register the completion.
    ASSERT_NE(b->transitionCoordinator(), nullptr);
    b->transitionCoordinator()->animateAlongsideTransition(nullptr, [&](ui::TransitionContext&) { completed = true; });
    // The stack changes as soon as the push is made; only the views and the closing calls wait for
    // the animation.
    EXPECT_EQ(nav->topViewController(), b.get());
    EXPECT_EQ(take(), (Log{"B.load", "A.willDisappear", "B.willAppear"}));
    // Stops 0.02 short of the end, and the next advance of 0.03 goes 0.01 past it, so the two
    // checks pin the completion to the stated duration.
    driver_->advance(ui::NavigationController::kTransitionDuration - 0.02);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(delegate->shown.empty());
    driver_->advance(0.03);
    EXPECT_TRUE(completed);
    EXPECT_EQ(delegate->shown, (std::vector<ui::ViewController*>{b.get()}));
    // In a push the controller that leaves finishes first, the reverse of the full-screen
    // presentation above, where B.didAppear comes before A.didDisappear.
    EXPECT_EQ(take(), (Log{"A.didDisappear", "B.didAppear"}));
    EXPECT_EQ(a->view()->window(), nullptr);
    EXPECT_EQ(b->view()->frame(), nav->contentFrame());
    // The bar has one item for each controller on the stack, A and B.
    EXPECT_EQ(nav->navigationBar().items().size(), 2u);

    // A push during a transition waits for it; pop to root then unwinds both.
    auto c = make("C");
    nav->pushViewController(c, true);
    // Asked for while C is still being pushed. Both requests have been carried out after the
    // advance: the stack is down to A, and neither B nor C has a parent.
    nav->popToRootViewControllerAnimated(false);
    driver_->advance(1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->topViewController(), a.get());
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(c->parentViewController(), nullptr);
    EXPECT_EQ(a->view()->window(), window_.get());
}

// Writes each appearance call with the transition flags it sees: "B.willAppear to" while moving to the parent,
// "from" while moving from it, "presented" / "dismissed" while being presented or dismissed.
class FlagRecording : public ui::ViewController {
public:
    FlagRecording(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }

private:
    // Each flag that is set adds its own word, so a line with no suffix proves that all four flags
    // were off during that call. The flags are read while the call is running, which is when they
    // have to hold.
    void note(std::string what) {
        if (isMovingToParentViewController()) {
            what += " to";
        }
        if (isMovingFromParentViewController()) {
            what += " from";
        }
        if (isBeingPresented()) {
            what += " presented";
        }
        if (isBeingDismissed()) {
            what += " dismissed";
        }
        log_->push_back(name_ + "." + what);
    }
    std::string name_;
    std::shared_ptr<Log> log_;
};

TEST_F(ControllerTest, TransitionFlagsHoldThroughTheAppearanceCallsOfTheirTransitionOnly) {
    // These controllers write to the fixture's log, so take() works for them too. They do not
    // record loading, so no "load" lines are expected.
    auto flagged = [this](const std::string& name) { return std::make_shared<FlagRecording>(name, log_); };
    auto a = flagged("A"), b = flagged("B"), c = flagged("C"), d = flagged("D");
    auto nav = std::make_shared<ui::NavigationController>(a);
    // The root of a navigation controller that comes on screen is added as it does.
    window_->setRootViewController(nav);
    EXPECT_EQ(take(), (Log{"A.willAppear to", "A.didAppear to"}));

    // The same log is expected with and without animation: animation changes when the closing
    // calls come, not their order or flags. The advance lets the animated round finish.
    for (bool animated : {false, true}) {
        nav->pushViewController(b, animated);
        driver_->advance(1);
        EXPECT_EQ(take(), (Log{"A.willDisappear", "B.willAppear to", "A.didDisappear", "B.didAppear to"})) << animated;
        nav->popViewControllerAnimated(animated);
        driver_->advance(1);
        EXPECT_EQ(take(), (Log{"B.willDisappear from", "A.willAppear", "B.didDisappear from", "A.didAppear"}))
            << animated;
        // The flag has to be gone after the last call of the pop; otherwise the next round's push
        // would see it.
        EXPECT_FALSE(b->isMovingFromParentViewController());
    }

    // Controllers that a change of stack puts under the top were not shown by it: a later pop shows them plainly.
    nav->setViewControllers({a, c, d}, false);
    take();
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(take(), (Log{"D.willDisappear from", "C.willAppear", "D.didDisappear from", "C.didAppear"}));

    // A container that adds a child and shows it by hand.
    auto e = flagged("E");
    c->addChildViewController(e);
    c->view()->addSubview(e->view());
    // The appearance calls are made by hand between adding the child and
    // didMoveToParentViewController. The flag is set by the first step and cleared by the last, so
    // both calls read "to".
    e->beginAppearanceTransition(true, false);
    e->endAppearanceTransition();
    e->didMoveToParentViewController(c.get());
    EXPECT_EQ(take(), (Log{"E.willAppear to", "E.didAppear to"}));
    EXPECT_FALSE(e->isMovingToParentViewController());

    // Presentation and dismissal, each through both of its calls.
    auto p = flagged("P");
    // C is the top controller and E its child, so both are told: C passes each call on, and E's
    // line follows C's every time.
    nav->presentViewController(p, true);
    driver_->advance(1);
    // As in other full-screen presentations, P finishes appearing before the controllers it covers
    // finish disappearing.
    EXPECT_EQ(take(), (Log{"C.willDisappear", "E.willDisappear", "P.willAppear presented", "P.didAppear presented",
                           "C.didDisappear", "E.didDisappear"}));
    EXPECT_FALSE(p->isBeingPresented());
    p->dismissViewControllerAnimated(true);
    driver_->advance(1);
    EXPECT_EQ(take(), (Log{"P.willDisappear dismissed", "C.willAppear", "E.willAppear", "P.didDisappear dismissed",
                           "C.didAppear", "E.didAppear"}));
    EXPECT_FALSE(p->isBeingDismissed());
}

// A controller finds its navigation controller through any container between them, and the toolbar follows the
// toolbar items of the top controller only.
TEST_F(ControllerTest, ToolbarFollowsTheTopControllersItemsOnly) {
    auto a = make("A");
    auto b = make("B");
    auto nav = std::make_shared<ui::NavigationController>(a);
    window_->setRootViewController(nav);
    nav->pushViewController(b, false);
    auto inner = make("Inner");
    // The child is only added and its view is not shown, which is enough for it to find the
    // navigation controller through B.
    b->addChildViewController(inner);
    EXPECT_EQ(inner->navigationController(), nav.get());
    // The search goes upwards from the parent, so a navigation controller does not find itself.
    EXPECT_EQ(nav->navigationController(), nullptr);

    const std::vector<ui::BarButtonItemRef> top{ui::BarButtonItem::make(ui::BarButtonSystemItem::Trash)};
    b->setToolbarItems(top);
    EXPECT_EQ(nav->toolbar().items(), top);
    // A is below the top and Inner is merely a child of the top controller, so neither set of
    // items may replace B's in the toolbar.
    a->setToolbarItems({ui::BarButtonItem::make(ui::BarButtonSystemItem::Add)});
    inner->setToolbarItems({ui::BarButtonItem::make(ui::BarButtonSystemItem::Search)});
    EXPECT_EQ(nav->toolbar().items(), top);
}

TEST_F(ControllerTest, FrontMostControllerIsFoundThroughNavigationAndModalNavigation) {
    auto a = make("A");
    auto nav = std::make_shared<ui::NavigationController>(a);
    window_->setRootViewController(nav);
    auto b = make("B");
    auto modal = std::make_shared<ui::NavigationController>(b);
    // A does the asking, but it is contained in the navigation controller, which becomes the
    // presenter. A still reports the modal as its presented controller.
    a->presentViewController(modal, false);
    EXPECT_EQ(modal->presentingViewController(), nav.get()) << "the root of the containment presents";
    EXPECT_EQ(a->presentedViewController(), modal.get());
    // Gives the presented navigation controller itself, not what it shows. To reach B the question
    // must be put again to the modal one.
    EXPECT_EQ(nav->visibleViewController(), modal.get());
    EXPECT_EQ(modal->visibleViewController(), b.get());
    EXPECT_EQ(b->presentingViewController(), nav.get());
}

// A custom presentation whose dismissal a gesture drives.
class SheetDelegate : public ui::ViewControllerTransitioningDelegate {
public:
    // Keeps the presented view as a strip along the bottom and records how each dismissal ended,
    // one entry per attempt.
    class Sheet : public ui::PresentationController {
    public:
        using PresentationController::PresentationController;
        // The strip is 200 points high and as wide as the container: in a container of 1024 points
        // it starts at 1024 - 200 = 824.
        ui::Rect frameOfPresentedViewInContainerView() const override {
            ui::Rect b = containerView()->bounds();
            return ui::Rect(0, b.height() - 200, b.width(), 200);
        }
        // Receives false for a dismissal that was cancelled and true for one that was carried
        // through.
        void dismissalTransitionDidEnd(bool completed) override { ends.push_back(completed); }
        std::vector<bool> ends;
    };
    // One class serves both directions: the flag chooses which controller moves and whether its
    // view enters from below the container or leaves that way.
    class Slide : public ui::ViewControllerAnimatedTransitioning {
    public:
        explicit Slide(bool presenting) : presenting_(presenting) {}
        double transitionDuration(ui::TransitionContext*) override { return 0.2; }
        void animateTransition(ui::TransitionContext& ctx) override {
            auto* container = ctx.containerView();
            ui::ViewController* moving =
                ctx.viewControllerForKey(presenting_ ? ui::TransitionContextKey::To : ui::TransitionContextKey::From);
            auto view = moving->view();
            ui::Rect target = ctx.finalFrameForViewController(moving);
            // When presenting, the view has to be placed just below the container, at y 1024,
            // before it is added, so that the animation has somewhere to start from on its way to
            // 824.
            if (presenting_) {
                ui::Rect start = target;
                start.origin.y = container->bounds().height();
                view->setFrame(start);
                container->addSubview(view);
            } else {
                // When dismissing, the view leaves from wherever it is now, so only its y changes
                // and the final frame read above is replaced.
                target = view->frame();
                target.origin.y = container->bounds().height();
            }
            // The completion holds the context through this pointer, so the context is still there
            // when the animation ends.
            auto keep = ctx.shared_from_this();
            ui::View::animateWithDuration(
                0.2, [view, target] { view->setFrame(target); },
                [keep, view, this](bool) {
                    // Only a dismissal that went through removes the view. After a cancelled one
                    // the sheet is still presented and its view has to stay in the container.
                    if (!presenting_ && !keep->transitionWasCancelled()) {
                        view->removeFromSuperview();
                    }
                    // The transition is not over until this is called. Passing false for a
                    // cancelled one is what keeps B presented and puts false into the sheet's
                    // record.
                    keep->completeTransition(!keep->transitionWasCancelled());
                });
        }

    private:
        bool presenting_;
    };

    std::shared_ptr<ui::PresentationController>
    presentationControllerForPresentedViewController(ui::ViewController* presented, ui::ViewController* presenting,
                                                     ui::ViewController*) override {
        // Kept in a member as well as returned, so that the test can read the record of dismissals
        // afterwards.
        sheet = std::make_shared<Sheet>(presented->sharedController(), presenting);
        return sheet;
    }
    ui::AnimatedTransitioningRef animationControllerForPresentedController(ui::ViewController*, ui::ViewController*,
                                                                           ui::ViewController*) override {
        return std::make_shared<Slide>(true);
    }
    ui::AnimatedTransitioningRef animationControllerForDismissedController(ui::ViewController*) override {
        return std::make_shared<Slide>(false);
    }
    ui::InteractiveTransitioningRef
    interactionControllerForDismissal(ui::ViewControllerAnimatedTransitioning*) override {
        // Null until the test sets one, so the presentation runs without it; the dismissals that
        // follow are driven by the object set there.
        return interactive;
    }
    std::shared_ptr<Sheet> sheet;
    std::shared_ptr<ui::PercentDrivenInteractiveTransition> interactive;
};

TEST_F(ControllerTest, InteractiveDismissalCancelsBackOrFinishes) {
    auto a = make("A");
    auto b = make("B");
    window_->setRootViewController(a);
    auto delegate = std::make_shared<SheetDelegate>();
    b->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    b->setTransitioningDelegate(delegate);
    a->presentViewController(b, true);
    // Slightly longer than the slide's 0.2 seconds, so the presentation is complete before the
    // frame is checked.
    driver_->advance(0.25);
    ASSERT_TRUE(delegate->sheet);
    EXPECT_EQ(b->view()->frame(), ui::Rect(0, 824, 768, 200));
    take();

    // Set before the dismissal, because the delegate is asked for it when the dismissal begins.
    delegate->interactive = std::make_shared<ui::PercentDrivenInteractiveTransition>();
    b->dismissViewControllerAnimated(true);
    ASSERT_NE(b->transitionCoordinator(), nullptr);
    EXPECT_TRUE(b->transitionCoordinator()->isInteractive());
    // Progress is held to the range up to 1, so 1.7 is reported as 1.0. Reaching the end does not
    // finish the transition by itself: it can still be cancelled.
    delegate->interactive->updateInteractiveTransition(1.7);
    EXPECT_DOUBLE_EQ(delegate->interactive->percentComplete(), 1.0);
    delegate->interactive->cancelInteractiveTransition();
    driver_->advance(0.5);
    EXPECT_EQ(delegate->sheet->ends, (std::vector<bool>{false}));
    EXPECT_EQ(a->presentedViewController(), b.get());
    EXPECT_EQ(b->view()->frame(), ui::Rect(0, 824, 768, 200));
    // B was told it would disappear, so a cancelled dismissal has to tell it that it appears
    // again. There is no didDisappear, and A hears nothing because the custom style left it on
    // screen.
    EXPECT_EQ(take(), (Log{"B.willDisappear", "B.willAppear", "B.didAppear"}));

    // The same interaction object is used a second time, which requires that the cancelled run
    // left it ready to start again.
    b->dismissViewControllerAnimated(true);
    delegate->interactive->updateInteractiveTransition(0.5);
    delegate->interactive->finishInteractiveTransition();
    EXPECT_EQ(a->presentedViewController(), b.get()) << "the finishing animation runs first";
    // Halfway done, the slide has about 0.1 seconds left, so 0.25 is enough for it to end and for
    // the presentation to be taken down.
    driver_->advance(0.25);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(delegate->sheet->ends, (std::vector<bool>{false, true}));
    EXPECT_EQ(b->view()->window(), nullptr);
}

TEST_F(ControllerTest, PopoverPointsItsArrowAtTheAnchorAndDismissesOnATapOutside) {
    auto a = make("A");
    window_->setRootViewController(a);
    // Answers whether a tap outside may dismiss the popover, and counts the dismissals that were
    // actually made.
    struct Delegate : ui::PopoverPresentationControllerDelegate {
        int dismissed = 0;
        bool allow = true;
        bool popoverPresentationControllerShouldDismissPopover(ui::PopoverPresentationController&) override {
            return allow;
        }
        void popoverPresentationControllerDidDismissPopover(ui::PopoverPresentationController&) override {
            ++dismissed;
        }
    };
    auto delegate = std::make_shared<Delegate>();
    struct Case {
        ui::Rect anchor;
        std::uint32_t permitted;
        std::uint32_t arrow;
        ui::Rect frame;
    };
    // Each popover is 300 by 200, lies 13 points from its anchor, and is centred on it but kept 10
    // points inside the window. Case one: the centre 120 - 150 gives -30, moved to 10; the top is
    // 140 + 13 = 153. Case two: 768 - 10 - 300 = 458 across and 900 - 13 - 200 = 687 down. Case
    // three, to the right of its anchor: 140 + 13 = 153 across and 520 - 100 = 420 down.
    const Case cases[] = {
        {{100, 100, 40, 40}, ui::kPopoverArrowDirectionAny, ui::kPopoverArrowDirectionUp, {10, 153, 300, 200}},
        {{700, 900, 40, 40}, ui::kPopoverArrowDirectionAny, ui::kPopoverArrowDirectionDown, {458, 687, 300, 200}},
        {{100, 500, 40, 40}, ui::kPopoverArrowDirectionLeft, ui::kPopoverArrowDirectionLeft, {153, 420, 300, 200}},
    };
    for (const auto& c : cases) {
        auto p = make("P");
        p->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        p->setPreferredContentSize(ui::Size{300, 200});
        auto* popover = p->popoverPresentationController();
        popover->setSourceView(a->view());
        popover->setSourceRect(c.anchor);
        // Any direction leaves the choice to the space around the anchor; the third case allows
        // only the left arrow, which forces the popover to the anchor's right.
        popover->setPermittedArrowDirections(c.permitted);
        popover->setDelegate(delegate);
        a->presentViewController(p, false);
        EXPECT_EQ(popover->arrowDirection(), c.arrow);
        EXPECT_EQ(p->view()->frame(), c.frame);
        // This tap is outside the popover, but the delegate refuses, so the popover has to stay.
        delegate->allow = false;
        driver_->tap(ui::Point{5, 5});
        EXPECT_EQ(a->presentedViewController(), p.get());
        delegate->allow = true;
        driver_->tap(ui::Point{c.frame.x() + 5, c.frame.y() + 5});
        EXPECT_EQ(a->presentedViewController(), p.get()) << "a tap inside stays";
        // The point lies outside all three frames, each of which starts at x 10 or further right,
        // and dismissal is now allowed.
        driver_->tap(ui::Point{5, 1000});
        driver_->advance(1);
        EXPECT_EQ(a->presentedViewController(), nullptr);
    }
    // One for each case: the refused tap and the tap inside are not counted.
    EXPECT_EQ(delegate->dismissed, 3);
}

TEST_F(ControllerTest, ClassSetUpRunsOncePerDynamicClass) {
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it.
    static std::vector<std::string> runs;
    struct Base : ui::ViewController {
        void setUpClass(std::type_index cls) override {
            // "?" would mean a class that compares as different from Base yet has the same name,
            // so such a mix-up would show in the result instead of passing as "Sub".
            runs.push_back(cls == typeid(Base) ? "Base" : cls.name() == std::string(typeid(Base).name()) ? "?" : "Sub");
        }
    };
    struct Sub : Base {};
    // Four controllers are set up but only two entries are expected: the second of each class adds
    // none, whether it gets there by loading its view or by asking directly. Sub runs under its
    // own type and does not run Base again.
    std::make_shared<Base>()->loadViewIfNeeded();
    std::make_shared<Base>()->loadViewIfNeeded();
    std::make_shared<Sub>()->loadViewIfNeeded();
    std::make_shared<Sub>()->ensureClassSetUp();
    EXPECT_EQ(runs, (std::vector<std::string>{"Base", "Sub"}));
}

TEST_F(ControllerTest, AppearanceLimitedToAContainerClassAndDirectValuesWin) {
    // Themed and Other add no behaviour; they exist to be distinct classes that both belong to the
    // NavigationController family.
    struct Themed : ui::NavigationController {
        using NavigationController::NavigationController;
    };
    struct Other : ui::NavigationController {
        using NavigationController::NavigationController;
    };
    // Appearance rules are shared by the whole process, so they are cleared before the test and
    // again at its end.
    ui::Appearance::resetForTesting();
    const gfx::Color red = gfx::Color::colorWithRed(1, 0, 0, 1), green = gfx::Color::colorWithRed(0, 1, 0, 1),
                     blue = gfx::Color::colorWithRed(0, 0, 1, 1);
    ui::Appearance::appearance<ui::Toolbar>().set("barTintColor", [blue](ui::Toolbar& t) { t.setBarTintColor(blue); });
    // A bar inside Themed matches both this rule and the family rule below. Red has to win
    // although green is registered later, so the closeness of the class decides, not the order.
    ui::Appearance::appearanceWhenContainedInInstancesOfClass<ui::NavigationBar>(typeid(Themed))
        .set("barTintColor", [red](ui::NavigationBar& b) { b.setBarTintColor(red); });
    ui::Appearance::appearanceWhenContainedIn<ui::NavigationBar, ui::NavigationController>().set(
        "barTintColor", [green](ui::NavigationBar& b) { b.setBarTintColor(green); });

    auto themed = std::make_shared<Themed>(make("A"));
    window_->setRootViewController(themed);
    EXPECT_EQ(themed->navigationBar().barTintColor(), red) << "the exact container class wins over its family";
    EXPECT_EQ(themed->toolbar().barTintColor(), blue);

    auto other = std::make_shared<Other>(make("B"));
    // Set before the controller goes on the window. The family rule matches this bar too and would
    // turn it green if it could override a direct value.
    other->navigationBar().setBarTintColor(blue);
    window_->setRootViewController(other);
    EXPECT_EQ(other->navigationBar().barTintColor(), blue) << "a value set directly is kept";
    auto plain = std::make_shared<ui::NavigationController>(make("C"));
    window_->setRootViewController(plain);
    EXPECT_EQ(plain->navigationBar().barTintColor(), green);
    ui::Appearance::resetForTesting();
}

// A window closed while a presentation still animates: the animation's completion holds the controllers, and they
// hold the views whose layers run the animation, so the window must stop it for any of them to be freed.
TEST(ControllerLifetime, AWindowLetGoOfWhileAPresentationAnimatesTakesItsControllersAlong) {
    // Does without the fixture, whose own references to the window and driver would keep alive the
    // objects this test has to see freed.
    auto log = std::make_shared<Log>();
    auto window = ui::View::make<ui::Window>(ui::Rect(0, 0, 768, 1024));
    auto driver = std::make_unique<ui::TestDriver>(window);
    auto a = std::make_shared<Recording>("A", log);
    auto b = std::make_shared<Recording>("B", log);
    window->setRootViewController(a);
    bool presented = false;
    a->presentViewController(b, true, [&] { presented = true; });
    // Stops in mid-animation; had the presentation finished, the release would prove nothing about
    // a running one.
    driver->advance(ui::DefaultPresentationAnimator::kDuration / 2);
    ASSERT_FALSE(presented);

    // Weak references watch the objects without keeping them alive, and have to be taken before
    // the strong ones are dropped.
    std::weak_ptr<ui::Window> weakWindow = window;
    std::weak_ptr<ui::ViewController> weakA = a, weakB = b;
    std::weak_ptr<ui::View> weakView = b->view();
    // From here the test gives up its own references one by one, the window last, so anything
    // still alive after the drain is being held by the animation or by the objects themselves.
    a.reset();
    b.reset();
    driver.reset();
    window.reset();
    fnd::MainLoop::drain(); // the stopped animation's completion is called on the main queue
    EXPECT_TRUE(weakWindow.expired());
    EXPECT_TRUE(weakA.expired());
    EXPECT_TRUE(weakB.expired());
    EXPECT_TRUE(weakView.expired());
}

} // namespace
