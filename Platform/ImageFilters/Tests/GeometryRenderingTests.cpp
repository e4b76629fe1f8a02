// Geometry renders exactly what its definition gives, however the renderer cuts the work up:
// - a perspective warp renders a large region in square tiles when the region's samples spread over much more of the
//   picture than the region (a page turned by tens of degrees), and reads, for a tiled warp whose samples run past
//   the picture, only the pieces of the repeating picture they reach; every case is held bit for bit to the whole
//   picture warped in one piece by OpenCV with float maps;
// - whole-pixel transforms (quarter turns, flips, translations) hand pixels on, flipped or transposed;
// - a bilinear scale gives every pixel the same value in whichever region it is rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "ImageFilters/Image.h"

using namespace cif;

namespace {

constexpr int kWidth = 900, kHeight = 1200;

Image noisePicture(bool colour) {
    cv::Mat noise(kHeight, kWidth, colour ? CV_8UC3 : CV_8UC1);
    cv::RNG rng(28);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    auto bitmap = colour
                      ? gfx::Bitmap::create(kWidth, kHeight, 24, gfx::kAlphaNone, gfx::ColorSpace::createSRGB())
                      : gfx::Bitmap::create(kWidth, kHeight, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (int y = 0; y < kHeight; ++y) {
        std::memcpy(bitmap->mutableBytes() + y * bitmap->bytesPerRow(), noise.ptr(y), noise.step[0]);
    }
    return Image::withBitmap(bitmap);
}

// The corners of the picture turned by `degrees` about its centre, scaled by `scale` and moved by `shift`:
// bottom-left, bottom-right, top-right, top-left of the warp's output.
std::array<gfx::Point, 4> turnedCorners(double degrees, double scale, gfx::Point shift) {
    const double a = degrees * M_PI / 180, cx = kWidth / 2.0, cy = kHeight / 2.0;
    std::array<gfx::Point, 4> corners = {gfx::Point{0, 0}, gfx::Point{kWidth, 0}, gfx::Point{kWidth, kHeight},
                                         gfx::Point{0, kHeight}};
    for (auto& p : corners) {
        const double x = (p.x - cx) * scale, y = (p.y - cy) * scale;
        p = {cx + x * std::cos(a) - y * std::sin(a) + shift.x, cy + x * std::sin(a) + y * std::cos(a) + shift.y};
    }
    return corners;
}

// The plain way: maps of the whole output worked out as the warp defines them, one remap of the whole picture.
cv::Mat plainWarp(const cv::Mat& picture, const std::array<gfx::Point, 4>& c, const cv::Rect& region, bool tiled) {
    const cv::Point2f from[] = {{0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}};
    const cv::Point2f to[] = {{float(c[0].x), float(c[0].y)},
                              {float(c[1].x), float(c[1].y)},
                              {float(c[2].x), float(c[2].y)},
                              {float(c[3].x), float(c[3].y)}};
    const cv::Matx33d inverse = cv::Matx33d(cv::getPerspectiveTransform(from, to)).inv();
    cv::Mat mapX(region.size(), CV_32FC1), mapY(region.size(), CV_32FC1);
    for (int r = 0; r < region.height; ++r) {
        for (int col = 0; col < region.width; ++col) {
            const cv::Vec3d p = inverse * cv::Vec3d(region.x + col + 0.5, region.y + r + 0.5, 1.0);
            double x = p[0] / p[2] - 0.5, y = p[1] / p[2] - 0.5;
            if (tiled) {
                x -= std::floor((x + 0.5) / kWidth) * kWidth;
                y -= std::floor((y + 0.5) / kHeight) * kHeight;
            }
            mapX.at<float>(r, col) = static_cast<float>(x);
            mapY.at<float>(r, col) = static_cast<float>(y);
        }
    }
    cv::Mat out;
    cv::remap(picture, out, mapX, mapY, cv::INTER_LINEAR, tiled ? cv::BORDER_WRAP : cv::BORDER_CONSTANT);
    return out;
}

int differences(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) {
        return -1;
    }
    const cv::Mat different = a != b;
    return cv::countNonZero(different.reshape(1));
}

} // namespace

TEST(GeometryRenderingTest, TurnedAndOverhangingWarpsMatchTheWholePictureWarpedInOnePiece) {
    struct Case {
        const char* name;
        double degrees, scale;
        gfx::Point shift;
        bool tiled;
    };
    const Case cases[] = {
        {"turned 30 degrees, inside", 30, 0.6, {0, 0}, true},
        {"turned 30 degrees, a corner outside", 30, 0.95, {-60, 40}, true},
        {"turned 3 degrees, a corner 40 pixels outside", 3, 1.0, {-40, -40}, true},
        {"turned 60 degrees, transparent outside", 60, 0.9, {30, -20}, false},
        {"upright, transparent outside", 0, 1.1, {-20, 0}, false},
    };
    const Image grey = noisePicture(false), colour = noisePicture(true);
    const cv::Rect whole(0, 0, kWidth, kHeight);
    GreyPlanes greyPicture;
    ASSERT_TRUE(grey.node()->renderGrey(whole, RenderInfo{}, greyPicture));
    const cv::Mat colourPicture = colour.node()->render(whole, RenderInfo{});
    // Larger than a tile in both directions, and off the origin.
    const cv::Rect region(-100, -50, 1100, 1300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto k = turnedCorners(c.degrees, c.scale, c.shift);
        auto warp = [&](const Image& image) {
            return c.tiled ? image.perspectiveTiled(k[3], k[2], k[1], k[0])
                           : image.perspectiveTransformed(k[3], k[2], k[1], k[0]);
        };

        GreyPlanes planes;
        ASSERT_TRUE(warp(grey).node()->renderGrey(region, RenderInfo{}, planes));
        EXPECT_EQ(differences(planes.value, plainWarp(greyPicture.value, k, region, c.tiled)), 0);
        if (c.tiled) {
            EXPECT_TRUE(planes.alpha.empty()); // an opaque picture repeated stays opaque
        } else {
            const cv::Mat ones(kHeight, kWidth, CV_32FC1, cv::Scalar(1));
            EXPECT_EQ(differences(planes.alpha, plainWarp(ones, k, region, false)), 0);
        }
        EXPECT_EQ(differences(warp(colour).node()->render(region, RenderInfo{}),
                              plainWarp(colourPicture, k, region, c.tiled)),
                  0);
    }
}

TEST(GeometryRenderingTest, WholePixelTransformsMovePixelsAsTheirDefinitionSays) {
    // The eight turns and flips of the square, each with a whole-pixel translation.
    const gfx::AffineTransform turns[] = {
        {1, 0, 0, 1, 7, -3}, {-1, 0, 0, 1, 900, 0}, {1, 0, 0, -1, 0, 1200}, {-1, 0, 0, -1, 905, 1190},
        {0, 1, -1, 0, 0, 0}, {0, -1, 1, 0, 5, 900}, {0, 1, 1, 0, -2, 3},    {0, -1, -1, 0, 1200, 900},
    };
    const Image grey = noisePicture(false), colour = noisePicture(true);
    GreyPlanes greyPicture;
    ASSERT_TRUE(grey.node()->renderGrey(cv::Rect(0, 0, kWidth, kHeight), RenderInfo{}, greyPicture));
    const cv::Mat colourPicture = colour.node()->render(cv::Rect(0, 0, kWidth, kHeight), RenderInfo{});
    for (const auto& t : turns) {
        SCOPED_TRACE(::testing::Message() << t.a << " " << t.b << " " << t.c << " " << t.d);
        const Image movedGrey = grey.transformed(t), movedColour = colour.transformed(t);
        const cv::Rect extent = pixelRegion(movedGrey.extent());
        // A region inside the picture, and one reaching past its edge (transparent there).
        for (const cv::Rect& region :
             {cv::Rect(extent.x + 31, extent.y + 17, 300, 200), cv::Rect(extent.x - 20, extent.y + 40, 260, 150)}) {
            const gfx::AffineTransform inv = t.inverted();
            cv::Mat expectedGrey = cv::Mat::zeros(region.size(), CV_32FC1);
            cv::Mat expectedColour = cv::Mat::zeros(region.size(), CV_32FC4);
            for (int r = 0; r < region.height; ++r) {
                for (int c = 0; c < region.width; ++c) {
                    const gfx::Point p = inv.apply(gfx::Point{region.x + c + 0.5, region.y + r + 0.5});
                    const int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
                    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) {
                        expectedGrey.at<float>(r, c) = greyPicture.value.at<float>(y, x);
                        expectedColour.at<cv::Vec4f>(r, c) = colourPicture.at<cv::Vec4f>(y, x);
                    }
                }
            }
            GreyPlanes planes;
            ASSERT_TRUE(movedGrey.node()->renderGrey(region, RenderInfo{}, planes));
            EXPECT_EQ(differences(planes.value, expectedGrey), 0);
            EXPECT_EQ(differences(movedColour.node()->render(region, RenderInfo{}), expectedColour), 0);
        }
    }
}

TEST(GeometryRenderingTest, ScaledPixelsDoNotDependOnTheRegionTheyAreRenderedIn) {
    // A small picture stretched eightfold, as a paper background is stretched over its page; rendered whole and
    // in tiles of odd sizes at odd places.
    const Image picture = noisePicture(false).cropped(gfx::Rect(0, 0, 300, 200));
    const Image stretched = picture.clampedToExtent()
                                .transformed(gfx::AffineTransform::scale(8.03, 7.97))
                                .cropped(gfx::Rect(0, 0, 2400, 1600));
    const cv::Rect whole(0, 0, 2400, 1600);
    GreyPlanes all;
    ASSERT_TRUE(stretched.node()->renderGrey(whole, RenderInfo{}, all));
    int different = 0;
    for (int y = -3; y < whole.height; y += 211) {
        for (int x = -5; x < whole.width; x += 173) {
            const cv::Rect tile = cv::Rect(x, y, 217, 179) & whole;
            GreyPlanes part;
            ASSERT_TRUE(stretched.node()->renderGrey(tile, RenderInfo{}, part));
            different += differences(part.value, all.value(tile));
        }
    }
    EXPECT_EQ(different, 0);
}
