// ViewController: the owner of one screen's view. It loads its view on first use, is told when that view will and
// did appear and disappear (once each per transition), when it lays out and when its size or traits change. It
// takes part in containment (parent and child controllers), presents other controllers modally (full screen, form
// sheet, popover, or through a transitioning delegate with a presentation controller of its own), and states its
// status-bar style and the orientations it supports. A controller owns its view, its children and the controller
// it presents; its parent, the controller that presents it and its transitioning delegate are known without
// ownership. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "Foundation/UndoManager.h"
#include "UI/Application.h"
#include "UI/View.h"

namespace ui {

class ViewController;
class NavigationController;
class NavigationItem;
class BarButtonItem;
class ScrollView;
class PresentationController;
class PopoverPresentationController;
class TransitionCoordinator;
class ViewControllerTransitioningDelegate;
using ViewControllerRef = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle {
    None = -1,
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
    Popover = 7,
};
enum class ModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };
enum class StatusBarStyle { Default = 0, LightContent = 1 };
enum class StatusBarAnimation { None = 0, Fade = 1, Slide = 2 };

// Interface orientation masks (bits by orientation value).
enum InterfaceOrientationMask : std::uint32_t {
    kInterfaceOrientationMaskPortrait = 1 << 1,
    kInterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
    kInterfaceOrientationMaskLandscapeRight = 1 << 3,
    kInterfaceOrientationMaskLandscapeLeft = 1 << 4,
    kInterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4),
    kInterfaceOrientationMaskAll = 30,
    kInterfaceOrientationMaskAllButUpsideDown = 26,
};

enum class UserInterfaceSizeClass { Unspecified = 0, Compact = 1, Regular = 2 };

// The traits a controller is shown with: size classes, idiom and scale.
struct TraitCollection {
    UserInterfaceSizeClass horizontalSizeClass = UserInterfaceSizeClass::Unspecified;
    UserInterfaceSizeClass verticalSizeClass = UserInterfaceSizeClass::Unspecified;
    int userInterfaceIdiom = 0; // 0 phone, 1 tablet
    double displayScale = 2;
    bool operator==(const TraitCollection&) const = default;

    // The traits of a window of this size on the current device: a tablet is regular both ways; a phone is compact
    // in width and regular in height when it stands upright, compact both ways when it lies on its side.
    static TraitCollection forSize(Size size);
};

class ViewController : public Responder {
public:
    template <typename T = ViewController, typename... Args> static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }
    ViewController();
    ~ViewController() override;

    std::shared_ptr<ViewController> sharedController() {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }

    // The view: loaded on first use (loadView, then viewDidLoad).
    const ViewRef& view();
    ViewRef viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(ViewRef view);
    void loadViewIfNeeded() { (void)view(); }
    // Makes a plain view of the main screen's bounds; override to make another.
    virtual void loadView();
    virtual void viewDidLoad() {}

    // Appearance, once each per transition.
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    // Layout of the view, around its layoutSubviews.
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void didReceiveMemoryWarning() {}

    // Size and trait transitions: the window's controllers hear of a new size (with a coordinator whose
    // alongside animations run in the resize animation) and of new traits before they apply.
    virtual void viewWillTransitionToSize(Size size, TransitionCoordinator* coordinator);
    virtual void willTransitionToTraitCollection(const TraitCollection& traits, TransitionCoordinator* coordinator);
    virtual void traitCollectionDidChange(const std::optional<TraitCollection>& /*previous*/) {}
    TraitCollection traitCollection() const;
    // The older rotation callbacks, heard by the window's controllers (and their children) when the interface
    // turns: willRotate before anything changes, willAnimateRotation once the new size's animation is set up.
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration);
    virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration);

    // Manual forwarding of appearance (containers that manage their children's appearance call these).
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }
    // True in the appearance calls (will and did) of the presentation that shows this controller, and of the
    // dismissal that takes it away.
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    // True from the moment this controller is added to a parent until the end of its first appearance there, so
    // that the appearance calls of a push, or of a container's own showing of a child it has just added, see it.
    // A navigation controller's controllers that a change of stack adds without showing lose it.
    bool isMovingToParentViewController() const { return movingToParent_; }
    // True in the disappearance calls of a controller that a navigation controller pops (or drops from its stack),
    // or that a page container lets go, and in didMoveToParentViewController(nullptr).
    bool isMovingFromParentViewController() const { return movingFromParent_; }

    // Identity and bar contents.
    const std::optional<std::string>& title() const { return title_; }
    virtual void setTitle(std::optional<std::string> title);
    NavigationItem& navigationItem();
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
    void setHidesBottomBarWhenPushed(bool h) { hidesBottomBarWhenPushed_ = h; }

    // Containment.
    ViewController* parentViewController() const { return parent_; }
    const std::vector<ViewControllerRef>& childViewControllers() const { return children_; }
    // Adds a child (calling its willMoveToParentViewController); the caller adds its view and then calls the
    // child's didMoveToParentViewController.
    void addChildViewController(const ViewControllerRef& child);
    // Removes from the parent (calling didMoveToParentViewController(nullptr)); the caller has called
    // willMoveToParentViewController(nullptr) and removed the view.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* /*parent*/) {}
    virtual void didMoveToParentViewController(ViewController* /*parent*/) {}
    // The nearest navigation controller among this controller and its ancestors (other than itself).
    NavigationController* navigationController() const;

    // Modal presentation.
    ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s);
    ModalTransitionStyle modalTransitionStyle() const { return modalTransitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle s) { modalTransitionStyle_ = s; }
    // Held weakly, as the platform holds it: the caller keeps the delegate alive.
    std::shared_ptr<ViewControllerTransitioningDelegate> transitioningDelegate() const {
        return transitioningDelegate_.lock();
    }
    void setTransitioningDelegate(const std::shared_ptr<ViewControllerTransitioningDelegate>& d) {
        transitioningDelegate_ = d;
    }
    Size preferredContentSize() const { return preferredContentSize_; }
    virtual void setPreferredContentSize(Size s) { preferredContentSize_ = s; }
    bool definesPresentationContext() const { return definesPresentationContext_; }
    void setDefinesPresentationContext(bool d) { definesPresentationContext_ = d; }
    bool isModalInPopover() const { return modalInPopover_; }
    void setModalInPopover(bool m) { modalInPopover_ = m; }
    // Whether this controller, presented in a style other than full screen, decides the status bar's style and
    // visibility while it is up (a full-screen one always does; otherwise the controller under it decides).
    bool modalPresentationCapturesStatusBarAppearance() const { return capturesStatusBarAppearance_; }
    void setModalPresentationCapturesStatusBarAppearance(bool c) { capturesStatusBarAppearance_ = c; }

    // Presents `controller` over this one (or over the ancestor that gives the presentation its context):
    // its view is shown in a container view above the window's content; `completion` runs once it is on screen.
    // A controller that already presents one, or one that is already presented, is refused with a warning.
    void presentViewController(const ViewControllerRef& controller, bool animated,
                               std::function<void()> completion = nullptr);
    // Dismisses what this controller presents, or this controller when it presents nothing and is presented.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
    // What this controller (or an ancestor) presents, and what presents it (or an ancestor).
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const;
    // The controller of the presentation that shows this controller (made on demand for a popover, before it is
    // presented), null when it is not presented.
    PresentationController* presentationController() const;
    PopoverPresentationController* popoverPresentationController();
    // The coordinator of the transition under way that involves this controller (or its parent), null outside one.
    TransitionCoordinator* transitionCoordinator() const;

    // Status bar and orientations.
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual StatusBarAnimation preferredStatusBarUpdateAnimation() const { return StatusBarAnimation::Fade; }
    virtual ViewController* childViewControllerForStatusBarStyle() const { return nullptr; }
    virtual ViewController* childViewControllerForStatusBarHidden() const { return nullptr; }
    // Counts the requests; the status bar itself is drawn by the window host.
    void setNeedsStatusBarAppearanceUpdate() { ++statusBarUpdates_; }
    int statusBarAppearanceUpdateCount() const { return statusBarUpdates_; }
    // All orientations on a tablet, all but upside down on a phone.
    virtual std::uint32_t supportedInterfaceOrientations() const;
    virtual bool shouldAutorotate() const { return true; }
    virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
        return InterfaceOrientation::Portrait;
    }

    virtual bool disablesAutomaticKeyboardDismissal() const;

    // Editing state (the edit button item of bars toggles it).
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // An item titled "Edit" that turns editing on when tapped, and "Done" (in the done style) that turns it off
    // while editing; made on first use.
    const std::shared_ptr<BarButtonItem>& editButtonItem();

    // Whether a navigation controller sets the top and bottom content insets of this controller's scroll view
    // (its view, or else its view's first subview, when that is a scroll view) to the height its bars cover, so
    // that content starts below the navigation bar and ends above the toolbar while scrolling under both.
    bool automaticallyAdjustsScrollViewInsets() const { return automaticallyAdjustsScrollViewInsets_; }
    void setAutomaticallyAdjustsScrollViewInsets(bool a) { automaticallyAdjustsScrollViewInsets_ = a; }
    // The scroll view those insets apply to, or null.
    ScrollView* scrollViewForAutomaticInsets() const;

    // Responder chain: the view's superview (for a root view: the parent, the presenting controller's view's
    // chain, or the window).
    Responder* nextResponder() const override;

    // Runs once for each dynamic class of controller, the first time an instance of it loads its view or calls
    // ensureClassSetUp(): for a subclass that does not define its own set-up the inherited one runs again, with
    // the subclass as the receiving class. Override setUpClass to configure class-wide state (appearance proxies).
    void ensureClassSetUp();
    virtual void setUpClass(std::type_index /*receivingClass*/) {}

    // Resizes a window as a rotation or a split-screen change does: the root controller and every controller it
    // presents (and their presentation controllers) hear of the new traits (when they change) and the new size
    // with a coordinator, whose alongside animations run with the resize over `duration` seconds; then
    // traitCollectionDidChange follows where the traits changed.
    static void transitionWindowToSize(Window& window, Size size, double duration = 0.3);
    // Turns the interface to `orientation` as the device does: the controllers hear willRotate, the status bar
    // takes the orientation, the window is resized (width and height swap between portrait and landscape) and
    // they hear willAnimateRotation. Nothing when the orientation is already the current one, or when the
    // application's delegate does not allow it for the window (supportedInterfaceOrientationsForWindow).
    static void rotateWindowToInterfaceOrientation(Window& window, InterfaceOrientation orientation,
                                                   double duration = 0.3);

    // Used by containers and presentation: whether the view is currently in a window.
    bool isViewInWindow() const;

protected:
    Window* responderWindow() const override;
    // Where this controller's own appearance stands, for a container that tells its children by hand when they
    // change while it is shown: from its will-appear until its will-disappear, and from its did-appear.
    bool isAppearingOrAppeared() const { return appearance_ == 1 || appearance_ == 2; }
    bool hasAppeared() const { return appearance_ == 2; }
    // A container that stacks its children under bars answers itself here; the base class finds the nearest one
    // among the ancestors this way, without knowing the container's class.
    virtual NavigationController* asNavigationController() { return nullptr; }
    // Sent to that nearest container when a child's toolbar items change, so that it can show them.
    virtual void childToolbarItemsDidChange(ViewController& /*child*/, bool /*animated*/) {}

private:
    // The nearest ancestor that answers asNavigationController, or null.
    ViewController* navigationContainer() const;

    friend class PresentationController;
    friend class PresentationTransition;
    friend class NavigationController;
    friend class Window;
    friend class View;

    void dispatchAppearance(bool appearing, bool animated, bool begin);
    void viewWillLayout() { viewWillLayoutSubviews(); }

    // The phases of a presentation: the controller that gives it its context, the presentation controller of the
    // style in effect (adapted to a compact width), and the end of its transition.
    ViewController* presentationContextForStyle(ModalPresentationStyle style);
    std::shared_ptr<PresentationController> makePresentationController(const ViewControllerRef& controller,
                                                                       ViewController* presenter,
                                                                       const TraitCollection& traits);
    static void finishPresentation(const std::shared_ptr<PresentationController>& pc,
                                   const ViewControllerRef& controller, const ViewControllerRef& presenter,
                                   bool removesPresenter, const std::function<void()>& completion, bool completed);

    ViewRef view_;
    std::optional<std::string> title_;
    std::shared_ptr<NavigationItem> navigationItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    bool hidesBottomBarWhenPushed_ = false;

    ViewController* parent_ = nullptr;
    std::vector<ViewControllerRef> children_;

    ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle modalTransitionStyle_ = ModalTransitionStyle::CoverVertical;
    std::weak_ptr<ViewControllerTransitioningDelegate> transitioningDelegate_;
    Size preferredContentSize_;
    bool definesPresentationContext_ = false, modalInPopover_ = false, capturesStatusBarAppearance_ = false;

    // The presentation this controller is the presented one of (owned while it lasts) and the controller it
    // presents (owned).
    std::shared_ptr<PresentationController> presentation_;
    ViewControllerRef presented_;
    ViewController* presenting_ = nullptr;
    TransitionCoordinator* coordinator_ = nullptr;

    // Appearance state: 0 disappeared, 1 appearing, 2 appeared, 3 disappearing.
    int appearance_ = 0;
    bool pendingAppearing_ = false;
    bool beingPresented_ = false, beingDismissed_ = false, movingToParent_ = false, movingFromParent_ = false;
    bool editing_ = false;
    std::shared_ptr<BarButtonItem> editButtonItem_;
    bool automaticallyAdjustsScrollViewInsets_ = true;
    int statusBarUpdates_ = 0;
};

} // namespace ui
