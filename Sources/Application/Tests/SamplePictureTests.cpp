#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "Foundation/JSON.h"
#include "ImageIO.h"
#include "ImageOperations.h"
#include "MXFastPageDetector.h"

namespace {

// The shipped sample picture must be one the page detector finds, with the corners the rendering script used, so
// that the README's run command crops the page rather than the whole table.
TEST(SamplePictureTest, PageDetectorFindsTheRenderedPage) {
    const std::string dir = std::string(VINDEL_RESOURCES_DIR) + "/Samples/";
    std::ifstream in(dir + "handwritten-page.json", std::ios::binary);
    ASSERT_TRUE(in) << "corners file beside the sample picture";
    const fnd::Data json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto truth = fnd::jsonFromData(json);
    ASSERT_TRUE(truth);

    gfx::ImageRef bitmap = CGImageCreateThumbnailWithURL_MorvBase(dir + "handwritten-page.jpg", 0, 100000);
    ASSERT_TRUE(bitmap);
    const double width = double(bitmap->width()), height = double(bitmap->height());
    EXPECT_EQ(width, (*truth)["width"].doubleValue());
    EXPECT_EQ(height, (*truth)["height"].doubleValue());
    // Detection runs on a stretch to whole multiples of 4, as image preparation does it.
    const double detW = width - std::fmod(width, 4.0), detH = height - std::fmod(height, 4.0);
    const cif::Image image = ex_imageByStretchingToExtent(cif::Image::withBitmap(bitmap), gfx::Rect(0, 0, detW, detH));
    MXFastPageDetector detector;
    const MXPageDetectionResult result = detector.detectPageInImage(image);
    EXPECT_GE(result.confidence, 0.5f);

    // Each true corner (top-left origin, y down) must have a detected corner (bottom-left origin, y up) within 2 %
    // of the picture's diagonal.
    const double tolerance = 0.02 * std::hypot(width, height);
    const fnd::Value& corners = (*truth)["corners"];
    ASSERT_EQ(corners.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const double tx = corners.at(i)["x"].doubleValue(), ty = corners.at(i)["y"].doubleValue();
        double nearest = 1e9;
        for (const gfx::Point& p : result.points) {
            nearest = std::min(nearest, std::hypot(p.x * width / detW - tx, height - p.y * height / detH - ty));
        }
        EXPECT_LT(nearest, tolerance) << "corner " << i << " at " << tx << ", " << ty;
    }
}

} // namespace
