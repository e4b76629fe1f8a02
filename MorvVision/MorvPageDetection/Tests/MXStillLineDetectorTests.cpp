#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Graphics/Tests/TestPictures.h"
#include "MXFastPageDetector.h"
#include "MXLineDetectionFilter.h"
#include "MXStillLineDetector.h"

using Zelvor::EdgePoint;

namespace {

gfx::PixelBufferRef pixelBufferWithGrey(const cv::Mat& grey) {
    auto buffer =
        gfx::PixelBuffer::create(std::size_t(grey.cols), std::size_t(grey.rows), gfx::kPixelFormat_OneComponent8);
    buffer->lockBaseAddress(0);
    auto* base = static_cast<std::uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < grey.rows; ++y) {
        std::memcpy(base + std::size_t(y) * buffer->bytesPerRow(), grey.ptr(y), std::size_t(grey.cols));
    }
    buffer->unlockBaseAddress(0);
    return buffer;
}

MXStillLineDetector::RowSource rowsOf(const cv::Mat& grey) {
    return [&grey](int y) { return grey.ptr<std::uint8_t>(y); };
}

// A soft-edged bright sheet turned by 17° on a textured darker ground, with noise: edges at every angle and
// gradients of every strength.
cv::Mat turnedSheet(int width, int height) {
    cv::Mat picture(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.at<std::uint8_t>(y, x) = std::uint8_t(60 + 30 * ((x / 37 + y / 23) % 3) + (x * 7 + y * 13) % 11);
        }
    }
    const cv::RotatedRect sheet({width * 0.5f, height * 0.55f}, {width * 0.55f, height * 0.6f}, 17.0f);
    cv::Point2f corners[4];
    sheet.points(corners);
    const std::vector<cv::Point> polygon(corners, corners + 4);
    cv::fillConvexPoly(picture, polygon, cv::Scalar(215), cv::LINE_AA);
    cv::GaussianBlur(picture, picture, {0, 0}, 2.5);
    cv::Mat noise(height, width, CV_8UC1);
    cv::randu(noise, 0, 6);
    picture += noise;
    return picture;
}

cv::Mat greyPhoto(const std::string& name) {
    const std::string path = gfx::test::testDataFile("pages/" + name);
    return path.empty() ? cv::Mat() : cv::imread(path, cv::IMREAD_GRAYSCALE);
}

// How many of `points` have a partner in `others` within `distance` pixels, with a direction within 0.1.
std::size_t matchedPoints(const std::vector<EdgePoint>& points, const std::vector<EdgePoint>& others, float distance) {
    std::size_t matched = 0;
    for (const EdgePoint& p : points) {
        for (const EdgePoint& q : others) {
            if (std::hypot(p.x - q.x, p.y - q.y) <= distance && std::hypot(p.dx - q.dx, p.dy - q.dy) <= 0.1f) {
                ++matched;
                break;
            }
        }
    }
    return matched;
}

bool graphicsDriverIsMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos ||
            line.find("libgallium") != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// The CPU chain against the GPU chain on the same grey pictures, at the frame road's processing size. (Read
// from the GPU's intermediate textures when this was written: the closing is the same to the byte and the
// gradient's strength within one unit on about 1 % of pixels.) Two things of the GL driver
// are not reproduced, and they make the read-backs differ by more: the gradient shader's texture coordinates
// land a little off the texel centres (its neighbours are blends; flat areas get a tiny gradient of random
// direction), and the column sampler's snapping to a row floors coordinates that are exactly whole, so each
// of its pixels comes from the row or the row before, by the float rounding of the rasteriser. What the scan
// makes of the lines must agree: nearly every edge point of either chain has a partner in the other.
TEST(MXStillLineDetector, ScansTheEdgePointsOfTheGPUChain) {
    struct Case {
        std::string what;
        cv::Mat grey;
    };
    std::vector<Case> cases = {{"turned sheet 1600x1200", turnedSheet(1600, 1200)},
                               {"turned sheet 700x900", turnedSheet(700, 900)},
                               {"turned sheet 500x320, not shrunk", turnedSheet(500, 320)},
                               {"jscanify-test6.jpg", greyPhoto("jscanify-test6.jpg")},
                               {"node-opencv-quads.jpg", greyPhoto("node-opencv-quads.jpg")},
                               {"jscanify-test.png", greyPhoto("jscanify-test.png")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.grey.empty());
        MXFastPageDetector detector;
        detector.detectPageInPixelBuffer(pixelBufferWithGrey(c.grey), gles::FrameTime::zero());
        const auto& gpu = detector.lineDetector();
        ASSERT_TRUE(gpu);
        const gfx::Size size = detector.currentInputSize();

        const MXStillLineDetector still(size);
        const MXStillLineDetector::ReadBacks cpu = still.computeReadBacks(c.grey.cols, c.grey.rows, rowsOf(c.grey));
        ASSERT_EQ(cpu.rowBytesPerRow, gpu->horizontalRawOutput()->bytesPerRowInOutput());
        ASSERT_EQ(cpu.rows.size(), cpu.rowBytesPerRow * std::size_t(gpu->horizontalRawOutput()->imageSize().height));
        ASSERT_EQ(cpu.columnBytesPerRow, gpu->verticalRawOutput()->bytesPerRowInOutput());
        ASSERT_EQ(cpu.columns.size(),
                  cpu.columnBytesPerRow * std::size_t(gpu->verticalRawOutput()->imageSize().height));

        // The gradient strength read back in rows: where the picture's sides are in the ratio of the photos
        // (4:3), the row sampler's blends are the same and so is every strength, within one unit.
        std::size_t strengthsOff = 0;
        const std::uint8_t* gpuRows = gpu->horizontalRawOutput()->rawBytesForImage();
        for (std::size_t k = 0; k < cpu.rows.size(); k += 4) {
            strengthsOff += std::abs(int(cpu.rows[k]) - int(gpuRows[k])) > 1;
        }
        if (size.width * 3 == size.height * 4 || size.width * 4 == size.height * 3) {
            EXPECT_EQ(strengthsOff, 0u);
        }

        for (bool direction : {false, true}) {
            MXEdgeDetector fromCPU(size, still.step()), fromGPU(size, still.step());
            MXScanGradientLines(fromCPU, size, still.step(), 0.75, direction,
                                direction ? cpu.columns.data() : cpu.rows.data(),
                                direction ? cpu.columnBytesPerRow : cpu.rowBytesPerRow);
            MXScanGradientLines(fromGPU, size, still.step(), 0.75, direction,
                                direction ? gpu->verticalRawOutput()->rawBytesForImage()
                                          : gpu->horizontalRawOutput()->rawBytesForImage(),
                                direction ? cpu.columnBytesPerRow : cpu.rowBytesPerRow);
            const auto& a = fromCPU.points(direction);
            const auto& b = fromGPU.points(direction);
            // Within a processing pixel on rows, 1.5 on columns (where the GPU's row may be the one before), for
            // 85 % of the points (measured: rows 86–100 %, the lowest on the picture that is not 4:3; columns
            // 89–99 %).
            const float distance = direction ? 1.5f : 1.0f;
            const double share = 0.85;
            const std::size_t aMatched = matchedPoints(a, b, distance), bMatched = matchedPoints(b, a, distance);
            ASSERT_GE(a.size(), 8u);
            EXPECT_GE(double(aMatched), share * double(a.size())) << (direction ? "columns" : "rows");
            EXPECT_GE(double(bMatched), share * double(b.size())) << (direction ? "columns" : "rows");
        }
    }
}

// The still road (CPU) and the frame road (GPU) find the same page on every photo of the labelled set.
TEST(MXStillLineDetector, TheStillRoadFindsThePagesOfTheFrameRoad) {
    for (const char* name :
         {"jscanify-test.png", "jscanify-test10.jpg", "jscanify-test2.png", "jscanify-test6.jpg", "jscanify-test8.jpg",
          "node-opencv-quads.jpg", "node-opencv-shapes.jpg", "opencv-stuff.jpg"}) {
        SCOPED_TRACE(name);
        const cv::Mat grey = greyPhoto(name);
        ASSERT_FALSE(grey.empty());
        MXFastPageDetector frames, stills;
        const MXPageDetectionResult gpu = frames.detectPageInPixelBuffer(pixelBufferWithGrey(grey), {});
        const MXPageDetectionResult cpu = stills.detectPageInGreyPicture(grey.cols, grey.rows, rowsOf(grey));
        EXPECT_EQ(stills.currentInputSize(), frames.currentInputSize());
        EXPECT_EQ(stills.detectionScale(), frames.detectionScale());
        EXPECT_EQ(stills.framesFed(), 1u) << "a still is handed over once";
        EXPECT_TRUE(stills.stillLineDetector());
        EXPECT_FALSE(stills.lineDetector()) << "and never to the GPU";
        const double diagonal = std::hypot(grey.cols, grey.rows);
        double worst = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            worst = std::max(worst, std::hypot(cpu.points[k].x - gpu.points[k].x, cpu.points[k].y - gpu.points[k].y));
        }
        std::printf("%s: confidence %.3f (GPU %.3f), corners at most %.2f %% of the diagonal apart\n", name,
                    cpu.confidence, gpu.confidence, 100 * worst / diagonal);
        EXPECT_NEAR(cpu.confidence, gpu.confidence, 0.05);
        if (gpu.confidence > 0.5f) {
            EXPECT_LT(worst, 0.003 * diagonal);
        }
        EXPECT_FALSE(stills.detectedSegments().empty());
    }
}

// Detecting on a still maps no GL driver. (Alone in its process, as ctest runs it; after other tests of the
// binary the driver may already be there.)
TEST(MXStillLineDetector, DetectingOnAStillLoadsNoGLDriver) {
    if (graphicsDriverIsMapped()) {
        GTEST_SKIP() << "a GL driver was loaded before this test";
    }
    const cv::Mat grey = greyPhoto("jscanify-test6.jpg");
    ASSERT_FALSE(grey.empty());
    {
        MXFastPageDetector detector;
        EXPECT_GT(detector.detectPageInGreyPicture(grey.cols, grey.rows, rowsOf(grey)).confidence, 0.5f);
    }
    EXPECT_FALSE(graphicsDriverIsMapped());
}
