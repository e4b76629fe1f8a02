/*
 * Estimates how the picture moved between two successive video frames, as a transform of full-size
 * positions from the previous frame to the current one. processBuffer() shrinks plane 0 of the
 * frame, stores it as the new reference, finds features in the former reference and tracks them
 * into the new frame. The surviving pairs go to estimateHomography(), and a fit that passes the
 * inlier test is wrapped in the scalings between full and shrunk size. The stored shrunk frame is
 * the only state that changes between calls, so frames have to arrive in order.
 */
#include "MXVideoTracker.h"

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "EXDebug.h"
#include "MXAdapterSupport.h"
#include "MXFeatureDetector.h"

namespace {

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Converts first because at<double> reinterprets the stored elements instead of converting them.
// Writes nine values row by row.
void copyMatrix(const cv::Mat& m, double* out) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = d.at<double>(r, c);
        }
    }
}

} // namespace

// Chooses the richest model that the number of pairs determines: a shift for one, a similarity for
// two, an affine map for three, an exact perspective for four and a fit by `method` from five on.
// `method` and `maxIterations` have no effect below five, where all pairs count as inliers. It
// returns false only when that fit finds nothing; both matrices are then the identity and the
// inlier count is 0. The three output pointers may be null.
bool estimateHomography(std::size_t count, const gfx::Point* sourcePoints, const gfx::Point* destinationPoints,
                        int method, int maxIterations, double* homography, double* inverseHomography,
                        std::size_t* inlierCount) {
    MX_RAISE_ARG_IF(count == 0, "count == 0");
    if (inlierCount) {
        *inlierCount = count;
    }
    double h[9], inverse[9];
    std::copy(kIdentity, kIdentity + 9, h);
    std::copy(kIdentity, kIdentity + 9, inverse);
    bool success = true;
    if (count == 1) {
        // The shift sits in the third column: (10,20) to (13,18) gives h[2] = 3 and h[5] = -2. The
        // inverse is written here directly because the general inversion below starts at two
        // pairs.
        const double dx = destinationPoints[0].x - sourcePoints[0].x, dy = destinationPoints[0].y - sourcePoints[0].y;
        h[2] = dx, h[5] = dy;
        inverse[2] = -dx, inverse[5] = -dy;
    } else if (count <= 3) {
        cv::Point2f src[3], dst[3];
        for (std::size_t i = 0; i < count; ++i) {
            src[i] = cv::Point2f(float(sourcePoints[i].x), float(sourcePoints[i].y));
            dst[i] = cv::Point2f(float(destinationPoints[i].x), float(destinationPoints[i].y));
        }
        if (count == 2) {
            // A third point a quarter turn from the first-to-second vector makes the affine fit a similarity.
            for (cv::Point2f* p : {src, dst}) {
                // For (0,0) and (2,0) this adds (0,2). Both sets are turned the same way, so the
                // fit cannot contain a reflection.
                p[2] = cv::Point2f(p[0].x - (p[1].y - p[0].y), p[0].y + (p[1].x - p[0].x));
            }
        }
        const cv::Mat affine = cv::getAffineTransform(src, dst);
        // Only the upper two rows are filled; the last keeps 0 0 1 from the identity.
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                h[r * 3 + c] = affine.at<double>(r, c);
            }
        }
    } else if (count == 4) {
        cv::Point2f src[4], dst[4];
        for (std::size_t i = 0; i < 4; ++i) {
            src[i] = cv::Point2f(float(sourcePoints[i].x), float(sourcePoints[i].y));
            dst[i] = cv::Point2f(float(destinationPoints[i].x), float(destinationPoints[i].y));
        }
        // Four pairs fix the eight free entries exactly, so no pair can be rejected as an outlier.
        copyMatrix(cv::getPerspectiveTransform(src, dst), h);
    } else {
        int cvMethod = 0;
        switch (method) {
        case kMXHomographyMethodAllPoints:
            cvMethod = 0;
            break;
        case kMXHomographyMethodRANSAC:
            cvMethod = cv::RANSAC;
            break;
        case kMXHomographyMethodLMEDS:
            cvMethod = cv::LMEDS;
            break;
        // Reached only with five or more pairs; with fewer, an unknown method goes unnoticed.
        default:
            throw fnd::Exception(fnd::kInvalidArgumentException, "1");
        }
        cv::Mat src(int(count), 1, CV_64FC2), dst(int(count), 1, CV_64FC2);
        for (std::size_t i = 0; i < count; ++i) {
            src.at<cv::Vec2d>(int(i)) = cv::Vec2d(sourcePoints[i].x, sourcePoints[i].y);
            dst.at<cv::Vec2d>(int(i)) = cv::Vec2d(destinationPoints[i].x, destinationPoints[i].y);
        }
        cv::Mat mask;
        // In RANSAC a pair is an inlier when its mapped source lands within 3 pixels of its
        // destination, and 0.995 is the confidence at which the search may stop before
        // `maxIterations`. The mask is requested only when the caller wants the count.
        const cv::Mat found =
            cv::findHomography(src, dst, cvMethod, 3.0, inlierCount ? mask : cv::noArray(), maxIterations, 0.995);
        // An empty matrix means that no model was found; `h` then stays the identity.
        success = !found.empty();
        if (success) {
            copyMatrix(found, h);
        }
        if (inlierCount) {
            *inlierCount = success && !mask.empty() ? std::size_t(cv::countNonZero(mask)) : 0;
        }
    }
    if (inverseHomography && count >= 2) {
        const cv::Mat forward(3, 3, CV_64F, h);
        cv::Mat back;
        // For a singular matrix OpenCV fills the result with zeros, so the caller gets an all-zero
        // inverse while the return value stays true.
        cv::invert(forward, back, cv::DECOMP_LU);
        copyMatrix(back, inverse);
    }
    if (homography) {
        std::copy(h, h + 9, homography);
    }
    if (inverseHomography) {
        std::copy(inverse, inverse + 9, inverseHomography);
    }
    return success;
}

MXVideoTracker::MXVideoTracker(const fnd::Dictionary& options) {
    // A missing option leaves 0, which processBuffer() takes as no shrinking.
    auto it = options.find("maxProcessingSize");
    const std::int64_t size = it == options.end() ? 0 : it->second.integerValue();
    maxProcessingSize_ = int(size);
    MX_RAISE_ARG_IF(maxProcessingSize_ < 0, "_maxProcessingSize < 0");
}

MXImageAdapter::Ref MXVideoTracker::lastBuffer() const {
    std::lock_guard lock(lastBufferMutex_);
    return lastBuffer_;
}

void MXVideoTracker::setLastBuffer(MXImageAdapter::Ref buffer) {
    std::lock_guard lock(lastBufferMutex_);
    lastBuffer_ = std::move(buffer);
}

MXVideoTrackerResult MXVideoTracker::processBuffer(const gfx::PixelBufferRef& buffer) {
    const MXVideoTrackerResult invalid;
    // The test can fail after the lock was taken, when plane 0 has no address, so the lock is
    // given back here. The stored reference frame is kept in this case.
    if (!buffer || !buffer->lockBaseAddress(0) || !buffer->baseAddressOfPlane(0)) {
        if (buffer && buffer->isLocked()) {
            buffer->unlockBaseAddress(0);
        }
        EXLogError("Could not lock buffer");
        return invalid;
    }
    MXImageAdapter::Ref current;
    try {
        const MXImageAdapter::Ref luma = MXImageAdapter::imageAdapterWithPixelBuffer(*buffer, 0);
        MX_RAISE_ARG_IF(luma->bitsPerComponent() != 8, "adapter.bitsPerComponent != 8");
        MX_RAISE_ARG_IF(luma->componentsPerPixel() != 1, "adapter.componentsPerPixel != 1");
        const std::size_t w = luma->width(), h = luma->height(), m = std::max(w, h);
        // `t` is the wanted longer side, capped at the real one so that frames are never enlarged.
        // With a limit of 640, 1920 x 1080 becomes 640 x 360. Division rounds down, so a 4000 x 5
        // strip gets height 0 and `current` stays null. The tests of `m` avoid a division by zero.
        std::size_t t = maxProcessingSize_ == 0 ? m : std::size_t(maxProcessingSize_);
        t = std::min(t, m);
        const std::size_t sw = m ? t * w / m : 0, sh = m ? t * h / m : 0;
        if (sw > 0 && sh > 0) {
            current = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(sw, sh, 0, 8, 1, kMXImageFormat_8LUM);
            MXImageAdapter::resample(*luma, *current, {{kMXImageAdapterOptionHighQualityResampling, true}});
        }
    } catch (...) {
        // Covers the format checks above as well, so the buffer does not stay locked when they
        // throw.
        buffer->unlockBaseAddress(0);
        throw;
    }
    // The tracking below works on the shrunk copies; later uses of the buffer only ask for its
    // plane sizes.
    buffer->unlockBaseAddress(0);

    const MXImageAdapter::Ref previous = lastBuffer();
    // Stored before any of the tests below, so a frame that yields no result still becomes the
    // reference for the next one. A null `current` clears the reference, and a change of size
    // starts the tracking afresh.
    setLastBuffer(current);
    // A frame whose shrunk size has an empty side has nothing to track, nor does the first one.
    if (!previous || !current || previous->width() != current->width() || previous->height() != current->height()) {
        return invalid;
    }

    MXFeatureDetector detector;
    detector.setPyramidLevelCount(0);
    detector.setDensity(3.0f);
    detector.setUsesHarris(false);
    // Features come from the previous frame because the tracker follows them forward, which gives
    // the homography its direction.
    detector.detectFeaturesInAdapter(previous.get(), true);
    const std::size_t features = std::size_t(detector.detectedPointCount());
    // A homography has eight unknowns and each pair supplies two equations, hence at least four.
    if (features < 4) {
        return invalid;
    }
    MXImageTracker tracker;
    tracker.setPyramidLevels(8);
    std::vector<gfx::Point> destinations(features);
    std::vector<std::uint8_t> status(features, 0);
    tracker.trackSrcPoints(detector.detectedPoints(), destinations.data(), status.data(), features, previous.get(),
                           current.get(), true);
    std::vector<gfx::Point> from, to;
    // Keeps both lists in step, dropping points whose status is 0.
    for (std::size_t i = 0; i < features; ++i) {
        if (status[i]) {
            from.push_back(detector.detectedPoints()[i]);
            to.push_back(destinations[i]);
        }
    }
    const std::size_t k = from.size();
    // Checked again because tracking may lose points; it also keeps the percentage below from
    // dividing by zero. Exactly four pairs are solved exactly and reported as four inliers of
    // four.
    if (k < 4) {
        return invalid;
    }
    double hm[9], inverse[9];
    std::size_t inliers = 0;
    if (!estimateHomography(k, from.data(), to.data(), kMXHomographyMethodRANSAC, 200, hm, inverse, &inliers)) {
        return invalid;
    }
    EXLogVerbose("points>> ok: %d failed: %d inliers %%: %lu", int(k), int(features - k),
                 (unsigned long)(inliers * 100 / k));
    if (!MXVideoTrackerTrustsFit(inliers, k)) {
        EXLogVerbose("not trusting homography");
        return invalid;
    }

    // The homography acts on row vectors of shrunk pixel centres; around it, full-size positions are scaled to the
    // shrunk frame and moved by half a pixel, and back.
    gfx::Transform3D m = MXVideoTrackerResult::zeroTransform();
    // `hm` is written for column vectors, x' = hm[0] x + hm[1] y + hm[2], so each of its rows
    // becomes a column here. The perspective row lands in m14, m24 and m44.
    m.m11 = hm[0], m.m21 = hm[1], m.m41 = hm[2];
    m.m12 = hm[3], m.m22 = hm[4], m.m42 = hm[5];
    m.m14 = hm[6], m.m24 = hm[7], m.m44 = hm[8];
    m.m33 = 1;
    // Taken per axis from the real sizes because rounding down makes them differ: 1000 x 333
    // shrunk to 640 gives 640 x 213, a ratio of 0.64 across but about 0.6396 down.
    const double sx = double(current->width()) / double(buffer->widthOfPlane(0));
    const double sy = double(current->height()) / double(buffer->heightOfPlane(0));
    // Steps apply from left to right. At a scale of 1/3, position 4.5 becomes 1.5 and then 1.0,
    // the centre of shrunk pixel 1 as the homography counts it; the last two steps undo this.
    const gfx::Transform3D transform = gfx::Transform3D::scale(sx, sy, 0)
                                           .concat(gfx::Transform3D::translation(-0.5, -0.5, 0))
                                           .concat(m)
                                           .concat(gfx::Transform3D::translation(0.5, 0.5, 0))
                                           .concat(gfx::Transform3D::scale(1 / sx, 1 / sy, 0));
    EXLogVerbose("h: %zu pts", k);
    return {true, transform};
}
