// The canvas view on a real canvas in a tablet window: zoom limits and centring, content insets and layout,
// zoom to a rectangle, the transforms to the page, modes and their derived values, the display link, undo-all
// pacing, and the view with no room to draw.
#include <gtest/gtest.h>

#include <cmath>

#include "CanvasViewTestSupport.h"

using canvastest::CanvasViewScene;
using canvastest::Page;

namespace {

gfx::Path squarePath(double x, double y, double side) {
    gfx::Path p;
    p.moveTo({x, y});
    p.lineTo({x + side, y});
    p.lineTo({x + side, y + side});
    p.lineTo({x, y + side});
    p.close();
    return p;
}

TEST(CanvasViewTests, PageIsFittedAndCentred) {
    struct Case {
        const char* name;
        std::size_t width, height;
        double minimum;
        ui::EdgeInsets inset;
    } cases[] = {
        {"small page at zoom 1, centred", 500, 400, 1.0, {312, 134, 312, 134}},
        {"A4 page fills the height", 2480, 3508, double(float(1024.0 / 3508.0)), {0, 22, 0, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasViewScene scene(Page(c.width, c.height));
        EXPECT_DOUBLE_EQ(scene.scroll().minimumZoomScale(), c.minimum);
        EXPECT_DOUBLE_EQ(scene.scroll().maximumZoomScale(), 4.0);
        EXPECT_DOUBLE_EQ(scene.scroll().zoomScale(), c.minimum);
        EXPECT_EQ(scene.scroll().contentInset(), c.inset);
        EXPECT_TRUE(scene.view->isAtMinimumZoom());
        EXPECT_DOUBLE_EQ(scene.retina().renderingScale(), c.minimum);
        // The page's top-left pixel sits at the centring inset in the view.
        const ui::AffineTransform toPage = scene.view->canvasFromViewTransform();
        EXPECT_NEAR(c.inset.left * toPage.a + toPage.tx, 0, 1e-6);
        EXPECT_NEAR(c.inset.top * toPage.d + toPage.ty, 0, 1e-6);
        const ui::AffineTransform toView = scene.view->viewFromCanvasTransform();
        EXPECT_NEAR(toView.a * toPage.a, 1, 1e-9);
    }
}

TEST(CanvasViewTests, InsetsAndLayoutKeepThePageAtItsMinimum) {
    CanvasViewScene scene(Page(1000, 1400));
    const double fit = double(float(1024.0 / 1400.0));
    EXPECT_DOUBLE_EQ(scene.scroll().zoomScale(), fit);

    // Bars over the top and bottom: still at the (new) minimum, centred in the free area.
    scene.view->setContentInset({64, 0, 44, 0});
    const double barred = double(float(916.0 / 1400.0));
    EXPECT_DOUBLE_EQ(scene.scroll().minimumZoomScale(), barred);
    EXPECT_DOUBLE_EQ(scene.scroll().zoomScale(), barred);
    EXPECT_DOUBLE_EQ(scene.scroll().contentInset().top, 64);

    // Zoomed in, an inset change keeps the zoom.
    scene.scroll().setZoomScale(2);
    scene.view->setContentInset({0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(scene.scroll().zoomScale(), 2);

    // Turning the device while at the minimum refits the page, for a moment through the display link.
    scene.view->zoomOutAnimated(false);
    scene.view->setFrame(ui::Rect(0, 0, 1024, 768));
    scene.window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(scene.scroll().zoomScale(), double(float(768.0 / 1400.0)));
    EXPECT_TRUE(scene.view->usesDisplayLink());
    scene.driver->advance(1.1);
    EXPECT_FALSE(scene.view->usesDisplayLink());
    EXPECT_DOUBLE_EQ(scene.retina().renderingScale(), double(float(768.0 / 1400.0)));
}

TEST(CanvasViewTests, AWindowTurnedAndTurnedBackKeepsThePageCentred) {
    // The page fitted in the window, then in a landscape window and back: centred across each time, at the minimum.
    CanvasViewScene scene(Page(1000, 1400));
    const ui::Rect sizes[] = {ui::Rect(0, 0, 1000, 700), ui::Rect(0, 0, 768, 1024)};
    for (const ui::Rect& size : sizes) {
        scene.view->setFrame(size);
        scene.window->layoutIfNeeded();
        const ui::AffineTransform toView = scene.view->viewFromCanvasTransform();
        EXPECT_NEAR(toView.tx, (size.width() - 1000 * toView.a) / 2, 1) << size.width() << " x " << size.height();
        EXPECT_NEAR(toView.ty, (size.height() - 1400 * toView.d) / 2, 1) << size.width() << " x " << size.height();
    }
}

TEST(CanvasViewTests, NoRoomKeepsTheLimitsAndDrawsNothing) {
    // A view of zero size: the limits stay the scroll view's own, never zero or NaN.
    CanvasViewScene scene(Page(1000, 1400), ui::Rect(0, 0, 0, 0));
    EXPECT_DOUBLE_EQ(scene.scroll().minimumZoomScale(), 1);
    EXPECT_DOUBLE_EQ(scene.scroll().maximumZoomScale(), 1);
    EXPECT_FALSE(scene.retina().drawsPage());

    scene.view->setFrame(ui::Rect(0, 0, 768, 1024));
    scene.window->layoutIfNeeded();
    const double fit = double(float(1024.0 / 1400.0));
    EXPECT_DOUBLE_EQ(scene.scroll().minimumZoomScale(), fit);
    EXPECT_TRUE(scene.retina().drawsPage());

    // Insets larger than the view: the limits keep their last values and nothing is drawn until there is room.
    scene.view->setContentInset({600, 0, 600, 0});
    EXPECT_DOUBLE_EQ(scene.scroll().minimumZoomScale(), fit);
    EXPECT_DOUBLE_EQ(scene.scroll().maximumZoomScale(), 4);
    EXPECT_FALSE(std::isnan(scene.scroll().zoomScale()));
    EXPECT_FALSE(scene.retina().drawsPage());
    scene.window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(scene.scroll().minimumZoomScale(), fit);
    scene.view->setContentInset({});
    EXPECT_TRUE(scene.retina().drawsPage());
}

TEST(CanvasViewTests, ZoomToRectFillsTheViewWithMargins) {
    CanvasViewScene scene(Page(1000, 1400));
    // A 100-point square about a view point: zoomed as far as the maximum allows, the point stays in the middle.
    const ui::AffineTransform toPage = scene.view->canvasFromViewTransform();
    const ui::Point viewPoint{300, 400};
    const ui::Point pagePoint{viewPoint.x * toPage.a + toPage.tx, viewPoint.y * toPage.d + toPage.ty};
    scene.view->zoomToRect(ui::Rect(viewPoint.x - 50, viewPoint.y - 50, 100, 100), 0, 0, false);
    EXPECT_DOUBLE_EQ(scene.scroll().zoomScale(), 4);
    const ui::AffineTransform toView = scene.view->viewFromCanvasTransform();
    EXPECT_NEAR(pagePoint.x * toView.a + toView.tx, 384, 1);
    EXPECT_NEAR(pagePoint.y * toView.d + toView.ty, 512, 1);

    // A wide rectangle fills the width with 10 % margins.
    scene.view->zoomOutAnimated(false);
    const ui::AffineTransform again = scene.view->viewFromCanvasTransform();
    const ui::Rect wide(again.tx + 100 * again.a, again.ty + 200 * again.d, 800 * again.a, 100 * again.d);
    scene.view->zoomToRect(wide, 0, 0, false);
    EXPECT_NEAR(scene.scroll().zoomScale(), 768.0 / 960.0, 1e-6);
}

TEST(CanvasViewTests, ZoomNearTheEdgeOfAShortPageKeepsItCentred) {
    // 448 x 172 at zoom 4 is 688 points high: centred, 168 points free above and below, wherever the zoom aimed.
    CanvasViewScene scene(Page(448, 172));
    const ui::AffineTransform toView = scene.view->viewFromCanvasTransform();
    scene.view->zoomToRect(ui::Rect(toView.tx + 100 * toView.a, toView.ty, 20, 20), 0, 0, false);
    EXPECT_DOUBLE_EQ(scene.scroll().zoomScale(), 4);
    const ui::AffineTransform zoomed = scene.view->viewFromCanvasTransform();
    EXPECT_NEAR(zoomed.ty, 168, 1e-6);
    EXPECT_EQ(scene.retina().renderingOffset(), scene.scroll().contentOffset());

    // Zoomed out again from the page's right end, the page is centred both ways.
    scene.view->zoomOutAnimated(false);
    const ui::AffineTransform fitted = scene.view->viewFromCanvasTransform();
    EXPECT_NEAR(fitted.tx, (768 - 448 * fitted.a) / 2, 1);
    EXPECT_NEAR(fitted.ty, (1024 - 172 * fitted.d) / 2, 1);
    EXPECT_EQ(scene.retina().renderingOffset(), scene.scroll().contentOffset());
}

TEST(CanvasViewTests, ModesAndDerivedValues) {
    CanvasViewScene scene(Page(500, 400));
    VDCanvasView& view = *scene.view;
    EXPECT_EQ(view.mode(), VDCanvasViewModePan);
    // The current mode again does nothing: the cursor scaling keeps its first value.
    view.setMode(VDCanvasViewModePan);
    EXPECT_DOUBLE_EQ(view.cursorScaling(), 0);

    struct Case {
        std::int64_t mode;
        std::uint64_t style;
        std::int64_t intent, drawingMode;
        bool closing;
    } cases[] = {
        {VDCanvasViewModePen, 0, 0, 1, false},    {VDCanvasViewModePen, 1, 1, 1, false},
        {VDCanvasViewModeEraser, 1, 2, 1, false}, {VDCanvasViewModeLasso, 0, 0, 0, true},
        {VDCanvasViewModePan, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + std::int64_t(c.style));
        view.setDrawingStyle(c.style);
        view.setMode(c.mode);
        EXPECT_DOUBLE_EQ(view.cursorScaling(), 1.0);
        EXPECT_EQ(view.drawingIntent(), c.intent);
        EXPECT_EQ(view.drawingMode(), c.drawingMode);
        EXPECT_EQ(view.automaticPathCosingEnabled(), c.closing);
    }

    const std::pair<std::uint64_t, ui::Point> offsets[] = {{0, {0, 0}}, {1, {0, -15}}, {2, {0, -25}}, {7, {0, -15}}};
    for (const auto& [type, offset] : offsets) {
        view.setEditingToolOffsetType(type);
        EXPECT_EQ(view.editingToolOffset(), offset) << type;
    }

    // The display mode picks the background grey.
    view.setDisplayMode(1);
    EXPECT_EQ(view.displayMode(), 1);
    EXPECT_EQ(*view.backgroundColor(), gfx::Color::colorWithWhite(VDCanvas::backgroundGrayLevelForEditing(), 1));
}

TEST(CanvasViewTests, DisplayLinkIsCounted) {
    CanvasViewScene scene(Page(500, 400));
    VDCanvasView& view = *scene.view;
    // Layout at the minimum zoom holds the link for a second.
    EXPECT_TRUE(view.usesDisplayLink());
    scene.driver->advance(1.05);
    EXPECT_FALSE(view.usesDisplayLink());
    view.beginUsingDisplayLink();
    view.beginUsingDisplayLink();
    view.endUsingDisplayLink();
    EXPECT_TRUE(view.usesDisplayLink());
    view.endUsingDisplayLink();
    EXPECT_FALSE(view.usesDisplayLink());
    // An end without a begin refreshes the rendering values without error.
    scene.scroll().setZoomScale(2);
    scene.retina().setRenderingScale(1);
    view.endUsingDisplayLink();
    EXPECT_FALSE(view.usesDisplayLink());
    EXPECT_DOUBLE_EQ(scene.retina().renderingScale(), 2);

    // An animated zoom feeds the retina view the values on screen at every frame.
    view.zoomOutAnimated(true);
    view.beginUsingDisplayLink();
    scene.driver->advance(0.1);
    const double midway = scene.retina().renderingScale();
    EXPECT_LT(midway, 2);
    EXPECT_GT(midway, 1);
    scene.driver->advance(0.5);
    view.endUsingDisplayLink();
    EXPECT_DOUBLE_EQ(scene.retina().renderingScale(), 1);
}

TEST(CanvasViewTests, UndoAllStepsOncePerPassWithOneCompletion) {
    CanvasViewScene scene(Page(500, 400));
    VDCanvas& canvas = *scene.canvas;
    for (int i = 0; i < 3; ++i) {
        canvas.drawWithPath(squarePath(20 + 60 * i, 20, 30), nullptr);
        canvastest::settle(canvas);
    }
    ASSERT_EQ(canvas.changeCounter(), 3);

    int completions = 0;
    scene.view->undoAllWithCompletion([&] { ++completions; });
    // The first step runs at once; each further one a pass of the main loop 0.01 s later.
    EXPECT_EQ(canvas.changeCounter(), 2);
    scene.driver->advance(0.005);
    EXPECT_EQ(canvas.changeCounter(), 2);
    scene.driver->advance(0.006);
    EXPECT_EQ(canvas.changeCounter(), 1);
    EXPECT_EQ(completions, 0);
    scene.driver->advance(0.011);
    EXPECT_EQ(canvas.changeCounter(), 0);
    EXPECT_EQ(completions, 1);
    scene.driver->advance(0.1);
    EXPECT_EQ(completions, 1);

    // Nothing left to undo: the completion runs at once.
    scene.view->undoAllWithCompletion([&] { ++completions; });
    EXPECT_EQ(completions, 2);

    // Redo-all brings the three back the same way.
    scene.view->redoAllWithCompletion([&] { ++completions; });
    scene.driver->advance(0.05);
    EXPECT_EQ(canvas.changeCounter(), 3);
    EXPECT_EQ(completions, 3);
}

} // namespace
