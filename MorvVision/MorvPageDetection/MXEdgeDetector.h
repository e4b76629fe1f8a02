// MXEdgeDetector: grows the edge points found on sampled scanlines into straight segments. Rows (direction
// false) and columns (direction true) are processed separately, one scanline at a time: a point extends the
// segment whose line predicts it, or starts a new one. Finishing a direction drops short segments and merges
// those that continue each other; combining puts both directions together, merges again and keeps the
// well-supported segments.
//
// Owned by the line detection filter that feeds it (one per detection size). Not synchronised: one thread at a
// time, and combinedSegments() must not be read while a frame is being processed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Graphics/Geometry.h"
#include "ZelvorSegment.h"

class MXEdgeDetector {
public:
    MXEdgeDetector(gfx::Size imageSize, std::uint64_t step);

    gfx::Size imageSize() const { return imageSize_; }
    void setImageSize(gfx::Size s) { imageSize_ = s; }
    std::uint64_t step() const { return step_; }
    void setStep(std::uint64_t s) { step_ = s; }
    float edgePredictionTolerance() const { return edgePredictionTolerance_; }
    void setEdgePredictionTolerance(float v) { edgePredictionTolerance_ = v; }
    bool segmentMergingEnabled() const { return segmentMergingEnabled_; }
    void setSegmentMergingEnabled(bool v) { segmentMergingEnabled_ = v; }
    float maximumMergingAngle() const { return maximumMergingAngle_; }
    void setMaximumMergingAngle(float v) { maximumMergingAngle_ = v; }
    float mergingAngleSensitivity() const { return mergingAngleSensitivity_; }
    void setMergingAngleSensitivity(float v) { mergingAngleSensitivity_ = v; }
    float mergingLongitudinalSensitivity() const { return mergingLongitudinalSensitivity_; }
    void setMergingLongitudinalSensitivity(float v) { mergingLongitudinalSensitivity_ = v; }
    float mergingOrthogonalSensitivity() const { return mergingOrthogonalSensitivity_; }
    void setMergingOrthogonalSensitivity(float v) { mergingOrthogonalSensitivity_ = v; }
    std::uint64_t minimumPointCountInSegments() const { return minimumPointCountInSegments_; }
    void setMinimumPointCountInSegments(std::uint64_t v) { minimumPointCountInSegments_ = v; }
    std::uint64_t minimumPointCountInMergedSegments() const { return minimumPointCountInMergedSegments_; }
    void setMinimumPointCountInMergedSegments(std::uint64_t v) { minimumPointCountInMergedSegments_ = v; }

    // Empties the points and segments of the direction.
    void startProcessingOnDirection(bool direction);
    // Adds one scanline at `offset` (y of a row, x of a column); `points` are ordered by increasing coordinate
    // along the scanline.
    void processScanlineAtOffset(float offset, const std::vector<Zelvor::EdgePoint>& points, bool direction);
    // Drops the direction's short segments and, when enabled, merges the rest.
    void finishProcessingOnDirection(bool direction);
    // Rebuilds the combined segments from both directions (merging whatever segmentMergingEnabled says).
    void combineDirections();
    // The result of the last combineDirections(); valid until the next one.
    const std::vector<Zelvor::Segment>& combinedSegments() const { return combinedSegments_; }

    const std::vector<Zelvor::Segment>& segments(bool direction) const {
        return direction ? verticalSegments_ : horizontalSegments_;
    }
    const std::vector<Zelvor::EdgePoint>& points(bool direction) const {
        return direction ? verticalPoints_ : horizontalPoints_;
    }

    // Merges, in place, each segment with its cheapest partner below cost 1; returns the number of merges.
    std::size_t mergeSegments(std::vector<Zelvor::Segment>& segments) const;
    // Erases the segments with fewer than `n` points, keeping the order of the others; returns how many went.
    static std::size_t removeSegmentsShorterThan(std::size_t n, std::vector<Zelvor::Segment>& segments);

private:
    gfx::Size imageSize_;
    std::uint64_t step_;
    float edgePredictionTolerance_ = 0.5f;
    bool segmentMergingEnabled_ = true;
    float maximumMergingAngle_ = 2.0f;
    float mergingAngleSensitivity_ = 1.0f;
    float mergingLongitudinalSensitivity_ = 1.0f;
    float mergingOrthogonalSensitivity_ = 1.0f;
    std::uint64_t minimumPointCountInSegments_ = 2;
    std::uint64_t minimumPointCountInMergedSegments_ = 4;

    std::vector<Zelvor::EdgePoint> horizontalPoints_, verticalPoints_;
    std::vector<Zelvor::Segment> horizontalSegments_, verticalSegments_;
    std::vector<Zelvor::Segment> combinedSegments_;
};
