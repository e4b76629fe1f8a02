// The preparation screen's rules: which toolbar items a width gets, when they work, the slider's width and its
// mirrored value, and which crop quadrilaterals leave nothing of the picture.
#include <gtest/gtest.h>

#include "VDImagePreparationScreenRules.h"

namespace {
using Item = VDPreparationToolbarItem;

// Keeps the order and drops the enabled flags, so a layout can be compared with a plain list of
// items.
std::vector<Item> itemsOf(const std::vector<VDPreparationToolbarEntry>& entries) {
    std::vector<Item> items;
    for (const auto& e : entries) {
        items.push_back(e.item);
    }
    return items;
}
} // namespace

TEST(PreparationToolbarTest, RotateLeftAndItsSpacingAppearFrom600PointsWide) {
    const std::vector<Item> narrow{Item::RotateRight, Item::FlexibleSpace, Item::Slider, Item::FlexibleSpace,
                                   Item::Crop};
    // The wide list is the narrow one with two items put in front, so the two expectations cannot
    // drift apart in their shared part.
    std::vector<Item> wide{Item::RotateLeft, Item::FixedSpace};
    wide.insert(wide.end(), narrow.begin(), narrow.end());
    struct Case {
        // The widths sit on both sides of the limit: 599.9 still gets the narrow list, so the
        // width must not be rounded up before it is compared with 600.
        double width;
        const std::vector<Item>& expected;
    } cases[] = {{320, narrow}, {599, narrow}, {599.9, narrow}, {600, wide}, {1024, wide}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, itemsOf(VDPreparationToolbarLayout(c.width, true))) << c.width;
    }
}

TEST(PreparationToolbarTest, OnlyTheCropItemWorksBeforeThePictureIsLoaded) {
    // Both states are walked at 768 points, a width at which the rotate-left item is in the
    // toolbar too.
    for (bool prepared : {false, true}) {
        for (const auto& entry : VDPreparationToolbarLayout(768, prepared)) {
            switch (entry.item) {
            case Item::RotateLeft:
            case Item::RotateRight:
            case Item::Slider:
                EXPECT_EQ(prepared, entry.enabled) << int(entry.item);
                break;
            // Everything else, the spaces as well as the crop item, must be enabled in both
            // states.
            default:
                EXPECT_TRUE(entry.enabled) << int(entry.item);
            }
        }
    }
}

// The third is rounded to the nearest whole point: 602 / 3 = 200.67 gives 201, while 601 / 3 =
// 200.33 gives 200. Up to 600 the minimum decides, as at 480, whose third would be 160.
TEST(PreparationToolbarTest, SliderIsAThirdOfTheWidthButAtLeast200Points) {
    struct Case {
        double width, expected;
    } cases[] = {{320, 200}, {480, 200}, {600, 200}, {601, 200}, {602, 201}, {768, 256}, {1024, 341}, {1366, 455}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, VDPreparationSliderWidth(c.width)) << c.width;
    }
}

TEST(PreparationToolbarTest, SliderMovesOppositeToTheBrightness) {
    // With the default range the mirror is a change of sign, so brightness 0.4 puts the slider at
    // -0.4.
    EXPECT_FLOAT_EQ(-0.4f, VDPreparationSliderValueForBrightness(0.4));
    EXPECT_FLOAT_EQ(-0.25f, VDPreparationBrightnessForSliderValue(0.25f));
    EXPECT_FLOAT_EQ(1.0f, VDPreparationBrightnessForSliderValue(-1.0f));
    EXPECT_FLOAT_EQ(0.0f, VDPreparationBrightnessForSliderValue(0.0f));
    // Another range mirrors within itself: 0..10 at 2 is 8.
    EXPECT_FLOAT_EQ(8.0f, VDPreparationBrightnessForSliderValue(2.0f, 0.0f, 10.0f));
    // The two conversions undo each other, at both ends of the range and at its middle too.
    for (float v : {-1.0f, -0.3f, 0.0f, 0.7f, 1.0f}) {
        EXPECT_FLOAT_EQ(v, VDPreparationSliderValueForBrightness(VDPreparationBrightnessForSliderValue(v)));
    }
}

TEST(PreparationScreenRulesTest, AQuadrilateralOutsideThePictureIsToldFromOnePartlyInside) {
    const gfx::Size picture{400, 300};
    // Builds an upright rectangle from two opposite corners, going round it from (x0, y0) by way
    // of (x1, y0).
    auto quad = [](double x0, double y0, double x1, double y1) {
        return VDCropFrame{{gfx::Point{x0, y0}, gfx::Point{x1, y0}, gfx::Point{x1, y1}, gfx::Point{x0, y1}}};
    };
    // Corner positions alone do not settle the answer: a frame with every corner outside the
    // picture may still cover part of it or all of it. A frame with a NaN coordinate counts as
    // outside, and so does one of zero width beyond the border.
    struct Case {
        const char* name;
        VDCropFrame frame;
        bool outside;
    } cases[] = {
        {"whole picture", quad(0, 0, 400, 300), false},
        {"inside", quad(50, 50, 350, 250), false},
        {"partly left", quad(-100, 50, 10, 250), false},
        {"partly over every border", quad(-50, -50, 450, 350), false},
        {"wholly left", quad(-300, 50, -10, 250), true},
        {"wholly above", quad(50, 310, 350, 600), true},
        {"beyond the right border", quad(401, 50, 500, 250), true},
        // Corners in the four regions around the picture, yet the quadrilateral covers a band of it.
        {"diamond around a corner",
         VDCropFrame{{gfx::Point{-50, 150}, gfx::Point{100, -50}, gfx::Point{250, -50}, gfx::Point{-50, 250}}}, false},
        // Every corner outside, beside each side, and the picture wholly inside the frame.
        {"corners beyond every side",
         VDCropFrame{{gfx::Point{200, -100}, gfx::Point{600, 150}, gfx::Point{200, 500}, gfx::Point{-200, 150}}},
         false},
        {"crossed, over the picture",
         VDCropFrame{{gfx::Point{100, 100}, gfx::Point{300, 250}, gfx::Point{300, 100}, gfx::Point{100, 250}}}, false},
        {"no area, outside", quad(-100, 100, -100, 200), true},
        {"not finite", quad(NAN, 0, 100, 100), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outside, VDCropFrameLiesOutsidePicture(c.frame, picture)) << c.name;
    }
}
