// MXBackgroundProcessor: estimates the paper background of an 8-bit grey page image with Leptonica's
// morphological background estimation (a grey closing at a reduced size, holes filled), so that ink can later
// be separated from uneven lighting.
//
// A processor holds its two settings only; one thread at a time per processor.
#pragma once

#include <cstdint>

#include "MXImageAdapter.h"

class MXBackgroundProcessor {
public:
    // Reduction factor of the estimation; clamped to 1..32 when used. The map measures the source divided by it.
    std::int64_t reduction() const { return reduction_; }
    void setReduction(std::int64_t reduction) { reduction_ = reduction; }
    // Size of the morphology; see closingSize().
    std::int64_t kernelSize() const { return kernelSize_; }
    void setKernelSize(std::int64_t kernelSize) { kernelSize_ = kernelSize; }

    // The side of the closing handed to Leptonica: 1 for a negative kernel size, else min(size, 25) / 2 + 1.
    static std::int32_t closingSize(std::int64_t kernelSize);
    static std::int32_t clampedReduction(std::int64_t reduction);

    // A new 8LUM adapter (owning its pixels, with the source's colour space) holding the background map of an
    // 8-bit grey source, measuring the source divided by the reduction. When Leptonica fails, the error is logged and
    // the source serves as its own background. Throws NSInvalidArgumentException for a source that is not 1 x 8 bits.
    MXImageAdapter::Ref processSourceAdapter(const MXImageAdapter& source) const;

private:
    std::int64_t reduction_ = 0;
    std::int64_t kernelSize_ = 0;
};
