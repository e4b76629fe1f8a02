/*
 * Tests the picker's two kinds of cell through their visible results: rendered pixels for the
 * progress pie, and frames, hidden flags and colours for the rest. Most tests take one view
 * through a table of states, so each row also checks the change from the row before. Views are
 * laid out explicitly before frames or pixels that depend on layout are read.
 */
#include <gtest/gtest.h>

#include "Foundation/NotificationCenter.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVImagePickerRootCell.h"
#include "UI/Font.h"
#include "UI/Renderer.h"

using namespace ui;

namespace {

const gfx::Color kRed = gfx::Color::colorWithRed(1, 0, 0, 1);

// The threshold accepts solid fill and rejects a pixel that is only faintly covered.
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
    // Progress 0.5 sweeps from the top through the right side to the bottom, so it fills exactly
    // the two right quadrants.
    const Case cases[] = {{0, false, false, false, false},
                          {0.25, true, false, false, false},
                          {0.5, true, true, false, false},
                          {0.75, true, true, true, false},
                          {1, true, true, true, true}};
    for (const auto& c : cases) {
        ring->setProgress(c.progress);
        // setProgress() only requests layout; without this the image would still show the previous
        // wedge.
        ring->layoutIfNeeded();
        const auto image = renderView(*ring, 1);
        // The centre is (20, 20). Each sample lies 8 points from it on both axes, well inside its
        // quadrant and away from the ring at radius 20.
        EXPECT_EQ(filled(image, 28, 12), c.topRight) << c.progress;
        EXPECT_EQ(filled(image, 28, 28), c.bottomRight) << c.progress;
        EXPECT_EQ(filled(image, 12, 28), c.bottomLeft) << c.progress;
        EXPECT_EQ(filled(image, 12, 12), c.topLeft) << c.progress;
        // The ring itself is always drawn, in the tint colour.
        EXPECT_GT(pixelAt(image, 20, 0).a, 0) << c.progress;
        // Red has no green, so a zero here tells the tint from white or grey.
        EXPECT_EQ(pixelAt(image, 20, 0).g, 0) << c.progress;
    }
}

TEST(MVImagePickerAssetCell, SelectionShownByOverlayOrMarker) {
    auto cell = View::make<MVImagePickerAssetCell>(Rect(0, 0, 93, 93));
    // For a side of 93 the marker starts at 93 - 28 = 65 and the strip at 93 - 20 = 73.
    EXPECT_EQ(cell->selectionView()->frame(), Rect(65, 65, 24, 24));
    EXPECT_EQ(cell->progressView()->frame(), Rect(8, 65, 20, 20));
    EXPECT_EQ(cell->detailOverlay()->frame(), Rect(0, 73, 93, 20));
    EXPECT_EQ(cell->detailTextLabel()->frame(), Rect(26, 0, 61, 20));
    EXPECT_EQ(cell->accessibilityTraits(), kMVAccessibilityTraitButton);

    struct Case {
        bool single, checked, highlighted;
        bool overlay, marker;
    };
    // The first three rows use overlay mode, where a highlight or a check is enough. The last
    // three use marker mode, where only the check counts and a highlight shows nothing.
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

TEST(MVImagePickerRootCell, AlbumStackGeometry) {
    auto album = View::make<MVImagePickerAlbumView>(Rect());
    // 85.5 rounds to 86, and less 8 that is 78. The width is 12 less than the height, 66.
    const auto size = album->sizeThatFits({0, std::round(85.5f) - 8});
    EXPECT_EQ(size, (Size{66, 78}));
    // A height below 12 gives a width of 0, not a negative one, and the height is raised to 12.
    EXPECT_EQ(album->sizeThatFits({0, 5}), (Size{0, 12}));
    album->setFrame(Rect(0, 4, 66, 78));
    album->layoutIfNeeded();
    // The front thumbnail is a square of 66 below two strips 3 points high. Each strip further
    // back is 2 points narrower on both sides: 66, 62, 58.
    EXPECT_EQ(album->sliceViewAtIndex(0)->frame(), Rect(0, 6, 66, 66));
    EXPECT_EQ(album->sliceViewAtIndex(1)->frame(), Rect(2, 3, 62, 3));
    EXPECT_EQ(album->sliceViewAtIndex(2)->frame(), Rect(4, 0, 58, 3));
    // The front thumbnail lies in front.
    EXPECT_EQ(album->subviews().back(), album->sliceViewAtIndex(0));

    struct Case {
        std::size_t set, stored;
        bool strip1, strip2;
    };
    // The count is capped at 2. The first strip needs a count of 1 and the second a count of 2;
    // the last row checks that both return after 0.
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
    // The thumbnail sits on a whole point: a content height of 85.5 gives 3.75, which rounds to 4.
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
    // The text size category is shared by all fonts, so it is put back before the remaining
    // checks.
    Font::setPreferredContentSizeCategory(ContentSizeCategory::Large);
    EXPECT_LE(cell->sizeThatFits({320, 0}).height, large);
    cell->setHighlighted(true);
    EXPECT_EQ(cell->thumbnailView()->sliceViewAtIndex(0)->backgroundColor(),
              gfx::Color::colorWithRed(0.9373, 0.938, 0.9563, 1));
}
