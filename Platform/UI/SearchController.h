// SearchController: runs a search from its search bar, which the screen places where it likes (a table's header
// view, a navigation item's title view). Editing the bar (or setActive(true)) makes the controller active: it is
// presented over the screen's presentation context (the nearest controller of the bar that defines one, else the
// top of the bar's containment), the bar moves to the top of that area (below the status bar when the area
// reaches the window's top), shows its Cancel button, and the navigation bar above the screen hides when asked to
// (the default). Below the bar the screen is dimmed (when asked to, the default) while the text is empty; once
// there is text, the results controller's view shows there instead. The results updater hears of every change of
// the text or the scope and of each activation and deactivation. Cancel, a tap on the dimmed area or
// setActive(false) ends the search: the bar gives up the keyboard, goes back where it stood and the navigation bar
// comes back. The controller owns its bar and its results controller; the updater and the delegate are held
// weakly. Main queue only.
#pragma once

#include <memory>

#include "UI/SearchBar.h"
#include "UI/ViewController.h"

namespace ui {

class SearchController;

class SearchResultsUpdating {
public:
    virtual ~SearchResultsUpdating() = default;
    virtual void updateSearchResultsForSearchController(SearchController& searchController) = 0;
};

class SearchControllerDelegate {
public:
    virtual ~SearchControllerDelegate() = default;
    virtual void willPresentSearchController(SearchController&) {}
    virtual void didPresentSearchController(SearchController&) {}
    virtual void willDismissSearchController(SearchController&) {}
    virtual void didDismissSearchController(SearchController&) {}
};

class SearchController : public ViewController {
public:
    // A null results controller leaves the results to the screen itself (it only dims while the text is empty).
    explicit SearchController(ViewControllerRef searchResultsController);
    ~SearchController() override;

    const ViewControllerRef& searchResultsController() const { return results_; }
    const std::shared_ptr<SearchBar>& searchBar() const { return searchBar_; }

    std::shared_ptr<SearchResultsUpdating> searchResultsUpdater() const { return updater_.lock(); }
    void setSearchResultsUpdater(const std::shared_ptr<SearchResultsUpdating>& u) { updater_ = u; }
    std::shared_ptr<SearchControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<SearchControllerDelegate>& d) { delegate_ = d; }

    bool isActive() const { return active_; }
    // Activating needs the bar in a window, inside the view of some controller; otherwise nothing happens.
    void setActive(bool active);

    bool obscuresBackgroundDuringPresentation() const { return obscures_; }
    void setObscuresBackgroundDuringPresentation(bool o) { obscures_ = o; }
    bool dimsBackgroundDuringPresentation() const { return obscures_; }
    void setDimsBackgroundDuringPresentation(bool d) { obscures_ = d; }
    bool hidesNavigationBarDuringPresentation() const { return hidesNavigationBar_; }
    void setHidesNavigationBarDuringPresentation(bool h) { hidesNavigationBar_ = h; }

    // The view that dims the screen below the bar (once loaded).
    const ViewRef& dimmingView() const { return dimmingView_; }

    void loadView() override;
    void viewDidDisappear(bool animated) override;

private:
    friend class SearchBar;
    class Presenter;
    class RootView;
    // From the bar.
    void searchBarWillBeginEditing();
    void searchTextDidChange();
    void searchBarCancelButtonClicked();

    void activate();
    // Ends the search; `dismiss` false when the presentation has already gone.
    void deactivate(bool dismiss);
    void layoutSearchView();
    void updateResultsVisibility();
    void notifyUpdater();

    ViewControllerRef results_;
    std::shared_ptr<SearchBar> searchBar_;
    std::weak_ptr<SearchResultsUpdating> updater_;
    std::weak_ptr<SearchControllerDelegate> delegate_;
    bool active_ = false, obscures_ = true, hidesNavigationBar_ = true;
    std::shared_ptr<Presenter> presenter_;
    // Where the bar stood before the search, and the navigation controller whose bar the search hid.
    std::weak_ptr<View> barHome_;
    std::size_t barIndex_ = 0;
    Rect barFrame_;
    std::weak_ptr<ViewController> hiddenNavigationBarOf_;
    ViewRef barHolder_, dimmingView_;
};

} // namespace ui
