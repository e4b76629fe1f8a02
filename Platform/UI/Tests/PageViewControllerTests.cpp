#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "UI/PageViewController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A page that writes its appearance calls into a shared log, after its title.
class RecordingPage : public ViewController {
public:
    explicit RecordingPage(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }

private:
    void note(const std::string& what) { log_->push_back(*title() + "." + what); }
    std::shared_ptr<std::vector<std::string>> log_;
};

// Five pages, made once, titled by their number.
class Pages : public PageViewControllerDataSource, public PageViewControllerDelegate {
public:
    std::vector<ViewControllerRef> pages;
    std::vector<std::string> events;
    std::shared_ptr<std::vector<std::string>> appearances = std::make_shared<std::vector<std::string>>();
    Pages() {
        for (int i = 0; i < 5; ++i) {
            pages.push_back(ViewController::make<RecordingPage>(appearances));
            pages.back()->setTitle(std::to_string(i));
        }
    }
    std::vector<std::string> takeAppearances() {
        auto out = *appearances;
        appearances->clear();
        return out;
    }
    long indexOf(ViewController& vc) const { return std::stol(*vc.title()); }
    ViewControllerRef pageViewControllerViewControllerBeforeViewController(PageViewController&,
                                                                           ViewController& vc) override {
        const long i = indexOf(vc);
        return i > 0 ? pages[i - 1] : nullptr;
    }
    ViewControllerRef pageViewControllerViewControllerAfterViewController(PageViewController&,
                                                                          ViewController& vc) override {
        const long i = indexOf(vc);
        return i + 1 < static_cast<long>(pages.size()) ? pages[i + 1] : nullptr;
    }
    void pageViewControllerWillTransitionToViewControllers(PageViewController&,
                                                           const std::vector<ViewControllerRef>& to) override {
        events.push_back("will " + *to.front()->title());
    }
    void pageViewControllerDidFinishAnimating(PageViewController&, bool finished,
                                              const std::vector<ViewControllerRef>& previous, bool completed) override {
        events.push_back(std::string("did ") + (finished ? "finished " : "") + *previous.front()->title() +
                         (completed ? " completed" : " cancelled"));
    }
};

struct PageScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<PageViewController> pager = ViewController::make<PageViewController>(
        PageViewControllerTransitionStyle::Scroll, PageViewControllerNavigationOrientation::Horizontal, 12);
    std::shared_ptr<Pages> pages = std::make_shared<Pages>();
    TestDriver driver{window};
    PageScene() {
        pager->setDataSource(pages);
        pager->setDelegate(pages);
        pager->setViewControllers({pages->pages[0]}, PageViewControllerNavigationDirection::Forward, false);
        pager->view()->setFrame(window->bounds());
        window->makeKeyAndVisible();
        window->addSubview(pager->view());
        window->layoutIfNeeded();
    }
    std::string shown() const { return *pager->viewControllers().front()->title(); }
};

} // namespace

TEST(PageViewController, SwipesPageThroughTheDataSourcesPages) {
    PageScene s;
    // The first page and the one after it are children; the pages stand one page plus the spacing apart.
    EXPECT_EQ(s.pager->childViewControllers().size(), 2u);
    EXPECT_EQ(s.pages->pages[1]->view()->frame(), Rect(332, 0, 320, 480));

    // A swipe to the left shows the next page; the delegate hears its start and its end.
    s.driver.drag({{300, 200}, {200, 200}, {60, 200}}, 0.2);
    s.driver.advance(2);
    EXPECT_EQ(s.shown(), "1");
    EXPECT_EQ(s.pages->events, (std::vector<std::string>{"will 1", "did finished 0 completed"}));
    EXPECT_EQ(s.pager->childViewControllers().size(), 3u);
    EXPECT_EQ(s.pager->scrollView()->contentOffset().x, 332);

    // A short drag that comes back stays on the page and says so.
    s.pages->events.clear();
    s.driver.drag({{200, 200}, {190, 200}, {170, 200}, {160, 200}, {199, 200}, {199, 200}, {199, 200}}, 1.2);
    s.driver.advance(2);
    EXPECT_EQ(s.shown(), "1");
    EXPECT_EQ(s.pages->events, (std::vector<std::string>{"will 2", "did finished 1 cancelled"}));

    // From code, animated: the delegate hears nothing, the completion runs once the page is shown.
    s.pages->events.clear();
    bool done = false;
    s.pager->setViewControllers({s.pages->pages[4]}, PageViewControllerNavigationDirection::Forward, true,
                                [&](bool finished) { done = finished; });
    EXPECT_FALSE(done);
    s.driver.advance(1);
    EXPECT_TRUE(done);
    EXPECT_EQ(s.shown(), "4");
    EXPECT_TRUE(s.pages->events.empty());
    // The last page has only a page before it.
    EXPECT_EQ(s.pager->childViewControllers().size(), 2u);
    EXPECT_EQ(s.pager->scrollView()->contentSize().width, 2 * 332);

    EXPECT_THROW(s.pager->setViewControllers({}, PageViewControllerNavigationDirection::Forward, false),
                 fnd::Exception);
}

TEST(PageViewController, OnlyTheShownPageAppearsAndAChangeMovesTheAppearance) {
    using Log = std::vector<std::string>;
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TestDriver driver{window};
    auto pager = ViewController::make<PageViewController>(PageViewControllerTransitionStyle::Scroll,
                                                          PageViewControllerNavigationOrientation::Horizontal, 12);
    auto pages = std::make_shared<Pages>();
    pager->setDataSource(pages);
    pager->setDelegate(pages);
    pager->setViewControllers({pages->pages[1]}, PageViewControllerNavigationDirection::Forward, false);
    window->makeKeyAndVisible();
    window->setRootViewController(pager);
    // The neighbours on either side are children, but only the shown page appears.
    EXPECT_EQ(pager->childViewControllers().size(), 3u);
    EXPECT_EQ(pages->takeAppearances(), (Log{"1.willAppear", "1.didAppear"}));

    // A swipe: both pages begin when it starts and finish when it ends.
    driver.drag({{300, 200}, {200, 200}, {60, 200}}, 0.2);
    EXPECT_EQ(pages->takeAppearances(), (Log{"1.willDisappear", "2.willAppear"}));
    driver.advance(2);
    EXPECT_EQ(pages->takeAppearances(), (Log{"1.didDisappear", "2.didAppear"}));

    // A swipe that comes back gives the appearance back.
    driver.drag({{200, 200}, {190, 200}, {170, 200}, {160, 200}, {199, 200}, {199, 200}, {199, 200}}, 1.2);
    driver.advance(2);
    ASSERT_EQ(*pager->viewControllers().front()->title(), "2");
    EXPECT_EQ(pages->takeAppearances(), (Log{"2.willDisappear", "3.willAppear", "3.willDisappear", "3.didDisappear",
                                             "2.willAppear", "2.didAppear"}));

    // From code, animated and not.
    pager->setViewControllers({pages->pages[4]}, PageViewControllerNavigationDirection::Forward, true);
    EXPECT_EQ(pages->takeAppearances(), (Log{"2.willDisappear", "4.willAppear"}));
    driver.advance(1);
    EXPECT_EQ(pages->takeAppearances(), (Log{"2.didDisappear", "4.didAppear"}));
    pager->setViewControllers({pages->pages[0]}, PageViewControllerNavigationDirection::Reverse, false);
    EXPECT_EQ(pages->takeAppearances(), (Log{"4.willDisappear", "0.willAppear", "4.didDisappear", "0.didAppear"}));

    // The container goes: so does its shown page, and only it.
    window->setRootViewController(nullptr);
    EXPECT_EQ(pages->takeAppearances(), (Log{"0.willDisappear", "0.didDisappear"}));
    // Off screen, a change of page tells nobody.
    pager->setViewControllers({pages->pages[3]}, PageViewControllerNavigationDirection::Forward, false);
    EXPECT_TRUE(pages->takeAppearances().empty());
}
