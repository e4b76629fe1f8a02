// The road a note takes, run on one picture for the ink pages' checks, and the ground truth's measures that the
// ink checks and the ink figures share: the picture decoded upright, prepared, its page detected on the still and
// cropped to when it counts as one, cleaned and rendered with no rotation and the default brightness; the page's
// value at a point; the text lines of a ground-truth page and whether each is pencil.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

namespace page_ink {

// What the road made of a picture: the page and how the picture's pixels map into it.
struct RoadPage {
    gfx::ImageRef page;
    bool detected = false;
    // Why the road gave no page; empty when it gave one.
    std::string failure;
    // Source pixels (origin bottom-left, continuous) to page pixels (origin bottom-left) of a cropped page; the
    // identity when the whole picture became the page.
    cv::Matx33d sourceToPage = cv::Matx33d::eye();
    double sourceHeight = 0;
    // Source pixels per pixel of the decoded picture (the source is capped at 3264 pixels on its longer side).
    double sourceScale = 1;
};

// Takes the picture at `path` the road a note takes; waits at most `preparationSeconds` for its preparation.
inline RoadPage runRoad(const std::string& path, double preparationSeconds = 120) {
    RoadPage result;
    const auto source = gfx::ImageSource::createWithPath(path);
    const gfx::ImageRef picture =
        source ? source->createThumbnailAtIndex(
                     0, gfx::ImageSource::ThumbnailOptions{0, true, kVDImagePreparationMaxInputSide})
               : nullptr;
    if (!picture) {
        result.failure = "cannot decode " + path;
        return result;
    }
    const auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(picture));
    if (!context) {
        result.failure = "no preparation context for " + path;
        return result;
    }
    bool prepared = false;
    context->prepareContextWithCompletion([&] { prepared = true; });
    if (!fnd::MainLoop::runUntil([&] { return prepared; }, preparationSeconds) || !context->prepared()) {
        result.failure = "the preparation of " + path + " did not finish";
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
        result.failure = "no page for " + path + (error ? ": " + error->description() : std::string());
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
inline cv::Mat greyOf(const gfx::ImageRef& picture) {
    cv::Mat rgba(static_cast<int>(picture->height()), static_cast<int>(picture->width()), CV_8UC4), grey;
    for (int y = 0; y < rgba.rows; ++y) {
        picture->readRowRGBA(static_cast<std::size_t>(y), rgba.ptr<std::uint8_t>(y));
    }
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    return grey;
}

// The page's value at a continuous point (x right, y down from its top-left corner), bilinear between pixel
// centres, white outside.
inline float pageValueAt(const gfx::ImageRef& page, double x, double y) {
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

inline float median(std::vector<float> values) {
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

inline std::vector<Line> linesOf(const cv::Mat& ink, const cv::Mat& straightened) {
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

} // namespace page_ink
