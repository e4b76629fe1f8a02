// The OpenCV yardstick of the picture road finds the page, with its corners in the right order, on every composed
// photo of testdata/compose and on the comparison photos made from them (the upright page and the page turned 30
// degrees, at 3000 x 4000): a yardstick that falls back to the whole photo does a different, cheaper job.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "BenchData.h"
#include "OpenCVPageRoad.h"

namespace {

using Quad = std::array<cv::Point2f, 4>;

// The largest distance from a true corner to the found corner in the same place of the order, as a share of the
// picture's diagonal.
double largestCornerError(const Quad& found, const Quad& truth, const cv::Size& size) {
    double largest = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        largest = std::max(largest, double(cv::norm(found[i] - truth[i])));
    }
    return largest / std::hypot(size.width, size.height);
}

void expectPageFound(const cv::Mat& image, const Quad& truth) {
    ASSERT_FALSE(image.empty());
    Quad found;
    ASSERT_TRUE(bench::findPageCorners(image, found));
    // The search works at 500 rows and its dilation widens edges by a pixel there: 1 % of the diagonal is a few
    // search pixels, far below any other quadrilateral in these photos.
    EXPECT_LT(largestCornerError(found, truth, image.size()), 0.01) << found[0] << found[1] << found[2] << found[3];
}

TEST(OpenCVPageRoad, FindsThePageOfEveryComposedPhoto) {
    // Corners (top-left, top-right, bottom-right, bottom-left) as testdata/compose/truth.json gives them.
    const struct {
        const char* file;
        Quad quad;
    } photos[] = {
        {"jscanify-test-composed.jpg", {{{314, 82}, {646, 99}, {648, 592}, {155, 528}}}},
        {"jscanify-test2-composed.jpg", {{{204, 184}, {963, 184}, {1143, 1357}, {57, 1377}}}},
        {"jscanify-test6-composed.jpg", {{{82, 646}, {1538, 398}, {2355, 2103}, {806, 2792}}}},
        {"jscanify-test8-composed.jpg", {{{46, 106}, {1921, 114}, {1920, 2566}, {12, 2555}}}},
        {"jscanify-test10-composed.jpg", {{{29, 230}, {568, 151}, {727, 860}, {131, 987}}}},
    };
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.file);
        expectPageFound(cv::imread(bench::dataFile(std::string("compose/") + photo.file), cv::IMREAD_COLOR),
                        photo.quad);
    }
}

TEST(OpenCVPageRoad, FindsThePageOfTheComparisonPhotos) {
    for (const char* name : {"upright", "turned30"}) {
        SCOPED_TRACE(name);
        const bench::PhotoRecipe* recipe = bench::photoRecipe(name);
        ASSERT_NE(recipe, nullptr);
        Quad quad = recipe->quad;
        const std::vector<std::uint8_t> bytes = bench::composedPhoto(
            bench::dataFile(std::string("compose/") + recipe->file), quad, recipe->degrees, recipe->scale, 3000, 4000);
        ASSERT_FALSE(bytes.empty());
        expectPageFound(cv::imdecode(bytes, cv::IMREAD_COLOR), quad);
    }
}

TEST(OpenCVPageRoad, OrdersCornersClockwiseFromTheTopLeft) {
    const Quad upright = {{{10, 10}, {90, 12}, {88, 120}, {12, 118}}};
    // The same page turned by 30 and by -30 degrees about a point, and its corners given in scrambled orders.
    for (const double degrees : {0.0, 30.0, -30.0}) {
        const double a = degrees * CV_PI / 180;
        Quad turned;
        for (std::size_t i = 0; i < 4; ++i) {
            const cv::Point2f p = upright[i] - cv::Point2f(50, 60);
            turned[i] = cv::Point2f(float(p.x * std::cos(a) - p.y * std::sin(a)) + 500,
                                    float(p.x * std::sin(a) + p.y * std::cos(a)) + 500);
        }
        for (const std::array<int, 4>& order :
             {std::array{0, 1, 2, 3}, std::array{2, 0, 3, 1}, std::array{3, 2, 1, 0}}) {
            SCOPED_TRACE(testing::Message()
                         << degrees << " degrees, order " << order[0] << order[1] << order[2] << order[3]);
            Quad scrambled;
            for (std::size_t i = 0; i < 4; ++i) {
                scrambled[i] = turned[order[i]];
            }
            const Quad ordered = bench::orderedCorners(scrambled);
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(ordered[i], turned[i]) << i;
            }
        }
    }
}

} // namespace
