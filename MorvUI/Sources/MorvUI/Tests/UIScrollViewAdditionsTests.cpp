/*
 * Checks scrolling to the bottom and the presentation-layer readings of a scroll view, in a 320 by
 * 480 window whose animations are stepped by a driver. Values are compared in the middle of an
 * animation, where the model already holds the end value and the presentation layer lies between
 * start and end.
 */
#include <gtest/gtest.h>

#include "MorvUI/UIScrollViewAdditions.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

class ZoomDelegate : public ScrollViewDelegate {
public:
    // Not owned: the view must outlive its use here. While it is null, no view is offered for
    // zooming.
    View* zoomView = nullptr;
    View* viewForZoomingInScrollView(ScrollView&) override { return zoomView; }
};

// Members are built in the order declared, so the window exists before the driver takes it, and
// the driver is destroyed first.
struct Scene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollView> scroll = View::make<ScrollView>(Rect(0, 0, 320, 480));
    TestDriver driver{window};
    Scene() {
        window->makeKeyAndVisible();
        window->addSubview(scroll);
    }
};

} // namespace

// The expected offset is content height plus bottom inset minus the view's 480, and 0 when that
// isn't positive: 1000 + 30 - 480 = 550, 450 + 40 - 480 = 10, while 300 + 100 stays below 480.
TEST(UIScrollViewAdditions, ScrollToBottomOnlyWhenTheContentIsTaller) {
    struct Case {
        double contentHeight, bottomInset, expectedY;
    };
    const Case cases[] = {
        {1000, 0, 520}, {1000, 30, 550}, {480, 0, 0}, // as tall as the view
        {300, 100, 0},                                // shorter, even with its inset
        {450, 40, 10},
    };
    for (const auto& c : cases) {
        Scene s;
        s.scroll->setContentSize({640, c.contentHeight});
        s.scroll->setContentInset({0, 0, c.bottomInset, 0});
        // The horizontal offset of 25 must survive the scroll; content 640 wide leaves room for it
        // in a view of 320.
        s.scroll->setContentOffset({25, 0});
        ex_scrollToBottomAnimated(*s.scroll, false);
        EXPECT_EQ(s.scroll->contentOffset(), (Point{25, c.expectedY})) << c.contentHeight;
    }

    Scene s;
    s.scroll->setContentSize({320, 1000});
    ex_scrollToBottomAnimated(*s.scroll, true);
    s.driver.advance(0.1);
    // Only bounds are checked partway, so the test doesn't depend on the animation's curve.
    EXPECT_GT(s.scroll->contentOffset().y, 0);
    EXPECT_LT(s.scroll->contentOffset().y, 520);
    s.driver.advance(1);
    EXPECT_EQ(s.scroll->contentOffset(), (Point{0, 520}));
}

TEST(UIScrollViewAdditions, PresentationValuesFollowWhatIsOnScreenDuringAnAnimation) {
    Scene s;
    s.scroll->setContentSize({320, 2000});
    // Without a zoom view the content size and scale are the scroll view's own.
    EXPECT_EQ(ex_presentationLayerContentSize(*s.scroll), (Size{320, 2000}));
    EXPECT_EQ(ex_presentationLayerZoomScale(*s.scroll), 1);

    View::animateWithDuration(1.0, [&] { s.scroll->setContentOffset({0, 400}); });
    s.driver.advance(0.5);
    // The model offset jumps to 400 when the block runs, so it can't tell what is on screen
    // halfway through.
    EXPECT_EQ(s.scroll->contentOffset().y, 400);
    const double shown = ex_presentationLayerContentOffset(*s.scroll).y;
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 400);
    s.driver.advance(1);
    EXPECT_EQ(ex_presentationLayerContentOffset(*s.scroll), (Point{0, 400}));

    // With a zoom view, its presentation layer's frame and scale.
    auto delegate = std::make_shared<ZoomDelegate>();
    auto content = View::make(Rect(0, 0, 200, 300));
    s.scroll->addSubview(content);
    // Set before the delegate is attached and the zoom scale changed, so the scroll view finds a
    // view to zoom. At scale 2 its 200 by 300 becomes 400 by 600.
    delegate->zoomView = content.get();
    s.scroll->setDelegate(delegate);
    s.scroll->setMaximumZoomScale(4);
    s.scroll->setZoomScale(2);
    EXPECT_EQ(ex_presentationLayerZoomScale(*s.scroll), 2);
    EXPECT_EQ(ex_presentationLayerContentSize(*s.scroll), (Size{400, 600}));

    // Transforms the content directly, past the scroll view's own zoom. The shown scale runs from
    // 2 to 3 and the shown width from 400 to 600, while zoomScale() stays at 2.
    View::animateWithDuration(1.0, [&] { content->setTransform(AffineTransform::scale(3, 3)); });
    s.driver.advance(0.5);
    const double scale = ex_presentationLayerZoomScale(*s.scroll);
    EXPECT_GT(scale, 2);
    EXPECT_LT(scale, 3);
    const Size size = ex_presentationLayerContentSize(*s.scroll);
    EXPECT_GT(size.width, 400);
    EXPECT_LT(size.width, 600);
    EXPECT_EQ(s.scroll->zoomScale(), 2); // the model scale is not what is shown
}
