// MXFastPageDetector: finds the four corners of a sheet of paper in a camera frame or a still picture, quickly
// enough for live video. A detection shrinks the frame to a processing size (long side at most 640 pixels on a
// tablet or a recent phone, else 400), pushes it through the line detection filter on the GPU, searches the
// segments found for the best page quadrilateral and returns its corners in pixels of the frame (origin at the
// bottom-left, y up, counter-clockwise from the corner nearest the origin) with a confidence and a framing hint.
//
// Ownership: detectors live in std::shared_ptr (or on the stack); each keeps its line detection filter and
// texture cache. Threads: any thread. Every detection of every detector is serialised by one class-wide
// recursive lock and runs in the GPU pipeline's single processing context.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "GLES/GPUFilterPipeline.h"
#include "GLES/TextureCache.h"
#include "Graphics/PixelBuffer.h"
#include "ImageFilters/Image.h"
#include "MXLineDetectionFilter.h"
#include "MXPageCandidateSearch.h"
#include "MXPageDetectionResult.h"

class MXFastPageDetector {
public:
    MXFastPageDetector();
    ~MXFastPageDetector();
    MXFastPageDetector(const MXFastPageDetector&) = delete;
    MXFastPageDetector& operator=(const MXFastPageDetector&) = delete;

    // The frame road: the luminance plane (plane 0) of the buffer, at the given frame time. Throws
    // NSInternalInconsistencyException when no texture cache can be made.
    MXPageDetectionResult detectPageInPixelBuffer(const gfx::PixelBufferRef& pixelBuffer, gles::FrameTime time);
    // The still road: the image rendered to its 8-bit luma (as the camera's frames are read), detected at time zero.
    MXPageDetectionResult detectPageInImage(const cif::Image& image);
    // The search over segments in processing pixels, against the current processing size; corners in chain
    // order. Needs no GPU.
    MXPageDetectionResult detectPageFromSegments(const std::vector<Zelvor::Segment>& segments);

    // Builds the line detection filter for a new processing size (no-op for the current one).
    void prepareIfNeededForImageSize(gfx::Size size);

    // A copy of the combined segments of the latest detection, in processing pixels (divide by
    // detectionScale() for frame pixels); empty before any detection.
    std::vector<Zelvor::Segment> detectedSegments() const;

    // Processing size / frame size of the latest detection.
    double detectionScale() const;
    void setDetectionScale(double scale);
    // The processing size the current line detector was built for.
    gfx::Size currentInputSize() const { return currentInputSize_; }
    const std::shared_ptr<MXLineDetectionFilter>& lineDetector() const { return lineDetector_; }
    // Frames the line detector has been handed (two on the first detection of a detector, one after).
    std::size_t framesFed() const { return framesFed_; }

    // Controls for tuning: merging at the end of each direction, the scan sensitivity and the orthogonal merge
    // sensitivity of the current line detector.
    void debugChangeMerge(bool on);
    void debugSlider1(float value);
    void debugSlider2(float value);

    // The processing limit of this device: 640 on a tablet or a phone from the 4S on, else 400.
    static int processingLimit();
    // The class-wide lock that serialises detections.
    static std::recursive_mutex& classLock();

private:
    gfx::Size currentInputSize_;
    std::shared_ptr<gles::TextureCache> textureCache_;
    bool firstDetection_ = true;
    std::shared_ptr<MXLineDetectionFilter> lineDetector_;
    double detectionScale_ = 1.0;
    std::size_t framesFed_ = 0;
    mutable std::recursive_mutex instanceLock_;
};
