#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UI/NavigationController.h"
#include "UI/Renderer.h"
#include "UI/SearchController.h"
#include "UI/TableViewController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

Point centreInWindow(const View& view) {
    const Rect r = view.convertRectToView(view.bounds(), nullptr);
    return {r.midX(), r.midY()};
}

struct RecordingBarDelegate : SearchBarDelegate {
    std::vector<std::string> log;
    void searchBarTextDidBeginEditing(SearchBar&) override { log.push_back("begin"); }
    void searchBarTextDidEndEditing(SearchBar&) override { log.push_back("end"); }
    void searchBarTextDidChange(SearchBar&, const std::string& text) override { log.push_back("text " + text); }
    void searchBarSearchButtonClicked(SearchBar&) override { log.push_back("search"); }
    void searchBarCancelButtonClicked(SearchBar&) override { log.push_back("cancel"); }
    void searchBarSelectedScopeButtonIndexDidChange(SearchBar&, long scope) override {
        log.push_back("scope " + std::to_string(scope));
    }
};

// Whether some pixel of a window rectangle is a mid grey (neither the white field nor the band's light grey).
bool drawsGreyStrokeIn(const gfx::ImageRef& image, double scale, const Rect& r) {
    for (auto y = std::size_t(r.minY() * scale); y < std::size_t(r.maxY() * scale); ++y) {
        for (auto x = std::size_t(r.minX() * scale); x < std::size_t(r.maxX() * scale); ++x) {
            const Pixel p = pixelAt(image, x, y);
            if (p.a == 255 && p.r < 170 && p.r > 100 && std::abs(int(p.r) - int(p.b)) < 12) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(SearchBar, FieldCancelAndScopeReachTheDelegateAndTheFieldShowsItsMagnifier) {
    auto window = std::make_shared<Window>(Rect(0, 0, 400, 300));
    window->makeKeyAndVisible();
    auto bar = View::make<SearchBar>(Rect(0, 20, 400, 44));
    auto delegate = std::make_shared<RecordingBarDelegate>();
    bar->setDelegate(delegate);
    bar->setPlaceholder("Find tags");
    bar->setScopeButtonTitles({"All", "Tags", "Text"});
    bar->setShowsScopeBar(true);
    bar->sizeToFit();
    EXPECT_EQ(bar->frame().size, (Size{400, SearchBar::kHeight + SearchBar::kScopeBarHeight}));
    window->addSubview(bar);
    TestDriver driver(window);

    // Without the Cancel button the field spans the bar; with it, the button stands at its right end.
    window->layoutIfNeeded();
    EXPECT_EQ(bar->searchTextField()->frame(), Rect(8, 8, 384, SearchBar::kFieldHeight));
    bar->setShowsCancelButton(true);
    window->layoutIfNeeded();
    const Rect field = bar->searchTextField()->frame(), cancel = bar->cancelButton()->frame();
    EXPECT_FALSE(bar->cancelButton()->isHidden());
    EXPECT_LE(field.maxX(), cancel.minX());
    EXPECT_LE(cancel.maxX(), 400);
    EXPECT_GE(bar->scopeBar()->frame().minY(), SearchBar::kHeight);

    // The magnifier is drawn at the start of the field, the placeholder after it.
    const auto image = driver.render();
    const double scale = double(image->width()) / 400;
    const Rect fieldInWindow = bar->searchTextField()->convertRectToView(bar->searchTextField()->bounds(), nullptr);
    EXPECT_TRUE(drawsGreyStrokeIn(image, scale, Rect(fieldInWindow.minX(), fieldInWindow.minY(), 26, 28)));
    EXPECT_GE(bar->searchTextField()->textRectForBounds(bar->searchTextField()->bounds()).minX(), 26);

    driver.tap(centreInWindow(*bar->searchTextField()));
    driver.typeText("ab");
    driver.pressKey("Return");
    // The clear button empties the field as typing would.
    const Rect clear = bar->searchTextField()->clearButtonRectForBounds(bar->searchTextField()->bounds());
    driver.tap(bar->searchTextField()->convertPointToView({clear.midX(), clear.midY()}, nullptr));
    EXPECT_EQ(bar->text(), "");
    driver.tap(centreInWindow(*bar->cancelButton()));
    const Rect third = bar->scopeBar()->rectForSegmentAtIndex(2);
    driver.tap(bar->scopeBar()->convertPointToView({third.midX(), third.midY()}, nullptr));
    EXPECT_EQ(bar->selectedScopeButtonIndex(), 2);
    // Text set from code is not a change typed.
    bar->setText("code");
    EXPECT_EQ(delegate->log,
              (std::vector<std::string>{"begin", "text a", "text ab", "search", "text ", "cancel", "scope 2"}));
}

namespace {

struct RecordingUpdater : SearchResultsUpdating {
    std::vector<std::string> log;
    void updateSearchResultsForSearchController(SearchController& c) override {
        log.push_back((c.isActive() ? "active '" : "inactive '") + c.searchBar()->text() + "'");
    }
};

// A picker as the screens build it: a table whose header is the search bar of a search controller, in a
// navigation controller shown as a form sheet over the window's root.
struct PickerScene {
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 768, 1024));
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<TableViewController> picker = std::make_shared<TableViewController>();
    std::shared_ptr<TableViewController> results = std::make_shared<TableViewController>();
    std::shared_ptr<NavigationController> navigation;
    std::shared_ptr<SearchController> search = std::make_shared<SearchController>(results);
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
    std::unique_ptr<TestDriver> driver;

    PickerScene() {
        driver = std::make_unique<TestDriver>(window);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        picker->setDefinesPresentationContext(true);
        search->setSearchResultsUpdater(updater);
        search->searchBar()->sizeToFit();
        picker->tableView()->setTableHeaderView(search->searchBar());
        navigation = std::make_shared<NavigationController>(picker);
        navigation->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
        root->presentViewController(navigation, false);
        window->layoutIfNeeded();
    }
    ~PickerScene() {
        driver.reset();
        window->setRootViewController(nullptr);
    }
};

} // namespace

TEST(SearchController, EditingTheBarPresentsTheSearchOverTheSheetAndCancelPutsEverythingBack) {
    PickerScene s;
    const auto& bar = s.search->searchBar();
    const Rect homeFrame = bar->frame();
    ASSERT_EQ(bar->superview(), s.picker->tableView().get());
    const Rect sheet = s.navigation->view()->convertRectToView(s.navigation->view()->bounds(), nullptr);

    s.driver->tap(centreInWindow(*bar->searchTextField()));
    ASSERT_TRUE(s.search->isActive());
    EXPECT_TRUE(bar->searchTextField()->isEditing());
    EXPECT_EQ(s.picker->presentedViewController(), s.search.get());
    EXPECT_TRUE(s.navigation->isNavigationBarHidden());
    // The bar heads the sheet with its Cancel button; below it the sheet is dimmed, the results not yet shown.
    const Rect barInWindow = bar->convertRectToView(bar->bounds(), nullptr);
    EXPECT_EQ(barInWindow, Rect(sheet.minX(), sheet.minY(), sheet.width(), SearchBar::kHeight));
    EXPECT_FALSE(bar->cancelButton()->isHidden());
    EXPECT_FALSE(s.search->dimmingView()->isHidden());
    EXPECT_TRUE(s.results->view()->isHidden());
    s.driver->advance(0.3);
    const auto image = s.driver->render();
    const Pixel dimmed = pixelAt(image, std::size_t(sheet.midX() * 2), std::size_t((sheet.minY() + 300) * 2));
    EXPECT_LT(dimmed.r, 200) << "the sheet below the bar is dimmed";

    s.driver->typeText("ta");
    EXPECT_FALSE(s.results->view()->isHidden());
    EXPECT_TRUE(s.search->dimmingView()->isHidden());
    const Rect resultsFrame = s.results->view()->convertRectToView(s.results->view()->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(resultsFrame.minY(), barInWindow.maxY());
    EXPECT_DOUBLE_EQ(resultsFrame.maxY(), sheet.maxY());

    s.driver->tap(centreInWindow(*bar->cancelButton()));
    EXPECT_FALSE(s.search->isActive());
    EXPECT_EQ(bar->text(), "");
    EXPECT_FALSE(bar->searchTextField()->isEditing());
    EXPECT_EQ(bar->superview(), s.picker->tableView().get());
    EXPECT_EQ(bar->frame(), homeFrame);
    EXPECT_TRUE(bar->cancelButton()->isHidden());
    EXPECT_FALSE(s.navigation->isNavigationBarHidden());
    EXPECT_EQ(s.picker->presentedViewController(), nullptr);
    EXPECT_EQ(s.updater->log, (std::vector<std::string>{"active ''", "active 't'", "active 'ta'", "inactive ''"}));

    // A tap on the dimmed area ends the search as well; setActive from code starts one without the keyboard.
    s.driver->tap(centreInWindow(*bar->searchTextField()));
    ASSERT_TRUE(s.search->isActive());
    s.driver->tap({sheet.midX(), sheet.minY() + 300});
    EXPECT_FALSE(s.search->isActive());
    EXPECT_EQ(bar->superview(), s.picker->tableView().get());
    s.search->setActive(true);
    EXPECT_TRUE(s.search->isActive());
    EXPECT_FALSE(bar->searchTextField()->isEditing());
    s.search->setActive(false);
    EXPECT_FALSE(s.search->isActive());
}

TEST(SearchController, TheSheetGoingAwayEndsTheSearchAndABarOutsideAWindowStartsNone) {
    PickerScene s;
    const auto& bar = s.search->searchBar();
    s.driver->tap(centreInWindow(*bar->searchTextField()));
    ASSERT_TRUE(s.search->isActive());
    // Dismissing from the picker ends what it presents: the search, as on the platform.
    s.picker->dismissViewControllerAnimated(false);
    EXPECT_FALSE(s.search->isActive());
    EXPECT_EQ(bar->superview(), s.picker->tableView().get());

    SearchController lone(nullptr);
    lone.setActive(true);
    EXPECT_FALSE(lone.isActive());
}
