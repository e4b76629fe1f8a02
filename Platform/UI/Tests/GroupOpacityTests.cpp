// A layer shown at less than full opacity with sublayers is composed on a surface of its own, which covers only
// what its subtree can reach: sublayers placed outside its bounds (turned or not) and its shadow must all arrive.
#include <gtest/gtest.h>

#include "UI/Layer.h"
#include "UI/Renderer.h"
#include "UITestSupport.h"

using namespace ui;
using uitest::WithoutActions;

namespace {

LayerRef square(const Rect& bounds, const Point& position, const gfx::Color& colour) {
    auto layer = Layer::layer();
    layer->setBounds(bounds);
    layer->setPosition(position);
    layer->setBackgroundColor(colour);
    return layer;
}

} // namespace

TEST(GroupOpacity, EverythingTheFadedSubtreeDrawsArrivesBlendedOnce) {
    WithoutActions noActions;
    auto root = square(Rect(0, 0, 200, 100), {100, 50}, gfx::Color::colorWithWhite(1, 1));
    // Blue 20 x 20 at (10, 10) at half opacity, with a shadow below it.
    auto faded = square(Rect(0, 0, 20, 20), {20, 20}, gfx::Color::colorWithRed(0, 0, 1, 1));
    faded->setOpacity(0.5);
    faded->setShadowColor(gfx::Color::colorWithWhite(0, 1));
    faded->setShadowOpacity(1);
    faded->setShadowRadius(0);
    faded->setShadowOffset({0, 15});
    root->addSublayer(faded);
    // A red square far outside the faded layer's bounds, turned, with a green square inside it.
    auto outside = square(Rect(0, 0, 20, 20), {150, 60}, gfx::Color::colorWithRed(1, 0, 0, 1));
    outside->setAffineTransform(gfx::AffineTransform::rotation(0.5));
    outside->addSublayer(square(Rect(0, 0, 6, 6), {10, 10}, gfx::Color::colorWithRed(0, 1, 0, 1)));
    faded->addSublayer(outside);

    const auto image = renderLayer(*root, 1);
    auto near = [](int value, int expected) { return std::abs(value - expected) <= 2; };
    // Blue over white at half: (127, 127, 255).
    const Pixel blue = pixelAt(image, 20, 20);
    EXPECT_TRUE(near(blue.r, 128) && near(blue.g, 128) && blue.b == 255) << int(blue.r) << " " << int(blue.g);
    // The shadow below the blue square, where only the shadow lies: black over white at half.
    const Pixel shadow = pixelAt(image, 20, 33);
    EXPECT_TRUE(near(shadow.r, 128) && near(shadow.g, 128) && near(shadow.b, 128)) << int(shadow.r);
    // The turned red square, at (10 + 150 - 10, 10 + 60 - 10) = (160, 70) less its green centre, and the green.
    const Pixel red = pixelAt(image, 160 + 8, 70);
    EXPECT_TRUE(red.r == 255 && near(red.g, 128) && near(red.b, 128)) << int(red.g) << " " << int(red.b);
    const Pixel green = pixelAt(image, 160, 70);
    EXPECT_TRUE(near(green.r, 128) && green.g == 255 && near(green.b, 128)) << int(green.r) << " " << int(green.b);
}
