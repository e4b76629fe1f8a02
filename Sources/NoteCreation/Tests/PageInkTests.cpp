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
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

namespace {

// What the road made of a picture: the page and how the picture's pixels map into it.
struct RoadPage {
    gfx::ImageRef page;
    bool detected = false;
    // Source pixels (origin bottom-left, continuous) to page pixels (origin bottom-left) of a cropped page; the
    // identity when the whole picture became the page.
    cv::Matx33d sourceToPage = cv::Matx33d::eye();
    double sourceHeight = 0;
    // Source pixels per pixel of the decoded picture (the source is capped at 3264 pixels on its longer side).
    double sourceScale = 1;
};

RoadPage runRoad(const std::string& path) {
    RoadPage result;
    const auto source = gfx::ImageSource::createWithPath(path);
    const gfx::ImageRef picture =
        source ? source->createThumbnailAtIndex(
                     0, gfx::ImageSource::ThumbnailOptions{0, true, kVDImagePreparationMaxInputSide})
               : nullptr;
    if (!picture) {
        ADD_FAILURE() << "cannot decode " << path;
        return result;
    }
    const auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(picture));
    if (!context) {
        ADD_FAILURE() << "no preparation context for " << path;
        return result;
    }
    bool prepared = false;
    context->prepareContextWithCompletion([&] { prepared = true; });
    if (!fnd::MainLoop::runUntil([&] { return prepared; }, 120) || !context->prepared()) {
        ADD_FAILURE() << "the preparation of " << path << " did not finish";
        return result;
    }
    MXPageDetectionResult detection;
    result.detected = VDDetectPageFrame(*context, &detection);
    if (result.detected) {
        context->setCropFrame(VDCropFrame{detection.points});
    } else {
        context->setCropFrameToImageFrame();
    }
    context->setRotation(0);
    context->setBrightness(0.0);
    gfx::ImageHandle page;
    std::optional<fnd::Data> png, thumbnail;
    std::optional<fnd::Error> error;
    context->computeImage(page, png, thumbnail, error);
    if (!page || error) {
        ADD_FAILURE() << "no page for " << path << (error ? ": " + error->description() : std::string());
        return result;
    }
    result.page = page->CGImage();
    result.sourceHeight = context->sourcePixelSize().height;
    result.sourceScale = context->sourcePixelSize().width / static_cast<double>(picture->width());
    if (!context->hasFullImageFrame()) {
        const auto& m = context->croppedFromSourceHomography();
        result.sourceToPage = cv::Matx33d(m.data());
    }
    return result;
}

// Grey levels (0.299 R + 0.587 G + 0.114 B) of a decoded picture, top row first.
cv::Mat greyOf(const gfx::ImageRef& picture) {
    cv::Mat rgba(static_cast<int>(picture->height()), static_cast<int>(picture->width()), CV_8UC4), grey;
    for (int y = 0; y < rgba.rows; ++y) {
        picture->readRowRGBA(static_cast<std::size_t>(y), rgba.ptr<std::uint8_t>(y));
    }
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    return grey;
}

// The page's value at a continuous point (x right, y down from its top-left corner), bilinear between pixel
// centres, white outside.
float pageValueAt(const gfx::ImageRef& page, double x, double y) {
    const double fx = x - 0.5, fy = y - 0.5;
    const long x0 = static_cast<long>(std::floor(fx)), y0 = static_cast<long>(std::floor(fy));
    const double ax = fx - static_cast<double>(x0), ay = fy - static_cast<double>(y0);
    const auto w = static_cast<long>(page->width()), h = static_cast<long>(page->height());
    auto at = [&](long cx, long cy) -> double {
        return cx < 0 || cy < 0 || cx >= w || cy >= h ? 255.0 : page->row(static_cast<std::size_t>(cy))[cx];
    };
    return static_cast<float>((at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                              (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay);
}

float median(std::vector<float> values) {
    if (values.empty()) {
        return 0;
    }
    auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The text lines of a ground-truth page: bands of rows with ink (gaps under 8 rows joined, so that bars over a
// line belong to it), grown by 3 rows, each marked pencil when its ink darkens the paper of the straightened
// photo by less than 45 % (pen darkens it by about 85 %, pencil by about 45 % at most).
struct Line {
    cv::Range rows;
    bool pencil = false;
};

std::vector<Line> linesOf(const cv::Mat& ink, const cv::Mat& straightened) {
    std::vector<cv::Range> bands;
    for (int y = 0; y < ink.rows;) {
        if (cv::countNonZero(ink.row(y)) == 0) {
            ++y;
            continue;
        }
        const int start = y;
        while (y < ink.rows && cv::countNonZero(ink.row(y)) > 0) {
            ++y;
        }
        if (!bands.empty() && start - bands.back().end < 8) {
            bands.back().end = y;
        } else {
            bands.emplace_back(start, y);
        }
    }
    cv::Mat nearInk, core;
    cv::dilate(ink, nearInk, cv::Mat::ones(9, 9, CV_8U));
    cv::erode(ink, core, cv::Mat::ones(2, 2, CV_8U));
    std::vector<Line> lines;
    for (const cv::Range& band : bands) {
        const cv::Range rows(std::max(band.start - 3, 0), std::min(band.end + 3, ink.rows));
        std::vector<float> paper, inkValues, coreValues;
        for (int y = rows.start; y < rows.end; ++y) {
            for (int x = 0; x < ink.cols; ++x) {
                const float v = straightened.at<float>(y, x);
                if (!nearInk.at<std::uint8_t>(y, x)) {
                    paper.push_back(v);
                }
                if (ink.at<std::uint8_t>(y, x)) {
                    inkValues.push_back(v);
                    if (core.at<std::uint8_t>(y, x)) {
                        coreValues.push_back(v);
                    }
                }
            }
        }
        const float p = median(paper), i = median(coreValues.empty() ? inkValues : coreValues);
        lines.push_back({rows, p > 0 && (p - i) / p < 0.45f});
    }
    return lines;
}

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
    ASSERT_TRUE(road.page);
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
