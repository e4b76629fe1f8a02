/*
 * Checks that initWithR divides red, green and blue by 255 while alpha, already a fraction, passes
 * through unchanged.
 */
#include "MorvCore/ColorComponents.h"

#include <gtest/gtest.h>

TEST(ColorComponents, ScalesColourComponentsButNotAlpha) {
    double red = -1, green = -1, blue = -1, alpha = -1;
    ASSERT_TRUE(MorvCore::initWithR(255, 128, 0, 0.5).getRed(&red, &green, &blue, &alpha));
    EXPECT_DOUBLE_EQ(red, 1.0);
    EXPECT_DOUBLE_EQ(green, 128.0 / 255.0);
    EXPECT_DOUBLE_EQ(blue, 0.0);
    EXPECT_DOUBLE_EQ(alpha, 0.5);
}
