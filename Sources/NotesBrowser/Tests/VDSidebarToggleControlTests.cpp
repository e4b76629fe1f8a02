/*
 * Checks a small toggle control whose progress from 0 to 1 moves a bar from its left half to its
 * right. Setting progress only marks the layer for layout; the bar's frame is read after
 * layoutIfNeeded(). The pixel grid comes from the main screen's scale, which is shared state.
 */
#include <gtest/gtest.h>

#include "UI/Screen.h"
#include "VDSidebarToggleControl.h"

using namespace ui;

TEST(VDSidebarToggleControlTests, ProgressIsLimitedAndOnlyAChangeRequestsLayout) {
    struct Case {
        double set, stored;
    };
    for (const Case& c : {Case{-0.5, 0}, Case{2, 1}, Case{0.25, 0.25}}) {
        auto control = View::make<VDSidebarToggleControl>(Rect(0, 0, 18, 18));
        // Clears the pending first layout, so a later request can come only from setProgress().
        control->layoutIfNeeded();
        control->setProgress(c.set);
        EXPECT_EQ(control->progress(), c.stored) << c.set;
        EXPECT_TRUE(control->layer()->needsLayout()) << c.set; // any value other than the current one
    }
    auto control = View::make<VDSidebarToggleControl>(Rect(0, 0, 18, 18));
    control->setProgress(0.5);
    control->layoutIfNeeded();
    control->setProgress(0.5);
    EXPECT_FALSE(control->layer()->needsLayout());
}

TEST(VDSidebarToggleControlTests, BarCoversTheLeftOrRightHalfOnThePixelGrid) {
    auto item = vd_sidebarToggleBarItemWithTarget(nullptr, nullptr);
    auto control = vd_sidebarToggleControl(*item);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->frame(), Rect(0, 0, 18, 18));
    EXPECT_EQ(control->layer()->borderWidth(), 1);
    EXPECT_DOUBLE_EQ(control->sidebarView()->alpha(), 0.4);
    control->layoutIfNeeded();
    // The border of 1 leaves 18 - 2 = 16 inside, half of which is 8; at progress 1 the bar starts
    // at 1 + 8 = 9.
    EXPECT_EQ(control->sidebarView()->frame(), Rect(1, 1, 8, 16));
    control->setProgress(1);
    control->layoutIfNeeded();
    EXPECT_EQ(control->sidebarView()->frame(), Rect(9, 1, 8, 16));
    // At scale 2 a third of the way lands on 3.6667, rounded down to 3.5; an odd width is rounded up.
    Screen::setMainScreenForTesting(Rect(0, 0, 320, 480), 2);
    control->setFrame(Rect(0, 0, 17, 17));
    control->setProgress(1.0 / 3);
    control->layoutIfNeeded();
    EXPECT_EQ(control->sidebarView()->frame(), Rect(3.5, 1, 7.5, 15));
    // Removes the override, which would otherwise reach the tests that run later in this process.
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(VDSidebarToggleControlTests, TintChangeRecoloursBorderAndBar) {
    auto control = View::make<VDSidebarToggleControl>(Rect(0, 0, 18, 18));
    const auto red = gfx::Color::colorWithRed(1, 0, 0, 1);
    control->setTintColor(red);
    EXPECT_EQ(control->layer()->borderColor(), red);
    EXPECT_EQ(control->sidebarView()->backgroundColor(), red);
}
