#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "VDPopupView.h"

namespace {

std::shared_ptr<VDPopupView> popupAround(double w, double h) {
    return std::make_shared<VDPopupView>(ui::View::make(ui::Rect(0, 0, w, h)));
}

} // namespace

TEST(PopupView, SizesItselfAroundItsContentWithRoomForTheArrow) {
    auto popup = popupAround(200, 100);
    EXPECT_EQ(popup->frame(), ui::Rect(0, 0, 200, 108));
    struct Case {
        std::uint64_t direction;
        ui::Rect content;
        double anchorY;
    };
    for (const Case& c : {Case{VDPopupView::ArrowUp, ui::Rect(0, 8, 200, 100), 0},
                          Case{VDPopupView::ArrowDown, ui::Rect(0, 0, 200, 100), 108}}) {
        popup->setArrowDirection(c.direction);
        popup->setArrowAnchorOffset(20);
        popup->layoutIfNeeded();
        EXPECT_EQ(popup->getContentFrame(), c.content);
        EXPECT_EQ(popup->contentView()->frame(), c.content);
        EXPECT_EQ(popup->arrowAnchorPoint(), (ui::Point{20, c.anchorY}));
        // The shape reaches the tip: its bounds run from the arrow's tip to the far edge of the bubble.
        const auto path = popup->backgroundLayer()->path();
        ASSERT_TRUE(path.has_value());
        const ui::Rect box = path->boundingBox();
        EXPECT_NEAR(box.minY(), 0, 1e-9);
        EXPECT_NEAR(box.maxY(), 108, 1e-9);
    }
    EXPECT_EQ(VDPopupView::popupSizeForContentSize({272, 52}), (ui::Size{272, 60}));
}

TEST(PopupView, RequestsALayoutOnlyForARealChange) {
    auto popup = popupAround(100, 40);
    popup->layoutIfNeeded();
    popup->setArrowDirection(VDPopupView::ArrowUp);
    popup->setArrowAnchorOffset(0);
    EXPECT_FALSE(popup->layer()->needsLayout());
    popup->setArrowDirection(VDPopupView::ArrowDown);
    EXPECT_TRUE(popup->layer()->needsLayout());
    popup->layoutIfNeeded();
    popup->setArrowAnchorOffset(30);
    EXPECT_TRUE(popup->layer()->needsLayout());

    popup->setPopupBackgroundColor(gfx::Color::colorWithWhite(0, 0.86));
    EXPECT_EQ(popup->backgroundLayer()->fillColor(), gfx::Color::colorWithWhite(0, 0.86));
}

TEST(PopupView, RefusesToBeMadeWithoutContent) {
    try {
        VDPopupView popup(ui::Rect(0, 0, 10, 10));
        FAIL();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), "Invalid initializer");
        EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
    }
}
