// A view's own veto of its recognisers, nested scroll views, overridable button content rectangles, indicator
// style and keyboard dismissal on drag.
#include <gtest/gtest.h>

#include "UI/Button.h"
#include "UI/GestureRecognizer.h"
#include "UI/ScrollView.h"
#include "UI/TestDriver.h"
#include "UI/TextField.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Returns steps + 1 evenly spaced points with both ends included, so a drag built from them starts
// exactly at from and ends exactly at to. With the default of 10, line({100, 150}, {100, 50})
// moves up 10 points per step. steps must be above zero, because it is the divisor.
std::vector<Point> line(Point from, Point to, int steps = 10) {
    std::vector<Point> path;
    for (int i = 0; i <= steps; ++i) {
        const double f = double(i) / steps;
        path.push_back({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    return path;
}

// The counter lets a test tell a refusal by the view apart from a view that was never asked.
class VetoingView : public View {
public:
    using View::View;
    bool allow = true;
    int asked = 0;
    bool gestureRecognizerShouldBegin(GestureRecognizer&) override {
        ++asked;
        return allow;
    }
};

class CountingDelegate : public GestureRecognizerDelegate {
public:
    int asked = 0;
    bool gestureRecognizerShouldBegin(GestureRecognizer&) override {
        ++asked;
        return true;
    }
};

TEST(ViewRecognizerVeto, TheViewIsAskedBeforeTheDelegate) {
    auto window = std::make_shared<Window>(Rect(0, 0, 200, 200));
    window->makeKeyAndVisible();
    auto view = View::make<VetoingView>(Rect(0, 0, 200, 200));
    window->addSubview(view);
    int taps = 0;
    auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; });
    auto delegate = std::make_shared<CountingDelegate>();
    tap->setDelegate(delegate);
    view->addGestureRecognizer(tap);
    TestDriver driver(window);

    view->allow = false;
    driver.tap({50, 50});
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(view->asked, 1);
    EXPECT_EQ(delegate->asked, 0); // vetoed before the delegate was asked

    // Both counters run on across the two taps. The delegate's was still 0 after the refused tap,
    // so 1 below means the second tap alone reached it.
    view->allow = true;
    driver.tap({50, 50});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(delegate->asked, 1);
}

// Each scroll view's content is larger than its frame along one axis only: the outer one can move
// 1520 points down (2000 - 480), the inner one 80 points across (280 - 200). That leaves a drag
// just one view able to follow it. The window is declared before the driver because members are
// initialised in that order and the driver is built from it.
struct NestedScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollView> outer = View::make<ScrollView>(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollView> inner = View::make<ScrollView>(Rect(10, 10, 200, 200));
    TestDriver driver{window};
    NestedScene() {
        window->makeKeyAndVisible();
        window->addSubview(outer);
        outer->setContentSize({320, 2000}); // vertical only
        outer->addSubview(inner);
        inner->setContentSize({280, 200}); // horizontal only (a card that slides open)
    }
};

TEST(NestedScrollViews, EachDragGoesToTheScrollViewThatCanScrollAlongIt) {
    NestedScene s;
    // Vertical drag over the card: the list scrolls, the card stays.
    s.driver.drag(line({100, 150}, {100, 50}), 0.3);
    s.driver.advance(2);
    EXPECT_EQ(s.inner->contentOffset(), Point(0, 0));
    EXPECT_GT(s.outer->contentOffset().y, 50);

    // A fresh scene, since the outer offset left by the first drag would break the check for 0
    // below.
    NestedScene h;
    // Horizontal drag: the card slides, the list stays.
    h.driver.drag(line({150, 100}, {90, 100}), 0.3);
    // The finger moves 60 points left, inside the inner view's range of 80. Asking for more than
    // 30 leaves room for travel used up before the drag is recognised.
    EXPECT_GT(h.inner->contentOffset().x, 30);
    EXPECT_EQ(h.outer->contentOffset().y, 0);
}

class DragCounter : public ScrollViewDelegate {
public:
    int began = 0;
    void scrollViewWillBeginDragging(ScrollView&) override { ++began; }
};

TEST(NestedScrollViews, AScrollViewAloneStillTracksEveryDrag) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    auto scroll = View::make<ScrollView>(Rect(0, 0, 320, 480));
    window->addSubview(scroll);
    // The content is exactly as high as the view, so the vertical drag below has nothing to
    // scroll, yet it must still be reported as begun.
    scroll->setContentSize({600, 480}); // horizontal only, and no scroll view around it
    auto counter = std::make_shared<DragCounter>();
    scroll->setDelegate(counter);
    TestDriver driver(window);
    driver.drag(line({100, 300}, {100, 100}), 0.3);
    EXPECT_EQ(counter->began, 1);
}

// Both rectangles are fixed and ignore the content rectangle passed in, so the frames checked
// later can only come from these overrides.
class ShiftedButton : public Button {
public:
    using Button::Button;
    Rect titleRectForContentRect(const Rect&) const override { return Rect(1, 2, 30, 10); }
    Rect imageRectForContentRect(const Rect&) const override { return Rect(40, 2, 8, 8); }
};

TEST(ButtonContentRects, SubclassesPlaceTitleAndImage) {
    auto button = View::make<ShiftedButton>(Rect(0, 0, 100, 40));
    button->setTitle(std::string("Title"), 0);
    // The button is in no window, so the test runs the layout itself before it reads the frames.
    button->layoutSubviews();
    EXPECT_EQ(button->titleLabel()->frame(), Rect(1, 2, 30, 10));
    EXPECT_EQ(button->imageView()->frame(), Rect(40, 2, 8, 8));
}

TEST(ScrollViewIndicators, WhiteStyleColoursTheIndicators) {
    auto scroll = View::make<ScrollView>(Rect(0, 0, 100, 100));
    scroll->setContentSize({100, 1000});
    // Flashing comes before the style change, so the white colour has to reach an indicator that
    // already exists.
    scroll->flashScrollIndicators();
    ASSERT_TRUE(scroll->verticalScrollIndicator());
    scroll->setIndicatorStyle(ScrollView::IndicatorStyle::White);
    double white = 0, alpha = 0;
    ASSERT_TRUE(scroll->verticalScrollIndicator()->backgroundColor()->getWhite(&white, &alpha));
    EXPECT_EQ(white, 1);
    EXPECT_GT(alpha, 0);
}

TEST(ScrollViewKeyboard, ADragDismissesTheKeyboardWhenAsked) {
    // None is the control case: the same drag must leave the field as first responder, which shows
    // that the mode, not the drag alone, takes the keyboard away.
    for (const auto mode : {ScrollView::KeyboardDismissMode::None, ScrollView::KeyboardDismissMode::OnDrag}) {
        auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
        window->makeKeyAndVisible();
        auto scroll = View::make<ScrollView>(Rect(0, 0, 320, 480));
        window->addSubview(scroll);
        scroll->setContentSize({320, 2000});
        scroll->setKeyboardDismissMode(mode);
        auto field = View::make<TextField>(Rect(10, 10, 200, 30));
        // The field is a sibling of the scroll view and covers y 10 to 40. The drag runs from y
        // 300 to 100, so it stays on the scroll view.
        window->addSubview(field);
        ASSERT_TRUE(field->becomeFirstResponder());
        TestDriver driver(window);
        driver.drag(line({100, 300}, {100, 100}), 0.3);
        EXPECT_EQ(field->isFirstResponder(), mode == ScrollView::KeyboardDismissMode::None);
    }
}

} // namespace
