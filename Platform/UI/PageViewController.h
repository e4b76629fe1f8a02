// PageViewController: a container that shows one child controller at a time as a page and moves to the page
// before or after it, which its data source gives, when the user swipes or when code sets the shown controller.
// The pages lie side by side (or one above the other) in a paging scroll view with the inter-page spacing between
// them; the shown page and its neighbours are children of the container. Only the shown page hears of appearance:
// it appears and disappears with the container, and when the page changes while the container is on screen the
// page that goes disappears and the one that comes appears, from the start of the swipe (or of the change made in
// code) to its end; a swipe that comes back gives the appearance back. The neighbours wait beside it unseen. The
// delegate hears when a swipe starts towards a page and when it ends, with whether the page changed. The page-curl
// style turns pages the same way, sliding. Data source and delegate are held weakly. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "UI/ScrollView.h"
#include "UI/ViewController.h"

namespace ui {

class PageViewController;

enum class PageViewControllerTransitionStyle { PageCurl = 0, Scroll = 1 };
enum class PageViewControllerNavigationOrientation { Horizontal = 0, Vertical = 1 };
enum class PageViewControllerNavigationDirection { Forward = 0, Reverse = 1 };

class PageViewControllerDataSource {
public:
    virtual ~PageViewControllerDataSource() = default;
    // The page before (after) the given one, or null at the first (last) page.
    virtual ViewControllerRef pageViewControllerViewControllerBeforeViewController(PageViewController&,
                                                                                   ViewController&) = 0;
    virtual ViewControllerRef pageViewControllerViewControllerAfterViewController(PageViewController&,
                                                                                  ViewController&) = 0;
};

class PageViewControllerDelegate {
public:
    virtual ~PageViewControllerDelegate() = default;
    virtual void pageViewControllerWillTransitionToViewControllers(PageViewController&,
                                                                   const std::vector<ViewControllerRef>&) {}
    // After a swipe: `completed` when the shown page changed; `previous` are the pages shown before it.
    virtual void pageViewControllerDidFinishAnimating(PageViewController&, bool /*finished*/,
                                                      const std::vector<ViewControllerRef>& /*previous*/,
                                                      bool /*completed*/) {}
};

class PageViewController : public ViewController {
public:
    PageViewController(
        PageViewControllerTransitionStyle style = PageViewControllerTransitionStyle::Scroll,
        PageViewControllerNavigationOrientation orientation = PageViewControllerNavigationOrientation::Horizontal,
        double interPageSpacing = 0);
    ~PageViewController() override;

    PageViewControllerTransitionStyle transitionStyle() const { return style_; }
    PageViewControllerNavigationOrientation navigationOrientation() const { return orientation_; }
    double interPageSpacing() const { return spacing_; }

    const std::weak_ptr<PageViewControllerDataSource>& dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<PageViewControllerDataSource> d);
    const std::weak_ptr<PageViewControllerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PageViewControllerDelegate> d) { delegate_ = std::move(d); }

    // The shown page (one controller).
    const std::vector<ViewControllerRef>& viewControllers() const { return viewControllers_; }
    // Shows the page; animated, it slides in from the side the direction names. Raises unless exactly one
    // controller is given. The delegate hears nothing of it; `completion` runs once it is shown.
    void setViewControllers(const std::vector<ViewControllerRef>& controllers,
                            PageViewControllerNavigationDirection direction, bool animated,
                            std::function<void(bool)> completion = nullptr);

    // The scroll view that carries the pages.
    const std::shared_ptr<ScrollView>& scrollView() const { return scrollView_; }

    void loadView() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The container tells its pages itself, so that the neighbours hear nothing.
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }

private:
    class ScrollDelegate;
    friend class ScrollDelegate;
    bool horizontal() const { return orientation_ == PageViewControllerNavigationOrientation::Horizontal; }
    double pageStride() const;
    // Asks the data source for the neighbours of the shown page and lays the pages out around it; then the shown
    // page has the container's appearance and no other page has any.
    void rebuildPages(bool animated);
    // Takes a page out of the container, ending any appearance it had first.
    void removePage(const ViewControllerRef& page, bool animated);
    void settlePageAppearance(bool animated);
    void layoutPages();
    void didScroll();
    void scrollingEnded();

    PageViewControllerTransitionStyle style_;
    PageViewControllerNavigationOrientation orientation_;
    double spacing_;
    std::weak_ptr<PageViewControllerDataSource> dataSource_;
    std::weak_ptr<PageViewControllerDelegate> delegate_;
    std::vector<ViewControllerRef> viewControllers_;
    // The pages in the scroll view, in order, and which of them is shown.
    std::vector<ViewControllerRef> pages_;
    std::size_t current_ = 0;
    std::shared_ptr<ScrollView> scrollView_;
    std::shared_ptr<ScrollDelegate> scrollDelegate_;
    bool announced_ = false, rebuilding_ = false;
    std::function<void(bool)> pendingCompletion_;
};

} // namespace ui
