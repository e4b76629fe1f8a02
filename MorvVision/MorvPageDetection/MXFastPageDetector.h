// MXFastPageDetector: finds the four corners of a sheet of paper in a camera frame or a still picture, quickly
// enough for live video. A detection shrinks the picture to a processing size (long side at most 640 pixels on a
// tablet or a recent phone, else 400), pushes it through the line detection chain, searches the segments found
// for the best page quadrilateral and returns its corners in pixels of the picture (origin at the bottom-left,
// y up, counter-clockwise from the corner nearest the origin) with a confidence and a framing hint. Frames go
// through the chain on the GPU (MXLineDetectionFilter); a still goes through the same chain on the CPU
// (MXStillLineDetector), so detecting on a still never brings up a GL context, a texture or a shader.
//
// Ownership: detectors live in std::shared_ptr (or on the stack); each keeps its line detection filter and
// texture cache, made by its first frame, and its still chain, made by its first still. Threads: any thread.
// Every detection of every detector is serialised by one class-wide recursive lock; frames are processed in
// the GPU pipeline's single processing context.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Foundation/ThreadAnnotations.h"
#include "GLES/GPUFilterPipeline.h"
#include "GLES/TextureCache.h"
#include "Graphics/PixelBuffer.h"
#include "ImageFilters/Image.h"
#include "MXLineDetectionFilter.h"
#include "MXPageCandidateSearch.h"
#include "MXPageDetectionResult.h"
#include "MXStillLineDetector.h"

class MXFastPageDetector {
public:
    MXFastPageDetector();
    ~MXFastPageDetector();
    MXFastPageDetector(const MXFastPageDetector&) = delete;
    MXFastPageDetector& operator=(const MXFastPageDetector&) = delete;

    // The frame road: the luminance plane (plane 0) of the buffer, at the given frame time. Throws
    // NSInternalInconsistencyException when no texture cache can be made.
    MXPageDetectionResult detectPageInPixelBuffer(const gfx::PixelBufferRef& pixelBuffer, gles::FrameTime time);
    // The still road: the image rendered to its 8-bit luma (as the camera's frames are read), through the chain
    // on the CPU. Detects nothing, as a frame would, while the GPU may not be used.
    MXPageDetectionResult detectPageInImage(const cif::Image& image);
    // The still road on a grey picture of width × height pixels whose rows `row` yields (0 at the top).
    MXPageDetectionResult detectPageInGreyPicture(int width, int height, const MXStillLineDetector::RowSource& row);
    // The search over segments in processing pixels, against the current processing size; corners in chain
    // order. Needs no GPU.
    MXPageDetectionResult detectPageFromSegments(const std::vector<Zelvor::Segment>& segments);

    // Builds the GPU line detection filter for a new processing size (no-op for the size it has).
    void prepareIfNeededForImageSize(gfx::Size size);

    // A copy of the combined segments of the latest detection, frame or still, in processing pixels (divide by
    // detectionScale() for frame pixels); empty before any detection.
    std::vector<Zelvor::Segment> detectedSegments() const;

    // Processing size / frame size of the latest detection.
    double detectionScale() const;
    void setDetectionScale(double scale);
    // The processing size of the latest detection.
    gfx::Size currentInputSize() const { return currentInputSize_; }
    // The GPU chain of frames (null before the first frame) and the CPU chain of stills (null before the first
    // still).
    const std::shared_ptr<MXLineDetectionFilter>& lineDetector() const { return lineDetector_; }
    const std::shared_ptr<MXStillLineDetector>& stillLineDetector() const { return stillLineDetector_; }
    // Pictures the line detection chains have been handed: the frame road hands its first frame twice, every
    // later frame and every still once.
    std::size_t framesFed() const { return framesFed_; }

    // Controls for tuning: merging at the end of each direction, the scan sensitivity and the orthogonal merge
    // sensitivity of the current line detection chains.
    void debugChangeMerge(bool on);
    void debugSlider1(float value);
    void debugSlider2(float value);

    // The processing limit of this device: 640 on a tablet or a phone from the 4S on, else 400.
    static int processingLimit();
    // The class-wide lock that serialises detections. Recursive: a detection holds it while it calls
    // prepareIfNeededForImageSize() and processingLimit(), which take it for callers of their own.
    static std::recursive_mutex& classLock();

private:
    // The processing size of a picture under the device's limit, and its scale (processing / picture).
    static gfx::Size processingSizeFor(int width, int height, double* scale);
    // Scales the corners of a detection at `scale` back to the picture's pixels and puts them in order.
    static void finishCorners(MXPageDetectionResult& result, double scale);

    // Plain: taken only for a moment around the fields it guards, never by a path that already holds it.
    mutable fnd::Mutex instanceLock_;
    gfx::Size currentInputSize_;
    std::shared_ptr<gles::TextureCache> textureCache_ VD_GUARDED_BY(instanceLock_);
    // The frame road hands its first frame to the GPU chain twice, as it always has. Each pass starts the edge
    // detector afresh and the chain renders and reads back synchronously, so the second finds what the first did.
    bool firstDetection_ = true;
    std::shared_ptr<MXLineDetectionFilter> lineDetector_;
    std::shared_ptr<MXStillLineDetector> stillLineDetector_;
    bool latestDetectionWasStill_ = false;
    double detectionScale_ VD_GUARDED_BY(instanceLock_) = 1.0;
    std::size_t framesFed_ = 0;
};
