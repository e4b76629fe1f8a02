// MXLineDetectionFilter: the GPU half of the live page detector for one detection size. A frame goes through a
// morphological closing (thin dark strokes vanish), a gradient filter and two samplers that keep every step-th
// row and every step-th column; both are read back and scanned for edge crossings, which are handed scanline by
// scanline to the edge detector. Also the two filters of the chain, MXDerivativeFilter (gradient magnitude and
// direction) and MXLineSamplerFilter (one row in step).
//
// Owned by the page detector that made it, in a std::shared_ptr. All calls run inside the GPU pipeline's
// processing context on the thread that pushes the frame; the scans run synchronously inside that push.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "GLES/GPUFilterPipeline.h"
#include "MXEdgeDetector.h"

// Writes, per pixel, the gradient length of the red channel and its direction mapped to 0..1.
class MXDerivativeFilter : public gles::Sampling3x3Filter {
public:
    static const char* const kFragmentShader;
    static std::shared_ptr<MXDerivativeFilter> create();

private:
    MXDerivativeFilter() = default;
};

// Keeps one row in `samplerPixelStep` of its (rotated) input.
class MXLineSamplerFilter : public gles::TextureFilter {
public:
    static const char* const kFragmentShader;
    static std::shared_ptr<MXLineSamplerFilter> lineSamplerFilterWithStep(std::uint64_t step);

    std::uint64_t samplerPixelStep() const { return samplerPixelStep_; }
    bool isHorizontalSampler() const { return isHorizontalSampler_; }
    gfx::Size sizeOfFBO() const override;

protected:
    void setupFilterForSize(gfx::Size rotatedSize) override;

private:
    MXLineSamplerFilter() = default;
    std::uint64_t samplerPixelStep_ = 1;
    bool isHorizontalSampler_ = true;
    double texelWidth_ = 0, texelHeight_ = 0;
    GLint texelWidthUniform_ = -1, texelHeightUniform_ = -1;
};

class MXLineDetectionFilter : public gles::FilterGroup {
public:
    // A ready chain for images of `size`; null when a filter of the chain cannot be built.
    static std::shared_ptr<MXLineDetectionFilter> create(gfx::Size size);

    // 16 when the longer side is below 600 pixels, else 20.
    static std::uint64_t stepForImageSize(gfx::Size size);
    // The scan threshold of a red byte for a sensitivity: truncate((1 − s) × 16 + 4).
    static int thresholdForSensitivity(double sensitivity);

    const std::shared_ptr<MXEdgeDetector>& edgeDetector() const { return edgeDetector_; }
    double sensitivity() const { return sensitivity_.load(); }
    void setSensitivity(double s) { sensitivity_.store(s); }
    const std::shared_ptr<gles::ClosingFilter>& closingFilter() const { return closingFilter_; }
    const std::shared_ptr<MXDerivativeFilter>& derivativeFilter() const { return derivativeFilter_; }
    const std::shared_ptr<MXLineSamplerFilter>& horizontalSampler() const { return horizontalSampler_; }
    const std::shared_ptr<MXLineSamplerFilter>& verticalSampler() const { return verticalSampler_; }
    const std::shared_ptr<gles::RawDataOutput>& horizontalRawOutput() const { return horizontalRawOutput_; }
    const std::shared_ptr<gles::RawDataOutput>& verticalRawOutput() const { return verticalRawOutput_; }

    // Scans read-back lines for edge crossings and feeds them to the edge detector, one call per line, between
    // a start and a finish of the direction (false: rows, true: columns). `bytes` holds `lineCount` lines of
    // `lineLength` RGBA pixels, `bytesPerRow` apart. Does nothing while the GPU may not be used.
    void scanLines(bool direction, const std::uint8_t* bytes, std::size_t bytesPerRow);

    // The processing size the chain was built for.
    gfx::Size size() const { return size_; }

private:
    MXLineDetectionFilter() = default;

    gfx::Size size_;
    std::uint64_t step_ = 16;
    std::atomic<double> sensitivity_{0.75};
    std::shared_ptr<MXEdgeDetector> edgeDetector_;
    std::shared_ptr<gles::ClosingFilter> closingFilter_;
    std::shared_ptr<MXDerivativeFilter> derivativeFilter_;
    std::shared_ptr<MXLineSamplerFilter> horizontalSampler_, verticalSampler_;
    std::shared_ptr<gles::RawDataOutput> horizontalRawOutput_, verticalRawOutput_;
};

// Scans read-back gradient lines of a picture processed at `size` for edge crossings and hands them, line by
// line, to the edge detector between a start and a finish of the direction (false: rows, true: columns).
// `bytes` holds the lines of RGBA pixels, `bytesPerRow` apart: trunc(h / step) rows of w pixels, or
// trunc(w / step) columns of h pixels, the picture's last column first.
void MXScanGradientLines(MXEdgeDetector& edgeDetector, gfx::Size size, std::uint64_t step, double sensitivity,
                         bool direction, const std::uint8_t* bytes, std::size_t bytesPerRow);
