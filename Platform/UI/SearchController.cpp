/*
 * Presents a search over part of the screen by borrowing the search bar from its place in the view
 * tree and returning it afterwards. Editing and setActive(true) both lead to activate, which picks
 * the area, records the bar's place, presents this controller through Presenter and only then
 * moves the bar into barHolder_. RootView calls back for layout, and text changes go through
 * updateResultsVisibility and then the updater. Every way of ending runs deactivate, which undoes
 * those steps. active_ guards both directions, so repeated or nested calls return early.
 */
#include "UI/SearchController.h"

#include <algorithm>

#include "UI/GestureRecognizer.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "UI/Window.h"

namespace ui {

namespace {

// The controller whose view holds `view`: the first controller met walking up the view's superviews.
ViewController* owningController(View* view) {
    for (View* v = view; v; v = v->superview()) {
        // A view whose next responder is a controller is taken as that controller's own view;
        // other views pass the search on to their superview.
        if (auto* controller = dynamic_cast<ViewController*>(v->nextResponder())) {
            return controller;
        }
    }
    return nullptr;
}

} // namespace

// Shows the search over an area of the screen: the view it covers, in the container's coordinates.
class SearchController::Presenter : public ViewControllerTransitioningDelegate {
public:
    class Controller : public PresentationController {
    public:
        Controller(ViewControllerRef presented, ViewController* presenting, std::weak_ptr<View> covered)
            : PresentationController(std::move(presented), presenting), covered_(std::move(covered)) {}
        // Falls back to the base class's frame when the covered view is gone or outside a window,
        // or when there is no container, since no conversion is possible then.
        Rect frameOfPresentedViewInContainerView() const override {
            auto covered = covered_.lock();
            if (!covered || !containerView() || !covered->window()) {
                return PresentationController::frameOfPresentedViewInContainerView();
            }
            return covered->convertRectToView(covered->bounds(), containerView());
        }
        // Computed again at each container layout, so the search follows the covered view when it
        // moves or changes size.
        void containerViewWillLayoutSubviews() override {
            if (auto* v = presentedView()) {
                v->setFrame(frameOfPresentedViewInContainerView());
            }
        }

    private:
        // Weak, so that the presentation does not keep the covered screen's view alive.
        std::weak_ptr<View> covered_;
    };

    std::shared_ptr<PresentationController> presentationControllerForPresentedViewController(ViewController* presented,
                                                                                             ViewController* presenting,
                                                                                             ViewController*) override {
        // Takes the covered view as it is set at this moment, so activate must set it before
        // presenting.
        return std::make_shared<Controller>(presented->sharedController(), presenting, covered);
    }
    std::weak_ptr<View> covered;
};

// The search's view: it lays out the bar's holder, the dimming and the results whenever its size changes.
class SearchController::RootView : public View {
public:
    RootView(const Rect& frame, SearchController* owner) : View(frame), owner_(owner) { setOpaque(false); }
    void layoutSubviews() override {
        if (owner_) {
            owner_->layoutSearchView();
        }
    }
    // Not owned. The controller's destructor clears it, as the view may be kept longer than the
    // controller.
    SearchController* owner_;
};

SearchController::SearchController(ViewControllerRef searchResultsController)
    : results_(std::move(searchResultsController)), searchBar_(View::make<SearchBar>(Rect(0, 0, 320, 44))),
      presenter_(std::make_shared<Presenter>()) {
    // A raw pointer back to this controller; the destructor clears it because others may still
    // hold the bar.
    searchBar_->controller_ = this;
}

SearchController::~SearchController() {
    searchBar_->controller_ = nullptr;
    // viewIfLoaded avoids building the view just to tear it down; for a search that was never
    // shown the cast gives null.
    if (auto* root = dynamic_cast<RootView*>(viewIfLoaded().get())) {
        root->owner_ = nullptr;
    }
}

// The order of insertion sets the stacking: dimming at the bottom, results over it, the bar's
// holder on top. The holder starts empty, since the bar joins it only in activate.
void SearchController::loadView() {
    auto root = View::make<RootView>(Rect(0, 0, 320, 480), this);
    barHolder_ = View::make();
    dimmingView_ = View::make();
    dimmingView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
    dimmingView_->setAccessibilityIdentifier("searchDimming");
    // A tap on the dimmed screen ends the search.
    dimmingView_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) {
        if (g.state() == GestureRecognizerState::Ended) {
            setActive(false);
        }
    }));
    root->addSubview(dimmingView_);
    if (results_) {
        addChildViewController(results_);
        // Hidden until updateResultsVisibility finds an active search with text.
        results_->view()->setHidden(true);
        root->addSubview(results_->view());
        results_->didMoveToParentViewController(this);
    }
    root->addSubview(barHolder_);
    setView(root);
}

void SearchController::layoutSearchView() {
    View* root = viewIfLoaded().get();
    if (!root) {
        return;
    }
    const Rect b = root->bounds();
    // The bar stays clear of the status bar when the area reaches the window's top.
    double top = 0;
    // The area touches the window's top when its origin, in window coordinates, is at 0 or above.
    // With a 20-point status bar and a 480-point root, the holder then stands at 20, is 44 high,
    // and leaves 64 to 480 for the dimming and the results.
    if (root->window() && root->convertPointToView(b.origin, nullptr).y <= 0) {
        top = Application::sharedApplication().statusBarFrame().height();
    }
    const double barHeight = searchBar_->sizeThatFits({b.width(), 0}).height;
    barHolder_->setFrame(Rect(b.minX(), b.minY() + top, b.width(), barHeight));
    // The root can be laid out while the bar stands in its home view, where its frame must not be
    // touched.
    if (searchBar_->superview() == barHolder_.get()) {
        searchBar_->setFrame(Rect(0, 0, b.width(), barHeight));
    }
    const Rect below(b.minX(), barHolder_->frame().maxY(), b.width(),
                     std::max(0.0, b.maxY() - barHolder_->frame().maxY()));
    dimmingView_->setFrame(below);
    if (results_) {
        results_->view()->setFrame(below);
    }
}

// While active, empty text hides the results and shows the dimming if it is wanted; text such as
// "a" does the reverse. The checks on loading let this run before loadView without forcing the
// views into being.
void SearchController::updateResultsVisibility() {
    const bool hasText = !searchBar_->text().empty();
    if (results_ && results_->isViewLoaded()) {
        results_->view()->setHidden(!active_ || !hasText);
    }
    if (dimmingView_) {
        dimmingView_->setHidden(!obscures_ || hasText);
    }
}

void SearchController::notifyUpdater() {
    if (auto updater = updater_.lock()) {
        updater->updateSearchResultsForSearchController(*this);
    }
}

void SearchController::setActive(bool active) {
    if (active) {
        activate();
    } else {
        deactivate(true);
    }
}

// Called from the field's question whether it may begin editing, also when a search is already
// running; activate then returns at once.
void SearchController::searchBarWillBeginEditing() {
    activate();
}

void SearchController::searchTextDidChange() {
    if (!active_) {
        return;
    }
    // Visibility is settled first, so the updater finds the results view already shown or hidden
    // for the new text.
    updateResultsVisibility();
    notifyUpdater();
}

void SearchController::searchBarCancelButtonClicked() {
    if (!active_) {
        return;
    }
    // Cleared through the field, because the bar's setText would notify the updater once here and
    // deactivate would do so again. It comes before deactivate so that the final update sees empty
    // text. Ending through setActive(false) leaves the text alone.
    searchBar_->field_->setText("");
    deactivate(true);
}

void SearchController::activate() {
    if (active_ || !searchBar_->window() || !searchBar_->superview()) {
        return;
    }
    ViewController* owner = owningController(searchBar_->superview());
    if (!owner) {
        return;
    }
    // Keeps this controller alive through the callbacks below, and is the reference handed to the
    // presentation.
    auto self = std::static_pointer_cast<SearchController>(sharedController());
    // The area the search covers: the context that the bar's screen defines, else the top of its containment;
    // with the navigation bar hidden, the navigation controller's whole view, whose bar the search bar replaces.
    ViewController* context = owner;
    // For a screen inside a navigation controller inside a tab controller, with none defining a
    // context, the tab controller is used; if the screen defines one, the search covers just the
    // screen.
    while (context && !context->definesPresentationContext()) {
        context = context->parentViewController();
    }
    if (!context) {
        context = owner;
        while (context->parentViewController()) {
            context = context->parentViewController();
        }
    }
    NavigationController* navigation = owner->navigationController();
    // A navigation bar that is already hidden does not count, so deactivate will not show a bar
    // that this search did not hide.
    const bool hideBar = hidesNavigationBar_ && navigation && !navigation->isNavigationBarHidden();
    presenter_->covered = hideBar ? navigation->view() : context->view();

    if (auto d = delegate()) {
        d->willPresentSearchController(*this);
    }
    View* home = searchBar_->superview();
    // Index and frame must be read before the bar moves, as siblings refers to the home view's own
    // list.
    const auto& siblings = home->subviews();
    barHome_ = home->sharedView();
    barIndex_ = std::size_t(std::find(siblings.begin(), siblings.end(), searchBar_) - siblings.begin());
    barFrame_ = searchBar_->frame();

    // The lines below and the later steps need the view and barHolder_ to exist.
    loadViewIfNeeded();
    // Over a sheet with rounded corners, the search's view takes the same corners.
    view()->layer()->setCornerRadius(0);
    view()->layer()->setMasksToBounds(false);
    if (auto covered = presenter_->covered.lock()) {
        const Rect area = covered->convertRectToView(covered->bounds(), nullptr);
        for (View* v = covered.get(); v; v = v->superview()) {
            if (v->clipsToBounds() && v->layer()->cornerRadius() > 0) {
                if (v->convertRectToView(v->bounds(), nullptr) == area) {
                    view()->layer()->setCornerRadius(v->layer()->cornerRadius());
                    view()->layer()->setMasksToBounds(true);
                }
                break;
            }
        }
    }
    setModalPresentationStyle(ModalPresentationStyle::Custom);
    setTransitioningDelegate(presenter_);
    // Set before presenting, so that a nested activate returns and callbacks during the
    // presentation find the search active.
    active_ = true;
    owner->presentViewController(self, false);
    // The bar and the navigation bar are touched only after this check, so a refusal leaves both
    // where they were.
    if (!presentingViewController()) {
        // Refused (the screen presents something else already): nothing changed.
        active_ = false;
        return;
    }
    if (hideBar) {
        navigation->setNavigationBarHidden(true, true);
        hiddenNavigationBarOf_ = navigation->sharedController();
    }
    barHolder_->addSubview(searchBar_);
    searchBar_->setShowsCancelButton(true, false);
    // Lays out the holder and the bar, then the bar's own parts, now rather than in a later pass.
    layoutSearchView();
    searchBar_->layoutIfNeeded();
    updateResultsVisibility();
    if (obscures_ && view()->window()) {
        // The block holds its own reference to the view, so the fade does not depend on this
        // controller.
        auto dim = dimmingView_;
        dim->setAlpha(0);
        // The dimmed area takes its tap while it fades in.
        View::animateWithDuration(
            0.25, 0, kAnimationOptionAllowUserInteraction, [dim] { dim->setAlpha(1); }, nullptr);
    }
    notifyUpdater();
    if (auto d = delegate()) {
        d->didPresentSearchController(*this);
    }
}

void SearchController::deactivate(bool dismiss) {
    if (!active_) {
        return;
    }
    auto self = std::static_pointer_cast<SearchController>(sharedController());
    if (auto d = delegate()) {
        d->willDismissSearchController(*this);
    }
    // Cleared before the steps below, because giving up the keyboard or dismissing can lead back
    // here; viewDidDisappear then finds nothing to end.
    active_ = false;
    // Done before the bar changes its parent. The result is ignored, so the search ends even if
    // the bar's delegate refuses to end editing.
    if (searchBar_->field_->isFirstResponder()) {
        (void)searchBar_->resignFirstResponder();
    }
    searchBar_->setShowsCancelButton(false, false);
    // The bar goes back where it stood.
    if (auto home = barHome_.lock()) {
        // The home view may have lost subviews meanwhile: a bar that stood at index 2 goes in at 1
        // if only one is left. The count does not include the bar, which is still in the holder.
        home->insertSubviewAtIndex(searchBar_, std::min(barIndex_, home->subviews().size()));
        searchBar_->setFrame(barFrame_);
    } else {
        // With its home gone, the bar just leaves the holder; searchBar_ still owns it.
        searchBar_->removeFromSuperview();
    }
    barHome_.reset();
    // Empty unless this search hid the navigation bar and that controller still exists.
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(hiddenNavigationBarOf_.lock())) {
        navigation->setNavigationBarHidden(false, true);
    }
    hiddenNavigationBarOf_.reset();
    if (dismiss && presentingViewController()) {
        dismissViewControllerAnimated(false);
    }
    // With active_ now false the results are hidden whatever the text, and the updater can tell
    // from isActive() that the search is over.
    updateResultsVisibility();
    notifyUpdater();
    if (auto d = delegate()) {
        d->didDismissSearchController(*this);
    }
}

void SearchController::viewDidDisappear(bool) {
    // Dismissed by someone else (the screen went away): the search ends with it.
    deactivate(false);
}

} // namespace ui
