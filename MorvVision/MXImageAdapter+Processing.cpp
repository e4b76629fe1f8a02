// Pixel work between adapters: copies, conversions, resampling, planes, luma/chroma to RGB, flips and line
// samplers. Rows are moved with memmove, conversions and warps go through OpenCV where it has the routine, and
// the luma/chroma conversions are table-driven loops split across threads by row bands.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "EXDebug.h"
#include "MXAdapterSupport.h"
#include "MXImageAdapter.h"
#include "ValueAdditions.h"

namespace {

// Error codes reported in the conversion log lines, in the numbering of the platform's image library.
constexpr int kInvalidParameterError = -21773;
constexpr int kRoiLargerThanInputBufferError = -21766;

const fnd::Value* processingOption(const fnd::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it == options.end() || it->second.isNull() ? nullptr : &it->second;
}

bool boolOption(const fnd::Dictionary& options, const char* key) {
    const fnd::Value* v = processingOption(options, key);
    return v && v->boolValue();
}

struct Rects {
    gfx::Rect src, dst;
};

// The rounded rectangles of a copy or conversion, checked against both adapters and against each other.
Rects checkedRects(const MXImageAdapter& src, const MXImageAdapter& dst, const fnd::Dictionary& options) {
    const fnd::Value* s = processingOption(options, kMXImageAdapterOptionSourceRect);
    const fnd::Value* d = processingOption(options, kMXImageAdapterOptionDestinationRect);
    // A missing rectangle means the whole adapter, so adapters of different sizes need at least
    // one rectangle, or the size checks raise. Rounding comes first, and both the containment and
    // the size checks see the rounded values.
    Rects r{mxdetail::roundedRect(s ? ex_CGRectValue(*s) : src.bounds()),
            mxdetail::roundedRect(d ? ex_CGRectValue(*d) : dst.bounds())};
    MX_RAISE_ARG_IF(!mxdetail::rectContainsRect(dst.bounds(), r.dst), "!CGRectContainsRect(dst.bounds, dstRect)");
    MX_RAISE_ARG_IF(!mxdetail::rectContainsRect(src.bounds(), r.src), "!CGRectContainsRect(src.bounds, srcRect)");
    MX_RAISE_ARG_IF(r.src.width() != r.dst.width(), "srcRect.size.width != dstRect.size.width");
    MX_RAISE_ARG_IF(r.src.height() != r.dst.height(), "srcRect.size.height != dstRect.size.height");
    return r;
}

cv::Mat matOf(const MXImageBuffer& b, int type) {
    return cv::Mat(int(b.height), int(b.width), type, b.data, b.rowBytes);
}

// Copies `count` rows of `rowBytes` bytes; memmove keeps overlapping views of one block correct.
void copyRows(const MXImageBuffer& src, const MXImageBuffer& dst, std::size_t rowBytes) {
    auto* s = static_cast<const std::uint8_t*>(src.data);
    auto* d = static_cast<std::uint8_t*>(dst.data);
    for (std::size_t y = 0; y < src.height && rowBytes > 0; ++y) {
        std::memmove(d + y * dst.rowBytes, s + y * src.rowBytes, rowBytes);
    }
}

// Where R, G, B and A go in a destination pixel, from a permutation of A, R, G, B.
struct Placement {
    int a, r, g, b;
};
// Inverts the permutation: the array says which channel sits at each byte, the result says at
// which byte each channel sits. For {3, 2, 1, 0} it gives b = 0, g = 1, r = 2, a = 3.
Placement placementOf(const std::array<std::uint8_t, 4>& permute) {
    Placement p{};
    for (int i = 0; i < 4; ++i) {
        switch (permute[i]) {
        case 0:
            p.a = i;
            break;
        case 1:
            p.r = i;
            break;
        case 2:
            p.g = i;
            break;
        default:
            p.b = i;
            break;
        }
    }
    return p;
}

constexpr int kFixedShift = 16;

// The shift comes before the clamp because chroma can push a sum below 0 or above 255; a plain
// cast would wrap such values round.
inline std::uint8_t clampToByte(std::int32_t v) {
    v >>= kFixedShift;
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Adds table entries instead of multiplying. Chroma entries are signed offsets and the rounding
// half is already in the luma entry, so it counts once per channel. In full-range BT.601, Y = 128
// with Cr = 228 gives red 128 + 140.2, clamped to 255.
inline void storeRGB(std::uint8_t* d, const MXYpCbCrToARGB& t, const Placement& p, std::uint8_t alpha, int y, int cb,
                     int cr) {
    const std::int32_t luma = t.y[y];
    d[p.r] = clampToByte(luma + t.crToR[cr]);
    d[p.g] = clampToByte(luma + t.cbToG[cb] + t.crToG[cr]);
    d[p.b] = clampToByte(luma + t.cbToB[cb]);
    d[p.a] = alpha;
}

// 4:2:0 luma with half-size interleaved CbCr to 32-bit RGB, in bands of row pairs on OpenCV's thread pool.
void convert420(const MXYpCbCrToARGB& t, const Placement& p, const MXImageBuffer& luma, const MXImageBuffer& chroma,
                const MXImageBuffer& dst, std::uint8_t alpha) {
    // Rounds up so that an odd last row gets a pair of its own: 5 rows make 3 pairs, and the min
    // below stops the third after row 4.
    const int pairs = int((dst.height + 1) / 2);
    // A pair is the unit because its two rows share one chroma row. Each pair writes only its own
    // destination rows, so the threads need no locking.
    cv::parallel_for_(cv::Range(0, pairs), [&](const cv::Range& range) {
        for (int pair = range.start; pair < range.end; ++pair) {
            const auto* uv = static_cast<const std::uint8_t*>(chroma.data) + std::size_t(pair) * chroma.rowBytes;
            for (std::size_t y = std::size_t(pair) * 2; y < std::min(dst.height, std::size_t(pair) * 2 + 2); ++y) {
                const auto* l = static_cast<const std::uint8_t*>(luma.data) + y * luma.rowBytes;
                auto* d = static_cast<std::uint8_t*>(dst.data) + y * dst.rowBytes;
                std::size_t x = 0;
                // One chroma sample is two bytes and covers two pixels, so the even x serves as
                // the byte offset too: pixels 6 and 7 use bytes 6 and 7 of the chroma row.
                for (; x + 1 < dst.width; x += 2, d += 8) {
                    const int cb = uv[x], cr = uv[x + 1];
                    storeRGB(d, t, p, alpha, l[x], cb, cr);
                    storeRGB(d + 4, t, p, alpha, l[x + 1], cb, cr);
                }
                // An odd width leaves one pixel, which still reads a full chroma sample;
                // convertLuma checks that the chroma plane has (width + 1) / 2 of them.
                if (x < dst.width) {
                    storeRGB(d, t, p, alpha, l[x], uv[x], uv[x + 1]);
                }
            }
        }
    });
}

// Cr, Y, Cb pixels to 32-bit RGB.
void convert444CrYpCb(const MXYpCbCrToARGB& t, const Placement& p, const MXImageBuffer& src, const MXImageBuffer& dst,
                      std::uint8_t alpha) {
    for (std::size_t y = 0; y < dst.height; ++y) {
        const auto* s = static_cast<const std::uint8_t*>(src.data) + y * src.rowBytes;
        auto* d = static_cast<std::uint8_t*>(dst.data) + y * dst.rowBytes;
        for (std::size_t x = 0; x < dst.width; ++x, s += 3, d += 4) {
            storeRGB(d, t, p, alpha, s[1], s[2], s[0]);
        }
    }
}

// The affine warp of a whole source onto a whole destination, edges extended. `t` maps source to destination
// coordinates with the origin at the top-left corner of the first pixel.
void warp(const cv::Mat& src, cv::Mat& dst, const gfx::AffineTransform& t, bool highQuality) {
    const bool pureScale = t.b == 0 && t.c == 0 && t.tx == 0 && t.ty == 0 && t.a == double(dst.cols) / src.cols &&
                           t.d == double(dst.rows) / src.rows;
    if (pureScale) {
        // A scale between the two sizes is what resize does, with pixel centres mapped the same way.
        const bool shrinking = dst.cols <= src.cols && dst.rows <= src.rows;
        // Area averaging uses every source pixel, which limits aliasing when neither side grows;
        // if either grows, cubic is used. The fast choice is linear in both cases.
        const int interpolation = highQuality ? (shrinking ? cv::INTER_AREA : cv::INTER_CUBIC) : cv::INTER_LINEAR;
        cv::resize(src, dst, dst.size(), 0, 0, interpolation);
        return;
    }
    // OpenCV samples at pixel centres: shift by half a pixel on both sides of the transform.
    cv::Matx23d m(t.a, t.c, t.a * 0.5 + t.c * 0.5 + t.tx - 0.5, t.b, t.d, t.b * 0.5 + t.d * 0.5 + t.ty - 0.5);
    // The matrix is the forward mapping, which warpAffine inverts itself as no inverse flag is
    // given. The half-pixel shift matters: with a = 2 and no translation its offset is 1 - 0.5 =
    // 0.5, so source pixel 0, centred at 0.5, lands at 1.0, index 0.5.
    cv::warpAffine(src, dst, m, dst.size(), highQuality ? cv::INTER_CUBIC : cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

} // namespace

// Returns a view into the adapter's memory, not a copy, so writing through it changes the adapter.
// The rectangle goes through flippedRect and is grown to whole pixels before the bounds check. The
// view keeps the adapter's stride, so a narrow rectangle still steps over full rows.
MXImageBuffer MXImageAdapter::vImageBufferForRect(const gfx::Rect& rect) const {
    gfx::Rect r = flippedRect(rect).integral();
    MX_RAISE_ARG_IF(!mxdetail::rectContainsRect(bounds(), r), "!CGRectContainsRect(self.bounds, rect)");
    MXImageBuffer b;
    b.data = static_cast<std::uint8_t*>(imageData_) + std::size_t(r.y()) * bytesPerRow_ +
             (std::size_t(r.x()) * bitsPerComponent_ * componentsPerPixel_) / 8;
    b.height = std::size_t(r.height());
    b.width = std::size_t(r.width());
    b.rowBytes = bytesPerRow_;
    return b;
}

// Moves bytes without changing them, so format, depth and component count must all agree. The
// rectangles are checked to have equal sizes, which lets the source width set the byte count for
// both sides.
void MXImageAdapter::copy(const MXImageAdapter& src, MXImageAdapter& dst, const fnd::Dictionary& options) {
    Rects r = checkedRects(src, dst, options);
    MXImageBuffer s = src.vImageBufferForRect(r.src);
    MXImageBuffer d = dst.vImageBufferForRect(r.dst);
    MX_RAISE_ARG_IF(src.format() != dst.format(), "1");
    MX_RAISE_ARG_IF(dst.bitsPerComponent() != src.bitsPerComponent(), "dst.bitsPerComponent != src.bitsPerComponent");
    MX_RAISE_ARG_IF(dst.componentsPerPixel() != src.componentsPerPixel(),
                    "dst.componentsPerPixel != src.componentsPerPixel");
    copyRows(s, d, src.bytesPerPixel() * s.width);
}

// Hands the rectangles on as options already flipped. vImageBufferForRect applies flippedRect
// again, so a change to flipping there has to be matched here and in convertRect.
void MXImageAdapter::copyRect(const gfx::Rect& srcRect, const MXImageAdapter& src, const gfx::Rect& dstRect) {
    fnd::Dictionary options;
    options[kMXImageAdapterOptionSourceRect] = ex_valueWithCGRect(src.flippedRect(srcRect));
    options[kMXImageAdapterOptionDestinationRect] = ex_valueWithCGRect(flippedRect(dstRect));
    copy(src, *this, options);
}

// Chooses a routine by the pair of formats; a pair without one throws. Both buffers are made
// first, so a bad rectangle raises before the formats are looked at.
void MXImageAdapter::convert(const MXImageAdapter& src, MXImageAdapter& dst, const fnd::Dictionary& options) {
    Rects r = checkedRects(src, dst, options);
    MXImageBuffer s = src.vImageBufferForRect(r.src);
    MXImageBuffer d = dst.vImageBufferForRect(r.dst);
    if (src.format() == dst.format()) {
        EXLogWarning("Source and destination have same formats. Use copy: instead.");
        copy(src, dst, options);
        return;
    }
    const fnd::Value* maxValue = processingOption(options, kMXImageAdapterOptionMaxFloat);
    const fnd::Value* minValue = processingOption(options, kMXImageAdapterOptionMinFloat);
    const float maxFloat = maxValue ? float(maxValue->doubleValue()) : 1.0f;
    const float minFloat = minValue ? float(minValue->doubleValue()) : 0.0f;
    const MXImageFormat sf = src.format(), df = dst.format();

    if (sf == kMXImageFormat_32FLUM && df == kMXImageFormat_8LUM) {
        // The work is done in one pass on this thread, so "noTiling" has nothing to switch off.
        if (!(maxFloat != minFloat) || !std::isfinite(maxFloat) || !std::isfinite(minFloat)) {
            // An empty or non-finite range would divide by zero or spoil the scale. It is logged
            // and the destination stays untouched, with no exception to tell the caller.
            EXLogError("32F -> 8U Error: %d", kInvalidParameterError);
            return;
        }
        // v -> 255 (v - min) / (max - min), rounded and clamped; max below min runs the scale backwards.
        const double alpha = 255.0 / (double(maxFloat) - double(minFloat));
        cv::Mat dm = matOf(d, CV_8UC1);
        // With min = -1 and max = 1, alpha and the offset are both 127.5, so -1 gives 0, 0.2 gives
        // 153 and 1 gives 255. The matrix already has the right size and type, so the result goes
        // straight into the adapter.
        matOf(s, CV_32FC1).convertTo(dm, CV_8U, alpha, -double(minFloat) * alpha);
    } else if (sf == kMXImageFormat_32FBR && df == kMXImageFormat_16BR &&
               src.componentsPerPixel() == dst.componentsPerPixel()) {
        // The components are 16-bit floats that need the same scaling. Widening the rows by the
        // component count lets a one-channel conversion treat them as separate values: 100 pixels
        // of two become 200 values. The scale is fixed, 1.0 to 255, with saturation at both ends.
        MXImageBuffer s2 = s, d2 = d;
        s2.width *= src.componentsPerPixel();
        d2.width *= dst.componentsPerPixel();
        cv::Mat dm = matOf(d2, CV_8UC1);
        matOf(s2, CV_16FC1).convertTo(dm, CV_8U, 255.0);
    } else if (sf == kMXImageFormat_24RYB &&
               (df == kMXImageFormat_32RGBA || df == kMXImageFormat_32BGRA || df == kMXImageFormat_32ARGB)) {
        MXYpCbCrToARGB info;
        std::array<std::uint8_t, 4> permute{};
        if (_prepareYCCConversion(&info, &permute, kMXYpCbCrType_444CrYpCb8, df, options)) {
            convert444CrYpCb(info, placementOf(permute), s, d, 255);
        }
    } else if (sf == kMXImageFormat_16BR && df == kMXImageFormat_32RGBA) {
        // No colour conversion takes place: the two components go into red and green unchanged,
        // blue is 0 and alpha opaque. createCGImageWithOptions relies on this pair to make images
        // of 16BR.
        for (std::size_t y = 0; y < s.height; ++y) {
            const auto* sp = static_cast<const std::uint8_t*>(s.data) + y * s.rowBytes;
            auto* dp = static_cast<std::uint8_t*>(d.data) + y * d.rowBytes;
            for (std::size_t x = 0; x < s.width; ++x, sp += 2, dp += 4) {
                dp[0] = sp[0];
                dp[1] = sp[1];
                dp[2] = 0;
                dp[3] = 255;
            }
        }
    } else {
        throw fnd::Exception("Not implemented", "1");
    }
}

void MXImageAdapter::convertRect(const gfx::Rect& srcRect, const MXImageAdapter& src, const gfx::Rect& dstRect,
                                 const fnd::Dictionary& options) {
    fnd::Dictionary all = options;
    all[kMXImageAdapterOptionSourceRect] = ex_valueWithCGRect(src.flippedRect(srcRect));
    all[kMXImageAdapterOptionDestinationRect] = ex_valueWithCGRect(flippedRect(dstRect));
    convert(src, *this, all);
}

gfx::AffineTransform MXImageAdapter::transformForResamplingSourceRect(const gfx::Rect& srcRect,
                                                                      const gfx::Rect& dstRect) {
    // For a source at x = 20, width 100, and a destination at x = 10, width 200, a is 2 and the
    // translation 10 - 40 = -30: 20 maps to 10 and 120 to 210. A zero source side gives no finite
    // factor; resample returns before using one.
    const double a = dstRect.width() / srcRect.width();
    const double d = dstRect.height() / srcRect.height();
    // Maps the source rectangle onto the destination rectangle.
    return gfx::AffineTransform{a, 0, 0, d, dstRect.x() - srcRect.x() * a, dstRect.y() - srcRect.y() * d};
}

// Scales or warps the whole of one adapter onto the whole of another; a given transform replaces
// the one fitted to the extents. Only the bits per pixel must agree, as the source's type is used
// for both matrices.
void MXImageAdapter::resample(const MXImageAdapter& src, MXImageAdapter& dst, const fnd::Dictionary& options) {
    MX_RAISE_ARG_IF(src.componentsPerPixel() * src.bitsPerComponent() !=
                        dst.componentsPerPixel() * dst.bitsPerComponent(),
                    "src.componentsPerPixel * src.bitsPerComponent != dst.componentsPerPixel * dst.bitsPerComponent");
    const fnd::Value* t = processingOption(options, kMXImageAdapterOptionTransform);
    const gfx::AffineTransform transform =
        t ? ex_CGAffineTransformValue(*t) : transformForResamplingSourceRect(src.extent(), dst.extent());
    const bool highQuality = boolOption(options, kMXImageAdapterOptionHighQualityResampling);
    int type = -1;
    if (src.bitsPerComponent() == 8) {
        type = src.componentsPerPixel() == 4   ? CV_8UC4
               : src.componentsPerPixel() == 1 ? CV_8UC1
               : src.componentsPerPixel() == 2 ? CV_8UC2
                                               : -1;
    }
    MX_RAISE_IF(fnd::kGenericException, type < 0, "1");
    if (src.width() == 0 || src.height() == 0 || dst.width() == 0 || dst.height() == 0) {
        return;
    }
    // Two-component pixels are warped with both components at once, each independently of the other.
    cv::Mat s = matOf(src.vImageBuffer(), type);
    cv::Mat d = matOf(dst.vImageBuffer(), type);
    warp(s, d, transform, highQuality);
}

// Copies component indexes[i] of the source into dstAdapters[i]. All arguments are checked before
// the first write, so a raise leaves the destinations unchanged.
void MXImageAdapter::extractPlanes(const std::vector<std::size_t>& indexes, const MXImageAdapter& src,
                                   const std::vector<MXImageAdapter*>& dstAdapters) {
    MX_RAISE_ARG_IF(indexes.empty() || indexes.size() > src.componentsPerPixel(),
                    "indexes.count <= 0 || indexes.count > src.componentsPerPixel");
    MX_RAISE_ARG_IF(indexes.size() != dstAdapters.size(), "indexes.count != dstAdapters.count");
    MX_RAISE_ARG_IF(src.bitsPerComponent() != 8, "src.bitsPerComponent != 8");
    for (const MXImageAdapter* dest : dstAdapters) {
        MX_RAISE_ARG_IF(!dest, "dest == nil");
        MX_RAISE_ARG_IF(dest->componentsPerPixel() != 1 || dest->bitsPerComponent() != src.bitsPerComponent(),
                        "dest.componentsPerPixel != 1 || dest.bitsPerComponent != src.bitsPerComponent");
        MX_RAISE_ARG_IF(src.width() != dest->width() || src.height() != dest->height(),
                        "src.width != dest.width || src.height != dest.height");
    }
    for (std::size_t index : indexes) {
        MX_RAISE_ARG_IF(index >= src.componentsPerPixel(), "index >= src.componentsPerPixel");
    }
    const std::size_t stride = src.componentsPerPixel();
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        for (std::size_t y = 0; y < src.height(); ++y) {
            // The pointer starts at the wanted component and steps by whole pixels: component 2 of
            // a four-component pixel at x = 3 is byte 2 + 12 = 14 of the row.
            const auto* s = static_cast<const std::uint8_t*>(src.imageData()) + y * src.bytesPerRow() + indexes[i];
            auto* d = static_cast<std::uint8_t*>(dstAdapters[i]->imageData()) + y * dstAdapters[i]->bytesPerRow();
            for (std::size_t x = 0; x < src.width(); ++x) {
                d[x] = s[x * stride];
            }
        }
    }
}

void MXImageAdapter::extractPlane(std::size_t index, MXImageAdapter& dst) const {
    extractPlanes({index}, *this, {&dst});
}

// The reverse of extractPlanes, with the same checks first. Components not listed keep their old
// values, so fewer planes than components is a partial update. If an index is listed twice, the
// later source wins.
void MXImageAdapter::combinePlanes(const std::vector<std::size_t>& indexes,
                                   const std::vector<const MXImageAdapter*>& srcs, MXImageAdapter& dst) {
    MX_RAISE_ARG_IF(indexes.empty() || indexes.size() > dst.componentsPerPixel(),
                    "indexes.count <= 0 || indexes.count > dest.componentsPerPixel");
    MX_RAISE_ARG_IF(indexes.size() != srcs.size(), "indexes.count != srcAdapters.count");
    MX_RAISE_ARG_IF(dst.bitsPerComponent() != 8, "dest.bitsPerComponent != 8");
    for (const MXImageAdapter* src : srcs) {
        MX_RAISE_ARG_IF(!src, "src == nil");
        MX_RAISE_ARG_IF(src->componentsPerPixel() != 1 || dst.bitsPerComponent() != src->bitsPerComponent(),
                        "src.componentsPerPixel != 1 || dest.bitsPerComponent != src.bitsPerComponent");
        MX_RAISE_ARG_IF(src->width() != dst.width() || src->height() != dst.height(),
                        "src.width != dest.width || src.height != dest.height");
    }
    for (std::size_t index : indexes) {
        MX_RAISE_ARG_IF(index >= dst.componentsPerPixel(), "index >= dest.componentsPerPixel");
    }
    const std::size_t stride = dst.componentsPerPixel();
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        for (std::size_t y = 0; y < dst.height(); ++y) {
            const auto* s = static_cast<const std::uint8_t*>(srcs[i]->imageData()) + y * srcs[i]->bytesPerRow();
            auto* d = static_cast<std::uint8_t*>(dst.imageData()) + y * dst.bytesPerRow() + indexes[i];
            for (std::size_t x = 0; x < dst.width(); ++x) {
                d[x * stride] = s[x];
            }
        }
    }
}

// Fills the tables and the byte order that storeRGB and placementOf work from. The type and error
// arguments are unnamed and have no effect; a destination format it does not know throws, and
// otherwise the result is true.
bool MXImageAdapter::_prepareYCCConversion(MXYpCbCrToARGB* info, std::array<std::uint8_t, 4>* permute, int,
                                           MXImageFormat destinationRGBFormat, const fnd::Dictionary& options,
                                           fnd::Error*) {
    const fnd::Value* range = processingOption(options, kMXImageAdapterOptionYUVRange);
    const fnd::Value* matrix = processingOption(options, kMXImageAdapterOptionYUVColorspace);
    // Only the value 1 selects video range or BT.709; a missing option or another value means full
    // range and BT.601.
    const bool video = range && range->integerValue() == 1;
    const bool bt709 = matrix && matrix->integerValue() == 1;
    switch (destinationRGBFormat) {
    case kMXImageFormat_32RGBA:
        *permute = {1, 2, 3, 0};
        break;
    case kMXImageFormat_32BGRA:
        *permute = {3, 2, 1, 0};
        break;
    case kMXImageFormat_32ARGB:
        *permute = {0, 1, 2, 3};
        break;
    default:
        throw fnd::Exception("Not implemented", "1");
    }
    // Pixel ranges: luma bias, chroma bias, luma range maximum, chroma range maximum, luma max/min, chroma
    // max/min.
    struct Range {
        double yBias, cBias, yRangeMax, cRangeMax, yMax, yMin, cMax, cMin;
    };
    const Range r = video ? Range{16, 128, 235, 240, 235, 16, 240, 16} : Range{0, 128, 255, 255, 255, 1, 255, 0};
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    const double one = double(1 << kFixedShift);
    // Stretches the coded range to 0 to 255: in video range luma is scaled by 255 / 219 and chroma
    // by 255 / 224, so Y = 16 gives 0 and Y = 235 gives 255.
    const double yScale = 255.0 / (r.yRangeMax - r.yBias);
    const double cScale = 255.0 / (r.cRangeMax - r.cMin);
    for (int v = 0; v < 256; ++v) {
        const double y = (std::clamp(double(v), r.yMin, r.yMax) - r.yBias) * yScale;
        const double c = (std::clamp(double(v), r.cMin, r.cMax) - r.cBias) * cScale;
        info->y[v] = std::int32_t(std::lround(y * one + one / 2)); // + 0.5: the final shift rounds
        info->crToR[v] = std::int32_t(std::lround(2 * (1 - kr) * c * one));
        info->cbToB[v] = std::int32_t(std::lround(2 * (1 - kb) * c * one));
        // Green is solved from Y = kr R + kg G + kb B, so both chroma terms are subtracted and
        // divided by kg. For BT.601 the factors are about -0.344 for Cb and -0.714 for Cr.
        info->cbToG[v] = std::int32_t(std::lround(-2 * kb * (1 - kb) / kg * c * one));
        info->crToG[v] = std::int32_t(std::lround(-2 * kr * (1 - kr) / kg * c * one));
    }
    return true;
}

// Uses OpenCV for the common case and the tables for the rest. Wrong depths or component counts
// raise, an unsupported destination format throws, and planes that are too small are only logged,
// with the destination left as it was.
void MXImageAdapter::convertLuma(const MXImageAdapter& luma, const MXImageAdapter& chroma, MXImageAdapter& dst,
                                 const fnd::Dictionary& options) {
    MX_RAISE_ARG_IF(luma.componentsPerPixel() != 1, "srcLumaA.componentsPerPixel != 1");
    MX_RAISE_ARG_IF(luma.bitsPerComponent() != 8, "srcLumaA.bitsPerComponent != 8");
    MX_RAISE_ARG_IF(chroma.componentsPerPixel() != 2, "srcChromaA.componentsPerPixel != 2");
    MX_RAISE_ARG_IF(chroma.bitsPerComponent() != 8, "srcChromaA.bitsPerComponent != 8");
    MX_RAISE_ARG_IF(dst.componentsPerPixel() != 4, "dstA.componentsPerPixel != 4");
    MX_RAISE_ARG_IF(dst.bitsPerComponent() != 8, "dstA.bitsPerComponent != 8");
    MXYpCbCrToARGB info;
    std::array<std::uint8_t, 4> permute{};
    if (!_prepareYCCConversion(&info, &permute, kMXYpCbCrType_420Yp8_CbCr8, dst.format(), options)) {
        return;
    }
    // The destination must not reach beyond the planes it is computed from.
    if (dst.width() > luma.width() || dst.height() > luma.height() || (dst.width() + 1) / 2 > chroma.width() ||
        (dst.height() + 1) / 2 > chroma.height()) {
        EXLogError("YCC -> RGBA error: %d", kRoiLargerThanInputBufferError);
        return;
    }
    const fnd::Value* range = processingOption(options, kMXImageAdapterOptionYUVRange);
    const fnd::Value* matrix = processingOption(options, kMXImageAdapterOptionYUVColorspace);
    // Must read the options as _prepareYCCConversion does, or the two routes would use different
    // equations for one request.
    const bool videoRangeBT601 = range && range->integerValue() == 1 && !(matrix && matrix->integerValue() == 1);
    const bool evenSizes =
        dst.width() % 2 == 0 && dst.height() % 2 == 0 && dst.width() == luma.width() && dst.height() == luma.height();
    if (videoRangeBT601 && evenSizes &&
        (dst.format() == kMXImageFormat_32RGBA || dst.format() == kMXImageFormat_32BGRA)) {
        // OpenCV's vectorised NV12 conversion uses the same equations for this (the camera's usual) case.
        cv::Mat y = matOf(luma.vImageBuffer(), CV_8UC1);
        // The chroma plane may be larger than needed, while OpenCV wants it at exactly half the
        // luma size, so a view of the top-left part is passed. A 640 by 480 destination uses 320
        // by 240 samples.
        cv::Mat uv = matOf(chroma.vImageBuffer(), CV_8UC2)(cv::Rect(0, 0, int(dst.width() / 2), int(dst.height() / 2)));
        cv::Mat out = matOf(dst.vImageBuffer(), CV_8UC4);
        cv::cvtColorTwoPlane(y, uv, out,
                             dst.format() == kMXImageFormat_32RGBA ? cv::COLOR_YUV2RGBA_NV12 : cv::COLOR_YUV2BGRA_NV12);
        return;
    }
    // Takes what is left: full range, BT.709, 32ARGB, odd sizes, and destinations smaller than the
    // luma plane.
    convert420(info, placementOf(permute), luma.vImageBuffer(), chroma.vImageBuffer(), dst.vImageBuffer(), 255);
}

// Interleaves full-size planes into three-byte pixels without colour conversion. Chroma must have
// as many pixels as luma here, unlike in convertLuma. For 24RYB the bytes come out as Cr, Y, Cb,
// the order convert444CrYpCb reads.
void MXImageAdapter::combineLuma(const MXImageAdapter& luma, const MXImageAdapter& chroma, MXImageAdapter& dst,
                                 const fnd::Dictionary&) {
    MX_RAISE_ARG_IF(dst.format() != kMXImageFormat_24YBR && dst.format() != kMXImageFormat_24RYB,
                    "dst.format != kMXImageFormat_24YBR && dst.format != kMXImageFormat_24RYB");
    MX_RAISE_ARG_IF(chroma.format() != kMXImageFormat_16BR, "srcChroma.format != kMXImageFormat_16BR");
    MX_RAISE_ARG_IF(luma.format() != kMXImageFormat_8LUM, "srcLuma.format != kMXImageFormat_8LUM");
    MX_RAISE_ARG_IF(luma.width() != chroma.width() || luma.height() != chroma.height(),
                    "srcLuma.width != srcChroma.width || srcLuma.height != srcChroma.height");
    MX_RAISE_ARG_IF(luma.width() != dst.width() || luma.height() != dst.height(),
                    "srcLuma.width != dst.width || srcLuma.height != dst.height");
    const bool ybr = dst.format() == kMXImageFormat_24YBR;
    for (std::size_t y = 0; y < dst.height(); ++y) {
        const auto* l = static_cast<const std::uint8_t*>(luma.imageData()) + y * luma.bytesPerRow();
        const auto* c = static_cast<const std::uint8_t*>(chroma.imageData()) + y * chroma.bytesPerRow();
        auto* d = static_cast<std::uint8_t*>(dst.imageData()) + y * dst.bytesPerRow();
        for (std::size_t x = 0; x < dst.width(); ++x, d += 3) {
            const std::uint8_t cb = c[2 * x], cr = c[2 * x + 1];
            d[0] = ybr ? l[x] : cr;
            d[1] = ybr ? cb : l[x];
            d[2] = ybr ? cr : cb;
        }
    }
}

// Swaps rows in place from the outside in, one spare row serving as scratch. With 5 rows, 0 and 4
// then 1 and 3 change places and row 2 stays. Whole strides move, padding included, and whatever
// shares the memory sees the change.
void MXImageAdapter::flipVertically() {
    MX_RAISE_ARG_IF(height_ == 0, "height == 0");
    MX_RAISE_ARG_IF(bytesPerRow_ == 0, "readbpr == 0");
    MX_RAISE_ARG_IF(imageData_ == nullptr, "bandPtr == ((void*)0)");
    std::vector<std::uint8_t> row(bytesPerRow_);
    auto* base = static_cast<std::uint8_t*>(imageData_);
    for (std::size_t i = 0; i < height_ / 2; ++i) {
        std::uint8_t* a = base + i * bytesPerRow_;
        std::uint8_t* b = base + (height_ - 1 - i) * bytesPerRow_;
        std::memcpy(row.data(), a, bytesPerRow_);
        std::memcpy(a, b, bytesPerRow_);
        std::memcpy(b, row.data(), bytesPerRow_);
    }
}

MXLineSampler MXImageAdapter::lineSamplerFrom(gfx::Point from, gfx::Point to) const {
    return MXLineSamplerMake(imageData_, width_, height_, bytesPerRow_, MXImageFormatGetBitsPerPixel(format_) / 8, 0,
                             false, from, to);
}

// Sets up a walk along a line that moves one pixel at a time on the longer axis and by a fraction
// on the other. The start must lie in the image, edges included; the end is only clamped to it.
// The sampler points into the caller's memory and owns nothing.
MXLineSampler MXLineSamplerMake(void* data, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                std::size_t bytesPerPixel, std::size_t maxCount, bool topDown, gfx::Point start,
                                gfx::Point end) {
    const double w = double(width), h = double(height);
    MX_RAISE_ARG_IF(start.x < 0.0 || start.x > w, "start.x < 0.0 || start.x > width");
    MX_RAISE_ARG_IF(start.y < 0.0 || start.y > h, "start.y < 0.0 || start.y > height");
    MX_RAISE_ARG_IF(bytesPerRow == 0 || bytesPerPixel == 0, "bytesPerRow == 0 || bytesPerPixel == 0");
    constexpr double kEps = 1e-6;
    // The tiny inset keeps edge points on real pixels after the half-pixel shift: x = 0 becomes
    // about -0.499999 and rounds to 0, where -0.5 would round to -1; x = w rounds to w - 1.
    double sx = std::clamp(start.x, kEps, w - kEps), sy = std::clamp(start.y, kEps, h - kEps);
    double ex = std::clamp(end.x, kEps, w - kEps), ey = std::clamp(end.y, kEps, h - kEps);
    if (!topDown) {
        sy = h - sy;
        ey = h - ey;
    }
    sx -= 0.5, sy -= 0.5, ex -= 0.5, ey -= 0.5;
    const long spx = std::lround(sx), spy = std::lround(sy), epx = std::lround(ex), epy = std::lround(ey);
    const auto bpr = std::intptr_t(bytesPerRow), bpp = std::intptr_t(bytesPerPixel);

    MXLineSampler s;
    std::intptr_t majorStride, minorStride;
    // Both ends in one pixel: the walk has a single step, and the slope division below is avoided,
    // as its divisor could be zero.
    if (spx == epx && spy == epy) {
        s.start = spx;
        s.end = spx + 1;
        s.step = 1;
        s.minorIncrement = 0;
        s.minor = sy;
        s.steep = false;
        majorStride = bpp;
        minorStride = bpr;
    } else {
        const double dx = ex - sx, dy = ey - sy;
        s.steep = std::fabs(dx) < std::fabs(dy);
        // Along the major axis a, across it b.
        const double sa = s.steep ? sy : sx, sb = s.steep ? sx : sy;
        const double da = s.steep ? dy : dx, db = s.steep ? dx : dy;
        const long ea = s.steep ? epy : epx;
        s.step = da >= 0 ? 1 : -1;
        s.start = s.steep ? spy : spx;
        // The end is one step past the last pixel, in the direction of travel: from 10 to 3 it is
        // 2, which makes 8 pixels.
        s.end = ea + s.step;
        const double slope = db / da;
        // Shifts the minor position to the centre of the first major pixel. With sa = 2.3, sb =
        // 1.0 and slope 0.5 it becomes 1.0 + 0.5 * -0.3 = 0.85.
        s.minor = sb + slope * (std::round(sa) - sa);
        s.minorIncrement = double(s.step) * slope;
        majorStride = s.steep ? bpr : bpp;
        minorStride = s.steep ? bpp : bpr;
    }
    if (maxCount > 0 && std::size_t(std::llabs(s.end - s.start)) > maxCount) {
        // Keeps the first maxCount pixels: from 10 backwards with a limit of 3 the end is 7,
        // covering 10, 9 and 8.
        s.end = s.start + s.step * std::intptr_t(maxCount);
    }
    // base is on the first major pixel at minor position 0; current adds the rounded minor
    // position. majorStepBytes is negative on a backward walk, while minorStride carries no
    // direction, as minorIncrement holds the sign.
    s.base = static_cast<std::uint8_t*>(data) + s.start * majorStride;
    s.current = s.base + std::lround(s.minor) * minorStride;
    s.index = s.start;
    s.majorStepBytes = s.step * majorStride;
    s.minorStride = minorStride;
    return s;
}
