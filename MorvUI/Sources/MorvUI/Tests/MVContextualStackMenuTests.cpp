/*
 * Tests a menu of views that rises as a column from a toolbar item and sinks back when hidden. A
 * scene sets up a window, a navigation controller and a toolbar, and drives a manual clock, so
 * animations can be inspected halfway. Menu views become subviews of the navigation controller's
 * view, and positions are therefore compared in that view's coordinates. Visibility state changes
 * at once, while the views themselves leave later.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MorvUI/MVContextualStackMenu.h"
#include "UI/Animation.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"

using namespace ui;

namespace {

// A navigation controller in a 320 x 480 window showing its toolbar with one item in the middle.
struct StackMenuScene {
    // Members are initialised in the order they are declared: the driver needs the window, and the
    // navigation controller needs the root.
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TestDriver driver{window};
    ViewControllerRef root = ViewController::make();
    std::shared_ptr<NavigationController> navigation = std::make_shared<NavigationController>(root);
    std::shared_ptr<BarButtonItem> item = std::make_shared<BarButtonItem>(View::make(Rect(0, 0, 30, 30)));
    std::vector<ViewRef> views{View::make(), View::make(), View::make()};

    StackMenuScene() {
        root->setToolbarItems({std::make_shared<BarButtonItem>(BarButtonSystemItem::FlexibleSpace), item,
                               std::make_shared<BarButtonItem>(BarButtonSystemItem::FlexibleSpace)});
        navigation->setToolbarHidden(false);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        // Lets the toolbar settle and be laid out before a test measures it.
        driver.advance(0.5);
        window->layoutIfNeeded();
    }
    ~StackMenuScene() { window->setRootViewController(nullptr); }
    Rect toolbarFrame() const {
        Toolbar& toolbar = navigation->toolbar();
        return toolbar.convertRectToView(toolbar.bounds(), navigation->view().get());
    }
    double itemCenterX() const {
        auto v = item->view();
        const Rect r = v->convertRectToView(v->bounds(), navigation->view().get());
        return std::round(r.x() + r.width() / 2);
    }
};

} // namespace

TEST(MVContextualStackMenuTests, ThreeViewsRiseAsA44PointColumnAboveTheItem) {
    StackMenuScene s;
    ASSERT_NE(s.item->view(), nullptr);
    ex_showStackMenuWithViews(*s.root, s.views, *s.item, true);
    EXPECT_TRUE(ex_stackMenuVisible(*s.root));
    // The spring: 0.38 s, damping 0.5, on the views' positions.
    auto animation = std::dynamic_pointer_cast<BasicAnimation>(s.views[0]->layer()->animationForKey("position"));
    ASSERT_NE(animation, nullptr);
    EXPECT_DOUBLE_EQ(animation->duration(), 0.38);
    ASSERT_TRUE(animation->timingFunction());
    EXPECT_TRUE(animation->timingFunction()->isSpring());
    EXPECT_DOUBLE_EQ(animation->timingFunction()->dampingRatio(), 0.5);
    s.driver.advance(0.5);

    const Rect toolbar = s.toolbarFrame();
    // Follows the expected bottom edge upwards: 10 points above the toolbar, then 54 per view, 44
    // for its height and 10 for the gap. With a toolbar top at 436, the bottoms would be 426, 372
    // and 318.
    double bottom = toolbar.y() - 10;
    for (const auto& v : s.views) {
        EXPECT_EQ(v->superview(), s.navigation->view().get());
        EXPECT_EQ(v->frame().size, Size(44, 44));
        EXPECT_DOUBLE_EQ(v->frame().y() + 44, bottom);
        EXPECT_DOUBLE_EQ(v->center().x, s.itemCenterX());
        EXPECT_DOUBLE_EQ(v->alpha(), 1);
        EXPECT_TRUE(ex_isStackMenuStackView(*v));
        bottom -= 44 + 10;
    }
    // Below the toolbar in the stacking order.
    const auto& subviews = s.navigation->view()->subviews();
    auto at = [&](const View* v) {
        return std::find_if(subviews.begin(), subviews.end(), [&](auto& x) { return x.get() == v; });
    };
    // A lower index among the subviews is drawn further back, so the views come out from behind
    // the toolbar.
    EXPECT_LT(at(s.views[0].get()), at(&s.navigation->toolbar()));
}

TEST(MVContextualStackMenuTests, HidingClearsStateAtOnceAndRemovesTheViewsAtTheEnd) {
    StackMenuScene s;
    ex_hideStackMenuAnimated(*s.root, true); // no menu: nothing
    EXPECT_FALSE(ex_stackMenuVisible(*s.root));

    ex_showStackMenuWithViews(*s.root, s.views, *s.item, false);
    // Without animation the constraints still need a layout pass before frames can be read; the
    // clock need not move.
    s.navigation->view()->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(s.views[0]->frame().y() + 44, s.toolbarFrame().y() - 10); // placed at once

    ex_hideStackMenuAnimated(*s.root, true);
    EXPECT_FALSE(ex_stackMenuVisible(*s.root));
    for (const auto& v : s.views) {
        EXPECT_FALSE(ex_isStackMenuStackView(*v));
        EXPECT_NE(v->superview(), nullptr); // still sinking
    }
    // Brackets the length of the hide animation: the views are still there after 0.27 seconds and
    // gone after 0.37.
    s.driver.advance(0.27);
    EXPECT_NE(s.views[0]->superview(), nullptr);
    s.driver.advance(0.1);
    for (const auto& v : s.views) {
        EXPECT_EQ(v->superview(), nullptr);
    }

    // Shown again: the constraints are made anew from the hidden start.
    ex_showStackMenuWithViews(*s.root, s.views, *s.item, false);
    s.navigation->view()->layoutIfNeeded();
    // The third view sits two steps of 54, or 108 points, above the first.
    EXPECT_DOUBLE_EQ(s.views[2]->frame().y() + 44, s.toolbarFrame().y() - 10 - 2 * 54);
    ex_hideStackMenuAnimated(*s.root, false);
    // Even without animation, the removal is checked after a small step of the clock.
    s.driver.advance(0.01);
    EXPECT_EQ(s.views[0]->superview(), nullptr);
}
