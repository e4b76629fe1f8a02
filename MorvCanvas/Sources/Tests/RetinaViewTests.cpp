// The retina view: where the page lands for a zoom and offset, which template a display mode renders, the
// viewer-offset timer, and that a frame drawn while an export runs leaves the export as it would be alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CanvasViewTestSupport.h"
#include "GLTestSupport.h"
#include "UI/Device.h"

using canvastest::Page;

namespace {

// The grey of a snapshot pixel (the view's pictures are opaque).
int greyAt(const gfx::ImageRef& picture, int x, int y) {
    const std::uint8_t* p = picture->row(std::size_t(y)) + 4 * x;
    return (int(p[0]) + int(p[1]) + int(p[2])) / 3;
}

bool samePixels(const gfx::ImageRef& a, const gfx::ImageRef& b) {
    if (!a || !b || a->width() != b->width() || a->height() != b->height() || a->bitsPerPixel() != b->bitsPerPixel()) {
        return false;
    }
    const std::size_t rowBytes = a->width() * a->bitsPerPixel() / 8;
    for (std::size_t y = 0; y < a->height(); ++y) {
        if (std::memcmp(a->row(y), b->row(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

class RetinaViewTest : public ::testing::Test {
protected:
    // A 512 x 1024 page with one ink square, columns and rows 20 to 119, in a view 512 x 768 points.
    void SetUp() override {
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        sharedLogCapture()->clear();
        window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        window_->makeKeyAndVisible();
        driver_ = std::make_unique<ui::TestDriver>(window_);
        Page page(512, 1024);
        page.fill(20, 20, 120, 120, 0);
        canvas_ = canvastest::preparedCanvas(page);
        retina_ = VDRetinaView::create(ui::Rect(0, 0, 512, 768), canvas_);
        window_->addSubview(retina_);
    }
    void TearDown() override {
        ui::Device::currentDevice()->setViewerOffset({0, 0});
        retina_->removeFromSuperview();
        retina_.reset();
        canvas_->waitUntilAllCanvasOperationsAreFinished();
        fnd::MainLoop::drain();
    }
    gfx::ImageRef frame() {
        EXPECT_TRUE(retina_->display());
        return retina_->snapshot();
    }

    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    VDCanvasRef canvas_;
    std::shared_ptr<VDRetinaView> retina_;
};

TEST_F(RetinaViewTest, PageLandsWhereZoomAndOffsetPutIt) {
    // Zoom 1 at offset (0, 0): the page's top-left corner is the view's, 768 of its 1024 rows are shown.
    EXPECT_EQ(retina_->bottomLeftRenderingOffset(), ui::Point(0, 256));
    auto picture = frame();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), 1024u); // 512 points at scale 2
    ASSERT_EQ(picture->height(), 1536u);
    EXPECT_LT(greyAt(picture, 140, 140), 100); // point (70, 70): inside the square
    EXPECT_GT(greyAt(picture, 600, 600), 200); // paper

    // Zoom 2 scrolled by (100, 100) points: the square's centre (70, 70) shows at point (40, 40).
    retina_->setRenderingScale(2);
    retina_->setRenderingOffset({100, 100});
    picture = frame();
    EXPECT_LT(greyAt(picture, 80, 80), 100);
    EXPECT_GT(greyAt(picture, 2 * 160, 2 * 160), 200); // point (160, 160) is page pixel (130, 130): paper
}

TEST_F(RetinaViewTest, MissingTemplateFallsBackToTheViewingTemplate) {
    const auto viewing = frame();
    EXPECT_FALSE(sharedLogCapture()->contains("missing rendering template!"));
    for (std::int64_t mode : {std::int64_t(2), std::int64_t(7)}) {
        SCOPED_TRACE(mode);
        sharedLogCapture()->clear();
        retina_->setDisplayMode(mode);
        EXPECT_TRUE(samePixels(frame(), viewing));
        EXPECT_TRUE(sharedLogCapture()->contains("missing rendering template!"));
    }
    // With a template, mode 2 renders it: the editing template differs from the viewing one only by its grey, so
    // check the choice rather than pixels.
    auto editing = VDCanvas::templateForCanvasEditing();
    retina_->setDisplayMode(VDRetinaViewDisplayModeRenderingTemplate);
    retina_->setRenderingTemplate(editing);
    EXPECT_EQ(retina_->templateForRendering(), editing);
}

TEST_F(RetinaViewTest, ViewerOffsetTimerFollowsTheTemplate) {
    auto tilting = VDCanvas::templateForCanvasViewing();
    tilting->setUsesViewerOffset(true);
    retina_->setRenderingTemplate(tilting);
    auto timer = retina_->viewerOffsetTimer();
    ASSERT_TRUE(timer && timer->isValid());
    EXPECT_DOUBLE_EQ(timer->interval(), 1.0 / 30.0);

    // The device tilts: the next tick reads the probe's on-screen shift.
    ui::Device::currentDevice()->setViewerOffset({0.5, 0});
    driver_->advance(1.0 / 30.0 + 0.001);
    EXPECT_EQ(retina_->viewerOffset(), ui::Point(0.5, 0));

    // The same template again changes nothing.
    retina_->setRenderingTemplate(tilting);
    EXPECT_EQ(retina_->viewerOffsetTimer(), timer);
    EXPECT_EQ(retina_->viewerOffset(), ui::Point(0.5, 0));

    // A template without the viewer offset stops the timer and resets the offset.
    retina_->setRenderingTemplate(VDCanvas::templateForCanvasViewing());
    EXPECT_FALSE(retina_->viewerOffsetTimer());
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(retina_->viewerOffset(), ui::Point(0, 0));
    driver_->advance(0.1);
    EXPECT_EQ(retina_->viewerOffset(), ui::Point(0, 0));
}

TEST_F(RetinaViewTest, RedrawsWhenTheSelectionThicknessOrShowingChanges) {
    // A requested frame is drawn in the window's next layout pass.
    auto flush = [this] { window_->layoutIfNeeded(); };
    flush();
    ASSERT_FALSE(retina_->needsGLDisplay());
    const auto frames = retina_->displayCount();
    canvas_->setForegroundThickness(2.5f);
    fnd::MainLoop::drain();
    EXPECT_TRUE(retina_->needsGLDisplay());
    flush();
    EXPECT_EQ(retina_->displayCount(), frames + 1);
    retina_->setShowsSelection(true);
    EXPECT_TRUE(retina_->needsGLDisplay());
    flush();
    retina_->setShowsSelection(true);
    EXPECT_FALSE(retina_->needsGLDisplay());
}

TEST_F(RetinaViewTest, NoPageIsDrawnWhileThereIsNoRoom) {
    retina_->setDrawsPage(false);
    auto picture = frame();
    // Only the clear colour (0.5, 0.8, 0.8): no ink where the square is.
    EXPECT_GT(greyAt(picture, 140, 140), 150);
    EXPECT_EQ(greyAt(picture, 140, 140), greyAt(picture, 600, 600));
}

TEST_F(RetinaViewTest, RedrawingTheEditedPagePartEqualsAWholeRedraw) {
    // A slanted stroke in page coordinates (y down), some of it soft-edged.
    auto strokeAt = [](double x, double y) {
        gfx::Path path;
        path.moveTo({x, y});
        path.lineTo({x + 80.3, y + 3.6});
        path.lineTo({x + 80.3, y + 9.1});
        path.lineTo({x, y + 5.5});
        path.close();
        return path;
    };
    const struct {
        const char* name;
        double zoom;
        ui::Point offset;
        std::int64_t mode;
        bool moveAfterLastFrame; // the offset changes between the last frame and the edit's redraw
    } cases[] = {
        {"zoom 1", 1, {0, 0}, VDRetinaViewDisplayModeViewing, false},
        {"zoom 2.5, scrolled", 2.5, {37, 91}, VDRetinaViewDisplayModeEditing, false},
        {"stroke partly outside the view", 2.5, {300, 91}, VDRetinaViewDisplayModeViewing, false},
        {"scrolled since the last frame", 2.5, {37, 91}, VDRetinaViewDisplayModeViewing, true},
    };
    double row = 150;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        retina_->setRenderingScale(c.zoom);
        retina_->setRenderingOffset(c.offset);
        retina_->setDisplayMode(c.mode);
        const auto before = frame();
        if (c.moveAfterLastFrame) {
            retina_->setRenderingOffset({c.offset.x + 3, c.offset.y - 5});
        }
        const gfx::Path stroke = strokeAt(60, row);
        row += 40;
        canvas_->drawWithPath(stroke, nullptr);
        canvas_->waitUntilAllCanvasOperationsAreFinished();
        fnd::MainLoop::drain();
        const auto frames = retina_->displayCount();
        retina_->setNeedsDisplayInPageRect(canvas_->_retinaUpdateBoundsForBounds(canvas_->_boundsForPath(stroke)));
        window_->layoutIfNeeded();
        ASSERT_EQ(retina_->displayCount(), frames + 1);
        const auto partial = retina_->snapshot();
        EXPECT_FALSE(samePixels(partial, before)) << "the stroke shows";
        EXPECT_TRUE(samePixels(partial, frame()));
    }
}

TEST_F(RetinaViewTest, ExportWhileTheViewRendersEqualsExportAlone) {
    auto exportPage = [this] {
        return canvas_->createImageUsingTemplate(*VDCanvas::templateForCanvasViewing(),
                                                 {{VDImageOptionRenderingScale, 0.75}});
    };
    const auto alone = exportPage();
    ASSERT_TRUE(alone);

    // The view renders at another scale and offset (other uniform values) as fast as it can while the export runs
    // tile by tile on the canvas's context queue.
    retina_->setRenderingScale(2.5);
    retina_->setRenderingOffset({37, 91});
    std::atomic<bool> done{false};
    gfx::ImageRef during;
    std::thread exporter([&] {
        during = exportPage();
        done = true;
    });
    int frames = 0;
    while (!done || frames < 3) {
        ASSERT_TRUE(retina_->display());
        ++frames;
    }
    exporter.join();
    EXPECT_TRUE(samePixels(during, alone));
    EXPECT_GE(frames, 3);
}

} // namespace
