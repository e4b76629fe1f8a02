#include <gtest/gtest.h>

#include "UI/Renderer.h"
#include "UI/View.h"
#include "UI/VisualEffectView.h"

using namespace ui;

TEST(VisualEffectView, BlursWhatLiesBeneathUnderItsTintAndHoldsContentOnTop) {
    // Red on the left half, blue on the right; the blur view spans the seam in the middle band.
    auto root = View::make(Rect(0, 0, 100, 60));
    root->setBackgroundColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    auto blue = View::make(Rect(50, 0, 50, 60));
    blue->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 1, 1));
    root->addSubview(blue);
    auto blur = View::make<VisualEffectView>(BlurEffect::effectWithStyle(BlurEffectStyle::Light), Rect(0, 20, 100, 40));
    root->addSubview(blur);
    auto content = View::make(Rect(0, 30, 10, 10));
    content->setBackgroundColor(gfx::Color::colorWithRed(0, 1, 0, 1));
    blur->contentView()->addSubview(content);
    blur->setFrame(Rect(0, 20, 100, 40));
    EXPECT_EQ(blur->contentView()->frame(), Rect(0, 0, 100, 40));

    for (double scale : {1.0, 2.0}) {
        auto image = renderView(*root, scale);
        auto at = [&](double x, double y) { return pixelAt(image, std::size_t(x * scale), std::size_t(y * scale)); };
        // Above the blur view the seam is sharp.
        EXPECT_EQ(at(48, 5), (Pixel{255, 0, 0, 255})) << scale;
        // Inside, colours from both sides mix at the seam, and everything is lightened by the tint.
        const Pixel seam = at(50, 40);
        EXPECT_GT(seam.r, 100) << scale;
        EXPECT_GT(seam.b, 100) << scale;
        const Pixel far = at(10, 40);
        EXPECT_EQ(far.r, 255) << scale;
        EXPECT_GT(far.g, 50) << scale;
        EXPECT_EQ(far.g, far.b) << scale;
        // The content view draws over the effect, unblurred.
        EXPECT_EQ(at(5, 55), (Pixel{0, 255, 0, 255})) << scale;
    }

    // A vibrancy effect keeps its blur effect and draws nothing of its own.
    auto vibrancy = VibrancyEffect::effectForBlurEffect(BlurEffect::effectWithStyle(BlurEffectStyle::ExtraLight));
    EXPECT_EQ(vibrancy->blurEffect()->style(), BlurEffectStyle::ExtraLight);
    blur->setEffect(vibrancy);
    EXPECT_EQ(pixelAt(renderView(*root, 1), 10, 40), (Pixel{255, 0, 0, 255}));
}
