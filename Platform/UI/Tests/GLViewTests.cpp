// The GL view (a picture drawn with OpenGL ES in a context of a share group, read back into the layer) and the
// display link (a call every frame of the shared clock).
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "UI/DisplayLink.h"
#include "UI/GLView.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A GL view whose drawing is a block, and that records what it found when drawn.
class ProbeGLView : public GLView {
public:
    using GLView::GLView;
    std::function<void()> draw = [] {
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    std::shared_ptr<gles::Context> currentWhenDrawn;
    GLint boundWhenDrawn = -1, viewport[4] = {0, 0, 0, 0};
    void drawRect(const Rect&) override {
        currentWhenDrawn = gles::Context::currentContext();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundWhenDrawn);
        glGetIntegerv(GL_VIEWPORT, viewport);
        draw();
    }
};

std::shared_ptr<ProbeGLView> makeView(Rect frame, double scale = 2) {
    auto view = View::make<ProbeGLView>(frame, gles::Context::create());
    view->setContentScaleFactor(scale);
    return view;
}

} // namespace

TEST(GLView, DrawsInItsContextIntoItsLayerAtBoundsTimesScaleTheRightWayUp) {
    auto view = makeView(Rect(0, 0, 10, 6));
    ASSERT_TRUE(view->context());
    // Red over all, green in the lower-left quarter of the drawable (GL's origin is the lower left).
    view->draw = [] {
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 10, 6);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    };
    ASSERT_TRUE(view->display());
    EXPECT_EQ(view->currentWhenDrawn, view->context());
    EXPECT_EQ(view->boundWhenDrawn, GLint(view->drawableFramebuffer()));
    EXPECT_NE(view->drawableFramebuffer(), 0u);
    EXPECT_EQ((std::vector<GLint>(view->viewport, view->viewport + 4)), (std::vector<GLint>{0, 0, 20, 12}));
    EXPECT_EQ(gles::Context::currentContext(), nullptr) << "the context is released after drawing";

    auto picture = view->snapshot();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 20u);
    EXPECT_EQ(picture->height(), 12u);
    EXPECT_EQ(pixelAt(picture, 0, 11), (Pixel{0, 255, 0, 255})) << "lower left";
    EXPECT_EQ(pixelAt(picture, 0, 0), (Pixel{255, 0, 0, 255})) << "upper left";
    EXPECT_EQ(pixelAt(picture, 19, 11), (Pixel{255, 0, 0, 255})) << "lower right";
    ASSERT_TRUE(view->layer()->contents());
    EXPECT_EQ(view->layer()->contents()->size(), (Size{10, 6}));
    // The layer shows it like any contents.
    auto rendered = renderView(*view, 2);
    EXPECT_EQ(pixelAt(rendered, 2, 10), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(view->displayCount(), 1u);

    // A new size makes a new drawable at the next display.
    view->setFrame(Rect(0, 0, 4, 3));
    ASSERT_TRUE(view->display());
    EXPECT_EQ(view->snapshot()->width(), 8u);
    EXPECT_EQ(view->snapshot()->height(), 6u);
}

TEST(GLView, DrawableFormatsGiveTheirColourDepthAndAlpha) {
    struct Case {
        GLViewDrawableColorFormat color;
        GLViewDrawableDepthFormat depth;
        GLint redBits, depthBits;
        std::uint8_t alpha;
    };
    const Case cases[] = {
        {GLViewDrawableColorFormat::RGBA8888, GLViewDrawableDepthFormat::None, 8, 0, 128},
        {GLViewDrawableColorFormat::RGB565, GLViewDrawableDepthFormat::None, 5, 0, 255},
        {GLViewDrawableColorFormat::RGBA8888, GLViewDrawableDepthFormat::Format24, 8, 24, 128},
    };
    for (const auto& c : cases) {
        auto view = makeView(Rect(0, 0, 4, 4), 1);
        view->setDrawableColorFormat(c.color);
        view->setDrawableDepthFormat(c.depth);
        GLint red = -1, depth = -1;
        view->draw = [&] {
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &red);
            GLint type = GL_NONE;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
            depth = 0;
            if (type != GL_NONE) {
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                      GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth);
            }
            // Premultiplied half-transparent grey.
            glClearColor(0.25f, 0.25f, 0.25f, 0.5f);
            glClear(GL_COLOR_BUFFER_BIT);
        };
        ASSERT_TRUE(view->display());
        EXPECT_EQ(red, c.redBits);
        EXPECT_EQ(depth, c.depthBits);
        const Pixel p = pixelAt(view->snapshot(), 1, 1);
        EXPECT_NEAR(p.a, c.alpha, 1);
        EXPECT_NEAR(p.r, 64, 4) << "565 keeps five bits of red";
    }
}

TEST(GLView, RequestsFoldIntoOneDisplayBeforeTheNextFrame) {
    auto window = std::make_shared<Window>(Rect(0, 0, 40, 40));
    auto view = makeView(Rect(5, 5, 20, 20));
    window->addSubview(view);
    renderWindow(*window);
    EXPECT_EQ(view->displayCount(), 1u) << "a view draws when it first shows";
    renderWindow(*window);
    EXPECT_EQ(view->displayCount(), 1u) << "and then only when asked";

    view->draw = [] {
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    View& asView = *view;
    asView.setNeedsDisplay();
    view->setNeedsDisplayInRect(Rect(0, 0, 2, 2));
    view->setNeedsDisplay();
    EXPECT_TRUE(view->needsGLDisplay());
    auto frame = renderWindow(*window);
    EXPECT_EQ(view->displayCount(), 2u);
    EXPECT_FALSE(view->needsGLDisplay());
    EXPECT_EQ(pixelAt(frame, 20, 20), (Pixel{0, 0, 255, 255})) << "the frame shows the new picture";
    renderWindow(*window);
    EXPECT_EQ(view->displayCount(), 2u);

    view->setEnableSetNeedsDisplay(false);
    view->setNeedsDisplay();
    renderWindow(*window);
    EXPECT_EQ(view->displayCount(), 2u) << "only display() draws now";
}

TEST(GLView, ARectRequestRedrawsOnlyThePixelsUnderItAndAWholeRequestWins) {
    auto window = std::make_shared<Window>(Rect(0, 0, 40, 40));
    auto view = makeView(Rect(5, 5, 20, 20));
    window->addSubview(view);
    renderWindow(*window); // red all over
    auto clearTo = [](float r, float g, float b) {
        return [r, g, b] {
            glClearColor(r, g, b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        };
    };
    const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};

    // Points (2, 3) to (6.25, 8) at scale 2: pixel columns 4 to 12 (12.5 widened) and rows 6 to 15, from the top.
    view->draw = clearTo(0, 0, 1);
    view->setNeedsDisplayInRect(Rect(2, 3, 4.25, 5));
    auto frame = renderWindow(*window);
    EXPECT_EQ(view->displayCount(), 2u);
    auto picture = view->snapshot();
    const struct {
        int x, y;
        Pixel expected;
    } cases[] = {{4, 6, blue}, {12, 15, blue}, {3, 6, red}, {13, 6, red}, {4, 5, red}, {4, 16, red}, {39, 39, red}};
    for (const auto& c : cases) {
        EXPECT_EQ(pixelAt(picture, c.x, c.y), c.expected) << c.x << ", " << c.y;
    }
    // The window (at scale 2) shows the patched picture: point (3, 4) of the view is blue.
    EXPECT_EQ(pixelAt(frame, 2 * (5 + 3), 2 * (5 + 4)), blue);

    // A whole request made with rectangle requests draws everything.
    view->draw = clearTo(0, 1, 0);
    view->setNeedsDisplayInRect(Rect(0, 0, 1, 1));
    view->setNeedsDisplay();
    view->setNeedsDisplayInRect(Rect(0, 0, 1, 1));
    renderWindow(*window);
    EXPECT_EQ(pixelAt(view->snapshot(), 39, 39), green);

    // Without a previous picture of the drawable's size, a rectangle draws the whole view.
    view->setFrame(Rect(5, 5, 10, 10));
    view->draw = clearTo(0, 0, 1);
    ASSERT_TRUE(view->displayInRect(Rect(0, 0, 1, 1)));
    EXPECT_EQ(view->snapshot()->width(), 20u);
    EXPECT_EQ(pixelAt(view->snapshot(), 19, 19), blue);
    // An area outside the drawable draws nothing.
    EXPECT_TRUE(view->displayInRect(Rect(50, 50, 4, 4)));
    EXPECT_EQ(view->displayCount(), 4u);
}

TEST(GLView, PartialDrawingsInTurnKeepEveryEarlierChangeAndNeverAlterAPictureHandedOut) {
    // Pixels are points here. Each partial drawing after the first goes into the picture before the current one
    // (nothing else holds it): that picture must first take every pixel changed since it was current.
    auto view = makeView(Rect(0, 0, 10, 10), 1);
    auto clearTo = [](float r, float g, float b) {
        return [r, g, b] {
            glClearColor(r, g, b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        };
    };
    const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255}, black{0, 0, 0, 255};
    ASSERT_TRUE(view->display()); // red all over
    const void* first = view->snapshot().get();
    view->draw = clearTo(0, 0, 1);
    ASSERT_TRUE(view->displayInRect(Rect(0, 0, 2, 2)));
    view->draw = clearTo(0, 1, 0);
    ASSERT_TRUE(view->displayInRect(Rect(6, 6, 2, 2)));
    EXPECT_EQ(view->snapshot().get(), first) << "the first picture is drawn into again";
    view->draw = clearTo(0, 0, 0);
    ASSERT_TRUE(view->displayInRect(Rect(3, 0, 2, 2)));
    const struct {
        int x, y;
        Pixel expected;
    } cases[] = {{1, 1, blue}, {7, 7, green}, {4, 1, black}, {2, 2, red}, {9, 0, red}, {5, 7, red}};
    for (const auto& c : cases) {
        EXPECT_EQ(pixelAt(view->snapshot(), c.x, c.y), c.expected) << c.x << ", " << c.y;
    }

    // A picture someone holds stays as it was.
    const gfx::ImageRef held = view->snapshot();
    for (int k = 0; k < 3; ++k) {
        view->draw = clearTo(1, 1, 1);
        ASSERT_TRUE(view->displayInRect(Rect(2 * k, 8, 2, 2)));
    }
    EXPECT_EQ(pixelAt(held, 1, 9), red);
    EXPECT_EQ(pixelAt(held, 4, 1), black);
    EXPECT_EQ(pixelAt(view->snapshot(), 1, 9), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(view->snapshot(), 7, 7), green);
}

TEST(GLView, DisplayOnAnotherQueueHandsThePictureToTheMainQueue) {
    auto view = makeView(Rect(0, 0, 8, 8), 1);
    auto queue = fnd::DispatchQueue::serial("gl-view-test");
    // Waits on the test thread (the main one) for a display on the queue's own thread.
    auto displayOnQueue = [&] {
        std::promise<bool> done;
        queue->async([&] { done.set_value(view->display()); });
        return done.get_future().get();
    };
    ASSERT_TRUE(displayOnQueue());
    EXPECT_TRUE(view->snapshot());
    EXPECT_FALSE(view->layer()->contents()) << "the layer takes the picture on the main queue";
    fnd::MainLoop::drain();
    ASSERT_TRUE(view->layer()->contents());
    EXPECT_EQ(view->layer()->contents()->CGImage(), view->snapshot());

    // A picture still on its way when the view goes is dropped.
    ASSERT_TRUE(displayOnQueue());
    view.reset();
    fnd::MainLoop::drain();
}

TEST(GLView, WithoutAContextOrRoomItDrawsNothing) {
    auto noContext = View::make<ProbeGLView>(Rect(0, 0, 8, 8), nullptr);
    EXPECT_FALSE(noContext->display());
    auto empty = makeView(Rect(0, 0, 0, 8));
    EXPECT_EQ(empty->drawableWidth(), 0);
    EXPECT_FALSE(empty->display());
    EXPECT_EQ(empty->displayCount(), 0u);
    EXPECT_FALSE(empty->layer()->contents());
}

TEST(GLView, SeesTexelsAnotherContextOfItsGroupWroteAndFlushed) {
    auto writer = gles::Context::create();
    ASSERT_TRUE(writer);
    auto view =
        View::make<ProbeGLView>(Rect(0, 0, 2, 2), gles::Context::create(gles::API::OpenGLES2, writer->sharegroup()));
    view->setContentScaleFactor(1);
    GLuint texture = 0;
    auto fill = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        gles::ScopedCurrentContext current(writer);
        if (!texture) {
            glGenTextures(1, &texture);
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        const std::vector<std::uint8_t> texels{r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glFlush();
    };
    // The view copies the shared texture into its drawable.
    view->draw = [&] {
        GLuint read = 0;
        glGenFramebuffers(1, &read);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, view->drawableFramebuffer());
        glBlitFramebuffer(0, 0, 2, 2, 0, 0, 2, 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glDeleteFramebuffers(1, &read);
        view->bindDrawable();
    };
    fill(0, 0, 255);
    ASSERT_TRUE(view->display());
    EXPECT_EQ(pixelAt(view->snapshot(), 1, 1), (Pixel{0, 0, 255, 255}));
    fill(0, 255, 0);
    ASSERT_TRUE(view->display());
    EXPECT_EQ(pixelAt(view->snapshot(), 1, 1), (Pixel{0, 255, 0, 255}));
}

TEST(DisplayLink, CallsOncePerFrameOfTheSharedClockUntilInvalidated) {
    auto window = std::make_shared<Window>(Rect(0, 0, 40, 40));
    TestDriver driver(window);
    std::vector<double> stamps;
    auto link = DisplayLink::displayLinkWithCallback([&](DisplayLink& l) {
        EXPECT_DOUBLE_EQ(l.duration(), 1.0 / 60);
        EXPECT_DOUBLE_EQ(l.targetTimestamp(), l.timestamp() + 1.0 / 60);
        stamps.push_back(l.timestamp());
    });
    driver.advance(0.1);
    EXPECT_TRUE(stamps.empty()) << "not before it is added";
    EXPECT_EQ(DisplayLink::runningCount(), 0u);

    link->addToMainLoop();
    EXPECT_EQ(DisplayLink::runningCount(), 1u);
    const double start = driver.clock().now();
    driver.advance(0.1);
    ASSERT_EQ(stamps.size(), 6u);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_NEAR(stamps[i], start + double(i + 1) / 60, 1e-9);
    }
    // Steps shorter than a frame add up to one call per frame: twelve quarter frames make three.
    stamps.clear();
    for (int i = 0; i < 12; ++i) {
        driver.advance(1.0 / 240);
    }
    EXPECT_EQ(stamps.size(), 3u);

    stamps.clear();
    link->setPaused(true);
    driver.advance(0.1);
    EXPECT_TRUE(stamps.empty());
    EXPECT_EQ(DisplayLink::runningCount(), 1u) << "a paused link still runs";
    link->setPaused(false);
    link->invalidate();
    EXPECT_FALSE(link->isValid());
    EXPECT_EQ(DisplayLink::runningCount(), 0u);
    driver.advance(0.1);
    EXPECT_TRUE(stamps.empty());
    link->addToMainLoop();
    EXPECT_EQ(DisplayLink::runningCount(), 0u) << "an invalidated link never runs again";
}

TEST(DisplayLink, TheMainLoopKeepsARunningLinkAndItsCallbackGoesAtInvalidate) {
    auto window = std::make_shared<Window>(Rect(0, 0, 40, 40));
    TestDriver driver(window);
    int calls = 0;
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    std::weak_ptr<DisplayLink> weakLink;
    {
        auto link = DisplayLink::displayLinkWithCallback([&calls, owner](DisplayLink&) { ++calls; });
        weakLink = link;
        link->addToMainLoop();
    }
    owner.reset();
    driver.advance(1.0 / 60);
    EXPECT_EQ(calls, 1);
    auto link = weakLink.lock();
    ASSERT_TRUE(link);
    EXPECT_FALSE(watch.expired()) << "the callback holds what it captured";
    link->invalidate();
    EXPECT_TRUE(watch.expired()) << "invalidating drops the callback";
}
