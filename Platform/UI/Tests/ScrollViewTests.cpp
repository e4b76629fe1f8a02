#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/ScrollView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

class ScrollRecorder : public ScrollViewDelegate {
public:
    std::vector<std::string> log;
    double maxY = -1e9, minY = 1e9;
    View* zoomView = nullptr;
    std::optional<Point> retarget;
    void scrollViewDidScroll(ScrollView& s) override {
        maxY = std::max(maxY, s.contentOffset().y);
        minY = std::min(minY, s.contentOffset().y);
    }
    void scrollViewWillBeginDragging(ScrollView&) override { log.push_back("willBeginDragging"); }
    void scrollViewWillEndDragging(ScrollView&, Point, Point* target) override {
        if (retarget) {
            *target = *retarget;
        }
    }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        log.push_back(decelerate ? "didEndDragging+decelerate" : "didEndDragging");
    }
    void scrollViewWillBeginDecelerating(ScrollView&) override { log.push_back("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { log.push_back("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { log.push_back("didEndScrollingAnimation"); }
    View* viewForZoomingInScrollView(ScrollView&) override { return zoomView; }
    void scrollViewWillBeginZooming(ScrollView&, View*) override { log.push_back("willBeginZooming"); }
    void scrollViewDidEndZooming(ScrollView&, View*, double scale) override {
        log.push_back("didEndZooming " + std::to_string(scale));
    }
};

struct ScrollScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollView> scroll = View::make<ScrollView>(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollRecorder> recorder = std::make_shared<ScrollRecorder>();
    TestDriver driver{window};
    explicit ScrollScene(Size content = {320, 2000}) {
        window->makeKeyAndVisible();
        window->addSubview(scroll);
        scroll->setContentSize(content);
        scroll->setDelegate(recorder);
    }
    // An image the size of the content that the scroll view zooms.
    void addZoomedImage() {
        image = View::make(Rect(0, 0, scroll->contentSize().width, scroll->contentSize().height));
        scroll->addSubview(image);
        recorder->zoomView = image.get();
    }
    std::shared_ptr<View> image;
    // A finger moved along a straight line in `steps` even steps over `duration` seconds.
    void drag(Point from, Point to, double duration, int steps = 10) {
        std::vector<Point> path;
        for (int i = 0; i <= steps; ++i) {
            const double f = double(i) / steps;
            path.push_back({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        }
        driver.drag(path, duration);
    }
};

} // namespace

TEST(ScrollView, FlingDeceleratesPastTheEdgeAndSpringsBackToIt) {
    ScrollScene s;
    s.scroll->setContentOffset({0, 1300});
    s.drag({160, 400}, {160, 200}, 0.1);
    EXPECT_TRUE(s.scroll->isDecelerating());
    EXPECT_FALSE(s.scroll->isDragging());
    s.driver.advance(5);
    EXPECT_FALSE(s.scroll->isDecelerating());
    EXPECT_EQ(s.scroll->contentOffset().y, 1520); // content 2000 less the 480-point view
    EXPECT_GT(s.recorder->maxY, 1520);            // it bounced beyond the edge on the way
    EXPECT_EQ(s.recorder->log, (std::vector<std::string>{"willBeginDragging", "didEndDragging+decelerate",
                                                         "willBeginDecelerating", "didEndDecelerating"}));
    EXPECT_TRUE(s.scroll->verticalScrollIndicator()->isHidden());
}

TEST(ScrollView, AFlickHowEverFastNeverTakesTheContentMoreThanAQuarterOfTheViewPastTheEdge) {
    // A flick whose moves the window reads in one batch (a thousandth of a second for 300 points), against the edge
    // it is at, and one thrown from the middle of the content towards the end.
    struct Case {
        const char* name;
        double startY, seconds;
    } cases[] = {{"at the edge, read in one batch", 1520, 0.001},
                 {"from the middle, read in one batch", 1000, 0.001},
                 {"at the edge, a quick but real flick", 1520, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollScene s;
        s.scroll->setContentOffset({0, c.startY});
        s.drag({160, 400}, {160, 100}, c.seconds, 2);
        s.driver.advance(5);
        EXPECT_LE(s.recorder->maxY, 1520 + 480 / 4 + 0.5);
        EXPECT_EQ(s.scroll->contentOffset().y, 1520);
        EXPECT_FALSE(s.scroll->isDecelerating());
    }
}

TEST(ScrollView, WithoutBouncingAFlingStopsAtTheEdge) {
    ScrollScene s;
    s.scroll->setBounces(false);
    s.scroll->setContentOffset({0, 1300});
    s.drag({160, 400}, {160, 200}, 0.1);
    s.driver.advance(5);
    EXPECT_EQ(s.scroll->contentOffset().y, 1520);
    EXPECT_LE(s.recorder->maxY, 1520);
}

TEST(ScrollView, DragPastTheTopRubberBandsAndSpringsBack) {
    ScrollScene s;
    s.drag({160, 100}, {160, 300}, 1.0, 20);
    // Overscrolled, but by less than the finger moved.
    EXPECT_LT(s.recorder->minY, -20);
    EXPECT_GT(s.recorder->minY, -190);
    s.driver.advance(3);
    EXPECT_EQ(s.scroll->contentOffset().y, 0);
    EXPECT_FALSE(s.scroll->isDecelerating());
    // A content narrower than the view does not move sideways.
    EXPECT_EQ(s.scroll->contentOffset().x, 0);
}

TEST(ScrollView, PagingSettlesOnAPage) {
    struct Case {
        double distance, duration, page;
    } cases[] = {
        {100, 2.0, 0},  // slow and short: back to the page it was on
        {200, 2.0, 1},  // slow but past the middle
        {100, 0.05, 1}, // a quick flick goes on to the next page
    };
    for (const auto& c : cases) {
        ScrollScene s({960, 480});
        s.scroll->setPagingEnabled(true);
        s.drag({300, 240}, {300 - c.distance, 240}, c.duration);
        s.driver.advance(2);
        EXPECT_EQ(s.scroll->contentOffset().x, c.page * 320) << c.distance << " in " << c.duration;
        EXPECT_EQ(s.recorder->log.back(), "didEndDecelerating");
    }
}

TEST(ScrollView, DelegateRetargetsTheEndOfADrag) {
    ScrollScene s;
    s.recorder->retarget = Point{0, 700};
    s.drag({160, 400}, {160, 300}, 0.1);
    s.driver.advance(2);
    EXPECT_EQ(s.scroll->contentOffset().y, 700);
}

TEST(ScrollView, AnimatedOffsetAndScrollRectToVisible) {
    ScrollScene s;
    s.scroll->setContentOffset({0, 600}, true);
    EXPECT_EQ(s.scroll->contentOffset().y, 0);
    s.driver.advance(0.15);
    EXPECT_GT(s.scroll->contentOffset().y, 0);
    EXPECT_LT(s.scroll->contentOffset().y, 600);
    s.driver.advance(0.3);
    EXPECT_EQ(s.scroll->contentOffset().y, 600);
    EXPECT_EQ(s.recorder->log, std::vector<std::string>{"didEndScrollingAnimation"});

    // The least scroll that shows the rectangle: its bottom comes to the view's bottom; one in view stays.
    s.scroll->scrollRectToVisible(Rect(0, 1200, 100, 100), false);
    EXPECT_EQ(s.scroll->contentOffset().y, 1300 - 480);
    s.scroll->scrollRectToVisible(Rect(0, 900, 100, 100), false);
    EXPECT_EQ(s.scroll->contentOffset().y, 1300 - 480);
    // Insets widen the range of offsets.
    s.scroll->setContentInset({64, 0, 44, 0});
    EXPECT_EQ(s.scroll->minimumContentOffset().y, -64);
    EXPECT_EQ(s.scroll->maximumContentOffset().y, 2000 + 44 - 480);
}

TEST(ScrollView, ZoomToRectFillsTheViewWithinTheLimits) {
    ScrollScene s({320, 480});
    s.addZoomedImage();
    s.scroll->setMinimumZoomScale(0.5);
    s.scroll->setMaximumZoomScale(3);

    // A rectangle half the view's size doubles the scale, centred on the rectangle.
    s.scroll->zoomToRect(Rect(80, 120, 160, 240), false);
    EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 2);
    EXPECT_EQ(s.scroll->contentSize(), (Size{640, 960}));
    EXPECT_EQ(s.scroll->contentOffset(), (Point{160, 240}));
    EXPECT_TRUE(rectsNearlyEqual(s.image->frame(), Rect(0, 0, 640, 960)));

    // A quarter-size rectangle would need 4: the maximum holds; animated, it ends there.
    s.scroll->zoomToRect(Rect(0, 0, 80, 120), true);
    s.driver.advance(0.5);
    EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 3);
    EXPECT_EQ(s.scroll->contentOffset(), (Point{0, 0}));
    EXPECT_EQ(s.recorder->log.back(), "didEndZooming 3.000000");

    // setZoomScale clamps to the minimum; without a zoom view nothing zooms.
    s.scroll->setZoomScale(0.1);
    EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 0.5);
    s.recorder->zoomView = nullptr;
    s.scroll->setZoomScale(2);
    EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 0.5);
}

TEST(ScrollView, APinchDuringTheBounceOfTheLastEndsThatZoomFirst) {
    // Quick pinches, as turns of the wheel with Control held make them: each zoom that began ends once, the one cut
    // short where it stood.
    ScrollScene s({320, 480});
    s.addZoomedImage();
    s.scroll->setMaximumZoomScale(2);
    s.driver.pinch({160, 240}, 50, 250);
    ASSERT_TRUE(s.scroll->isZoomBouncing());
    s.driver.pinch({160, 240}, 250, 50);
    s.driver.advance(1);
    std::vector<std::string> zooms;
    for (const auto& entry : s.recorder->log) {
        if (entry.find("Zooming") != std::string::npos) {
            zooms.push_back(entry.substr(0, entry.find(' ')));
        }
    }
    EXPECT_EQ(zooms,
              (std::vector<std::string>{"willBeginZooming", "didEndZooming", "willBeginZooming", "didEndZooming"}));
    EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 1);
}

TEST(ScrollView, PinchBeyondTheMaximumBouncesBack) {
    ScrollScene s({320, 480});
    s.addZoomedImage();
    s.scroll->setMaximumZoomScale(2);
    s.driver.pinch({160, 240}, 50, 250); // five times apart
    EXPECT_TRUE(s.scroll->isZoomBouncing());
    s.driver.advance(1);
    EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 2);
    EXPECT_FALSE(s.scroll->isZoomBouncing());
    EXPECT_EQ(s.recorder->log.back(), "didEndZooming 2.000000");
}
