/*
 * Pages a list of picture dictionaries through a child page controller, which asks this class, as
 * its data source, for the page before or after a given one. A page's position is not stored in
 * the page: it is found by looking its dictionary up in `pages_`. `pages_` and `currentPageIndex_`
 * are the shared state, and refreshUI turns them into the title and the enabled state of the
 * buttons. Swipes, the arrow buttons and deletion each end by setting the index from the page then
 * shown. The page controller and the buttons exist only once loadView has run, so methods callable
 * earlier check for them.
 */
#include "MorvUI/MVImagePageViewController.h"

#include <algorithm>
#include <regex>

#include "BundleAdditions.h"
#include "Localization.h"
#include "MorvUI/MVImagePageItemViewController.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"

namespace {

// A key with no string found for it is returned as it is, so the caller gets some text in any
// case.
std::string kitString(const std::string& key) {
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvUIResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}

// Fills a format of two integers ("%li of %li", or with positions "%1$li", "%2$li") in the order given.
std::string formatTwoIntegers(const std::string& format, long first, long second) {
    // Matches %d, %i, %ld and %li, each with an optional position of 1 or 2. The pattern is static
    // so that it is compiled once, not on each refresh of the title.
    static const std::regex conversion(R"(%(?:([12])\$)?l?[di])");
    std::string out;
    int next = 0;
    auto begin = std::sregex_iterator(format.begin(), format.end(), conversion);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const auto& match = *it;
        out += format.substr(last, std::size_t(match.position()) - last);
        // An explicit position is made zero-based; conversions without one take the numbers in
        // turn. With 3 and 7, "%li of %li" gives "3 of 7" and "%2$li: %1$li" gives "7: 3". Only
        // unnumbered conversions advance `next`.
        const int which = match[1].matched ? std::stoi(match[1].str()) - 1 : next++;
        out += std::to_string(which == 0 ? first : second);
        last = std::size_t(match.position() + match.length());
    }
    // The text after the last conversion, or the whole format when it holds none.
    return out + format.substr(last);
}

// Bars draw their item images in the tint colour, as templates.
ui::ImagePtr toolbarImage(const std::string& name) {
    // An image that is not found yields null, which is passed on to the button instead of being
    // dereferenced here.
    auto image = ui::Image::imageNamed(name, ex_bundleNamed("MorvUIResources.ios"));
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

} // namespace

MVImagePageViewController::MVImagePageViewController() = default;

// Takes the child out in containment order: announce the move, remove its view, then drop the
// parent link. The page controller is a shared object that others may still hold, so it must not
// keep pointing at a parent that is gone. viewIfLoaded keeps the teardown from creating a view
// just to remove it.
MVImagePageViewController::~MVImagePageViewController() {
    if (pageViewController_) {
        pageViewController_->willMoveToParentViewController(nullptr);
        if (auto v = pageViewController_->viewIfLoaded()) {
            v->removeFromSuperview();
        }
        pageViewController_->removeFromParentViewController();
    }
}

// Changes the list but neither the shown page nor `currentPageIndex_`; reloadData and deletePage
// bring those into line with it.
void MVImagePageViewController::setPages(std::vector<fnd::Dictionary> pages) {
    pages_ = std::move(pages);
    refreshUI();
}

void MVImagePageViewController::removePageAtIndex(std::size_t index) {
    if (index >= pages_.size()) {
        return;
    }
    // Edits a copy and hands it to setPages, so that each change of the list goes through the one
    // place that refreshes the title and buttons. An index past the end is ignored above.
    auto pages = pages_;
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(index));
    setPages(std::move(pages));
}

// Records which page is shown; it does not turn to that page. Callers move the page controller
// themselves.
void MVImagePageViewController::setCurrentPageIndex(std::size_t index) {
    if (index == currentPageIndex_) {
        return;
    }
    currentPageIndex_ = index;
    refreshUI();
}

void MVImagePageViewController::loadView() {
    auto view = ui::View::make(ui::Screen::mainScreen()->bounds());
    view->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    view->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    setView(view);

    pageViewController_ = std::make_shared<ui::PageViewController>(
        ui::PageViewControllerTransitionStyle::Scroll, ui::PageViewControllerNavigationOrientation::Horizontal, 12);
    // The page controller gets weak references only: this object owns it, and strong ones back
    // would keep both alive for good.
    auto self = std::static_pointer_cast<MVImagePageViewController>(sharedController());
    pageViewController_->setDataSource(std::weak_ptr<ui::PageViewControllerDataSource>(self));
    pageViewController_->setDelegate(std::weak_ptr<ui::PageViewControllerDelegate>(self));
    // The child is added before its view enters the hierarchy and told that the move is over
    // afterwards, as view controller containment expects.
    addChildViewController(pageViewController_);
    const auto& pageView = pageViewController_->view();
    pageView->setFrame(view->bounds());
    pageView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    pageView->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    view->addSubview(pageView);
    pageViewController_->didMoveToParentViewController(this);

    std::weak_ptr<MVImagePageViewController> weak = self;
    // Wraps a member function as a button handler. The buttons belong to this object, so the
    // handler holds it weakly to avoid an ownership cycle; locking keeps the viewer alive for the
    // length of the call, and a tap after it is gone does nothing.
    auto act = [weak](void (MVImagePageViewController::*method)()) {
        return [weak, method](ui::BarButtonItem&) {
            if (auto viewer = weak.lock()) {
                ((*viewer).*method)();
            }
        };
    };
    auto flexible = ui::BarButtonItem::make(ui::BarButtonSystemItem::FlexibleSpace);
    auto wideGap = ui::BarButtonItem::make(ui::BarButtonSystemItem::FixedSpace);
    wideGap->setWidth(60);
    auto narrowGap = ui::BarButtonItem::make(ui::BarButtonSystemItem::FixedSpace);
    narrowGap->setWidth(10);
    previousPageButton_ =
        ui::BarButtonItem::make(toolbarImage("MVImagePageViewPreviousToolbarItem"), ui::BarButtonItemStyle::Plain,
                                act(&MVImagePageViewController::previousPage));
    nextPageButton_ = ui::BarButtonItem::make(toolbarImage("MVImagePageViewNextToolbarItem"),
                                              ui::BarButtonItemStyle::Plain, act(&MVImagePageViewController::nextPage));
    // Made last of the three buttons: refreshUI takes this one being set as the sign that the
    // other two are as well.
    deletePageButton_ =
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Trash, act(&MVImagePageViewController::deletePage));
    setToolbarItems({flexible, previousPageButton_, wideGap, nextPageButton_, flexible, deletePageButton_, narrowGap});
    if (auto* navigation = navigationController()) {
        navigation->setToolbarHidden(false);
    }
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, act(&MVImagePageViewController::done)));
}

void MVImagePageViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (auto* navigation = navigationController()) {
        navigation->setToolbarHidden(false);
    }
    // Runs at each appearance, so the viewer returns to its starting page whenever its view comes
    // back.
    reloadData();
}

void MVImagePageViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (dismissHandler_) {
        dismissHandler_();
    }
}

void MVImagePageViewController::done() {
    dismissViewControllerAnimated(true);
}

void MVImagePageViewController::reloadData() {
    if (!isViewLoaded() || pages_.empty()) {
        return;
    }
    // Reverse order changes only where the viewer opens, not the order of the pages: with 5 pages
    // it starts at index 4.
    const std::size_t start = showsInReverseOrder_ ? pages_.size() - 1 : 0;
    pageViewController_->setViewControllers({viewControllerAtIndex(start)},
                                            ui::PageViewControllerNavigationDirection::Forward, true);
    setCurrentPageIndex(start);
    // setCurrentPageIndex returns early when the index is already `start`, so the refresh is asked
    // for explicitly.
    refreshUI();
}

void MVImagePageViewController::refreshUI() {
    setTitle(formatTwoIntegers(kitString("imagelist_label"), long(currentPageIndex_) + 1, long(pages_.size())));
    // Before loadView there are no buttons, yet the title can already be set, for instance by
    // setPages.
    if (!deletePageButton_) {
        return;
    }
    deletePageButton_->setEnabled(!pages_.empty());
    // The size test comes first because `size() - 1` is unsigned and would wrap to a huge number
    // for an empty list.
    nextPageButton_->setEnabled(pages_.size() >= 2 && currentPageIndex_ < pages_.size() - 1);
    previousPageButton_->setEnabled(currentPageIndex_ != 0);
}

// Makes a new controller on each call and gives it the keys held at that moment. The key setters
// do not reach pages made earlier, so set the keys before the view is shown.
std::shared_ptr<MVImagePageItemViewController> MVImagePageViewController::viewControllerAtIndex(std::size_t index) {
    if (pages_.empty() || index >= pages_.size()) {
        return nullptr;
    }
    auto page = std::make_shared<MVImagePageItemViewController>();
    page->setImageURLKey(imageURLKey_);
    page->setThumbnailURLKey(thumbnailURLKey_);
    page->setPageData(pages_[index], false);
    return page;
}

long MVImagePageViewController::indexOfViewController(const MVImagePageItemViewController& controller) const {
    if (!controller.pageData()) {
        return kNotFound;
    }
    // Compares dictionaries by value, so of several equal ones the first index is answered.
    // kNotFound is the largest 64-bit integer, not -1: callers must test for it before doing
    // arithmetic.
    auto it = std::find(pages_.begin(), pages_.end(), *controller.pageData());
    return it == pages_.end() ? kNotFound : long(it - pages_.begin());
}

std::shared_ptr<MVImagePageItemViewController> MVImagePageViewController::shownPage() const {
    if (!pageViewController_ || pageViewController_->viewControllers().empty()) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<MVImagePageItemViewController>(pageViewController_->viewControllers().back());
}

ui::ViewControllerRef
MVImagePageViewController::pageViewControllerViewControllerBeforeViewController(ui::PageViewController&,
                                                                                ui::ViewController& controller) {
    auto* page = dynamic_cast<MVImagePageItemViewController*>(&controller);
    const long index = page ? indexOfViewController(*page) : kNotFound;
    if (index == kNotFound || index == 0) {
        return nullptr;
    }
    return viewControllerAtIndex(std::size_t(index - 1));
}

ui::ViewControllerRef
MVImagePageViewController::pageViewControllerViewControllerAfterViewController(ui::PageViewController&,
                                                                               ui::ViewController& controller) {
    auto* page = dynamic_cast<MVImagePageItemViewController*>(&controller);
    const long index = page ? indexOfViewController(*page) : kNotFound;
    if (index == kNotFound || std::size_t(index) + 1 >= pages_.size()) {
        return nullptr;
    }
    return viewControllerAtIndex(std::size_t(index + 1));
}

void MVImagePageViewController::pageViewControllerDidFinishAnimating(ui::PageViewController&, bool,
                                                                     const std::vector<ui::ViewControllerRef>&, bool) {
    // Ignores the finished and completed flags and asks which page is shown now; if that is still
    // the old page, the index is unchanged and nothing is refreshed.
    auto shown = shownPage();
    const long index = shown ? indexOfViewController(*shown) : kNotFound;
    setCurrentPageIndex(shown && index != kNotFound ? std::size_t(index) : 0);
}

void MVImagePageViewController::previousPage() {
    auto shown = shownPage();
    if (!shown) {
        return;
    }
    // Uses the data source's own answer, so the button and a swipe agree on the neighbour and both
    // stop at the first page.
    auto before = std::dynamic_pointer_cast<MVImagePageItemViewController>(
        pageViewControllerViewControllerBeforeViewController(*pageViewController_, *shown));
    if (!before) {
        return;
    }
    pageViewController_->setViewControllers({before}, ui::PageViewControllerNavigationDirection::Reverse, true);
    setCurrentPageIndex(std::size_t(indexOfViewController(*before)));
}

void MVImagePageViewController::nextPage() {
    auto shown = shownPage();
    if (!shown) {
        return;
    }
    auto after = std::dynamic_pointer_cast<MVImagePageItemViewController>(
        pageViewControllerViewControllerAfterViewController(*pageViewController_, *shown));
    if (!after) {
        return;
    }
    // The direction only sets which way the pages slide. The index is set right here, without
    // waiting for the delegate call.
    pageViewController_->setViewControllers({after}, ui::PageViewControllerNavigationDirection::Forward, true);
    setCurrentPageIndex(std::size_t(indexOfViewController(*after)));
}

void MVImagePageViewController::deletePage() {
    if (pages_.empty()) {
        return;
    }
    auto shown = shownPage();
    if (!shown) {
        return;
    }
    long index = indexOfViewController(*shown);
    if (index == kNotFound) {
        return;
    }
    removePageAtIndex(std::size_t(index));
    // After the removal the same index names the following page. With A, B, C, deleting B (1)
    // shows C, now at 1; deleting C (2) steps back to 1, B. Deleting the only page gives -1, which
    // is why the index is signed.
    if (index >= long(pages_.size())) {
        index = long(pages_.size()) - 1;
    }
    if (index >= 0) {
        // The controller on screen is kept and given other data, or none when the list is empty.
        shown->setPageData(pages_[std::size_t(index)], true);
    } else {
        shown->setPageData(std::nullopt, true);
    }
    pageViewController_->setViewControllers({shown}, ui::PageViewControllerNavigationDirection::Forward, false);
    const long shownIndex = shown->pageData() ? indexOfViewController(*shown) : kNotFound;
    // Needed when the last page went: setPages refreshed with the old index 2 of 2 pages, and
    // moving to 1 corrects the title and buttons.
    setCurrentPageIndex(shownIndex == kNotFound ? 0 : std::size_t(shownIndex));
    if (pages_.empty() && dismissAutomaticallyWhenAllPagesAreDeleted_) {
        done();
    }
}
