// Page detection on the labelled photographs of testdata/pages: accuracy of the live detector on the still road
// (each picture upright by its EXIF orientation, stretched to multiples of 4, a page when the confidence is at least
// 0.5) and of a classic OpenCV contour detector written for comparison, and the time per frame and per still of both;
// then every picture fed exactly as the note road feeds it (decoded, prepared, its display image stretched to
// multiples of 4) through the live detector and the still-picture detector (its own method at precisions 0, 1 and 2,
// and the rectangle detector), with the accuracy and time of each. Prints Markdown tables.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchData.h"
#include "Foundation/MainLoop.h"
#include "ImageFilters/RectangleDetector.h"
#include "ImageIO.h"
#include "ImageOperations.h"
#include "MXFastPageDetector.h"
#include "MXImageAdapter.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

namespace {

using Quad = std::vector<cv::Point2f>; // top-left origin, y down

struct Label {
    std::string file, name;
    int width = 0, height = 0;
    Quad quad;
};

std::vector<Label> readLabels() {
    const std::string path = bench::dataFile("pages/corners.json");
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const std::regex entry(R"re("([^"#]+)(#[a-z]+)?":\s*\{"size":\s*\[(\d+),\s*(\d+)\],\s*"quad":\s*\[([^\}]*)\]\})re");
    const std::regex number(R"(-?[0-9.]+)");
    std::vector<Label> labels;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        Label l;
        l.file = (*it)[1];
        l.name = l.file + std::string((*it)[2]);
        l.width = std::stoi((*it)[3]);
        l.height = std::stoi((*it)[4]);
        const std::string q = (*it)[5];
        std::vector<float> v;
        for (std::sregex_iterator n(q.begin(), q.end(), number), e; n != e; ++n) {
            v.push_back(std::stof(n->str()));
        }
        for (std::size_t k = 0; k + 1 < v.size(); k += 2) {
            l.quad.emplace_back(v[k], v[k + 1]);
        }
        labels.push_back(l);
    }
    if (labels.empty()) {
        bench::unreadable(path);
    }
    return labels;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The largest distance from a labelled corner to the nearest found corner, as % of the picture's diagonal.
double cornerError(const Quad& truth, const Quad& found, int w, int h) {
    double worst = 0;
    for (const auto& t : truth) {
        double best = 1e30;
        for (const auto& f : found) {
            best = std::min(best, double(std::hypot(t.x - f.x, t.y - f.y)));
        }
        worst = std::max(worst, best);
    }
    return 100.0 * worst / std::hypot(double(w), double(h));
}

double iou(const Quad& a, const Quad& b) {
    if (a.size() != 4 || b.size() != 4) {
        return 0;
    }
    Quad ha, hb, inter;
    cv::convexHull(a, ha);
    cv::convexHull(b, hb);
    const double i = cv::intersectConvexConvex(ha, hb, inter);
    const double u = cv::contourArea(ha) + cv::contourArea(hb) - i;
    return u > 0 ? i / u : 0;
}

// The classic detector (grey, blur, Canny, contours, polygon approximation, the largest convex quadrilateral): the
// same code as the platform's rectangle detector, here at the picture's own size.
Quad opencvDetect(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return cif::findLargestConvexQuadrilateral(grey);
}

struct Picture {
    cif::Image image; // upright, stretched to multiples of 4
    int width = 0, height = 0, detW = 0, detH = 0;
    cv::Mat bgr; // upright
};

Picture load(const std::string& file) {
    Picture p;
    const std::string path = bench::dataFile("pages/" + file);
    gfx::ImageRef bitmap = CGImageCreateThumbnailWithURL_MorvBase(path, 0, 100000);
    if (!bitmap) {
        bench::unreadable(path);
    }
    p.width = int(bitmap->width());
    p.height = int(bitmap->height());
    p.detW = p.width - p.width % 4;
    p.detH = p.height - p.height % 4;
    p.image = ex_imageByStretchingToExtent(cif::Image::withBitmap(bitmap), gfx::Rect(0, 0, p.detW, p.detH));
    p.bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (p.bgr.empty()) {
        bench::unreadable(path);
    }
    return p;
}

// The road's detectors on one picture, fed as the note road feeds them; corners in picture pixels, y down.
struct RoadDetection {
    std::string method;
    Quad quad; // empty: no page
    float confidence = -1;
    double seconds = 0;
};

std::vector<RoadDetection> detectOnTheRoad(const std::string& file, int labelWidth, int labelHeight) {
    std::optional<fnd::Error> error;
    const gfx::ImageRef bitmap = VDDecodePictureForRoad(bench::dataFile("pages/" + file), &error);
    if (!bitmap) {
        bench::unreadable(file);
    }
    const auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(bitmap));
    bool prepared = false;
    context->prepareContextWithCompletion([&] { prepared = true; });
    if (!fnd::MainLoop::runUntil([&] { return prepared; }, 600) || !context->prepared()) {
        bench::unreadable(file);
    }
    const gfx::Size source = context->sourcePixelSize();
    auto toPicture = [&](const std::array<gfx::Point, 4>& corners) {
        Quad q;
        for (const gfx::Point& c : corners) {
            q.emplace_back(float(c.x * labelWidth / source.width),
                           float((source.height - c.y) * labelHeight / source.height));
        }
        return q;
    };
    std::vector<RoadDetection> detections;
    MXPageDetectionResult live;
    VDDetectPageFrame(*context, &live); // builds the live detector's filter for this size
    auto t0 = std::chrono::steady_clock::now();
    const bool page = VDDetectPageFrame(*context, &live);
    detections.push_back({"live", page ? toPicture(live.points) : Quad{}, live.confidence, seconds(t0)});
    const struct {
        const char* name;
        int type, precision;
    } still[] = {{"still, type 0, precision 0", 0, 0},
                 {"still, type 0, precision 1", 0, 1},
                 {"still, type 0, precision 2", 0, 2},
                 {"still, type 1", 1, 1}};
    for (const auto& s : still) {
        t0 = std::chrono::steady_clock::now();
        const auto corners = VDDetectPageCornersWithStillDetector(*context, s.type, s.precision);
        detections.push_back({s.name, corners ? toPicture(*corners) : Quad{}, -1, seconds(t0)});
    }
    return detections;
}

void printRoadDetections(const std::vector<Label>& labels, const std::vector<std::string>& files) {
    std::map<std::string, std::vector<RoadDetection>> found;
    for (const std::string& f : files) {
        const auto label = std::find_if(labels.begin(), labels.end(), [&](const Label& l) { return l.file == f; });
        int w = 640, h = 480;
        if (label != labels.end()) {
            w = label->width, h = label->height;
        } else {
            const gfx::ImageRef bitmap = VDDecodePictureForRoad(bench::dataFile("pages/" + f), nullptr);
            w = int(bitmap->width()), h = int(bitmap->height());
        }
        found[f] = detectOnTheRoad(f, w, h);
    }
    std::printf(
        "\n| picture | detector | largest corner error (%% of diagonal) | IoU | time (ms) |\n|---|---|---|---|---|\n");
    std::map<std::string, double> iouSum, timeSum;
    for (const Label& l : labels) {
        for (const RoadDetection& d : found[l.file]) {
            char error[32] = "no page";
            if (!d.quad.empty()) {
                std::snprintf(error, sizeof error, "%.2f", cornerError(l.quad, d.quad, l.width, l.height));
            }
            const double i = iou(l.quad, d.quad);
            iouSum[d.method] += i;
            std::printf("| %s | %s | %s | %.3f | %.1f |\n", l.name.c_str(), d.method.c_str(), error, i,
                        d.seconds * 1e3);
        }
    }
    for (const std::string& f : files) {
        if (std::none_of(labels.begin(), labels.end(), [&](const Label& l) { return l.file == f; })) {
            for (const RoadDetection& d : found[f]) {
                std::printf("| %s (no page) | %s | %s | – | %.1f |\n", f.c_str(), d.method.c_str(),
                            d.quad.empty() ? "no page (right)" : "page reported (wrong)", d.seconds * 1e3);
            }
        }
        for (const RoadDetection& d : found[f]) {
            timeSum[d.method] += d.seconds;
        }
    }
    std::printf("\n| detector | mean IoU over the %zu labelled pages | mean time per picture (ms) |\n|---|---|---|\n",
                labels.size());
    for (const RoadDetection& d : found[files.front()]) {
        std::printf("| %s | %.3f | %.1f |\n", d.method.c_str(), iouSum[d.method] / double(labels.size()),
                    timeSum[d.method] * 1e3 / double(files.size()));
    }
}

// A one-component pixel buffer holding a grey picture, as the camera hands its frames' luma.
gfx::PixelBufferRef pixelBufferWithGrey(const cv::Mat& grey) {
    auto buffer =
        gfx::PixelBuffer::create(std::size_t(grey.cols), std::size_t(grey.rows), gfx::kPixelFormat_OneComponent8);
    buffer->lockBaseAddress(0);
    for (int y = 0; y < grey.rows; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(buffer->baseAddress()) + std::size_t(y) * buffer->bytesPerRow(),
                    grey.ptr(y), std::size_t(grey.cols));
    }
    buffer->unlockBaseAddress(0);
    return buffer;
}

// A still as the detector took it before stills went through the line detection chain on the CPU: its luma
// handed to the GPU chain as a frame.
MXPageDetectionResult detectStillOnTheGPU(MXFastPageDetector& detector, const cif::Image& image) {
    const MXImageAdapter::Ref colour = MXImageAdapter::imageAdapterWithCIImage(image);
    const int w = int(colour->width()), h = int(colour->height());
    auto buffer = gfx::PixelBuffer::create(std::size_t(w), std::size_t(h), gfx::kPixelFormat_OneComponent8);
    buffer->lockBaseAddress(0);
    const cv::Mat argb(h, w, CV_8UC4, colour->imageData(), colour->bytesPerRow());
    cv::Mat grey(h, w, CV_8UC1, buffer->baseAddress(), buffer->bytesPerRow());
    cv::transform(argb, grey, cv::Matx14f(0.0f, 0.299f, 0.587f, 0.114f));
    buffer->unlockBaseAddress(0);
    return detector.detectPageInPixelBuffer(buffer, gles::FrameTime::zero());
}

} // namespace

int main() {
    const std::vector<Label> labels = readLabels();
    std::map<std::string, Picture> pictures;
    std::vector<std::string> files;
    for (const Label& l : labels) {
        if (!pictures.count(l.file)) {
            pictures[l.file] = load(l.file);
            files.push_back(l.file);
        }
    }
    pictures["opencv-stuff.jpg"] = load("opencv-stuff.jpg");
    files.push_back("opencv-stuff.jpg");

    // Live detector on the still road; the stretch maps detection pixels back to picture pixels.
    MXFastPageDetector warm;
    warm.detectPageInImage(pictures[files[0]].image);
    std::map<std::string, Quad> ours, theirs;
    std::map<std::string, MXPageDetectionResult> results;
    std::map<std::string, double> ourTime, theirTime;
    for (const std::string& f : files) {
        const Picture& p = pictures[f];
        MXFastPageDetector detector; // a new one per picture, as image preparation does
        auto t0 = std::chrono::steady_clock::now();
        const MXPageDetectionResult r = detector.detectPageInImage(p.image);
        ourTime[f] = seconds(t0);
        results[f] = r;
        Quad q;
        if (r.confidence >= 0.5f) {
            for (const gfx::Point& c : r.points) {
                q.emplace_back(float(c.x * p.width / p.detW), float(p.height - c.y * p.height / p.detH));
            }
        }
        ours[f] = q;
        t0 = std::chrono::steady_clock::now();
        theirs[f] = opencvDetect(p.bgr);
        theirTime[f] = seconds(t0);
    }

    std::printf("| picture | size | our largest corner error (%% of diagonal) | confidence | hint | our IoU | OpenCV "
                "largest corner error | OpenCV IoU |\n|---|---|---|---|---|---|---|---|\n");
    double ourIoU = 0, cvIoU = 0;
    for (const Label& l : labels) {
        const auto& q = ours[l.file];
        const auto& c = theirs[l.file];
        const double oi = iou(l.quad, q), ci = iou(l.quad, c);
        ourIoU += oi;
        cvIoU += ci;
        char ours[32] = "no page", cvs[32] = "no page";
        if (!q.empty()) {
            std::snprintf(ours, sizeof ours, "%.2f", cornerError(l.quad, q, l.width, l.height));
        }
        if (!c.empty()) {
            std::snprintf(cvs, sizeof cvs, "%.2f", cornerError(l.quad, c, l.width, l.height));
        }
        std::printf("| %s | %dx%d | %s | %.2f | %d | %.3f | %s | %.3f |\n", l.name.c_str(), l.width, l.height, ours,
                    double(results[l.file].confidence), results[l.file].hint, oi, cvs, ci);
    }
    const auto& empty = results["opencv-stuff.jpg"];
    std::printf("| opencv-stuff.jpg (no page) | 640x480 | %s | %.2f | %d | – | %s | – |\n",
                empty.confidence >= 0.5f ? "page reported" : "no page", double(empty.confidence), empty.hint,
                theirs["opencv-stuff.jpg"].empty() ? "no page" : "page reported");
    std::printf("\nMean IoU over the %zu labelled pages: ours %.3f, OpenCV %.3f\n", labels.size(),
                ourIoU / double(labels.size()), cvIoU / double(labels.size()));

    std::printf("\n| picture | our still detection (ms) | OpenCV detection (ms) |\n|---|---|---|\n");
    for (const std::string& f : files) {
        std::printf("| %s | %.1f | %.1f |\n", f.c_str(), ourTime[f] * 1e3, theirTime[f] * 1e3);
    }

    // Live frames: a 640 × 360 grey frame of the first photograph, fed repeatedly to one detector.
    const Picture& p = pictures["jscanify-test.png"];
    cv::Mat grey, frame;
    cv::cvtColor(p.bgr, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, frame, {640, 360}, 0, 0, cv::INTER_AREA);
    const gfx::PixelBufferRef buffer = pixelBufferWithGrey(frame);
    MXFastPageDetector live;
    auto t0 = std::chrono::steady_clock::now();
    live.detectPageInPixelBuffer(buffer, gles::FrameTime::zero()); // the process's first use of GL
    const double firstFrame = seconds(t0);
    const int frames = 50;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        live.detectPageInPixelBuffer(buffer, gles::FrameTime::zero());
    }
    const double perFrame = seconds(t0) / frames;
    cv::Mat frameBgr;
    cv::cvtColor(frame, frameBgr, cv::COLOR_GRAY2BGR);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        opencvDetect(frameBgr);
    }
    const double cvPerFrame = seconds(t0) / frames;

    // Stills of 3264 × 2448 (the landscape photograph, upright and stretched), repeated on one detector.
    const Picture& big = pictures["jscanify-test6.jpg"];
    const cif::Image still = ex_imageByStretchingToExtent(cif::Image::withBitmap(CGImageCreateThumbnailWithURL_MorvBase(
                                                              bench::dataFile("pages/jscanify-test6.jpg"), 0, 100000)),
                                                          gfx::Rect(0, 0, 3264, 2448));
    MXFastPageDetector stills;
    stills.detectPageInImage(still);
    const int stillRuns = 5;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stillRuns; ++i) {
        stills.detectPageInImage(still);
    }
    const double perStill = seconds(t0) / stillRuns;
    // The same still on the GPU chain, first on a new detector (its filters and shaders made), then again.
    MXFastPageDetector gpuStills;
    t0 = std::chrono::steady_clock::now();
    detectStillOnTheGPU(gpuStills, still);
    const double firstGPUStill = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stillRuns; ++i) {
        detectStillOnTheGPU(gpuStills, still);
    }
    const double perGPUStill = seconds(t0) / stillRuns;
    // The chains alone, from the grey picture on: the CPU's (the still road's) and the GPU's (the frame road's).
    cv::Mat bigGrey;
    cv::cvtColor(big.bgr, bigGrey, cv::COLOR_BGR2GRAY);
    cv::resize(bigGrey, bigGrey, {3264, 2448});
    const gfx::PixelBufferRef greyBuffer = pixelBufferWithGrey(bigGrey);
    const auto greyRows = [&](int y) { return bigGrey.ptr<std::uint8_t>(y); };
    stills.detectPageInGreyPicture(3264, 2448, greyRows);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stillRuns; ++i) {
        stills.detectPageInGreyPicture(3264, 2448, greyRows);
    }
    const double perGreyOnCPU = seconds(t0) / stillRuns;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stillRuns; ++i) {
        gpuStills.detectPageInPixelBuffer(greyBuffer, gles::FrameTime::zero());
    }
    const double perGreyOnGPU = seconds(t0) / stillRuns;
    cv::Mat bigBgr;
    cv::resize(big.bgr, bigBgr, {3264, 2448});
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stillRuns; ++i) {
        opencvDetect(bigBgr);
    }
    const double cvPerStill = seconds(t0) / stillRuns;
    std::printf("\n| workload | live detector (ms) | OpenCV detector (ms) |\n|---|---|---|\n");
    std::printf("| 640x360 grey frame | %.1f | %.1f |\n", perFrame * 1e3, cvPerFrame * 1e3);
    std::printf("| the process's first frame (GL context, filters, shaders) | %.1f | |\n", firstFrame * 1e3);
    std::printf("| 3264x2448 still (decoded picture to result) | %.1f | %.1f |\n", perStill * 1e3, cvPerStill * 1e3);
    std::printf("| the same still on the GPU chain | %.1f (first on a new detector: %.1f) | |\n", perGPUStill * 1e3,
                firstGPUStill * 1e3);
    std::printf("| 3264x2448 grey picture, the chain on the CPU (still road) | %.1f | |\n", perGreyOnCPU * 1e3);
    std::printf("| 3264x2448 grey picture, the chain on the GPU (frame road) | %.1f | |\n", perGreyOnGPU * 1e3);

    // The road's own input, through the live detector and both methods of the still detector.
    printRoadDetections(labels, files);
    return 0;
}
