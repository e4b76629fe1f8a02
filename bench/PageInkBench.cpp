// Ink of the road's pages on the composed photos of testdata/compose (a page with exact ink, pen and pencil lines,
// laid onto a real photo's shading), through the road's own crop, beside the aims: precision of at least 96 % with
// pen and pencil recall of at least 95 %, and F above OpenCV's adaptive threshold given the true corners.
//
// Each photo goes the road a note takes (through the ink checks' helper, PageInkRoad.h): decoded upright, prepared, its
// page detected and cropped to, cleaned and rendered at the default brightness. The ground truth is carried through
// that crop: a page pixel is true ink when its centre, taken into the photo by the road's homography and from there
// into the ground truth by the true quadrilateral, falls on an ink pixel there (nearest). Precision, recall and F count
// the page's own pixels (ink is darker than 128). Pen and pencil recall count the ground truth's ink pixels line by
// line, each looked up in the page (bilinear) where the crop put it; a line is pencil when its ink darkens the paper of
// the straightened photo by less than 45 %. The peer, OpenCV's adaptive threshold (Gaussian, 31 pixels, offset 10),
// works on the photo straightened with the true corners and is scored in the ground truth's pixels.
//
// Prints a Markdown table. Not a timing: the figures depend on the pixels alone. "--out DIR" also writes, for each
// photo, the page (<stem>-page.png) and the ground truth carried into the page's pixels (<stem>-truth.png, 0 = ink),
// to look at where the two differ.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchData.h"
#include "Foundation/JSON.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "PageInkRoad.h"

namespace {

using namespace page_ink;

constexpr double kPrecisionAim = 96.0, kRecallAim = 95.0;

cv::Mat pageOf(const gfx::ImageRef& page) {
    cv::Mat out(static_cast<int>(page->height()), static_cast<int>(page->width()), CV_8UC1);
    for (int y = 0; y < out.rows; ++y) {
        std::copy_n(page->row(static_cast<std::size_t>(y)), out.cols, out.ptr<std::uint8_t>(y));
    }
    return out;
}

struct Score {
    double precision = 0, recall = 0, f = 0;
};

Score scoreOf(std::size_t both, std::size_t predictedOnly, std::size_t truthOnly) {
    Score s;
    s.precision = both ? 100.0 * double(both) / double(both + predictedOnly) : 0;
    s.recall = both ? 100.0 * double(both) / double(both + truthOnly) : 0;
    s.f = both ? 2 * s.precision * s.recall / (s.precision + s.recall) : 0;
    return s;
}

void writePNG(const cv::Mat& grey, const std::string& path) {
    if (!cv::imwrite(path, grey)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void measure(const std::string& name, const fnd::Value& truth, const std::string& outDir) {
    const std::string photoPath = bench::dataFile("compose/" + name);
    const std::string gtPath = bench::dataFile("compose/" + truth["gt"].stringValue());
    const auto gtSource = gfx::ImageSource::createWithPath(gtPath);
    const gfx::ImageRef gtPicture = gtSource ? gtSource->createImageAtIndex(0) : nullptr;
    const auto photoSource = gfx::ImageSource::createWithPath(photoPath);
    const gfx::ImageRef photo =
        photoSource ? photoSource->createThumbnailAtIndex(0, gfx::ImageSource::ThumbnailOptions{0, true, 0}) : nullptr;
    if (!gtPicture || !photo) {
        bench::unreadable(gtPicture ? photoPath : gtPath);
    }
    const cv::Mat ink = greyOf(gtPicture) < 128;
    const int W = ink.cols, H = ink.rows;
    std::vector<cv::Point2f> quad,
        corners = {{0, 0}, {float(W - 1), 0}, {float(W - 1), float(H - 1)}, {0, float(H - 1)}};
    for (std::size_t i = 0; i < 4; ++i) {
        quad.emplace_back(static_cast<float>(truth["quad"].at(i).at(0).doubleValue()),
                          static_cast<float>(truth["quad"].at(i).at(1).doubleValue()));
    }
    const cv::Matx33d gtToPhoto = cv::getPerspectiveTransform(corners, quad);
    cv::Mat straightened, straightenedFloat, adaptive;
    cv::warpPerspective(greyOf(photo), straightened, cv::getPerspectiveTransform(quad, corners), cv::Size(W, H),
                        cv::INTER_LINEAR);
    straightened.convertTo(straightenedFloat, CV_32F);
    cv::adaptiveThreshold(straightened, adaptive, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 31, 10);
    const cv::Mat adaptiveInk = adaptive < 128;
    const Score peer = scoreOf(static_cast<std::size_t>(cv::countNonZero(adaptiveInk & ink)),
                               static_cast<std::size_t>(cv::countNonZero(adaptiveInk & ~ink)),
                               static_cast<std::size_t>(cv::countNonZero(~adaptiveInk & ink)));

    const RoadPage road = runRoad(photoPath, 600);
    if (!road.page) {
        std::fprintf(stderr, "%s\n", road.failure.c_str());
        std::exit(1);
    }
    const cv::Mat page = pageOf(road.page);
    const double pageHeight = page.rows;
    // Ground-truth pixel centre -> photo pixel grid -> source (continuous, origin bottom-left) -> page (top-left).
    const cv::Matx33d photoToSource(road.sourceScale, 0, 0.5 * road.sourceScale, 0, -road.sourceScale,
                                    road.sourceHeight - 0.5 * road.sourceScale, 0, 0, 1);
    const cv::Matx33d flip(1, 0, 0, 0, -1, pageHeight, 0, 0, 1);
    const cv::Matx33d gtToPage = flip * road.sourceToPage * photoToSource * gtToPhoto;
    const cv::Matx33d pageToGt = gtToPage.inv();

    // Pen and pencil recall, line by line in the ground truth's pixels.
    std::size_t found[2] = {0, 0}, total[2] = {0, 0};
    for (const Line& line : linesOf(ink, straightenedFloat)) {
        const bool pencil = line.pencil;
        for (int y = line.rows.start; y < line.rows.end; ++y) {
            for (int x = 0; x < W; ++x) {
                if (ink.at<std::uint8_t>(y, x)) {
                    const cv::Vec3d q = gtToPage * cv::Vec3d(x, y, 1);
                    ++total[pencil];
                    found[pencil] += pageValueAt(road.page, q[0] / q[2], q[1] / q[2]) < 128 ? 1 : 0;
                }
            }
        }
    }
    // Precision and recall in the page's pixels.
    std::size_t both = 0, pageOnly = 0, truthOnly = 0;
    cv::Mat truthInPage(page.size(), CV_8UC1, cv::Scalar(255));
    for (int y = 0; y < page.rows; ++y) {
        for (int x = 0; x < page.cols; ++x) {
            const cv::Vec3d g = pageToGt * cv::Vec3d(x + 0.5, y + 0.5, 1);
            const long gx = std::lround(g[0] / g[2]), gy = std::lround(g[1] / g[2]);
            const bool isInk = gx >= 0 && gy >= 0 && gx < W && gy < H && ink.at<std::uint8_t>(int(gy), int(gx));
            const bool inkInPage = page.at<std::uint8_t>(y, x) < 128;
            truthInPage.at<std::uint8_t>(y, x) = isInk ? 0 : 255;
            both += isInk && inkInPage ? 1 : 0;
            pageOnly += !isInk && inkInPage ? 1 : 0;
            truthOnly += isInk && !inkInPage ? 1 : 0;
        }
    }
    const Score own = scoreOf(both, pageOnly, truthOnly);
    if (!outDir.empty()) {
        const std::string stem = name.substr(0, name.rfind('.'));
        writePNG(page, outDir + "/" + stem + "-page.png");
        writePNG(truthInPage, outDir + "/" + stem + "-truth.png");
    }
    const double pen = total[0] ? 100.0 * double(found[0]) / double(total[0]) : 0;
    const double pencil = total[1] ? 100.0 * double(found[1]) / double(total[1]) : 0;
    const bool met = own.precision >= kPrecisionAim && pen >= kRecallAim && pencil >= kRecallAim && own.f > peer.f;
    std::printf("| %s | %d x %d | %.1f | %.1f | %.2f | %.1f / %.1f | %.1f | %s |\n", name.c_str(), page.cols, page.rows,
                own.precision, own.recall, own.f, pen, pencil, peer.f, met ? "yes" : "no");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string outDir = argc > 2 && std::string(argv[1]) == "--out" ? argv[2] : "";
    const std::string truthPath = bench::dataFile("compose/truth.json");
    std::ifstream in(truthPath, std::ios::binary);
    const fnd::Data json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto truth = fnd::jsonFromData(json);
    if (!truth || !truth->isDictionary()) {
        bench::unreadable(truthPath);
    }
    std::printf("Aim: precision >= %.0f %% with pen and pencil recall >= %.0f %%, F above the peer's.\n\n",
                kPrecisionAim, kRecallAim);
    std::printf("| picture | page | precision | recall | F | pen / pencil recall | adaptive F (true corners) | "
                "aim met |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [name, entry] : *truth->getDictionary()) {
        measure(name, entry, outDir);
    }
    return 0;
}
