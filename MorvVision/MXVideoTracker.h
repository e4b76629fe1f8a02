// MXVideoTracker: measures how the camera picture moved between two consecutive video frames, as a layer
// transform built from a plane homography. Per frame it shrinks the luma plane so that its longer side is at most
// "maxProcessingSize", detects corner features in the previous shrunk frame, follows them into the current one,
// fits a homography with RANSAC and rejects the fit unless at least half of the followed points agree with it.
// Every frame becomes the reference of the next one, also when its tracking failed.
//
// Ownership: owned by its user (the capture controller keeps one). Threads: one frame at a time from one queue;
// lastBuffer may be read and written from any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"
#include "Graphics/PixelBuffer.h"
#include "MXImageAdapter.h"

// The camera's motion from the previous frame: a transform of full-size frame positions (y up, measured from the
// bottom row) in the previous frame to the current one. All entries 0 when not valid.
struct MXVideoTrackerResult {
    bool valid = false;
    gfx::Transform3D transform = zeroTransform();

    static gfx::Transform3D zeroTransform() {
        gfx::Transform3D t;
        t.m11 = t.m22 = t.m33 = t.m44 = 0;
        return t;
    }
};

// Methods of estimateHomography.
inline constexpr int kMXHomographyMethodAllPoints = 0; // least squares over every pair
inline constexpr int kMXHomographyMethodRANSAC = 1;
inline constexpr int kMXHomographyMethodLMEDS = 2;

// The 3 x 3 matrix (row-major) mapping source to destination points: a translation for 1 pair, a similarity for 2,
// an affine map for 3, the exact perspective map for 4 and a robust fit (`method`, at most `maxIterations`
// iterations, 3-pixel threshold) for more. Each output may be null; those given are always written (identity and
// `count` inliers until the fit says otherwise). Throws NSInvalidArgumentException "count == 0" without pairs and
// "1" for an unknown method. Returns whether the fit succeeded.
bool estimateHomography(std::size_t count, const gfx::Point* sourcePoints, const gfx::Point* destinationPoints,
                        int method, int maxIterations, double* homography, double* inverseHomography,
                        std::size_t* inlierCount);

// Whether a fit through `pairs` tracked points can be trusted: at least half of them (the half taken by integer
// division) agree with it.
inline bool MXVideoTrackerTrustsFit(std::size_t inliers, std::size_t pairs) {
    return inliers >= (5 * pairs) / 10;
}

class MXVideoTracker {
public:
    // Reads the integer "maxProcessingSize" (missing: 0, no shrinking). Throws NSInvalidArgumentException
    // "_maxProcessingSize < 0" for a negative value.
    explicit MXVideoTracker(const fnd::Dictionary& options = {});

    // The motion from the previous frame to this one (plane 0 of the buffer, 8-bit luma). Invalid for the first
    // frame after creation or reset(), and whenever the motion cannot be trusted. Logs "Could not lock buffer" and
    // keeps lastBuffer when the buffer cannot be read. Throws NSInvalidArgumentException when plane 0 is not 8-bit
    // single-component.
    MXVideoTrackerResult processBuffer(const gfx::PixelBufferRef& buffer);
    // Forgets the last frame, so that the next one yields no motion.
    void reset() { setLastBuffer(nullptr); }

    MXImageAdapter::Ref lastBuffer() const;
    void setLastBuffer(MXImageAdapter::Ref buffer);
    int maxProcessingSize() const { return maxProcessingSize_; }

private:
    int maxProcessingSize_ = 0;
    mutable std::mutex lastBufferMutex_;
    MXImageAdapter::Ref lastBuffer_;
};
