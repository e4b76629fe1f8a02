/*
 * Checks how the lighting of a page photo is estimated and removed, from the processor that closes
 * ink away on a reduced picture to the filter that wraps it. The filter has two modes: detail
 * removal returns a grey map at the reduced size, and illuminance returns a map of the paper's
 * white with one pixel per 16 x 16 block. Asking for the output of the other mode raises, so the
 * tests set the mode, image and sizes before they ask for a result. Most pictures are synthetic,
 * with known paper and ink values to compare against; one test runs a real page through the map,
 * the stretch back to full size and the division.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "Graphics/Tests/TestPictures.h"
#include "ImageOperations.h"
#include "MXBackgroundFilter.h"
#include "MXBackgroundProcessor.h"
#include "MXColorKernelFilters.h"
#include "MXFilterTestSupport.h"

namespace {

// The failure inside the try is reached when f returns without raising. Name and reason are both
// compared, since several misuses share a name and differ in the failed condition.
void expectRaise(const std::function<void()>& f, const std::string& name, const std::string& reason) {
    try {
        f();
        ADD_FAILURE() << "expected " << reason;
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), name);
        EXPECT_EQ(e.reason(), reason);
    }
}

cif::Image page100x60() {
    // The greys run from 131 at the bottom of the left edge (150 - 59 / 3) to 199 at the right end
    // of the first row (150 + 99 / 2), so the conversion to a byte never wraps.
    return mxtest::greyImage(100, 60, [](int x, int y) { return std::uint8_t(150 + x / 2 - y / 3); });
}

// A 32ARGB adapter whose pixel (x, y from the top) is fn(x, y) = {r, g, b}.
MXImageAdapter::Ref argbAdapter(std::size_t w, std::size_t h,
                                const std::function<std::array<std::uint8_t, 3>(int, int)>& fn) {
    auto adapter = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, 0, 8, 4, kMXImageFormat_32ARGB);
    adapter->setColorspace(gfx::ColorSpace::createDeviceRGB());
    for (std::size_t y = 0; y < h; ++y) {
        // Rows are stepped by bytesPerRow, which may be larger than 4 * w.
        auto* row = static_cast<std::uint8_t*>(adapter->imageData()) + y * adapter->bytesPerRow();
        for (std::size_t x = 0; x < w; ++x) {
            const auto c = fn(int(x), int(y));
            // Alpha comes first in 32ARGB, so the colour starts at the second byte.
            row[4 * x] = 255, row[4 * x + 1] = c[0], row[4 * x + 2] = c[1], row[4 * x + 3] = c[2];
        }
    }
    return adapter;
}

} // namespace

TEST(MXBackgroundProcessor, ClosingSizeAndReductionLimits) {
    struct Case {
        std::int64_t kernelSize;
        std::int32_t closing;
    } cases[] = {{-4, 1}, {0, 1}, {8, 5}, {13, 7}, {25, 13}, {30, 13}};
    // In these cases the closing is odd and about half the kernel, such as 7 for 13. It never
    // falls below 1, even for a negative kernel, and 25 and 30 both give 13.
    for (const auto& c : cases) {
        EXPECT_EQ(MXBackgroundProcessor::closingSize(c.kernelSize), c.closing) << c.kernelSize;
    }
    // The reduction is held between 1 and 32.
    EXPECT_EQ(MXBackgroundProcessor::clampedReduction(0), 1);
    EXPECT_EQ(MXBackgroundProcessor::clampedReduction(-7), 1);
    EXPECT_EQ(MXBackgroundProcessor::clampedReduction(40), 32);
}

// Dark strokes on paper lit unevenly: the map follows the paper under the strokes, at the reduced size.
TEST(MXBackgroundProcessor, MapFollowsThePaperUnderTheInk) {
    const std::size_t w = 160, h = 96;
    // The paper brightens from 120 at the left to 239 at the right, so a single grey for the whole
    // map would fail the comparison further down.
    auto paper = [](int x, int) { return 120 + x * 3 / 4; };
    auto source = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, 0, 8, 1, kMXImageFormat_8LUM);
    source->setColorspace(gfx::ColorSpace::createDeviceGray());
    for (std::size_t y = 0; y < h; ++y) {
        auto* row = static_cast<std::uint8_t*>(source->imageData()) + y * source->bytesPerRow();
        for (std::size_t x = 0; x < w; ++x) {
            // The ink makes lines two rows high in every twelve and columns one pixel wide in
            // every 23, thin enough for the closing to fill with the paper around them.
            const bool ink = (y % 12 == 5 || y % 12 == 6) || x % 23 == 0;
            row[x] = ink ? 20 : std::uint8_t(paper(int(x), int(y)));
        }
    }
    MXBackgroundProcessor processor;
    processor.setReduction(2);
    processor.setKernelSize(13);
    const auto map = processor.processSourceAdapter(*source);
    ASSERT_EQ(map->width(), w / 2);
    ASSERT_EQ(map->height(), h / 2);
    EXPECT_EQ(map->format(), kMXImageFormat_8LUM);
    EXPECT_EQ(map->colorspace(), source->colorspace());
    // Four map pixels are left out along every border, where the closing has fewer neighbours to
    // work with.
    for (std::size_t y = 4; y + 4 < map->height(); y += 3) {
        const auto* row = static_cast<const std::uint8_t*>(map->imageData()) + y * map->bytesPerRow();
        for (std::size_t x = 4; x + 4 < map->width(); x += 3) {
            // Map column x stands for source column 2x. At x = 4 the paper is 120 + 8 * 3 / 4 =
            // 126, so ink at 20, or even an average of ink and paper at 73, is far outside the
            // tolerance of 12.
            EXPECT_NEAR(row[x], paper(int(2 * x), 0), 12) << x << "," << y;
        }
    }
}

TEST(MXBackgroundFilter, ReducedInputMeasuresTheWholeQuotient) {
    MXBackgroundFilter filter;
    EXPECT_EQ(filter.inputReduction()->integerValue(), 1);
    EXPECT_EQ(filter.inputKernelSize()->integerValue(), 8);
    EXPECT_EQ(filter.mode(), MXBackgroundEstimationDetailRemoval);
    // Without an input image there is nothing to reduce, and the result is empty instead of an
    // exception.
    EXPECT_FALSE(filter.reducedInput());

    filter.setInputImage(page100x60());
    // The sides are divided by the whole part of the reduction and rounded down: 100 / 8 gives 12,
    // 60 / 8 gives 7, and 2.9 acts as 2. At 61 the height comes to 0, so there is no reduced
    // input, just as for reductions below 1.
    struct Case {
        double reduction;
        double w, h; // 0: no reduced input
    } cases[] = {{1, 100, 60}, {8, 12, 7}, {2.9, 50, 30}, {60, 1, 1}, {61, 0, 0}, {0, 0, 0}, {-3, 0, 0}};
    for (const auto& c : cases) {
        filter.setInputReduction(fnd::Value(c.reduction));
        const auto reduced = filter.reducedInput();
        if (c.w == 0) {
            EXPECT_FALSE(reduced) << c.reduction;
        } else {
            ASSERT_TRUE(reduced) << c.reduction;
            EXPECT_EQ(reduced->extent(), gfx::Rect(0, 0, c.w, c.h)) << c.reduction;
        }
    }
}

TEST(MXBackgroundFilter, OutputImageIsTheMapAtTheReducedSize) {
    MXBackgroundFilter filter;
    filter.setInputImage(page100x60());
    filter.setInputReduction(fnd::Value(std::int64_t(8)));
    filter.setInputKernelSize(fnd::Value(std::int64_t(13)));
    const cif::Image map = filter.outputImage();
    // 100 x 60 divided by 8 and rounded down. The kernel size changes the values of the map, not
    // its size.
    EXPECT_EQ(map.extent(), gfx::Rect(0, 0, 12, 7));
    // The plain gradient has no ink, so its map stays within the page's range.
    for (std::uint8_t v : mxtest::renderRGBA(map)) {
        // The page's darkest grey is 131, which leaves a margin of 11 for resampling. The alpha
        // bytes are in the loop too and pass at 255.
        EXPECT_GE(v, 120);
    }
}

TEST(MXBackgroundFilter, MisuseRaisesWithTheFailedCondition) {
    MXBackgroundFilter filter;
    // The conditions are tested in a fixed order, missing inputs first, so each step below repairs
    // one cause to reach the next. Kernel size and reduction have defaults, which leaves the image
    // as the missing input here.
    expectRaise([&] { (void)filter.outputImage(); }, fnd::kInvalidArgumentException,
                "self.inputImage == nil || self.inputKernelSize == nil || self.inputReduction == nil");
    filter.setInputImage(page100x60());
    for (std::int64_t bad : {0, -2}) {
        filter.setInputReduction(fnd::Value(bad));
        expectRaise([&] { (void)filter.outputImage(); }, fnd::kInvalidArgumentException,
                    "self.inputReduction.integerValue < 1");
    }
    // 61 is a valid reduction in itself, but 60 / 61 rounds down to a height of 0. That raises an
    // internal inconsistency, not an invalid argument.
    filter.setInputReduction(fnd::Value(std::int64_t(61)));
    expectRaise([&] { (void)filter.outputImage(); }, fnd::kInternalInconsistencyException, "w == 0 || h == 0");
    // Clearing the reduction brings back the first condition although the image is set.
    filter.setInputReduction(std::nullopt);
    expectRaise([&] { (void)filter.outputImage(); }, fnd::kInvalidArgumentException,
                "self.inputImage == nil || self.inputKernelSize == nil || self.inputReduction == nil");

    // With valid inputs again, what remains to fail is the mode: the filter still has its default,
    // detail removal, and refuses the calls that belong to illuminance.
    filter.setInputReduction(fnd::Value(std::int64_t(1)));
    expectRaise([&] { (void)filter.outputWhitesMap(); }, fnd::kInternalInconsistencyException,
                "self.mode != MXBackgroundEstimationIlluminance");
    expectRaise([&] { filter.updateIlluminanceMaps(); }, fnd::kInternalInconsistencyException,
                "self.mode == MXBackgroundEstimationDetailRemoval");
    filter.setMode(MXBackgroundEstimationIlluminance);
    expectRaise([&] { (void)filter.outputImage(); }, fnd::kInternalInconsistencyException,
                "self.mode != MXBackgroundEstimationDetailRemoval");
}

TEST(MXBackgroundFilter, WhitesMapIsCachedUntilTheImageOrModeChanges) {
    MXBackgroundFilter filter;
    const cif::Image image = page100x60();
    filter.setMode(MXBackgroundEstimationIlluminance);
    filter.setInputImage(image);
    const cif::Image whites = filter.outputWhitesMap();
    EXPECT_EQ(whites.extent(), gfx::Rect(0, 0, 7, 4)); // ceil(100 / 16) x ceil(60 / 16)
    ASSERT_TRUE(filter.cachedWhitesMap());
    // Setting the same image or the same mode again must not throw the map away.
    filter.setInputImage(image);
    EXPECT_TRUE(filter.cachedWhitesMap());
    filter.setMode(MXBackgroundEstimationIlluminance);
    EXPECT_TRUE(filter.cachedWhitesMap());
    // The new image has the same pixels but is another object, and that is enough to drop the map:
    // identity counts, not content.
    filter.setInputImage(page100x60());
    EXPECT_FALSE(filter.cachedWhitesMap());
    (void)filter.outputWhitesMap();
    // The call above fills the cache again; without it the last check would pass on a cache that
    // was already empty.
    filter.setMode(MXBackgroundEstimationDetailRemoval);
    EXPECT_FALSE(filter.cachedWhitesMap());
}

TEST(MXBackgroundFilter, WhiteSamplesComeFromEvenRunsInsideTheirBlock) {
    // Block 0 is bright only in columns 0..4, so its run starts at the left edge and is sampled at column 2.
    // The second block row has 7 rows left: too few for a vertical run of five from row 3.
    auto source = argbAdapter(32, 23, [](int x, int) {
        // Columns 5 to 15 are dark, so block 0 has a bright run exactly five wide, while the
        // blocks on the right are bright throughout.
        const bool bright = x < 5 || x >= 16;
        return bright ? std::array<std::uint8_t, 3>{200, 200, 200} : std::array<std::uint8_t, 3>{10, 10, 10};
    });
    const auto blocks = MXBackgroundFilter::whiteSamples(*source);
    // 32 x 23 pixels make two by two blocks, numbered row by row, with the lower ones cut off
    // after row 22.
    ASSERT_EQ(blocks.size(), 4u);
    ASSERT_FALSE(blocks[0].empty());
    for (const auto& s : blocks[0]) {
        EXPECT_EQ(s.x, 2);
        EXPECT_NEAR(s.luma, 200 / 255.0, 1e-6);
        // Equal red, green and blue leave no chroma, so the sample has to give exactly 0.
        EXPECT_EQ(s.chroma, 0.0f);
    }
    EXPECT_EQ(blocks[0].front().y, 5); // the run of rows 3..7 ends at 7; the sample is two rows above
    EXPECT_FALSE(blocks[1].empty());
    EXPECT_TRUE(blocks[2].empty());
    // This block is bright all over and still has no sample: a run from its row 3 would need row
    // 7, and its rows end at 6. It shows that the height, not the brightness, rules it out.
    EXPECT_TRUE(blocks[3].empty());
}

TEST(MXBackgroundFilter, WhitesMapFollowsThePaperColour) {
    MXBackgroundFilter filter;
    MXImageAdapter::Ref whites;
    // No bright, even spot: white everywhere.
    auto dark = argbAdapter(40, 40, [](int, int) { return std::array<std::uint8_t, 3>{30, 30, 30}; });
    filter.getIlluminanceMapsForSource(*dark, &whites);
    // 40 / 16 rounds up to 3, so a partly filled block gets a pixel too.
    ASSERT_EQ(whites->width(), 3u);
    ASSERT_EQ(whites->format(), kMXImageFormat_32BGRA);
    for (std::size_t i = 0; i < whites->totalBytes(); ++i) {
        EXPECT_EQ(static_cast<const std::uint8_t*>(whites->imageData())[i], 255);
    }
    // Evenly tinted paper with thin dark strokes (closed away): the tint in every block.
    auto paper = argbAdapter(64, 48, [](int x, int y) {
        // The strokes are one pixel wide, in every ninth column and every eleventh row, so they
        // cross each 16 x 16 block.
        return x % 9 == 4 || y % 11 == 0 ? std::array<std::uint8_t, 3>{0, 0, 0}
                                         : std::array<std::uint8_t, 3>{210, 200, 180};
    });
    filter.getIlluminanceMapsForSource(*paper, &whites);
    ASSERT_EQ(whites->width(), 4u);
    ASSERT_EQ(whites->height(), 3u);
    for (std::size_t y = 0; y < 3; ++y) {
        for (std::size_t x = 0; x < 4; ++x) {
            const auto* p = static_cast<const std::uint8_t*>(whites->imageData()) + y * whites->bytesPerRow() + 4 * x;
            // The map is 32BGRA: the bytes are blue 180, green 200 and red 210, the reverse of the
            // order in which the paper was written.
            EXPECT_NEAR(p[0], 180, 1);
            EXPECT_NEAR(p[1], 200, 1);
            EXPECT_NEAR(p[2], 210, 1);
            EXPECT_EQ(p[3], 255);
        }
    }
    filter.getIlluminanceMapsForSource(*paper, nullptr); // no out-parameter: nothing written
}

// The road of a page photo: its background map stretched back over it, and the page divided by it, leaves
// paper white and ink dark.
TEST(MXBackgroundFilter, NormalisingAPhotoByItsBackgroundWhitensThePaper) {
    const gfx::ImageRef picture = gfx::test::loadTestPicture("ink/skimage-page.png");
    ASSERT_TRUE(picture);
    const cif::Image page = cif::Image::withBitmap(picture);
    MXBackgroundFilter filter;
    // The map is estimated on a picture without colour, while the division below runs on the page
    // in its own colours. A map in colour would take the paper's tint out as well.
    filter.setInputImage(ex_imageWithSaturation(page, 0.0f));
    filter.setInputReduction(fnd::Value(std::int64_t(8)));
    filter.setInputKernelSize(fnd::Value(std::int64_t(13)));
    // The map is an eighth of the page's size, and the division needs one map value under every
    // page pixel.
    const cif::Image map = ex_imageByStretchingToExtent(filter.outputImage(), page.extent());
    MXNormalizeFilter normalize;
    normalize.setInputImage(page);
    normalize.setInputReferenceImage(map);
    const auto before = mxtest::renderRGBA(page), after = mxtest::renderRGBA(normalize.outputImage());
    // The picture's lighting falls off strongly; once normalised, most of its pixels are near white.
    auto brightShare = [](const std::vector<std::uint8_t>& bytes) {
        std::size_t bright = 0;
        // Steps from pixel to pixel and looks at the red byte alone.
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            bright += bytes[i] >= 230;
        }
        return double(bright) / double(bytes.size() / 4);
    };
    EXPECT_GT(brightShare(after), 0.7);
    // The share must also rise by 0.2, so a page that was bright from the start could not pass on
    // the first check alone.
    EXPECT_GT(brightShare(after), brightShare(before) + 0.2);
}

// Rendering a band of rows at a time gives the very bytes of one rendering of the whole (rows in order).
TEST(MXBackgroundFilter, BandedRenderingMatchesTheWholeRendering) {
    // The pattern changes strongly from pixel to pixel, and the scaling to about 378 x 231 makes
    // output pixels depend on neighbouring source rows. A band rendered without its neighbours
    // would therefore differ at the seams.
    const cif::Image image =
        mxtest::rgbImage(420, 330, [](int x, int y) {
            return std::array<std::uint8_t, 3>{std::uint8_t(x * 7 + y), std::uint8_t(y * 3), std::uint8_t(x ^ y)};
        }).transformed(gfx::AffineTransform::scale(0.9, 0.7));
    // Grey and colour output have different pixel formats, so the bands have to be put together
    // correctly for both.
    for (bool grey : {true, false}) {
        fnd::Dictionary options;
        options[kMXImageAdapterOptionForceGray] = fnd::Value(grey);
        const auto whole = MXImageAdapter::imageAdapterWithCIImage(image, options);
        const auto banded = MXBackgroundFilter::renderInBands(image, options);
        ASSERT_EQ(banded->width(), whole->width());
        ASSERT_EQ(banded->height(), whole->height());
        ASSERT_EQ(banded->format(), whole->format());
        EXPECT_EQ(banded->colorspace(), whole->colorspace());
        for (std::size_t y = 0; y < whole->height(); ++y) {
            // Each adapter's rows are found by its own bytesPerRow and compared over the pixels
            // alone, because the strides may differ and the padding holds no picture.
            ASSERT_EQ(std::memcmp(static_cast<const std::uint8_t*>(banded->imageData()) + y * banded->bytesPerRow(),
                                  static_cast<const std::uint8_t*>(whole->imageData()) + y * whole->bytesPerRow(),
                                  whole->bytesPerPixel() * whole->width()),
                      0)
                << "row " << y << (grey ? " grey" : " colour");
        }
    }
}
