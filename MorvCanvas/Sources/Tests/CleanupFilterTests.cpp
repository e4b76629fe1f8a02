// The clean-up filter on small pictures rendered without colour management, so that byte values are the
// working values the kernel sees.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "Graphics/Bitmap.h"
#include "ImageFilters/Context.h"
#include "VDCleanupFilter.h"

namespace {

// A grey picture of the rows given top first, one byte per pixel.
cif::Image greyPicture(const std::vector<std::vector<std::uint8_t>>& rows) {
    const std::size_t h = rows.size(), w = rows[0].size();
    auto bitmap = gfx::Bitmap::create(w, h, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (std::size_t y = 0; y < h; ++y) {
        std::copy(rows[y].begin(), rows[y].end(), bitmap->mutableBytes() + y * bitmap->bytesPerRow());
    }
    return cif::Image::withBitmap(bitmap);
}

std::vector<std::uint8_t> renderRGBA(const cif::Image& image) {
    const cv::Rect r = cif::pixelRegion(image.extent());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(r.width * r.height * 4), 0xAB);
    cif::Context(cif::Context::Options{false, false})
        .render(image, out.data(), static_cast<std::size_t>(r.width) * 4, image.extent(), cif::kFormatRGBA8,
                gfx::ColorSpace::createDeviceRGB());
    return out;
}

// The red bytes of the filtered picture, top row first.
std::vector<std::uint8_t> cleaned(const cif::Image& input, float threshold, bool grey = false) {
    VDCleanupFilter filter;
    filter.setInputImage(input);
    filter.setInputThreshold(threshold);
    const std::optional<cif::Image> output = filter.outputImage();
    EXPECT_TRUE(output);
    const cv::Rect r = cif::pixelRegion(output->extent());
    std::vector<std::uint8_t> red;
    if (grey) {
        red.assign(static_cast<std::size_t>(r.width * r.height), 0xAB);
        cif::Context(cif::Context::Options{false, false})
            .render(*output, red.data(), static_cast<std::size_t>(r.width), output->extent(), cif::kFormatL8,
                    gfx::ColorSpace::createDeviceGray());
        return red;
    }
    const std::vector<std::uint8_t> rgba = renderRGBA(*output);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        red.push_back(rgba[i]);
    }
    return red;
}

std::vector<std::vector<std::uint8_t>> uniform(std::uint8_t v, int w = 5, int h = 5) {
    return std::vector<std::vector<std::uint8_t>>(static_cast<std::size_t>(h),
                                                  std::vector<std::uint8_t>(static_cast<std::size_t>(w), v));
}

} // namespace

// Inner pixels of uniform areas snap to the side of the threshold they are on; 0.5 falls on the white side.
// Edge pixels of the picture see a transparent (black) neighbour outside it and keep their value when white.
TEST(CleanupFilterTest, UniformAreasSnapToBlackOrWhite) {
    struct Case {
        std::uint8_t value;
        float threshold;
        std::uint8_t inner;
    } cases[] = {
        {100, 0.5f, 0}, {200, 0.5f, 255}, {51, 0.2f, 255}, {50, 0.2f, 0}, {30, 0.0f, 255}, {250, 1.5f, 0},
    };
    for (const Case& c : cases) {
        for (bool grey : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(c.value) << " at " << c.threshold << (grey ? " grey" : ""));
            const std::vector<std::uint8_t> out = cleaned(greyPicture(uniform(c.value)), c.threshold, grey);
            ASSERT_EQ(25u, out.size());
            for (int y = 1; y < 4; ++y) {
                for (int x = 1; x < 4; ++x) {
                    EXPECT_EQ(c.inner, out[y * 5 + x]) << x << "," << y;
                }
            }
            // The corner has two neighbours outside the picture, read as black.
            const bool cornerKeeps = c.inner == 255 && c.threshold > 0.0f;
            EXPECT_EQ(cornerKeeps ? c.value : c.inner, out[0]);
        }
    }
}

// A threshold exactly on a value counts as white: 128/255 is the threshold here.
TEST(CleanupFilterTest, ValueAtThresholdCountsAsWhite) {
    const std::vector<std::uint8_t> out = cleaned(greyPicture(uniform(128)), 128.0f / 255.0f);
    EXPECT_EQ(255, out[12]);
}

// A one-pixel dark line on white keeps its grey values and so do its white neighbours; a light line that stays
// above the threshold becomes white.
TEST(CleanupFilterTest, ThinDarkLinesKeepTheirEdgesAndLightLinesVanish) {
    auto page = uniform(230, 7, 7);
    for (auto& row : page) {
        row[3] = 90;
    }
    std::vector<std::uint8_t> out = cleaned(greyPicture(page), 0.5f);
    for (int y = 1; y < 6; ++y) {
        EXPECT_EQ(90, out[y * 7 + 3]) << y;
        EXPECT_EQ(230, out[y * 7 + 2]) << y; // next to the line
        EXPECT_EQ(230, out[y * 7 + 4]) << y;
        EXPECT_EQ(255, out[y * 7 + 1]) << y; // two pixels away
        EXPECT_EQ(255, out[y * 7 + 5]) << y;
    }
    for (auto& row : page) {
        row[3] = 180;
    }
    out = cleaned(greyPicture(page), 0.5f);
    for (int y = 1; y < 6; ++y) {
        for (int x = 1; x < 6; ++x) {
            EXPECT_EQ(255, out[y * 7 + x]) << x << "," << y;
        }
    }
}

// Only red is read: green and blue are replaced by the red result, alpha passes unchanged.
TEST(CleanupFilterTest, ReadsRedOnlyAndKeepsAlpha) {
    auto bitmap = gfx::Bitmap::create(4, 4, 32, gfx::kAlphaPremultipliedLast, gfx::ColorSpace::createDeviceRGB());
    for (std::size_t i = 0; i < 16; ++i) {
        std::uint8_t* p = bitmap->mutableBytes() + i * 4;
        p[0] = 40, p[1] = 200, p[2] = 10, p[3] = 200; // premultiplied: red 40 of alpha 200
    }
    VDCleanupFilter filter;
    filter.setInputImage(cif::Image::withBitmap(bitmap));
    const std::vector<std::uint8_t> out = renderRGBA(*filter.outputImage());
    const std::uint8_t* inner = &out[(1 * 4 + 1) * 4];
    EXPECT_EQ(0, inner[0]);
    EXPECT_EQ(0, inner[1]);
    EXPECT_EQ(0, inner[2]);
    EXPECT_EQ(200, inner[3]);
    // The corner's neighbours outside the picture read as black, like the corner itself, so it snaps too.
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(200, out[3]);
}

TEST(CleanupFilterTest, DefaultsAndNilThreshold) {
    VDCleanupFilter filter;
    EXPECT_FLOAT_EQ(0.5f, filter.inputThreshold());
    EXPECT_FALSE(filter.outputImage());
    ASSERT_NE(nullptr, VDCleanupFilter::kernel());
    EXPECT_EQ("vd_cleanup", VDCleanupFilter::kernel()->name());
    filter.setNilValueForKey("inputImage");
    EXPECT_FLOAT_EQ(0.5f, filter.inputThreshold());
    filter.setNilValueForKey("inputThreshold");
    EXPECT_FLOAT_EQ(0.0f, filter.inputThreshold());
}

namespace {

// A white 8-bit grey page of 200 x 150 pixels, whose border band is 2 pixels deep, with marks painted on it.
struct BorderCase {
    const char* what;
    std::function<void(cv::Mat&)> paint;
    std::function<void(const cv::Mat& before, const cv::Mat& after)> check;
};

gfx::ImageRef pageOf(const cv::Mat& m) {
    auto bitmap = gfx::Bitmap::create(static_cast<std::size_t>(m.cols), static_cast<std::size_t>(m.rows), 8,
                                      gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (int y = 0; y < m.rows; ++y) {
        std::copy(m.ptr<std::uint8_t>(y), m.ptr<std::uint8_t>(y) + m.cols,
                  bitmap->mutableBytes() + static_cast<std::size_t>(y) * bitmap->bytesPerRow());
    }
    return bitmap;
}

cv::Mat matOf(const gfx::ImageRef& page) {
    cv::Mat m(static_cast<int>(page->height()), static_cast<int>(page->width()), CV_8UC1);
    for (int y = 0; y < m.rows; ++y) {
        std::copy(page->row(static_cast<std::size_t>(y)), page->row(static_cast<std::size_t>(y)) + m.cols,
                  m.ptr<std::uint8_t>(y));
    }
    return m;
}

} // namespace

// Along the border, table slivers and dotted lines become paper; strokes that cross the border stay whole.
TEST(CleanupFilterTest, PageBorderKeepsCrossingStrokesAndClearsTheRest) {
    const BorderCase cases[] = {
        {"a dark sliver of table along the top", [](cv::Mat& m) { m.rowRange(0, 2).setTo(60); },
         [](const cv::Mat&, const cv::Mat& after) { EXPECT_EQ(0, cv::countNonZero(after != 255)); }},
        {"a grey dotted line along the right edge",
         [](cv::Mat& m) {
             for (int y = 0; y < m.rows; y += 3) {
                 m.at<std::uint8_t>(y, m.cols - 1) = 200;
             }
         },
         [](const cv::Mat&, const cv::Mat& after) { EXPECT_EQ(0, cv::countNonZero(after != 255)); }},
        {"a stroke crossing the left edge at a slant, and a dot inside",
         [](cv::Mat& m) {
             for (int x = 0; x < 30; ++x) {
                 m(cv::Rect(x, 40 + x, 2, 2)).setTo(0);
             }
             m(cv::Rect(100, 70, 3, 3)).setTo(20);
         },
         [](const cv::Mat& before, const cv::Mat& after) { EXPECT_EQ(0, cv::countNonZero(before != after)); }},
        {"a sliver along the bottom that a stroke crosses",
         [](cv::Mat& m) {
             m.rowRange(m.rows - 2, m.rows).setTo(50);
             m(cv::Rect(80, 100, 3, 50)).setTo(0);
         },
         [](const cv::Mat&, const cv::Mat& after) {
             // The stroke reaches the edge; the sliver is gone beyond the few pixels beside it.
             EXPECT_EQ(0, cv::countNonZero(after(cv::Rect(80, 100, 3, 50)) != 0));
             EXPECT_EQ(0, cv::countNonZero(after.colRange(0, 75) != 255));
             EXPECT_EQ(0, cv::countNonZero(after.colRange(88, after.cols) != 255));
         }},
        {"a dot in the band, apart from every stroke, beside a corner",
         [](cv::Mat& m) { m(cv::Rect(m.cols - 2, m.rows - 2, 2, 2)).setTo(0); },
         [](const cv::Mat&, const cv::Mat& after) { EXPECT_EQ(0, cv::countNonZero(after != 255)); }},
    };
    for (const BorderCase& c : cases) {
        cv::Mat m(150, 200, CV_8UC1, cv::Scalar(255));
        c.paint(m);
        const gfx::ImageRef page = pageOf(m);
        const gfx::ImageRef cleared = VDCleanupFilter::pageWithClearBorder(page);
        ASSERT_TRUE(cleared) << c.what;
        ASSERT_EQ(page->width(), cleared->width());
        ASSERT_EQ(page->height(), cleared->height());
        SCOPED_TRACE(c.what);
        c.check(m, matOf(cleared));
        // Cleared in the page's own pixels: the same page, and word of whether anything changed.
        const auto own = std::const_pointer_cast<gfx::Bitmap>(pageOf(m));
        EXPECT_EQ(cleared != page, VDCleanupFilter::clearBorder(*own));
        EXPECT_EQ(0, cv::countNonZero(matOf(own) != matOf(cleared)));
    }
    // A page with nothing to clear is handed back as it is.
    const gfx::ImageRef clean = pageOf(cv::Mat(150, 200, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(clean, VDCleanupFilter::pageWithClearBorder(clean));
}

// On a large page, dots of one or two ink pixels (with their grey rim) become paper; larger dots, strokes and the
// grey beside them stay. A page just below the size keeps everything.
TEST(CleanupFilterTest, LargePagesLoseSpecksOfOneOrTwoPixels) {
    const auto length = static_cast<int>(VDCleanupFilter::kSpeckFreePageLength);
    cv::Mat m(40, length, CV_8UC1, cv::Scalar(255));
    m(cv::Rect(99, 9, 3, 3)).setTo(200); // a speck of one pixel in its grey rim
    m.at<std::uint8_t>(10, 100) = 40;
    m(cv::Rect(200, 10, 2, 1)).setTo(90); // two pixels side by side
    m.at<std::uint8_t>(20, 300) = 60;     // two pixels touching at a corner
    m.at<std::uint8_t>(21, 301) = 60;
    m(cv::Rect(400, 10, 3, 1)).setTo(30); // three pixels: a dot of ink
    m(cv::Rect(500, 5, 2, 30)).setTo(0);  // a stroke two pixels wide with a grey rim
    m(cv::Rect(502, 5, 1, 30)).setTo(180);
    m.at<std::uint8_t>(20, 505) = 70;     // a speck beside the stroke
    m(cv::Rect(255, 30, 2, 1)).setTo(50); // two pixels, and three, across the lines where the page is cut into
    m(cv::Rect(511, 30, 3, 1)).setTo(50); // bands (on the page turned a quarter, below)
    cv::Mat expected = m.clone();
    expected(cv::Rect(99, 9, 3, 3)).setTo(255);
    expected(cv::Rect(200, 10, 2, 1)).setTo(255);
    expected.at<std::uint8_t>(20, 300) = 255;
    expected.at<std::uint8_t>(21, 301) = 255;
    expected.at<std::uint8_t>(20, 505) = 255;
    expected(cv::Rect(255, 30, 2, 1)).setTo(255);

    for (const bool turned : {false, true}) {
        cv::Mat input = m, output = expected;
        if (turned) {
            cv::transpose(m, input);
            cv::transpose(expected, output);
        }
        const auto page = std::const_pointer_cast<gfx::Bitmap>(pageOf(input.clone()));
        EXPECT_TRUE(VDCleanupFilter::clearSpecks(*page)) << turned;
        EXPECT_EQ(0, cv::countNonZero(matOf(page) != output)) << turned;
        EXPECT_FALSE(VDCleanupFilter::clearSpecks(*page)) << "nothing is left to clear";
    }

    const auto smaller = std::const_pointer_cast<gfx::Bitmap>(pageOf(m.colRange(0, length - 1).clone()));
    EXPECT_FALSE(VDCleanupFilter::clearSpecks(*smaller));
    EXPECT_EQ(0, cv::countNonZero(matOf(smaller) != m.colRange(0, length - 1)));
}
