// Shape layers under a transform with perspective: their paths are mapped point by point through the whole
// matrix, strokes widen with the local scale, and a window's incremental frames repaint what they cover.
#include <gtest/gtest.h>

#include "UI/FrameRenderer.h"
#include "UI/Layer.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "UITestSupport.h"

using namespace ui;
using uitest::WithoutActions;

namespace {

struct ProjectiveScene {
    LayerRef root = Layer::layer();
    LayerRef container = Layer::layer();
    std::shared_ptr<ShapeLayer> shape = ShapeLayer::layer();

    explicit ProjectiveScene(const Transform3D& transform) {
        root->setBounds(Rect(0, 0, 200, 100));
        container->setAnchorPoint({0, 0});
        container->setBounds(Rect(0, 0, 200, 100));
        container->setPosition({0, 0});
        container->setTransform(transform);
        root->addSublayer(container);
        shape->setBounds(Rect(0, 0, 200, 100));
        shape->setPosition({100, 50});
        container->addSublayer(shape);
    }
};

gfx::Path rect(double x, double y, double w, double h) {
    gfx::Path p;
    p.moveTo({x, y});
    p.lineTo({x + w, y});
    p.lineTo({x + w, y + h});
    p.lineTo({x, y + h});
    p.close();
    return p;
}

} // namespace

TEST(ProjectiveLayers, AShapeIsDrawnWhereTheWholeMatrixPutsItsPoints) {
    // w = 1 + 0.002 x: points further right are pulled in towards the origin.
    Transform3D perspective;
    perspective.m14 = 0.002;
    WithoutActions now;
    ProjectiveScene scene(perspective);
    scene.shape->setPath(rect(100, 10, 20, 20));
    auto image = renderLayer(*scene.root, 1);
    // (110, 20) lands at (110 / 1.22, 20 / 1.22) = (90.2, 16.4).
    EXPECT_EQ(pixelAt(image, 90, 16).a, 255);
    // Drawn through the affine part alone, the square would be at (100..120, 10..30): that place stays clear.
    EXPECT_EQ(pixelAt(image, 110, 20).a, 0);
    EXPECT_EQ(pixelAt(image, 118, 28).a, 0);
}

TEST(ProjectiveLayers, StrokesWidenWithTheLocalScaleOfTheTransform) {
    // m44 = 0.5 divides every point by 0.5: a uniform scale by 2 that is not affine in form.
    Transform3D doubling;
    doubling.m44 = 0.5;
    ASSERT_FALSE(doubling.isAffine());
    WithoutActions now;
    ProjectiveScene scene(doubling);
    gfx::Path line;
    line.moveTo({20.5, 5});
    line.lineTo({20.5, 45});
    scene.shape->setPath(line);
    scene.shape->setFillColor(std::nullopt);
    scene.shape->setStrokeColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    scene.shape->setLineWidth(1);
    auto image = renderLayer(*scene.root, 1);
    // The line runs at x = 41 and is 2 pixels wide: pixels 40 and 41.
    EXPECT_EQ(pixelAt(image, 40, 50).a, 255);
    EXPECT_EQ(pixelAt(image, 41, 50).a, 255);
    EXPECT_EQ(pixelAt(image, 39, 50).a, 0);
    EXPECT_EQ(pixelAt(image, 42, 50).a, 0);
    EXPECT_EQ(pixelAt(image, 20, 20).a, 0);
}

TEST(ProjectiveLayers, AnAffineTransformDrawsAsBefore) {
    WithoutActions now;
    ProjectiveScene projective(Transform3D::scale(2, 2, 1));
    projective.shape->setPath(rect(10, 10, 10, 10));
    auto image = renderLayer(*projective.root, 1);
    EXPECT_EQ(pixelAt(image, 25, 25).a, 255);
    EXPECT_EQ(pixelAt(image, 45, 25).a, 0);
}

TEST(ProjectiveLayers, AWindowFrameAfterAChangeUnderPerspectiveShowsWhatAFullRenderShows) {
    Screen::setMainScreenForTesting(Rect(0, 0, 200, 100), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 200, 100));
    window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    TestDriver driver(window);
    // A small shape whose drawing lands well left of its affine box (120..160, 40..80) under the perspective.
    Transform3D perspective;
    perspective.m14 = 0.004;
    WithoutActions now;
    ProjectiveScene scene(perspective);
    scene.shape->setBounds(Rect(0, 0, 40, 40));
    scene.shape->setPosition({140, 60});
    scene.shape->setPath(rect(5, 5, 30, 30));
    window->layer()->addSublayer(scene.container);
    FrameRenderer renderer(window);
    renderer.renderFrame();
    auto before = renderer.snapshot();
    EXPECT_EQ(pixelAt(before, 85, 38).r, 0); // (140, 60) / 1.56

    scene.shape->setPath(rect(30, 30, 10, 10));
    renderer.renderFrame();
    auto full = renderWindow(*window);
    auto frame = renderer.snapshot();
    EXPECT_EQ(pixelAt(full, 85, 38).r, 255); // the old square is gone
    for (std::size_t y = 0; y < 100; y += 2) {
        for (std::size_t x = 0; x < 200; x += 2) {
            ASSERT_EQ(pixelAt(frame, x, y), pixelAt(full, x, y)) << x << ", " << y;
        }
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(ProjectiveLayers, AShapesShadowFollowsItsStrokeNotItsBounds) {
    // A white line with a green glow, as the camera's page outline draws it, plain and under perspective.
    Transform3D perspective;
    perspective.m14 = 0.002;
    const struct {
        const char* name;
        Transform3D transform;
        Point nearLine; // a pixel just beside the line's edge, inside the glow
        Point onLine;
    } cases[] = {
        {"plain", Transform3D(), {100, 52}, {100, 50}},
        // (100, 50) lands at (100 / 1.2, 50 / 1.2) = (83.3, 41.7); the glow lies below it.
        {"perspective", perspective, {83, 43}, {83, 41}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WithoutActions now;
        ProjectiveScene scene(c.transform);
        gfx::Path line;
        line.moveTo({60, 50});
        line.lineTo({140, 50});
        scene.shape->setPath(line);
        scene.shape->setFillColor(std::nullopt);
        scene.shape->setStrokeColor(gfx::Color::colorWithWhite(1, 1));
        scene.shape->setLineWidth(2);
        scene.shape->setShadowColor(gfx::Color::colorWithRed(0, 1, 0, 1));
        scene.shape->setShadowOpacity(1);
        scene.shape->setShadowRadius(4);
        scene.shape->setShadowOffset({0, 0});
        auto image = renderLayer(*scene.root, 1);
        const Pixel glow = pixelAt(image, int(c.nearLine.x), int(c.nearLine.y));
        EXPECT_GT(glow.a, 100);
        EXPECT_GT(glow.g, glow.r);
        const Pixel stroke = pixelAt(image, int(c.onLine.x), int(c.onLine.y));
        EXPECT_EQ(stroke.a, 255);
        EXPECT_GT(stroke.r, 200);
        // Far from the line, and at the corners of the layer's bounds, nothing: the shadow is not the bounds'.
        EXPECT_EQ(pixelAt(image, 100, 85).a, 0);
        EXPECT_EQ(pixelAt(image, 2, 2).a, 0);
        EXPECT_EQ(pixelAt(image, 30, 50).a, 0);
    }
}
