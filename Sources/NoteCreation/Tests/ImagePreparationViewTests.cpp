// The preparation view on a window: binding and preparing a picture, layout under quarter turns, the brightness and
// fade timing on the manual clock, letting the preview go and computing it again, page detection, and the crop
// handles driven by touches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "RenderedBytes.h"
#include "UI/SelectionFeedbackGenerator.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCoreImageView.h"
#include "VDImagePreparationView+Handles.h"
#include "VDImagePreparationView.h"

namespace {

// A smoothly shaded light picture without edges, 1200 x 900.
gfx::ImageHandle syntheticPicture(gfx::ImageOrientation orientation = gfx::ImageOrientation::Up) {
    const std::size_t w = 1200, h = 900;
    std::vector<std::uint8_t> grey(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            grey[y * w + x] = std::uint8_t(150 + (x * 60) / w + (y * 30) / h);
        }
    }
    return gfx::Image::withCGImage(gfx::makeGrayImage(w, h, grey), 1.0, orientation);
}

// The same picture with dark strokes across it, a few pixels wide, for the cleaned preview to keep.
gfx::ImageHandle strokedPicture() {
    const std::size_t w = 1200, h = 900;
    std::vector<std::uint8_t> grey(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const bool stroke = (y % 110) < 3 || (x % 170) < 2 || ((x + 2 * y) % 400) < 4;
            grey[y * w + x] =
                stroke ? std::uint8_t(60 + (x * 40) / w) : std::uint8_t(150 + (x * 60) / w + (y * 30) / h);
        }
    }
    return gfx::Image::withCGImage(gfx::makeGrayImage(w, h, grey));
}

std::vector<std::uint8_t> snapshotBytes(const gfx::ImageRef& picture) {
    std::vector<std::uint8_t> bytes(picture->width() * picture->height() * 4);
    for (std::size_t y = 0; y < picture->height(); ++y) {
        picture->readRowRGBA(y, bytes.data() + y * picture->width() * 4);
    }
    return bytes;
}

VDCropFrame cropFrame(gfx::Point p0, gfx::Point p1, gfx::Point p2, gfx::Point p3) {
    return VDCropFrame{{p0, p1, p2, p3}};
}

class ImagePreparationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_->addSubview(view_);
        window_->makeKeyAndVisible();
    }

    // Binds a context of the picture and waits until the view has prepared it.
    std::shared_ptr<VDImagePreparationContext> bind(const gfx::ImageHandle& picture) {
        auto context = VDImagePreparationContext::contextWithSourceImage(picture);
        EXPECT_TRUE(context);
        bool done = false;
        view_->prepareImageWithContext(context, [&] { done = true; });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 120));
        window_->layoutIfNeeded();
        return context;
    }

    ui::Point windowPointOfImagePoint(gfx::Point imagePoint) const {
        return view_->overlayView().convertPointToView(view_->overlayPointFromImagePoint(imagePoint), nullptr);
    }

    std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    std::shared_ptr<VDImagePreparationView> view_ = ui::View::make<VDImagePreparationView>(ui::Rect(0, 0, 768, 1024));
    ui::TestDriver driver_{window_};
};

} // namespace

TEST_F(ImagePreparationViewTest, TheCropFrameWaitsForThePicture) {
    // The preview draws the picture on its own queue after the binding's completion, in which the screen sets the
    // crop frame: the frame, handles and dimming stay hidden until that draw has ended, then show.
    auto context = VDImagePreparationContext::contextWithSourceImage(syntheticPicture());
    ASSERT_TRUE(context);
    bool done = false, hiddenWhenFrameSet = false;
    view_->prepareImageWithContext(context, [&] {
        context->setCropFrameToImageFrame();
        hiddenWhenFrameSet = view_->overlayView().isHidden();
        done = true;
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 120));
    EXPECT_TRUE(hiddenWhenFrameSet) << "the crop frame shows before the picture has been drawn";
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return !view_->overlayView().isHidden(); }, 60));
    EXPECT_GE(view_->processedView().completedDrawCount(), 1u);
    EXPECT_TRUE(view_->croppingEnabled());
}

TEST_F(ImagePreparationViewTest, BindingPreparesOnceAndShowsHandlesOnceTheFrameIsSet) {
    EXPECT_TRUE(view_->croppingEnabled());
    auto context = bind(syntheticPicture());
    ASSERT_TRUE(context->prepared());
    // From binding until the crop frame is first set the handles are hidden.
    EXPECT_FALSE(view_->croppingEnabled());
    EXPECT_EQ(0, view_->cornerLayers()[0]->opacity());
    ASSERT_TRUE(view_->processedView().image());
    EXPECT_TRUE(view_->processedView().cachedImageForKey("udi"));
    EXPECT_TRUE(view_->processedView().cachedImageForKey("background"));
    EXPECT_TRUE(view_->processedView().cachedImageForKey("processed"));

    context->setCropFrameToImageFrame();
    EXPECT_TRUE(view_->croppingEnabled());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(1, view_->cornerLayers()[i]->opacity());
        EXPECT_EQ(1, view_->middleLayers()[i]->opacity());
    }
    EXPECT_EQ(1, view_->frameOverlayLayer()->opacity());
    // Corner 0 is the picture's bottom-left corner, on the overlay's bottom-left corner.
    const ui::Rect overlay = view_->overlayView().bounds();
    const gfx::Point corner = view_->cornerLayers()[0]->position();
    EXPECT_NEAR(0, corner.x, 0.5);
    EXPECT_NEAR(overlay.size.height, corner.y, 0.5);

    // The same context again: nothing, not even the completion.
    bool called = false;
    view_->prepareImageWithContext(context, [&] { called = true; });
    fnd::MainLoop::drain();
    EXPECT_FALSE(called);

    view_->setCroppingEnabled(false);
    EXPECT_EQ(0, view_->cornerLayers()[2]->opacity());
    EXPECT_EQ(0, view_->frameDimmerLayer()->opacity());
}

TEST_F(ImagePreparationViewTest, QuarterTurnsRefitThePictureAndSwapThePreviewBounds) {
    auto context = bind(syntheticPicture());
    const ui::Rect upright = view_->overlayView().frame();
    EXPECT_EQ(748, upright.size.width);
    EXPECT_EQ(562, upright.size.height);
    EXPECT_NEAR(748.0 / 1200, view_->zoomScale(), 1e-9);

    view_->turnImageLeftAnimated(false);
    EXPECT_EQ(1, context->rotation());
    window_->layoutIfNeeded();
    const ui::Rect turned = view_->overlayView().frame();
    // The picture is turned first and then scaled by the fitted size over its own (998 / 1200 across, 748 / 900
    // down): on screen 748.5 x 997.3 points, made whole.
    EXPECT_EQ(749, turned.size.width);
    EXPECT_EQ(997, turned.size.height);
    EXPECT_EQ((ui::Size{997, 749}), view_->processedView().bounds().size);

    view_->turnImageRightAnimated(false);
    view_->turnImageRightAnimated(false);
    EXPECT_EQ(3, context->rotation());
    view_->turnImageRightAnimated(false);
    EXPECT_EQ(2, context->rotation());

    // The rotation already shown: no animation at all.
    view_->setImageRotation(2, true);
    EXPECT_EQ(0u, view_->rotationAnimationCount());
    // Two quick animated turns: the overlay comes back only after the second has finished.
    view_->turnImageLeftAnimated(true);
    view_->turnImageLeftAnimated(true);
    EXPECT_EQ(2u, view_->rotationAnimationCount());
    EXPECT_EQ(0, context->rotation());
    driver_.advance(1.0);
    EXPECT_EQ(0u, view_->rotationAnimationCount());
    EXPECT_EQ(1, view_->overlayView().alpha());
    // A rotation set on the context from outside goes through the same path.
    context->setRotation(1);
    EXPECT_EQ(1, view_->imageViewRotation());
    EXPECT_EQ(1u, view_->rotationAnimationCount());
    driver_.advance(1.0);
}

TEST_F(ImagePreparationViewTest, BrightnessRecomputesAtOnceAndCachesAfterTheLastChange) {
    auto context = bind(syntheticPicture());
    const auto draws = [&] {
        EXPECT_TRUE(view_->processedView().waitUntilRenderingIdle(30));
        return view_->processedView().completedDrawCount() + view_->processedView().cancelledDrawCount();
    };
    const std::uint64_t before = draws();
    view_->setBrightness(0.25f);
    EXPECT_DOUBLE_EQ(0.25, context->brightness());
    EXPECT_FALSE(view_->processedView().cachedImageForKey("processed"));
    EXPECT_GT(draws(), before);
    driver_.advance(0.2);
    view_->setBrightness(-0.5f);
    driver_.advance(0.28);
    EXPECT_FALSE(view_->processedView().cachedImageForKey("processed"));
    driver_.advance(0.03);
    EXPECT_TRUE(view_->processedView().cachedImageForKey("processed"));
}

TEST_F(ImagePreparationViewTest, BrightnessStepShowsTheCleanedPreviewThatIsCachedAfterIt) {
    auto context = bind(strokedPicture());
    view_->setBrightness(0.25f);
    ASSERT_TRUE(view_->processedView().waitUntilRenderingIdle(30));
    ASSERT_FALSE(view_->processedView().cachedImageForKey("processed"));
    const std::vector<std::uint8_t> shown = renderedBGRABytes(*view_->processedView().image());
    const std::vector<std::uint8_t> drawn = snapshotBytes(view_->processedView().snapshot());

    // The preview's recipe rendered straight, in floats throughout: the step's preview differs from it only where
    // a value rounded to a byte falls on the other side of the binarisation's threshold.
    const cif::Image udi = *view_->processedView().cachedImageForKey("udi");
    const cif::Image processed = context->processedImageFromImage(
        udi, *view_->processedView().cachedImageForKey("background"), VDImagePreparationRenderingIntentPreview);
    const std::vector<std::uint8_t> straight =
        renderedBGRABytes(context->previewImageFromProcessedImage(processed, udi, view_->binarizationOpacity()));
    ASSERT_EQ(straight.size(), shown.size());
    std::size_t apart = 0, dark = 0;
    for (std::size_t i = 0; i < shown.size(); i += 4) {
        dark += shown[i + 1] < 100;
        bool differs = false;
        for (std::size_t c = 0; c < 4; ++c) {
            differs = differs || std::abs(int(shown[i + c]) - int(straight[i + c])) > 1;
        }
        apart += differs;
    }
    EXPECT_GT(dark, shown.size() / 4 / 100) << "the strokes are kept";
    EXPECT_LE(apart, shown.size() / 4 / 1000);

    // Once the change is cached the preview is the same to the byte, on screen too.
    driver_.advance(0.31);
    ASSERT_TRUE(view_->processedView().cachedImageForKey("processed"));
    ASSERT_TRUE(view_->processedView().waitUntilRenderingIdle(30));
    EXPECT_EQ(shown, renderedBGRABytes(*view_->processedView().image()));
    EXPECT_EQ(drawn, snapshotBytes(view_->processedView().snapshot()));
}

TEST_F(ImagePreparationViewTest, BinarisationFadesByATenthEveryTwoHundredthsOfASecond) {
    bind(syntheticPicture());
    view_->setBinarizationHidden(true, true);
    EXPECT_TRUE(view_->binarizationFadeRunning());
    driver_.advance(0.021);
    EXPECT_NEAR(0.9, view_->binarizationOpacity(), 1e-9);
    driver_.advance(0.2);
    EXPECT_EQ(0, view_->binarizationOpacity());
    EXPECT_FALSE(view_->binarizationFadeRunning());
    // Hiding it again changes nothing and leaves no timer after the first tick.
    view_->setBinarizationHidden(true, true);
    driver_.advance(0.021);
    EXPECT_EQ(0, view_->binarizationOpacity());
    EXPECT_FALSE(view_->binarizationFadeRunning());
    view_->setBinarizationHidden(false, false);
    EXPECT_EQ(1, view_->binarizationOpacity());
}

TEST_F(ImagePreparationViewTest, ReleasedPreviewEndsAFadeAtItsGoalAndIsComputedAgainAtTheNextChange) {
    bind(syntheticPicture());
    view_->setBinarizationHidden(true, true);
    driver_.advance(0.021);
    ASSERT_TRUE(view_->processedView().waitUntilRenderingIdle(30));
    const gfx::ImageRef shown = view_->processedView().snapshot();
    ASSERT_TRUE(shown);
    view_->releasePreview();
    EXPECT_TRUE(view_->previewReleased());
    EXPECT_FALSE(view_->binarizationFadeRunning());
    EXPECT_EQ(0, view_->binarizationOpacity());
    EXPECT_FALSE(view_->processedView().image());
    for (const char* key : {"udi", "background", "processed"}) {
        EXPECT_FALSE(view_->processedView().cachedImageForKey(key)) << key;
    }
    EXPECT_EQ(shown, view_->processedView().snapshot());
    // Releasing again changes nothing.
    view_->releasePreview();
    EXPECT_TRUE(view_->previewReleased());

    // A change that needs the preview computes it again from the context, with its whole cache, so that the
    // changes after it stay cheap.
    view_->setBrightness(0.25f);
    EXPECT_FALSE(view_->previewReleased());
    ASSERT_TRUE(view_->processedView().image());
    for (const char* key : {"udi", "background", "processed"}) {
        EXPECT_TRUE(view_->processedView().cachedImageForKey(key)) << key;
    }
    ASSERT_TRUE(view_->processedView().waitUntilRenderingIdle(30));
    EXPECT_NE(shown, view_->processedView().snapshot());

    // So does a new layout's redraw.
    view_->releasePreview();
    view_->updateDisplayOfProcessedView();
    EXPECT_FALSE(view_->previewReleased());
    EXPECT_TRUE(view_->processedView().cachedImageForKey("processed"));
}

TEST_F(ImagePreparationViewTest, SamplePageIsDetectedAndBecomesTheCropFrame) {
    const auto source = gfx::ImageSource::createWithPath(VINDEL_SAMPLE_PICTURE);
    ASSERT_TRUE(source);
    const gfx::ImageRef bitmap = source->createImageAtIndex(0);
    ASSERT_TRUE(bitmap);
    auto context = bind(gfx::Image::withCGImage(bitmap));
    EXPECT_FALSE(view_->pageDetection().ran()) << "binding leaves the detection to the road";
    ASSERT_TRUE(view_->detectPageFrame());
    ASSERT_TRUE(view_->pageFrameDetected());
    EXPECT_GE(view_->pageDetection().result.confidence, kVDPageDetectionConfidenceThreshold);
    const double unscaledWidth = context->unscaledDisplayImage()->extent().size.width;
    EXPECT_DOUBLE_EQ(VDPageDetectionSize(context->unscaledDisplayImage()->extent().size)->width /
                         context->displayImage()->extent().size.width,
                     view_->pageDetection().scale);
    EXPECT_LE(unscaledWidth, 2048);
    ASSERT_TRUE(view_->setCropFrameToDetectedPageFrame());
    EXPECT_FALSE(context->hasFullImageFrame());
    gfx::Size size;
    EXPECT_TRUE(context->updateHomographies(&size));
    // The detected page lies inside the picture.
    for (const gfx::Point& p : context->cropFrame().points) {
        EXPECT_GT(p.x, -1);
        EXPECT_LT(p.x, context->sourcePixelSize().width + 1);
    }
}

TEST_F(ImagePreparationViewTest, CornerDragMovesTheCornerAndTheLoupeGoesWhenReleased) {
    auto context = bind(syntheticPicture());
    context->setCropFrame(cropFrame({200, 200}, {1000, 200}, {1000, 700}, {200, 700}));
    window_->layoutIfNeeded();
    const ui::Point start = windowPointOfImagePoint({1000, 700});
    driver_.drag({start, {start.x + 10, start.y + 10}, {start.x + 30, start.y + 40}});
    const gfx::Point moved = context->pointAtIndex(2);
    const double perPoint = 1 / view_->zoomScale();
    EXPECT_NEAR(1000 + 30 * perPoint, moved.x, 2 * perPoint);
    EXPECT_NEAR(700 - 40 * perPoint, moved.y, 2 * perPoint);
    EXPECT_EQ((gfx::Point{200, 200}), context->pointAtIndex(0));
    EXPECT_FALSE(view_->selection().any());
    driver_.advance(0.5);
    EXPECT_EQ(0, view_->loupeLayer()->opacity());
    EXPECT_FALSE(view_->loupeLayer()->superlayer());
    EXPECT_EQ(1, view_->binarizationOpacity());

    // A touch far from every handle begins nothing.
    const VDCropFrame before = context->cropFrame();
    driver_.drag({{384, 950}, {414, 990}});
    EXPECT_EQ(before, context->cropFrame());
}

TEST_F(ImagePreparationViewTest, LoupeShowsAboveTheHeldCornerTurnedWithTheSource) {
    auto context = bind(syntheticPicture(gfx::ImageOrientation::Right));
    context->setCropFrameToImageFrame();
    window_->layoutIfNeeded();
    const gfx::Point corner = context->pointAtIndex(0);
    view_->updateIndexOfFrameHandleForOverlayPoint(view_->overlayPointFromImagePoint(corner));
    ASSERT_EQ(0, view_->selection().corner);
    view_->updateLoupeLayerWithImagePoint(corner, false);
    EXPECT_EQ(window_->layer().get(), view_->loupeLayer()->superlayer());
    EXPECT_EQ(1, view_->loupeLayer()->opacity());
    const ui::Point expected = windowPointOfImagePoint(corner);
    EXPECT_NEAR(expected.x, view_->loupeLayer()->position().x, 1e-6);
    EXPECT_NEAR(expected.y - kVDLoupeOffset, view_->loupeLayer()->position().y, 1e-6);
    const gfx::AffineTransform turn = view_->loupeContentLayer()->affineTransform();
    EXPECT_NEAR(1, turn.b, 1e-9); // +pi/2 for orientation right at rotation 0
    ASSERT_TRUE(view_->loupeContentLayer()->contents());
    EXPECT_EQ(228u, view_->loupeContentLayer()->contents()->CGImage()->width());

    // Without cropping the loupe is hidden whatever is selected.
    view_->setCroppingEnabled(false);
    view_->updateLoupeLayerWithImagePoint(corner, false);
    driver_.advance(0.5);
    EXPECT_FALSE(view_->loupeLayer()->superlayer());
}

TEST_F(ImagePreparationViewTest, EdgeDraggedOntoTheBorderSnapsWithOneHaptic) {
    auto context = bind(syntheticPicture());
    context->setCropFrame(cropFrame({200, 200}, {1000, 200}, {1000, 700}, {200, 700}));
    window_->layoutIfNeeded();
    // The right edge's handle, dragged to 3, then 2 and 1 points short of the picture's right border.
    const ui::Point handle = windowPointOfImagePoint({1000, 450});
    const ui::Point border = windowPointOfImagePoint({1200, 450});
    driver_.drag({handle,
                  {handle.x + 20, handle.y},
                  {border.x - 40, handle.y},
                  {border.x - 3, handle.y},
                  {border.x - 2, handle.y},
                  {border.x - 1, handle.y}});
    EXPECT_TRUE(view_->snappedToPageFrame());
    EXPECT_EQ(1u, view_->selectionFeedbackGenerator()->selectionChangedCount());
    EXPECT_NEAR(1200, context->pointAtIndex(1).x, 1e-3);
    EXPECT_NEAR(1200, context->pointAtIndex(2).x, 1e-3);
    EXPECT_EQ((gfx::Point{200, 200}), context->pointAtIndex(0));
}

TEST_F(ImagePreparationViewTest, EdgeStepsThatWouldNotBeFiniteKeepTheFrame) {
    auto context = bind(syntheticPicture());
    const VDCropFrame folded = cropFrame({0, 0}, {1000, 0}, {1000, 800}, {1000, 1600});
    context->setCropFrame(folded);
    EXPECT_FALSE(view_->updatePageFrameWithDelta({0, 0}, 1, folded, 1, false));
    EXPECT_EQ(folded, context->cropFrame());
    EXPECT_FALSE(view_->updatePageFrameWithDelta({std::nan(""), 3}, 1, folded, 1, true));
    EXPECT_EQ(folded, context->cropFrame());
}
