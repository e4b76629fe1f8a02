/*
 * Checks the context's texture viewer: the fitting arithmetic, what showTexture paints, the reuse
 * of its window, and a call from a second thread. Tests upload a half red, half blue texture, show
 * it and sample pixels from the debug view's layer contents, where yellow marks the area the
 * picture does not cover. The fixture's GL context is current while textures are made, and a show
 * on the main thread must leave it current again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Foundation/MainLoop.h"
#include "GLES/Context.h"
#include "Graphics/Image.h"
#include "IPGLTestSupport.h"
#include "IPGLView.h"
#include "IPOpenGLContext.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/Window.h"

namespace {

class IPTextureViewerTest : public IPGLContextTest {
protected:
    // A texture whose left half is red and right half blue (RGBA bytes).
    GLTextureRef halves(int width, int height) {
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
                p[0] = x < width / 2 ? 255 : 0;
                p[2] = x < width / 2 ? 0 : 255;
                p[3] = 255;
            }
        }
        auto t = context->allocator()->newTexture(
            GLTextureSpecifierMake2D(GL_TEXTURE_2D, width, height, GL_RGBA, GL_UNSIGNED_BYTE));
        t->loadImageData(GLTextureImageDataMakeWithBytes(pixels.data()));
        return t;
    }
    // A pixel of what the debug view shows, x and y in pixels from its top left.
    ui::Pixel shown(std::size_t x, std::size_t y) {
        return ui::pixelAt(context->debugView()->layer()->contents()->CGImage(), x, y);
    }
};

const ui::Pixel kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255};

TEST_F(IPTextureViewerTest, FitRectangles) {
    // The wider side sets the scale: 640 / 100 = 6.4, so the height is 50 x 6.4 = 320, centred at
    // (640 - 320) / 2 = 160.
    EXPECT_EQ(IPOpenGLContext::_debugFitRect(100, 50, 640, 640), gfx::Rect(0, 160, 640, 320));
    EXPECT_EQ(IPOpenGLContext::_debugFitRect(50, 100, 640, 640), gfx::Rect(160, 0, 320, 640));
    EXPECT_EQ(IPOpenGLContext::_debugFitRect(640, 640, 640, 640), gfx::Rect(0, 0, 640, 640));
}

TEST_F(IPTextureViewerTest, ShowsZoomsSwizzlesAndReusesItsWindow) {
    const double scale = ui::Screen::mainScreen()->scale();
    // The view is 320 points wide, while sampling works in pixels, hence the screen scale.
    const auto side = std::size_t(320 * scale);
    context->showTexture(halves(100, 50));
    ASSERT_TRUE(context->debugWindow());
    EXPECT_EQ(context->debugWindow()->bounds(), ui::Rect(0, 0, 320, 320));
    EXPECT_EQ(gles::Context::currentContext(), gl) << "the caller's context is current again";
    EXPECT_EQ(shown(side / 4, side / 2), kRed);
    EXPECT_EQ(shown(3 * side / 4, side / 2), kBlue);
    EXPECT_EQ(shown(side / 2, side / 8), kYellow) << "above the aspect-fitted picture";

    context->showTexture(halves(100, 50), 2.0f, "bgra");
    EXPECT_EQ(context->zoom(), 2.0f);
    // At zoom 2 the picture covers the margin that was yellow before. Sampling 2 pixels either
    // side of the centre line shows that the zoom kept the colour edge in the middle.
    EXPECT_EQ(shown(side / 2 - 2, side / 8), kBlue) << "zoomed about the centre, red and blue swapped";
    EXPECT_EQ(shown(side / 2 + 2, side / 8), kRed);

    const auto window = context->debugWindow();
    const auto view = context->debugView();
    context->closeDebugViewer();
    EXPECT_TRUE(window->isHidden());
    // 50 x 100 fits as 160 x 320 points and halves to 80 x 160, covering x 120 to 200 and y 80 to
    // 240. The samples at y 40 and at x 80 fall outside it.
    context->showTexture(halves(50, 100), 0.5f);
    EXPECT_EQ(context->debugWindow(), window);
    EXPECT_EQ(context->debugView(), view);
    EXPECT_FALSE(window->isHidden());
    EXPECT_EQ(shown(side / 2, side / 8), kYellow) << "half size: the picture spans the middle half of the height";
    EXPECT_EQ(shown(side / 4, side / 2), kYellow) << "and the middle quarter of the width";
    EXPECT_EQ(shown(side / 2 - 2, side / 2), kRed);

    // The window renders headless with the picture in it.
    const gfx::ImageRef picture = ui::renderWindow(*window);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), side);
}

TEST_F(IPTextureViewerTest, DrawsOnlyItsOwnViewWithATexture) {
    context->showTexture(halves(8, 8));
    auto other =
        std::make_shared<IPGLView>(ui::Rect(0, 0, 4, 4), gles::Context::create(gles::API::OpenGLES2, gl->sharegroup()));
    // The second view asks the same delegate to draw, and the delegate must ignore a view that is
    // not its debug view.
    other->setDelegate(context.get());
    other->display();
    EXPECT_EQ(ui::pixelAt(other->layer()->contents()->CGImage(), 1, 1).r, 0) << "not drawn, not cleared to yellow";
    context->setDebugTexture(nullptr);
    context->debugView()->display();
    EXPECT_NE(shown(1, 1), kYellow);
}

TEST_F(IPTextureViewerTest, ShowFromAnotherThreadWaitsForTheMainQueue) {
    auto texture = halves(16, 16);
    // A GL context should be current on one thread at a time, so the main thread gives it up
    // before the caller takes it and reclaims it after the join.
    gles::Context::setCurrentContext(nullptr);
    bool returned = false;
    std::thread caller([&] {
        gles::Context::setCurrentContext(gl);
        context->showTexture(texture, 1.0f, "rgba", 0.01);
        gles::Context::setCurrentContext(nullptr);
        returned = true;
    });
    // The main loop has to run before the join: the show waits for the main queue, and joining
    // first would leave both threads waiting.
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return context->debugTexture() != nullptr; }, 20));
    caller.join();
    EXPECT_TRUE(returned);
    gles::Context::setCurrentContext(gl);
    EXPECT_EQ(context->debugTexture(), texture);
}

} // namespace
