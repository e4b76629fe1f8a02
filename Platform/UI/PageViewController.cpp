/*
 * Keeps a short strip of child pages in a paging scroll view: the shown page, with the neighbours
 * the data source gives on either side. ScrollDelegate passes scroll events on: didScroll notices
 * where a drag is heading, and scrollingEnded turns the resting offset into a page. rebuildPages
 * then builds the strip again around the shown page, so current_ is an index into the present
 * strip and not a page number. While rebuilding_ is set, scroll events and layout passes caused by
 * the container's own changes are ignored; announced_ keeps one movement from being announced
 * twice.
 */
#include "UI/PageViewController.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Error.h"
#include "UI/Screen.h"

namespace ui {

class PageViewController::ScrollDelegate : public ScrollViewDelegate {
public:
    explicit ScrollDelegate(PageViewController* owner) : owner_(owner) {}
    void scrollViewDidScroll(ScrollView&) override { owner_->didScroll(); }
    // When the drag ends with deceleration the offset is still moving, so the page is chosen
    // later, in scrollViewDidEndDecelerating.
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        if (!decelerate) {
            owner_->scrollingEnded();
        }
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { owner_->scrollingEnded(); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { owner_->scrollingEnded(); }

private:
    PageViewController* owner_; // owns this delegate
};

PageViewController::PageViewController(PageViewControllerTransitionStyle style,
                                       PageViewControllerNavigationOrientation orientation, double interPageSpacing)
    : style_(style), orientation_(orientation), spacing_(interPageSpacing),
      scrollDelegate_(std::make_shared<ScrollDelegate>(this)) {}

// The scroll view can outlive the container, since scrollView() hands out shared references, while
// the delegate reaches its owner through a plain pointer. Detaching it ends the callbacks before
// the members go.
PageViewController::~PageViewController() {
    if (scrollView_) {
        scrollView_->setDelegate(std::weak_ptr<ScrollViewDelegate>());
    }
}

// The neighbours come from the source, so a strip that is already built is built again at once.
// Before the view is loaded nothing is asked; loadView does it.
void PageViewController::setDataSource(std::weak_ptr<PageViewControllerDataSource> d) {
    dataSource_ = std::move(d);
    if (isViewLoaded() && !viewControllers_.empty()) {
        rebuildPages(false);
    }
}

void PageViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    root->setClipsToBounds(true);
    scrollView_ = View::make<ScrollView>(root->bounds());
    scrollView_->setPagingEnabled(true);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setScrollsToTop(false);
    scrollView_->setDelegate(scrollDelegate_);
    root->addSubview(scrollView_);
    // The view must be set before the pages are built: layoutPages reads view(), and pageStride
    // takes its length from viewIfLoaded().
    setView(root);
    // A controller set before the view was loaded has only been stored; here it becomes a child
    // and gets its neighbours.
    if (!viewControllers_.empty()) {
        rebuildPages(false);
    }
}

// The distance from the start of one page to the start of the next. With a width of 320 and a
// spacing of 20 it is 340, so the third page in the strip starts at 680. Without a loaded view
// only the spacing is left.
double PageViewController::pageStride() const {
    const Size s = viewIfLoaded() ? viewIfLoaded()->bounds().size : Size{};
    return (horizontal() ? s.width : s.height) + spacing_;
}

void PageViewController::setViewControllers(const std::vector<ViewControllerRef>& controllers,
                                            PageViewControllerNavigationDirection direction, bool animated,
                                            std::function<void(bool)> completion) {
    FND_RAISE_IF(controllers.size() != 1 || !controllers.front());
    ViewControllerRef shown = viewControllers_.empty() ? nullptr : viewControllers_.front();
    const ViewControllerRef& coming = controllers.front();
    // While the container is on screen the page that goes starts disappearing and the new one appearing now; both
    // finish once the new page is in place.
    const bool changesShownPage = isViewLoaded() && isAppearingOrAppeared() && shown != coming;
    // With no view, no animation, no earlier page or no change of page there is nothing to slide.
    // The strip is rebuilt in place and the completion runs before this method returns.
    if (!isViewLoaded() || !animated || !shown || shown == coming) {
        viewControllers_ = controllers;
        // These transitions are only begun here; rebuildPages finishes them, through removePage
        // for a page that leaves and settlePageAppearance for those that stay.
        if (changesShownPage) {
            coming->loadViewIfNeeded();
            if (shown) {
                shown->beginAppearanceTransition(false, false);
            }
            coming->beginAppearanceTransition(true, false);
        }
        if (isViewLoaded()) {
            rebuildPages(false);
        }
        if (completion) {
            completion(true);
        }
        return;
    }
    // Animated: the new page takes the neighbour's place on the side of the direction and the pages slide to it.
    const bool forward = direction == PageViewControllerNavigationDirection::Forward;
    // Stored before the slide begins, so viewControllers() already answers the new page while the
    // old one is still moving out, and the rebuild at the end centres on it.
    viewControllers_ = controllers;
    rebuilding_ = true;
    for (auto& page : std::vector<ViewControllerRef>(pages_)) {
        if (page != shown && page != coming) {
            removePage(page, true);
        }
    }
    // Forward gives {shown, coming} and a target one stride along; reverse gives {coming, shown}
    // and a target of 0. current_ stays on the outgoing page, so that scrollingEnded sees the
    // index change.
    pages_ = forward ? std::vector<ViewControllerRef>{shown, coming} : std::vector<ViewControllerRef>{coming, shown};
    current_ = forward ? 0 : 1;
    // The new page may already be a child, as a neighbour of the old one; then it is not added
    // again.
    if (coming->parentViewController() != this) {
        addChildViewController(coming);
        scrollView_->addSubview(coming->view());
        coming->didMoveToParentViewController(this);
    }
    layoutPages();
    rebuilding_ = false;
    if (changesShownPage) {
        shown->beginAppearanceTransition(false, true);
        coming->beginAppearanceTransition(true, true);
    }
    // Stored before the scroll starts, because scrollingEnded takes it from here.
    pendingCompletion_ = std::move(completion);
    announced_ = true; // code-driven: the delegate hears nothing
    const double target = (forward ? 1 : 0) * pageStride();
    scrollView_->setContentOffset(horizontal() ? Point{target, 0} : Point{0, target}, true);
}

void PageViewController::removePage(const ViewControllerRef& page, bool animated) {
    // A page that had (or was taking) the appearance has disappeared by the time it stops being a child.
    page->willMoveToParentViewController(nullptr);
    page->beginAppearanceTransition(false, animated);
    // An unloaded page is not asked for its view, which would load it only to remove it.
    if (page->isViewLoaded()) {
        page->view()->removeFromSuperview();
    }
    page->endAppearanceTransition();
    page->removeFromParentViewController();
}

// Closes whatever transition a swipe or a change in code left open. If a swipe from A towards B
// comes back, viewControllers_ still holds A, so B ends as disappeared and A as appeared.
void PageViewController::settlePageAppearance(bool animated) {
    ViewControllerRef shown = viewControllers_.empty() ? nullptr : viewControllers_.front();
    for (auto& page : std::vector<ViewControllerRef>(pages_)) {
        if (page != shown) {
            page->beginAppearanceTransition(false, animated);
            page->endAppearanceTransition();
        }
    }
    if (shown && isAppearingOrAppeared()) {
        shown->beginAppearanceTransition(true, animated);
        // While the container itself is still appearing, its own did-appear finishes the page's.
        if (hasAppeared()) {
            shown->endAppearanceTransition();
        }
    }
}

void PageViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (!viewControllers_.empty()) {
        viewControllers_.front()->beginAppearanceTransition(true, animated);
    }
}

void PageViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!viewControllers_.empty()) {
        viewControllers_.front()->endAppearanceTransition();
    }
}

void PageViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // The shown page, and during a change of page the other one that has begun appearing or disappearing.
    for (auto& page : std::vector<ViewControllerRef>(pages_)) {
        page->beginAppearanceTransition(false, animated);
    }
}

// Ends the transitions begun in viewWillDisappear, for the same strip of pages.
void PageViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    for (auto& page : std::vector<ViewControllerRef>(pages_)) {
        page->endAppearanceTransition();
    }
}

// Compares the new strip with the old one, so a page in both stays a child and keeps its place in
// the view tree. For B between A and C the strip is {A, B, C} with current_ 1; for a first page A
// it is {A, B} with current_ 0.
void PageViewController::rebuildPages(bool animated) {
    rebuilding_ = true;
    ViewControllerRef shown = viewControllers_.empty() ? nullptr : viewControllers_.front();
    std::vector<ViewControllerRef> pages;
    std::size_t current = 0;
    if (shown) {
        auto source = dataSource_.lock();
        ViewControllerRef before =
            source ? source->pageViewControllerViewControllerBeforeViewController(*this, *shown) : nullptr;
        ViewControllerRef after =
            source ? source->pageViewControllerViewControllerAfterViewController(*this, *shown) : nullptr;
        if (before) {
            pages.push_back(before);
            current = 1;
        }
        pages.push_back(shown);
        if (after) {
            pages.push_back(after);
        }
    }
    // Pages that leave stop being children; new ones become children.
    for (auto& page : std::vector<ViewControllerRef>(pages_)) {
        if (std::find(pages.begin(), pages.end(), page) == pages.end()) {
            removePage(page, animated);
        }
    }
    for (auto& page : pages) {
        if (std::find(pages_.begin(), pages_.end(), page) == pages_.end()) {
            addChildViewController(page);
            scrollView_->addSubview(page->view());
            page->didMoveToParentViewController(this);
        }
    }
    // Replaced only now, because both loops above compare against the old strip.
    pages_ = std::move(pages);
    current_ = current;
    layoutPages();
    // The offset must follow the new strip. After a swipe from B to C in {A, B, C} it rests at two
    // strides; in the new strip {B, C, D} that would show D, so it goes back to one. rebuilding_
    // is still set, so didScroll ignores the jump.
    const double offset = static_cast<double>(current_) * pageStride();
    scrollView_->setContentOffset(horizontal() ? Point{offset, 0} : Point{0, offset});
    rebuilding_ = false;
    announced_ = false;
    settlePageAppearance(animated);
}

void PageViewController::layoutPages() {
    if (!scrollView_) {
        return;
    }
    const Rect b = view()->bounds();
    // The scroll view is one page plus the spacing long, so that paging steps over the gap.
    scrollView_->setFrame(horizontal() ? Rect(0, 0, b.width() + spacing_, b.height())
                                       : Rect(0, 0, b.width(), b.height() + spacing_));
    const double stride = pageStride();
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const double at = static_cast<double>(i) * stride;
        pages_[i]->view()->setFrame(horizontal() ? Rect(at, 0, b.width(), b.height())
                                                 : Rect(0, at, b.width(), b.height()));
    }
    // The length counts the gap after the last page too. Three pages with a stride of 340 make
    // 1020, and a scroll view 340 long can then reach 680, where the third page starts.
    const double length = static_cast<double>(pages_.size()) * stride;
    scrollView_->setContentSize(horizontal() ? Size{length, b.height()} : Size{b.width(), length});
}

// A new size changes the stride, so the offset is worked out again to keep the same page in view.
// During a drag or deceleration this is left out, as it would pull the strip from under the
// finger.
void PageViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    if (scrollView_ && !rebuilding_ && !scrollView_->isDragging() && !scrollView_->isDecelerating()) {
        layoutPages();
        const double offset = static_cast<double>(current_) * pageStride();
        scrollView_->setContentOffset(horizontal() ? Point{offset, 0} : Point{0, offset});
    }
}

void PageViewController::didScroll() {
    if (rebuilding_ || announced_ || pages_.empty() || !scrollView_->isDragging()) {
        return;
    }
    const double at = horizontal() ? scrollView_->contentOffset().x : scrollView_->contentOffset().y;
    const double here = static_cast<double>(current_) * pageStride();
    std::optional<std::size_t> pending;
    // Any distance from the resting place counts. With current_ 1 and a stride of 340, an offset
    // of 341 points to page 2 and 339 to page 0. Pulling past either end of the strip finds no
    // page and announces nothing.
    if (at > here && current_ + 1 < pages_.size()) {
        pending = current_ + 1;
    } else if (at < here && current_ > 0) {
        pending = current_ - 1;
    }
    if (!pending) {
        return;
    }
    announced_ = true;
    ViewControllerRef leaving = pages_[current_], coming = pages_[*pending];
    if (auto d = delegate_.lock()) {
        d->pageViewControllerWillTransitionToViewControllers(*this, {coming});
    }
    // The swipe may still come back; its end settles which of the two has appeared.
    if (isAppearingOrAppeared()) {
        leaving->beginAppearanceTransition(false, true);
        coming->beginAppearanceTransition(true, true);
    }
}

void PageViewController::scrollingEnded() {
    if (rebuilding_ || pages_.empty()) {
        return;
    }
    const double at = horizontal() ? scrollView_->contentOffset().x : scrollView_->contentOffset().y;
    const double stride = pageStride();
    // Takes the nearest page: with a stride of 340, offset 500 gives 1 and 520 gives 2. Clamping
    // as a signed number, before the cast, keeps an overscroll below zero on the first page.
    const auto index = static_cast<std::size_t>(
        std::clamp(std::lround(stride > 0 ? at / stride : 0), 0L, static_cast<long>(pages_.size()) - 1));
    const bool fromCode = pendingCompletion_ != nullptr;
    // Read before rebuildPages, which clears announced_; the previous page is copied first for the
    // same reason, as pages_ and current_ change.
    const bool heardStart = announced_ && !fromCode;
    std::vector<ViewControllerRef> previous = {pages_[current_]};
    const bool completed = index != current_;
    if (completed) {
        if (!fromCode) {
            viewControllers_ = {pages_[index]};
        }
        current_ = index;
    }
    // Needed even when the page did not change: it puts the offset in place, lets the next drag be
    // announced and settles the appearance.
    rebuildPages(true);
    if (heardStart) {
        if (auto d = delegate_.lock()) {
            d->pageViewControllerDidFinishAnimating(*this, true, previous, completed);
        }
    }
    if (fromCode) {
        // Moved out and cleared before the call, so that a completion which calls
        // setViewControllers again can store its own without losing it.
        auto completion = std::move(pendingCompletion_);
        pendingCompletion_ = nullptr;
        completion(true);
    }
}

} // namespace ui
