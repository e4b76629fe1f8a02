// The ink of the pages the note road makes from real photographs, through the road's own crop: on the composed
// photos of testdata/compose (a page with exact ink, pen and pencil lines, laid onto a real photo's shading) the
// pencil lines must survive and the strokes keep their width, and the sample picture's page must have a clean border.
//
// Each picture goes the road a note takes (VDImageImport): decoded upright, put into a preparation context and
// prepared, the page detected on the still and cropped to when it counts as one, cleaned and rendered with no
// rotation and the default brightness. The ground truth is carried through that crop: a ground-truth pixel goes
// into the photo by the true quadrilateral and from there into the page by the road's own homography, so an
// imprecise crop costs nothing here, and only ink the cleaning lost counts as lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "Foundation/JSON.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "Graphics/Tests/TestPictures.h"
#include "PageInkRoad.h"

namespace {

using namespace page_ink;

struct Recall {
    double pen = 0, pencil = 0;
    // F-measure of the whole page in the ground truth's pixels: each ground-truth pixel that falls within the page
    // is ink in the page when its place there is darker than 128.
    double f = 0;
};

// Recall of pen and of pencil lines: the share of the ground truth's ink pixels (line by line) whose place in the
// page is darker than 128 there; and the whole page's F-measure.
Recall recallThroughCrop(const std::string& name, const fnd::Value& truth) {
    const std::string gtName = truth["gt"].stringValue();
    const std::string photoPath = gfx::test::testDataFile("compose/" + name);
    const gfx::ImageRef gtPicture = gfx::test::loadTestPicture("compose/" + gtName);
    if (photoPath.empty() || !gtPicture) {
        return {};
    }
    const RoadPage road = runRoad(photoPath);
    if (!road.page) {
        ADD_FAILURE() << road.failure;
        return {};
    }
    const cv::Mat gtGrey = greyOf(gtPicture);
    const cv::Mat ink = gtGrey < 128;
    const int W = ink.cols, H = ink.rows;
    // The true quadrilateral maps the centres of the ground truth's corner pixels onto the photo's pixel grid.
    std::vector<cv::Point2f> quad,
        corners = {{0, 0}, {float(W - 1), 0}, {float(W - 1), float(H - 1)}, {0, float(H - 1)}};
    for (std::size_t i = 0; i < 4; ++i) {
        quad.emplace_back(static_cast<float>(truth["quad"].at(i).at(0).doubleValue()),
                          static_cast<float>(truth["quad"].at(i).at(1).doubleValue()));
    }
    const cv::Matx33d gtToPhoto = cv::getPerspectiveTransform(corners, quad);

    // Lines are told apart on the photo straightened with the true corners.
    const auto photoSource = gfx::ImageSource::createWithPath(photoPath);
    const gfx::ImageRef photo =
        photoSource ? photoSource->createThumbnailAtIndex(0, gfx::ImageSource::ThumbnailOptions{0, true, 0}) : nullptr;
    if (!photo) {
        ADD_FAILURE() << "cannot decode " << photoPath;
        return {};
    }
    cv::Mat straightened;
    cv::warpPerspective(greyOf(photo), straightened, cv::getPerspectiveTransform(quad, corners), cv::Size(W, H),
                        cv::INTER_LINEAR);
    straightened.convertTo(straightened, CV_32F);
    const std::vector<Line> lines = linesOf(ink, straightened);

    const double pageWidth = static_cast<double>(road.page->width());
    const double pageHeight = static_cast<double>(road.page->height());
    // Ground-truth pixel -> photo pixel grid -> source (continuous, origin bottom-left) -> page (origin top-left).
    const auto inPage = [&](int x, int y) {
        const cv::Vec3d p = gtToPhoto * cv::Vec3d(x, y, 1);
        const double sx = (p[0] / p[2] + 0.5) * road.sourceScale;
        const double sy = road.sourceHeight - (p[1] / p[2] + 0.5) * road.sourceScale;
        const cv::Vec3d q = road.sourceToPage * cv::Vec3d(sx, sy, 1);
        return cv::Point2d(q[0] / q[2], pageHeight - q[1] / q[2]);
    };
    std::size_t found[2] = {0, 0}, total[2] = {0, 0};
    for (const Line& line : lines) {
        for (int y = line.rows.start; y < line.rows.end; ++y) {
            for (int x = 0; x < W; ++x) {
                if (!ink.at<std::uint8_t>(y, x)) {
                    continue;
                }
                const cv::Point2d at = inPage(x, y);
                ++total[line.pencil];
                found[line.pencil] += pageValueAt(road.page, at.x, at.y) < 128 ? 1 : 0;
            }
        }
    }
    std::size_t both = 0, pageOnly = 0, truthOnly = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const cv::Point2d at = inPage(x, y);
            if (at.x < 0 || at.y < 0 || at.x > pageWidth || at.y > pageHeight) {
                continue;
            }
            const bool isInk = ink.at<std::uint8_t>(y, x) != 0, inkInPage = pageValueAt(road.page, at.x, at.y) < 128;
            both += isInk && inkInPage ? 1 : 0;
            pageOnly += !isInk && inkInPage ? 1 : 0;
            truthOnly += isInk && !inkInPage ? 1 : 0;
        }
    }
    return {total[0] ? double(found[0]) / double(total[0]) : 0, total[1] ? double(found[1]) / double(total[1]) : 0,
            both ? 2.0 * double(both) / double(2 * both + pageOnly + truthOnly) : 0};
}

fnd::Value composeTruth() {
    const std::string path = gfx::test::testDataFile("compose/truth.json");
    std::ifstream in(path, std::ios::binary);
    const fnd::Data json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto truth = fnd::jsonFromData(json);
    return truth ? *truth : fnd::Value();
}

// Faint pencil lines, a pixel or two wide on a 1275-pixel page, are what a cleaning that thresholds too hard
// loses first; pen lines must stay whole too. And the strokes must keep their width: a cleaning that draws each
// stroke a pixel too wide keeps every line yet loses several points of F, the more the larger the photo (whose
// page follows the strokes more closely).
TEST(PageInkTest, PenAndPencilLinesSurviveTheRoadAtTheirWidthOnEveryComposedPhoto) {
    const struct {
        const char* name;
        double f;
    } floors[] = {
        {"jscanify-test-composed.jpg", 0.84},   {"jscanify-test10-composed.jpg", 0.92},
        {"jscanify-test2-composed.jpg", 0.95},  {"jscanify-test6-composed.jpg", 0.96},
        {"jscanify-test8-composed.jpg", 0.975},
    };
    const fnd::Value truth = composeTruth();
    ASSERT_TRUE(truth.isDictionary()) << "testdata/compose/truth.json";
    ASSERT_FALSE(truth.getDictionary()->empty());
    for (const auto& [name, entry] : *truth.getDictionary()) {
        const Recall recall = recallThroughCrop(name, entry);
        EXPECT_GE(recall.pencil, 0.90) << name << ": pencil recall " << recall.pencil << ", pen " << recall.pen;
        EXPECT_GE(recall.pen, 0.90) << name << ": pen recall " << recall.pen;
        const auto floor =
            std::find_if(std::begin(floors), std::end(floors), [&](const auto& c) { return name == c.name; });
        ASSERT_NE(std::end(floors), floor) << name << " has no floor for F";
        EXPECT_GE(recall.f, floor->f) << name << ": F " << recall.f;
    }
}

// The sample picture's page: found and cropped to, and its outer 1 % on every side holds no ink (a sliver of the
// table, or the sheet's shaded edge, would show there as a dark band or a dotted line).
TEST(PageInkTest, SamplePageHasNoDarkPixelAlongItsBorder) {
    const RoadPage road = runRoad(VINDEL_SAMPLE_PICTURE);
    ASSERT_TRUE(road.page) << road.failure;
    EXPECT_TRUE(road.detected);
    const auto w = static_cast<long>(road.page->width()), h = static_cast<long>(road.page->height());
    const long bx = static_cast<long>(std::ceil(0.01 * double(w))), by = static_cast<long>(std::ceil(0.01 * double(h)));
    std::size_t dark = 0, ink = 0;
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            const bool band = x < bx || x >= w - bx || y < by || y >= h - by;
            const bool isInk = road.page->row(static_cast<std::size_t>(y))[x] < 128;
            dark += band && isInk ? 1 : 0;
            ink += isInk ? 1 : 0;
        }
    }
    EXPECT_EQ(0u, dark) << "dark pixels in the outer 1 % of a " << w << " x " << h << " page";
    EXPECT_GT(ink, static_cast<std::size_t>(w * h / 100)) << "the handwriting is on the page";
}

} // namespace
