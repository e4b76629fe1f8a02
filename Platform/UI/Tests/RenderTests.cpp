/*
 * Renders small view and layer trees into images and compares single pixels with colours worked
 * out by hand. Three of the tests pass a view to renderView with an explicit scale; the last goes
 * through a window and a TestDriver and gets its scale from the main screen. That screen is global
 * state, so the test sets it before it makes the window and resets it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "Graphics/Context.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/View.h"
#include "UI/Window.h"

using namespace ui;

namespace {

const gfx::Color kRenderRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kRenderBlue = gfx::Color::colorWithRed(0, 0, 1, 1);

// Fills just the top left 5 by 5 of its own space, so that a test can tell the drawn part of the
// view from the rest.
class FilledSquareView : public View {
public:
    using View::View;
    void drawRect(const Rect&) override {
        gfx::Context* c = gfx::currentContext();
        c->setFillColor(kRenderBlue);
        c->fillRect(Rect(0, 0, 5, 5));
    }
};

} // namespace

// At scale 2 the view becomes 200 by 80 pixels and its one point border two pixels thick, so row 0
// is blue at mid-width while the centre shows the red background.
TEST(Render, RoundedBorderedViewAtScaleTwoHasTransparentCorners) {
    auto view = View::make(Rect(0, 0, 100, 40));
    view->setBackgroundColor(kRenderRed);
    view->layer()->setCornerRadius(10);
    view->layer()->setBorderWidth(1);
    view->layer()->setBorderColor(kRenderBlue);
    auto image = renderView(*view, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 200u);
    EXPECT_EQ(image->height(), 80u);
    for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 79}, {199, 79}}) {
        EXPECT_EQ(pixelAt(image, x, y).a, 0) << x << "," << y;
    }
    EXPECT_EQ(pixelAt(image, 100, 40), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 100, 0), (Pixel{0, 0, 255, 255})); // the border along the top
}

TEST(Render, SubviewsDrawingOpacityClippingAndHiddenViews) {
    auto root = View::make(Rect(0, 0, 40, 40));
    root->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    auto drawn = View::make<FilledSquareView>(Rect(10, 10, 10, 10));
    root->addSubview(drawn);
    auto faded = View::make(Rect(30, 0, 10, 10));
    faded->setBackgroundColor(kRenderRed);
    faded->setAlpha(0.5);
    root->addSubview(faded);
    auto hidden = View::make(Rect(0, 30, 10, 10));
    hidden->setBackgroundColor(kRenderRed);
    hidden->setHidden(true);
    root->addSubview(hidden);
    auto clipper = View::make(Rect(20, 20, 10, 10));
    clipper->setClipsToBounds(true);
    // In the root's space this covers 25..45, which the clipper cuts to 25..30. So (27, 27) is
    // blue, while (32, 32) lies inside this view but outside the clipper and stays white.
    auto overflow = View::make(Rect(5, 5, 20, 20));
    overflow->setBackgroundColor(kRenderBlue);
    clipper->addSubview(overflow);
    root->addSubview(clipper);

    auto image = renderView(*root, 1);
    EXPECT_EQ(pixelAt(image, 12, 12), (Pixel{0, 0, 255, 255})); // custom drawing in the subview's space
    EXPECT_EQ(pixelAt(image, 17, 17), (Pixel{255, 255, 255, 255}));
    // Red at half opacity over white keeps red at 255 and brings green to 127.5; the tolerances
    // take up the rounding.
    Pixel half = pixelAt(image, 35, 5);
    EXPECT_NEAR(half.r, 255, 1);
    EXPECT_NEAR(half.g, 128, 2);
    EXPECT_EQ(pixelAt(image, 5, 35), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(image, 27, 27), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(image, 32, 32), (Pixel{255, 255, 255, 255})); // clipped away
}

TEST(Render, ShapeAndGradientLayers) {
    auto root = View::make(Rect(0, 0, 20, 20));
    auto gradient = GradientLayer::layer();
    gradient->setFrame(Rect(0, 0, 20, 10));
    gradient->setColors({kRenderRed, kRenderBlue});
    root->layer()->addSublayer(gradient);
    auto shape = ShapeLayer::layer();
    // The path is in the layer's own space, so its 10 by 10 square lands at x 0..10, y 10..20 of
    // the root. The right half stays transparent, as the root has no background.
    shape->setFrame(Rect(0, 10, 20, 10));
    gfx::Path p;
    p.moveTo({0, 0});
    p.lineTo({10, 0});
    p.lineTo({10, 10});
    p.lineTo({0, 10});
    p.close();
    shape->setPath(p);
    shape->setFillColor(kRenderRed);
    root->layer()->addSublayer(shape);
    auto image = renderView(*root, 1);
    EXPECT_GT(pixelAt(image, 10, 0).r, pixelAt(image, 10, 9).r);
    EXPECT_LT(pixelAt(image, 10, 0).b, pixelAt(image, 10, 9).b);
    EXPECT_EQ(pixelAt(image, 5, 15), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 15, 15).a, 0);
}

TEST(Render, WindowRendersAtScreenScaleAndToPNG) {
    Screen::setMainScreenForTesting(Rect(0, 0, 50, 30), 2);
    auto window = std::make_shared<Window>(Rect(0, 0, 50, 30));
    window->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    TestDriver driver(window);
    auto image = driver.render();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 100u);
    // The process id keeps test processes that run at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("ui-render-test-" + std::to_string(::getpid()) + ".png");
    EXPECT_TRUE(driver.renderToPNG(path.string()));
    // This overload of file_size throws when the file does not exist, so a missing file fails the
    // test too.
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    std::filesystem::remove(path);
    EXPECT_FALSE(writePNG(nullptr, path.string()));
    Screen::setMainScreenForTesting(std::nullopt);
}
