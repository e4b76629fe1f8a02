/*
 * Finds corners level by level on a shrinking image, maps them back to full size and keeps those
 * far enough from the ones already accepted; a separate tracker follows given points between two
 * images with optical flow. Both read adapter pixels through the same shared OpenCV header and
 * convert y coordinates at their borders, so OpenCV itself always works top-down. The detector's
 * point array is allocated when the capacity is set, and a detection only fills its front part.
 */
#include "MXFeatureDetector.h"

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "MXAdapterSupport.h"

bool MXSharedMatOfAdapter(const MXImageAdapter& adapter, cv::Mat* mat) {
    const std::size_t bpc = adapter.bitsPerComponent(), cpp = adapter.componentsPerPixel();
    // The layouts a shared header exists for; asking for another one would raise.
    if (!((bpc == 8 && (cpp == 1 || cpp == 2 || cpp == 4)) || (bpc == 32 && cpp == 1))) {
        return false;
    }
    // The IplImage is only a temporary description; the resulting matrix points at the adapter's
    // pixels without owning them, so the adapter must outlive it.
    IplImage header;
    if (!adapter.getSharedIplImage(&header)) {
        return false;
    }
    *mat = cv::cvarrToMat(&header);
    return true;
}

MXFeatureDetector::MXFeatureDetector() {
    setMaximumPointCount(1024);
}

void MXFeatureDetector::setMaximumPointCount(std::uint64_t count) {
    // Setting the current capacity again returns early and keeps the detected points.
    if (count == 0 || count == pointCapacity_) {
        return;
    }
    pointCapacity_ = count;
    points_.assign(count, gfx::Point{});
    pointCount_ = 0;
}

void MXFeatureDetector::detectFeaturesInAdapter(const MXImageAdapter* adapter, bool flip) {
    // Cleared before the checks, so a call that throws leaves no points from an earlier detection.
    pointCount_ = 0;
    MX_RAISE_ARG_IF(adapter == nullptr, "bwad == nil");
    MX_RAISE_ARG_IF(adapter->width() == 0 || adapter->height() == 0, "w == 0 || h == 0");
    cv::Mat level;
    const bool ok = MXSharedMatOfAdapter(*adapter, &level);
    MX_RAISE_ARG_IF(!ok, "!ok");

    // In full-size pixels: density 2 gives 50.
    const double minDistance = 100.0 / double(density_);
    const double minDistance2 = minDistance * minDistance;
    std::vector<cv::Point2f> accepted;
    double scale = 1;
    int w = level.cols, h = level.rows;
    const std::uint64_t levels = std::max<std::uint64_t>(pyramidLevelCount_, 1);
    for (std::uint64_t l = 0; l < levels; ++l) {
        const std::int64_t remaining = std::int64_t(pointCapacity_) - std::int64_t(accepted.size());
        if (l >= 1) {
            // Each level is the previous one halved, one pixel more than half on each side.
            w = w / 2 + 1;
            h = h / 2 + 1;
            cv::Mat next;
            // The size stays within pyrDown's limit of two pixels between twice the new size and
            // the old one: 640 gives 321, and 642 - 640 = 2.
            cv::pyrDown(level, next, cv::Size(w, h));
            level = next; // the previous level (never the adapter's own pixels) is released here
        }
        // OpenCV takes a corner limit of 0 or less as no limit, so a full list must stop here.
        if (remaining < 1) {
            break;
        }
        std::vector<cv::Point2f> corners;
        // The spacing is divided by the scale because this level's pixels are larger: 100
        // full-size pixels are 50 at the second level. Corners below 0.1 of the level's best score
        // are dropped; 0.04 matters only with the Harris measure.
        cv::goodFeaturesToTrack(level, corners, int(remaining), 0.1, minDistance / scale, cv::noArray(),
                                int(featurePixelSize_), usesHarris_, 0.04);
        for (const cv::Point2f& corner : corners) {
            // A corner at (30, 40) on the second level, scale 2, becomes (60, 80).
            const cv::Point2f full(float(corner.x * scale), float(corner.y * scale));
            bool farEnough = true;
            for (const cv::Point2f& p : accepted) {
                const double dx = double(p.x) - double(full.x), dy = double(p.y) - double(full.y);
                // Compares squares to avoid a root: an offset of (40, 20) gives 2000, below 10000,
                // and is rejected at density 1.
                if (dx * dx + dy * dy < minDistance2) {
                    farEnough = false;
                    break;
                }
            }
            if (farEnough) {
                accepted.push_back(full);
            }
        }
        scale *= 2;
    }

    const double h0 = double(adapter->height());
    const std::size_t count = std::min<std::size_t>(accepted.size(), points_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double y = double(accepted[i].y);
        points_[i] = gfx::Point{double(accepted[i].x), flip ? (h0 - 1) - y : y};
    }
    pointCount_ = count;
}

void MXImageTracker::trackSrcPoints(const gfx::Point* srcPoints, gfx::Point* dstPoints, std::uint8_t* pointStatus,
                                    std::uint64_t count, const MXImageAdapter* srcAdapter,
                                    const MXImageAdapter* dstAdapter, bool flip) const {
    cv::Mat src, dst;
    // Null adapters end the chain early and raise the same exception as an unsupported layout,
    // before srcAdapter is dereferenced below.
    const bool headers =
        srcAdapter && dstAdapter && MXSharedMatOfAdapter(*srcAdapter, &src) && MXSharedMatOfAdapter(*dstAdapter, &dst);
    MX_RAISE_ARG_IF(!headers, "bad input image format");
    MX_RAISE_ARG_IF(count == 0, "needs at least on point to track");

    const double h = double(srcAdapter->height());
    // The mapping is its own inverse, so it serves both directions: with height 100, y = 10
    // becomes 89 and 89 becomes 10.
    auto toFrame = [&](double y) { return flip ? (h - 1) - y : y; };
    std::vector<cv::Point2f> from(count), to(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        from[i] = cv::Point2f(float(srcPoints[i].x), float(toFrame(srcPoints[i].y)));
        // The destinations are read here even though flag 0 below ignores them as guesses, so the
        // caller must pass count readable points.
        to[i] = cv::Point2f(float(dstPoints[i].x), float(toFrame(dstPoints[i].y)));
    }
    std::vector<std::uint8_t> status(count, 0);
    std::vector<float> error(count, 0);
    // The level argument is the highest level index, counted from 0. Each search ends after 32
    // iterations or once a step falls below 0.001.
    cv::calcOpticalFlowPyrLK(src, dst, from, to, status, error, cv::Size(int(windowSize_), int(windowSize_)),
                             int(pyramidLevels_),
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 32, 0.001), 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        dstPoints[i] = gfx::Point{double(to[i].x), toFrame(double(to[i].y))};
        if (pointStatus) {
            pointStatus[i] = status[i];
        }
    }
}
