// MXStillLineDetector: the line detection chain of MXLineDetectionFilter computed on the CPU, for still
// pictures. A grey picture goes through the same closing, gradient and row and column samplers, with the GL
// driver's 8-bit fixed-point linear sampling and its rounding to bytes, and the sampled lines are scanned into
// an edge detector of its own. Against the GPU chain on the same picture, the closing is the same to the byte
// and the gradient strength within one unit; the GPU's texture coordinates land a hair off where the shaders
// mean them (the gradient's neighbours are slight blends; the column sampler takes a pixel from the row
// before about as often as from its own), which this chain does not copy. A still is detected once: making a
// GL context, shaders and textures for it costs more than the work, and where GL is emulated in software the
// emulation is slower than this code.
//
// Owned by the page detector that made it, in a std::shared_ptr. Not synchronised: one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Graphics/Geometry.h"
#include "MXEdgeDetector.h"

class MXStillLineDetector {
public:
    // Yields row y (0 at the top) of the grey picture, `sourceWidth` bytes, valid until the next call.
    using RowSource = std::function<const std::uint8_t*(int y)>;

    // The sampled lines the GPU chain reads back: `rows` holds trunc(h / step) rows of w RGBA pixels, `columns`
    // trunc(w / step) columns of h RGBA pixels, the last column of the picture first.
    struct ReadBacks {
        std::vector<std::uint8_t> rows, columns;
        std::size_t rowBytesPerRow = 0, columnBytesPerRow = 0;
    };

    // A chain for pictures processed at `size` (whole pixels).
    explicit MXStillLineDetector(gfx::Size size);

    gfx::Size size() const { return size_; }
    std::uint64_t step() const { return step_; }
    double sensitivity() const { return sensitivity_.load(); }
    void setSensitivity(double s) { sensitivity_.store(s); }
    const std::shared_ptr<MXEdgeDetector>& edgeDetector() const { return edgeDetector_; }

    // The chain on a grey picture of sourceWidth × sourceHeight pixels, shrunk (or grown) to the processing size.
    ReadBacks computeReadBacks(int sourceWidth, int sourceHeight, const RowSource& row) const;
    // Computes the read-backs, scans both directions into the edge detector and combines them.
    void detectLines(int sourceWidth, int sourceHeight, const RowSource& row);

private:
    gfx::Size size_;
    std::uint64_t step_;
    std::atomic<double> sensitivity_{0.75};
    std::shared_ptr<MXEdgeDetector> edgeDetector_;
};
