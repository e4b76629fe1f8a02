// MVImagePageViewController: a full-screen viewer of a list of pictures on disk, one page each, swiped sideways,
// with previous, next and delete buttons in its navigation controller's toolbar and Done at the right of its bar.
// Each page is a dictionary holding the locations of a picture and of its thumbnail under the two keys the owner
// names. Deleting takes a page out of `pages` only; the owner reads what is left in its dismiss handler, which
// runs whenever the viewer's view is about to disappear, and deletes any file itself. Present it inside a
// navigation controller, with at least one page. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Value.h"
#include "UI/BarButtonItem.h"
#include "UI/PageViewController.h"

class MVImagePageItemViewController;

class MVImagePageViewController : public ui::ViewController,
                                  public ui::PageViewControllerDataSource,
                                  public ui::PageViewControllerDelegate {
public:
    // What indexOfViewController answers for a page that is not in `pages`.
    static constexpr long kNotFound = std::numeric_limits<std::int64_t>::max();

    MVImagePageViewController();
    ~MVImagePageViewController() override;

    const std::vector<fnd::Dictionary>& pages() const { return pages_; }
    // Refreshes the title and the buttons.
    void setPages(std::vector<fnd::Dictionary> pages);
    // The one change the viewer makes to its pages (through setPages, so the title and buttons follow).
    void removePageAtIndex(std::size_t index);

    const std::string& imageURLKey() const { return imageURLKey_; }
    void setImageURLKey(std::string key) { imageURLKey_ = std::move(key); }
    const std::string& thumbnailURLKey() const { return thumbnailURLKey_; }
    void setThumbnailURLKey(std::string key) { thumbnailURLKey_ = std::move(key); }
    bool dismissAutomaticallyWhenAllPagesAreDeleted() const { return dismissAutomaticallyWhenAllPagesAreDeleted_; }
    void setDismissAutomaticallyWhenAllPagesAreDeleted(bool d) { dismissAutomaticallyWhenAllPagesAreDeleted_ = d; }
    // Open on the last page instead of the first.
    bool showsInReverseOrder() const { return showsInReverseOrder_; }
    void setShowsInReverseOrder(bool r) { showsInReverseOrder_ = r; }
    const std::function<void()>& dismissHandler() const { return dismissHandler_; }
    void setDismissHandler(std::function<void()> handler) { dismissHandler_ = std::move(handler); }

    const std::shared_ptr<ui::PageViewController>& pageViewController() const { return pageViewController_; }
    std::size_t currentPageIndex() const { return currentPageIndex_; }
    // A different value refreshes the title and the buttons.
    void setCurrentPageIndex(std::size_t index);

    const std::shared_ptr<ui::BarButtonItem>& deletePageButton() const { return deletePageButton_; }
    const std::shared_ptr<ui::BarButtonItem>& previousPageButton() const { return previousPageButton_; }
    const std::shared_ptr<ui::BarButtonItem>& nextPageButton() const { return nextPageButton_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void done();
    // Shows the first page (the last when showing in reverse order); needs the view and at least one page.
    void reloadData();
    void refreshUI();
    void previousPage();
    void nextPage();
    // Takes the shown page out of `pages` and shows the page that took its place (the new last page when it was
    // the last); closes the viewer when none is left and it is to.
    void deletePage();

    std::shared_ptr<MVImagePageItemViewController> viewControllerAtIndex(std::size_t index);
    long indexOfViewController(const MVImagePageItemViewController& controller) const;

    ui::ViewControllerRef pageViewControllerViewControllerBeforeViewController(ui::PageViewController&,
                                                                               ui::ViewController&) override;
    ui::ViewControllerRef pageViewControllerViewControllerAfterViewController(ui::PageViewController&,
                                                                              ui::ViewController&) override;
    void pageViewControllerDidFinishAnimating(ui::PageViewController&, bool finished,
                                              const std::vector<ui::ViewControllerRef>& previous,
                                              bool completed) override;

private:
    std::shared_ptr<MVImagePageItemViewController> shownPage() const;

    std::vector<fnd::Dictionary> pages_;
    std::string imageURLKey_, thumbnailURLKey_;
    bool dismissAutomaticallyWhenAllPagesAreDeleted_ = false, showsInReverseOrder_ = false;
    std::function<void()> dismissHandler_;
    std::shared_ptr<ui::PageViewController> pageViewController_;
    std::size_t currentPageIndex_ = 0;
    std::shared_ptr<ui::BarButtonItem> deletePageButton_, previousPageButton_, nextPageButton_;
};
