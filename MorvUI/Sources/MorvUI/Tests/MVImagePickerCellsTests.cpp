#include <gtest/gtest.h>

#include "Foundation/NotificationCenter.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Image.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVImagePickerRootCell.h"
#include "UI/Font.h"
#include "UI/FrameRenderer.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

const gfx::Color kRed = gfx::Color::colorWithRed(1, 0, 0, 1);

bool filled(const gfx::ImageRef& image, int x, int y) {
    return pixelAt(image, x, y).a > 200;
}

} // namespace

TEST(MVImagePickerAssetCell, RingFillsClockwiseFromTheTop) {
    auto ring = View::make<MVCircularProgressView>(Rect(0, 0, 40, 40));
    ring->setTintColor(kRed);
    struct Case {
        double progress;
        bool topRight, bottomRight, bottomLeft, topLeft;
    };
    const Case cases[] = {{0, false, false, false, false},
                          {0.25, true, false, false, false},
                          {0.5, true, true, false, false},
                          {0.75, true, true, true, false},
                          {1, true, true, true, true}};
    for (const auto& c : cases) {
        ring->setProgress(c.progress);
        ring->layoutIfNeeded();
        const auto image = renderView(*ring, 1);
        EXPECT_EQ(filled(image, 28, 12), c.topRight) << c.progress;
        EXPECT_EQ(filled(image, 28, 28), c.bottomRight) << c.progress;
        EXPECT_EQ(filled(image, 12, 28), c.bottomLeft) << c.progress;
        EXPECT_EQ(filled(image, 12, 12), c.topLeft) << c.progress;
        // The ring itself is always drawn, in the tint colour.
        EXPECT_GT(pixelAt(image, 20, 0).a, 0) << c.progress;
        EXPECT_EQ(pixelAt(image, 20, 0).g, 0) << c.progress;
    }
}

TEST(MVImagePickerAssetCell, SelectionShownByOverlayOrMarker) {
    auto cell = View::make<MVImagePickerAssetCell>(Rect(0, 0, 93, 93));
    EXPECT_EQ(cell->selectionView()->frame(), Rect(65, 65, 24, 24));
    EXPECT_EQ(cell->progressView()->frame(), Rect(8, 65, 20, 20));
    EXPECT_EQ(cell->detailOverlay()->frame(), Rect(0, 73, 93, 20));
    EXPECT_EQ(cell->detailTextLabel()->frame(), Rect(26, 0, 61, 20));
    EXPECT_EQ(cell->accessibilityTraits(), kMVAccessibilityTraitButton);

    struct Case {
        bool single, checked, highlighted;
        bool overlay, marker;
    };
    const Case cases[] = {
        {true, false, true, true, false},  {true, true, false, true, false},   {true, false, false, false, false},
        {false, true, false, false, true}, {false, false, true, false, false}, {false, true, true, false, true},
    };
    for (const auto& c : cases) {
        cell->setShowsSelectionOverlay(c.single);
        cell->setChecked(c.checked);
        cell->setHighlighted(c.highlighted);
        EXPECT_EQ(!cell->overlayView()->isHidden(), c.overlay) << c.single << c.checked << c.highlighted;
        EXPECT_EQ(!cell->selectionView()->isHidden(), c.marker) << c.single << c.checked << c.highlighted;
        EXPECT_EQ(cell->accessibilityTraits(), c.checked ? kMVAccessibilityTraitSelected : kMVAccessibilityTraitButton);
    }
    // A reused cell shows its new state at once.
    cell->setHighlighted(false);
    cell->setChecked(false);
    cell->prepareForReuse();
    EXPECT_TRUE(cell->overlayView()->isHidden());
    EXPECT_TRUE(cell->selectionView()->isHidden());

    cell->setShowsDetailOverlay(true);
    cell->setProgressVisible(true);
    cell->setSelectionTintColor(kRed);
    EXPECT_FALSE(cell->detailOverlay()->isHidden());
    EXPECT_FALSE(cell->progressView()->isHidden());
    EXPECT_EQ(cell->selectionView()->tintColor(), kRed);
}

// A picture's cell brought into the window (off the pixel grid, as a grid's columns are) has its thumbnail drawn and
// nothing else: the cell draws nothing of its own and is not drawn to find that out. The frame shows what a full
// render shows.
TEST(MVImagePickerAssetCell, OnlyTheThumbnailIsDrawnWhenACellComesIn) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 120), 2);
    auto window = std::make_shared<Window>(Rect(0, 0, 120, 120));
    window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    TestDriver driver(window);
    FrameRenderer renderer(window);
    renderer.renderFrame();
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 190 * 190; ++i) {
        pixels.insert(pixels.end(), {std::uint8_t(i % 190), std::uint8_t(i / 190), 90, 255});
    }
    auto cell = View::make<MVImagePickerAssetCell>(Rect(10.3, 10, 95, 95));
    cell->imageView()->setImage(Image::imageWithImage(gfx::Image::withCGImage(gfx::makeRGBAImage(190, 190, pixels))));
    window->addSubview(cell);
    window->layoutIfNeeded();
    const FrameStats stats = renderer.renderFrame();
    EXPECT_EQ(stats.layersDrawn, 1u) << "the thumbnail alone";
    const gfx::ImageRef full = renderWindow(*window);
    EXPECT_EQ(renderer.snapshot()->rgbaPixels(), full->rgbaPixels());
    Screen::setMainScreenForTesting(std::nullopt);
}

// The parts over the thumbnail come when first shown, each at its place in the stack, and laid out as if they had
// been there since the cell was made.
TEST(MVImagePickerAssetCell, PartsAreMadeWhenShownInTheirOrderAndSize) {
    auto cell = View::make<MVImagePickerAssetCell>(Rect(0, 0, 93, 93));
    const auto& content = cell->contentView();
    ASSERT_EQ(content->subviews().size(), 1u) << "a plain picture's cell holds its thumbnail alone";
    cell->setProgressVisible(true);
    cell->setShowsDetailOverlay(true);
    cell->setChecked(true);               // multiple selection: the marker
    cell->setShowsSelectionOverlay(true); // single: the overlay, the marker hidden
    const std::vector<ViewRef> stacked{cell->imageView(), cell->detailOverlay(), cell->overlayView(),
                                       cell->selectionView(), cell->progressView()};
    EXPECT_EQ(content->subviews(), stacked);
    EXPECT_FALSE(cell->overlayView()->isHidden());
    EXPECT_TRUE(cell->selectionView()->isHidden());

    // Made before a resize or after it: the same frames.
    auto early = View::make<MVImagePickerAssetCell>(Rect(0, 0, 93, 93));
    early->detailOverlay();
    early->selectionView();
    early->progressView();
    auto late = View::make<MVImagePickerAssetCell>(Rect(0, 0, 93, 93));
    for (const auto& c : {early, late}) {
        c->setFrame(Rect(0, 0, 120, 110));
        c->layoutIfNeeded();
    }
    EXPECT_EQ(late->detailOverlay()->frame(), early->detailOverlay()->frame());
    EXPECT_EQ(late->detailTextLabel()->frame(), early->detailTextLabel()->frame());
    EXPECT_EQ(late->detailImageView()->frame(), early->detailImageView()->frame());
    EXPECT_EQ(late->selectionView()->frame(), early->selectionView()->frame());
    EXPECT_EQ(late->progressView()->frame(), early->progressView()->frame());
    EXPECT_EQ(late->selectionView()->frame(), Rect(92, 82, 24, 24));
}

// A thumbnail of one pixel per device pixel in a cell that falls between device pixels is copied from the nearest
// whole pixel, not resampled: no column mixes its colours, and the pixels its edges cut hold its own colours.
TEST(MVImagePickerAssetCell, ThumbnailBetweenDevicePixelsIsDrawnUnresampled) {
    const gfx::Color black = gfx::Color::colorWithWhite(0, 1);
    auto strip = View::make<View>(Rect(0, 0, 12, 10));
    strip->setBackgroundColor(black);
    auto cell = View::make<MVImagePickerAssetCell>(Rect(0.25, 0, 10, 10)); // 0.5 device pixels in at scale 2
    strip->addSubview(cell);
    // 20 x 20 pixels: red on the left half, blue on the right.
    std::vector<std::uint8_t> rgba(20 * 20 * 4, 255);
    for (std::size_t i = 0; i < 20 * 20; ++i) {
        const bool left = i % 20 < 10;
        rgba[i * 4] = left ? 255 : 0;
        rgba[i * 4 + 1] = 0;
        rgba[i * 4 + 2] = left ? 0 : 255;
    }
    cell->imageView()->setImage(Image::imageWithImage(gfx::Image::withCGImage(gfx::makeRGBAImage(20, 20, rgba))));
    const auto image = renderView(*strip, 2);
    const std::size_t y = 10;
    for (std::size_t x = 1; x < 20; ++x) {
        const auto p = pixelAt(image, x, y);
        EXPECT_TRUE((p.r == 255 && p.b == 0) || (p.r == 0 && p.b == 255)) << x << ": " << int(p.r) << " " << int(p.b);
    }
    // The edges cut the first and last columns in half: the thumbnail's own colours show there (over its grey
    // background and the black), not the background alone.
    const auto first = pixelAt(image, 0, y), last = pixelAt(image, 20, y);
    EXPECT_GT(int(first.r) - int(first.b), 100) << int(first.r) << " " << int(first.b);
    EXPECT_GT(int(last.b) - int(last.r), 100) << int(last.r) << " " << int(last.b);
}

TEST(MVImagePickerRootCell, AlbumStackGeometry) {
    auto album = View::make<MVImagePickerAlbumView>(Rect());
    const auto size = album->sizeThatFits({0, std::round(85.5f) - 8});
    EXPECT_EQ(size, (Size{66, 78}));
    EXPECT_EQ(album->sizeThatFits({0, 5}), (Size{0, 12}));
    album->setFrame(Rect(0, 4, 66, 78));
    album->layoutIfNeeded();
    EXPECT_EQ(album->sliceViewAtIndex(0)->frame(), Rect(0, 6, 66, 66));
    EXPECT_EQ(album->sliceViewAtIndex(1)->frame(), Rect(2, 3, 62, 3));
    EXPECT_EQ(album->sliceViewAtIndex(2)->frame(), Rect(4, 0, 58, 3));
    // The front thumbnail lies in front.
    EXPECT_EQ(album->subviews().back(), album->sliceViewAtIndex(0));

    struct Case {
        std::size_t set, stored;
        bool strip1, strip2;
    };
    const Case cases[] = {{5, 2, true, true}, {1, 1, true, false}, {0, 0, false, false}, {2, 2, true, true}};
    for (const auto& c : cases) {
        album->setNumberOfSlices(c.set);
        EXPECT_EQ(album->numberOfSlices(), c.stored);
        EXPECT_EQ(!album->sliceViewAtIndex(1)->isHidden(), c.strip1) << c.set;
        EXPECT_EQ(!album->sliceViewAtIndex(2)->isHidden(), c.strip2) << c.set;
    }
}

TEST(MVImagePickerRootCell, RowLayoutAndTextSizes) {
    auto cell = View::make<MVImagePickerRootCell>(TableViewCellStyle::Subtitle, "Cell");
    cell->setTitle("Camera Roll");
    cell->setSubtitle("1,024");
    EXPECT_EQ(cell->sizeThatFits({320, 0}).height, 86);
    cell->setFrame(Rect(0, 0, 320, 85.5));
    cell->layoutIfNeeded();
    const double h = cell->contentView()->bounds().height();
    EXPECT_EQ(cell->thumbnailView()->frame().size, (Size{66, 78}));
    EXPECT_EQ(cell->thumbnailView()->frame().y(), std::round(static_cast<float>((h - 78) / 2)));
    const auto title = cell->titleLabel()->frame(), subtitle = cell->subtitleLabel()->frame();
    EXPECT_EQ(title.x(), cell->thumbnailView()->frame().maxX() + 8);
    EXPECT_EQ(subtitle.y(), title.maxY() + 2);
    // The block of both texts is centred.
    EXPECT_NEAR(title.y() - 0, h - subtitle.maxY(), 1);

    // Without a subtitle the title is centred alone and the subtitle label has no frame.
    cell->setSubtitle("");
    cell->layoutIfNeeded();
    EXPECT_TRUE(cell->subtitleLabel()->isHidden());
    EXPECT_EQ(cell->subtitleLabel()->frame(), Rect());
    EXPECT_NEAR(cell->titleLabel()->frame().midY(), h / 2, 0.5);
    // A long title is cut to the column.
    cell->setTitle(std::string(300, 'W'));
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->titleLabel()->frame().maxX(), cell->contentView()->bounds().width());

    // Very large text sizes make the row taller, and highlighting keeps the grey thumbnails.
    cell->setSubtitle("3");
    Font::setPreferredContentSizeCategory(ContentSizeCategory::ExtraExtraExtraLarge);
    EXPECT_GT(cell->sizeThatFits({320, 0}).height, 60);
    const double large = cell->sizeThatFits({320, 0}).height;
    Font::setPreferredContentSizeCategory(ContentSizeCategory::Large);
    EXPECT_LE(cell->sizeThatFits({320, 0}).height, large);
    cell->setHighlighted(true);
    EXPECT_EQ(cell->thumbnailView()->sliceViewAtIndex(0)->backgroundColor(),
              gfx::Color::colorWithRed(0.9373, 0.938, 0.9563, 1));
}
