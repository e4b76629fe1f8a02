#include "MXStillLineDetector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "MXLineDetectionFilter.h"

namespace {

// The closing's window reaches this many pixels on every side.
constexpr int kClosingRadius = 4;

// Linear sampling of a byte texture of n texels at the normalised coordinate u, clamped to the edge, in the GL
// driver's fixed point: the coordinate in texels times 256, rounded, less half a texel, gives the pair of
// texels and the weight of the second in 1/256ths.
struct Tap {
    int first, second, weight;
};

Tap linearTap(float u, int n) {
    const int fixed = int(std::nearbyint(u * float(n) * 256.0f)) - 128;
    const int i = fixed >> 8; // floors negative coordinates too
    return {std::clamp(i, 0, n - 1), std::clamp(i + 1, 0, n - 1), fixed & 255};
}

// Bytes blended as the driver blends them: a + (b − a) × weight / 256, rounded.
inline int lerp8(int a, int b, int weight) {
    return (a * 256 + (b - a) * weight + 128) >> 8;
}

// A shader's output stored in a byte: clamped, scaled to 255 and rounded to the nearest (ties to even); NaN,
// the direction of a zero gradient, gives 0.
inline std::uint8_t unormByte(float v) {
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 1.0f) {
        return 255;
    }
    return std::uint8_t(std::nearbyint(v * 255.0f));
}

// The row sampler's coordinate: the texel centre of a grid of `texel` spacing at or before u.
inline float snapToTexelCentre(float u, float texel) {
    return (std::floor((u - 0.5f * texel) / texel) + 0.5f) * texel;
}

// Samples the RGBA bytes of the w × h gradient picture at a pair of taps into `out`.
inline void sampleRGBA(const std::uint8_t* gradient, int w, const Tap& x, const Tap& y, std::uint8_t* out) {
    const std::uint8_t* a = gradient + (std::size_t(y.first) * std::size_t(w) + std::size_t(x.first)) * 4;
    const std::uint8_t* b = gradient + (std::size_t(y.first) * std::size_t(w) + std::size_t(x.second)) * 4;
    const std::uint8_t* c = gradient + (std::size_t(y.second) * std::size_t(w) + std::size_t(x.first)) * 4;
    const std::uint8_t* d = gradient + (std::size_t(y.second) * std::size_t(w) + std::size_t(x.second)) * 4;
    for (int k = 0; k < 4; ++k) {
        out[k] = std::uint8_t(lerp8(lerp8(a[k], b[k], x.weight), lerp8(c[k], d[k], x.weight), y.weight));
    }
}

// Samples one line of RGBA pixels per line tap: a row (the line tap is y, the pixel taps x) or a column (the line
// tap is x, the pixel taps y).
void sampleLines(const std::uint8_t* gradient, int w, const std::vector<Tap>& lineTaps,
                 const std::vector<Tap>& pixelTaps, bool columns, std::vector<std::uint8_t>& out) {
    out.resize(lineTaps.size() * pixelTaps.size() * 4);
    std::uint8_t* dst = out.data();
    for (const Tap& line : lineTaps) {
        for (const Tap& pixel : pixelTaps) {
            sampleRGBA(gradient, w, columns ? line : pixel, columns ? pixel : line, dst);
            dst += 4;
        }
    }
}

} // namespace

MXStillLineDetector::MXStillLineDetector(gfx::Size size)
    : size_(size), step_(MXLineDetectionFilter::stepForImageSize(size)),
      edgeDetector_(std::make_shared<MXEdgeDetector>(size, step_)) {}

MXStillLineDetector::ReadBacks MXStillLineDetector::computeReadBacks(int sourceWidth, int sourceHeight,
                                                                     const RowSource& row) const {
    const int w = int(size_.width), h = int(size_.height);
    ReadBacks out;
    if (w <= 0 || h <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return out;
    }

    // Closing, first pass: the largest value over 2r + 1 columns of the picture resampled to the processing
    // size. The columns beyond the processing size are sampled too, off the picture's clamped edge.
    cv::Mat closed(h, w, CV_8UC1);
    const int padded = w + 2 * kClosingRadius;
    std::vector<Tap> sourceColumnTaps(static_cast<std::size_t>(padded));
    for (int p = 0; p < padded; ++p) {
        sourceColumnTaps[std::size_t(p)] = linearTap((float(p - kClosingRadius) + 0.5f) / float(w), sourceWidth);
    }
    std::vector<int> top(static_cast<std::size_t>(padded)), resampled(static_cast<std::size_t>(padded));
    for (int j = 0; j < h; ++j) {
        const Tap y = linearTap((float(j) + 0.5f) / float(h), sourceHeight);
        const std::uint8_t* upper = row(y.first);
        for (int p = 0; p < padded; ++p) {
            const Tap& x = sourceColumnTaps[std::size_t(p)];
            top[std::size_t(p)] = lerp8(upper[x.first], upper[x.second], x.weight);
        }
        if (y.weight == 0) {
            resampled = top;
        } else {
            const std::uint8_t* lower = row(y.second);
            for (int p = 0; p < padded; ++p) {
                const Tap& x = sourceColumnTaps[std::size_t(p)];
                const int bottom = lerp8(lower[x.first], lower[x.second], x.weight);
                resampled[std::size_t(p)] = lerp8(top[std::size_t(p)], bottom, y.weight);
            }
        }
        std::uint8_t* dst = closed.ptr<std::uint8_t>(j);
        for (int i = 0; i < w; ++i) {
            dst[i] = std::uint8_t(*std::max_element(resampled.begin() + i, resampled.begin() + i + padded - w + 1));
        }
    }
    // The other passes work on the processing size, whose edge is clamped: OpenCV's default border leaves the
    // outside out of the largest and the smallest value, which comes to the same.
    const int window = 2 * kClosingRadius + 1;
    cv::dilate(closed, closed, cv::getStructuringElement(cv::MORPH_RECT, {1, window}));
    cv::erode(closed, closed, cv::getStructuringElement(cv::MORPH_RECT, {window, window}));

    // Gradient: Sobel of the closed values (0..1) with a factor of 1/4, its length and its direction mapped to
    // 0..1, in the shader's order of operations. "Top" is the row above.
    std::vector<std::uint8_t> gradient(std::size_t(w) * std::size_t(h) * 4);
    const float unit = 1.0f / 255.0f;
    for (int j = 0; j < h; ++j) {
        const std::uint8_t* above = closed.ptr<std::uint8_t>(std::max(j - 1, 0));
        const std::uint8_t* below = closed.ptr<std::uint8_t>(std::min(j + 1, h - 1));
        const std::uint8_t* centre = closed.ptr<std::uint8_t>(j);
        std::uint8_t* dst = gradient.data() + std::size_t(j) * std::size_t(w) * 4;
        for (int i = 0; i < w; ++i) {
            const int l = std::max(i - 1, 0), r = std::min(i + 1, w - 1);
            const float topLeft = float(above[l]) * unit, topI = float(above[i]) * unit,
                        topRight = float(above[r]) * unit;
            const float left = float(centre[l]) * unit, right = float(centre[r]) * unit;
            const float bottomLeft = float(below[l]) * unit, bottomI = float(below[i]) * unit,
                        bottomRight = float(below[r]) * unit;
            const float gx = 0.25f * (-bottomLeft - 2.0f * left - topLeft + bottomRight + 2.0f * right + topRight);
            const float gy = 0.25f * (-topLeft - 2.0f * topI - topRight + bottomLeft + 2.0f * bottomI + bottomRight);
            const float lengthSquared = gx * gx + gy * gy;
            const float magnitude = std::sqrt(lengthSquared);
            const float inverse = 1.0f / magnitude;
            dst[i * 4] = unormByte(magnitude);
            dst[i * 4 + 1] = unormByte((gx * inverse + 1.0f) * 0.5f);
            dst[i * 4 + 2] = unormByte((gy * inverse + 1.0f) * 0.5f);
            dst[i * 4 + 3] = 255;
        }
    }

    // Rows: the row sampler snaps x to a grid of 1 / height and y to one of 1 / width (its texel sizes come
    // swapped), so unless the picture is square it blends neighbouring gradient pixels.
    const int rowCount = int(std::trunc(double(h) / double(step_)));
    std::vector<Tap> rowTaps(static_cast<std::size_t>(std::max(rowCount, 0))), xTaps(static_cast<std::size_t>(w));
    for (int j = 0; j < rowCount; ++j) {
        const float y = snapToTexelCentre((float(j) + 0.5f) / float(rowCount), float(1.0 / double(w)));
        rowTaps[std::size_t(j)] = linearTap(y, h);
    }
    for (int i = 0; i < w; ++i) {
        xTaps[std::size_t(i)] = linearTap(snapToTexelCentre((float(i) + 0.5f) / float(w), float(1.0 / double(h))), w);
    }
    out.rowBytesPerRow = std::size_t(w) * 4;
    sampleLines(gradient.data(), w, rowTaps, xTaps, false, out.rows);

    // Columns: the picture turned a quarter left, so the first line read back is the last column, each read
    // from the top row down; here the texel sizes match the picture.
    const int columnCount = int(std::trunc(double(w) / double(step_)));
    std::vector<Tap> columnTaps(static_cast<std::size_t>(std::max(columnCount, 0))), yTaps(static_cast<std::size_t>(h));
    for (int j = 0; j < columnCount; ++j) {
        const float x = snapToTexelCentre(1.0f - (float(j) + 0.5f) / float(columnCount), float(1.0 / double(w)));
        columnTaps[std::size_t(j)] = linearTap(x, w);
    }
    for (int i = 0; i < h; ++i) {
        yTaps[std::size_t(i)] = linearTap(snapToTexelCentre((float(i) + 0.5f) / float(h), float(1.0 / double(h))), h);
    }
    out.columnBytesPerRow = std::size_t(h) * 4;
    sampleLines(gradient.data(), w, columnTaps, yTaps, true, out.columns);
    return out;
}

void MXStillLineDetector::detectLines(int sourceWidth, int sourceHeight, const RowSource& row) {
    const ReadBacks lines = computeReadBacks(sourceWidth, sourceHeight, row);
    const double s = sensitivity();
    MXScanGradientLines(*edgeDetector_, size_, step_, s, false, lines.rows.data(), lines.rowBytesPerRow);
    MXScanGradientLines(*edgeDetector_, size_, step_, s, true, lines.columns.data(), lines.columnBytesPerRow);
    edgeDetector_->combineDirections();
}
