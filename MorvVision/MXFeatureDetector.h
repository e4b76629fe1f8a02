// MXFeatureDetector: finds well-spread corner features in a grey image over an image pyramid, and keeps them in
// a point array of its own until the next detection. The full-size level is the adapter's own pixels (an OpenCV
// header over them, no copy); each coarser level halves the previous one and only fills the gaps the finer
// levels left: a corner is kept only when it lies at least 100 / density full-size pixels from every feature
// found before it.
//
// MXImageTracker: follows points from one grey image into the next with pyramidal Lucas-Kanade optical flow.
//
// Both can work in a y-up frame (`flip`): point y coordinates are then measured from the bottom row
// (y' = height - 1 - y). Ownership: plain objects owned by their user. Threads: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Graphics/Geometry.h"
#include "MXImageAdapter.h"

class MXFeatureDetector {
public:
    // Density 1.0 (100 pixels apart), at most 1024 points, block size 3, minimal-eigenvalue measure, one level.
    MXFeatureDetector();

    float density() const { return density_; }
    void setDensity(float density) { density_ = density; }
    std::uint64_t maximumPointCount() const { return pointCapacity_; }
    // 0 is ignored; another count resizes the point array, which invalidates the points of an earlier detection.
    void setMaximumPointCount(std::uint64_t count);
    std::uint32_t featurePixelSize() const { return featurePixelSize_; }
    void setFeaturePixelSize(std::uint32_t size) { featurePixelSize_ = size; }
    bool usesHarris() const { return usesHarris_; }
    void setUsesHarris(bool usesHarris) { usesHarris_ = usesHarris; }
    // Number of pyramid levels searched; 0 counts as 1.
    std::uint64_t pyramidLevelCount() const { return pyramidLevelCount_; }
    void setPyramidLevelCount(std::uint64_t count) { pyramidLevelCount_ = count; }

    // Detects the features of an 8-bit grey adapter. Throws NSInvalidArgumentException "bwad == nil" without an
    // adapter, "w == 0 || h == 0" for an empty one and "!ok" when it gives no OpenCV header.
    void detectFeaturesInAdapter(const MXImageAdapter* adapter, bool flip);

    // The points of the last detection (full-size pixels), valid until the next detection or resize.
    const gfx::Point* detectedPoints() const { return points_.data(); }
    std::uint64_t detectedPointCount() const { return pointCount_; }

private:
    float density_ = 1.0f;
    std::uint64_t pointCapacity_ = 0;
    std::uint32_t featurePixelSize_ = 3;
    bool usesHarris_ = false;
    std::uint64_t pyramidLevelCount_ = 1;
    std::vector<gfx::Point> points_;
    std::uint64_t pointCount_ = 0;
};

class MXImageTracker {
public:
    // Window 16 x 16, pyramid levels 8.
    MXImageTracker() = default;

    std::int64_t pyramidLevels() const { return pyramidLevels_; }
    void setPyramidLevels(std::int64_t levels) { pyramidLevels_ = levels; }

    // Follows `count` points of `srcAdapter` into `dstAdapter`; every point gets a destination (lost ones too)
    // and, when `pointStatus` is given, a status byte (non-zero: found). The incoming destinations are not used as
    // guesses. Throws NSInvalidArgumentException "bad input image format" when an adapter gives no OpenCV header
    // and "needs at least on point to track" when count is 0.
    void trackSrcPoints(const gfx::Point* srcPoints, gfx::Point* dstPoints, std::uint8_t* pointStatus,
                        std::uint64_t count, const MXImageAdapter* srcAdapter, const MXImageAdapter* dstAdapter,
                        bool flip) const;

private:
    std::uint32_t windowSize_ = 16;
    std::int64_t pyramidLevels_ = 8;
};

// An OpenCV matrix over the adapter's own bytes, when its layout has a shared header (1, 2 or 4 x 8 bits, or one
// 32-bit float). False otherwise; nothing is copied.
bool MXSharedMatOfAdapter(const MXImageAdapter& adapter, cv::Mat* mat);
