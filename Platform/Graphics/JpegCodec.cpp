// JPEG through libjpeg-turbo. libjpeg reports errors through error_exit, which here longjmps back to the last
// setjmp armed; objects with destructors in a frame that holds a setjmp are all made before it.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE__) || defined(__x86_64__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "Graphics/Codecs.h"

namespace gfx::codecs {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Set when the jump was for data that ended early rather than for an error.
    bool truncated = false;
};

void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}
void silentOutput(j_common_ptr) {}

// libjpeg only warns when the data ends before the picture does, or a scan's data stops short at a marker, and
// then fills the missing blocks with grey: a picture with a hole reported as whole. Both end the decode here like
// an error. Other warnings (stray bytes before a marker, as some cameras write) are passed over.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return;
    }
    if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        (*cinfo->err->format_message)(cinfo, err->message);
        err->truncated = true;
        std::longjmp(err->jump, 1);
    }
    cinfo->err->num_warnings++;
}

// Plain CMYK stores ink amounts; files written with an Adobe marker (what scanners and photo editors write)
// store them inverted, 255 meaning no ink. libjpeg gives YCCK data as CMYK in the file's own convention.
void cmykRowToRGB(const JSAMPLE* cmyk, std::uint8_t* rgb, std::size_t width, bool inverted) {
    for (std::size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const int k = inverted ? cmyk[3] : 255 - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const int paper = inverted ? cmyk[c] : 255 - cmyk[c];
            rgb[c] = static_cast<std::uint8_t>((paper * k + 127) / 255);
        }
    }
}

bool isCMYK(J_COLOR_SPACE space) {
    return space == JCS_CMYK || space == JCS_YCCK;
}

// After a jump out of libjpeg while decoding: frees the decompressor and says why the decode ended.
void abandonDecode(jpeg_decompress_struct& cinfo, const ErrorManager& err, DecodeFailure& failure) {
    jpeg_destroy_decompress(&cinfo);
    if (err.truncated) {
        fail(failure, kImageSourceTruncatedError, "The JPEG picture's data ends early", err.message);
    } else {
        fail(failure, kImageSourceDamagedError, "The JPEG picture's data is damaged", err.message);
    }
}

bool isJPEG(const fnd::Data& d) {
    return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

// The libjpeg-turbo colour space that reads the bitmap's rows as they are stored, or JCS_UNKNOWN when they need
// converting first. Premultiplied colour is what dropping alpha leaves (JPEG has none), so premultiplied and
// skipped alpha bytes are simply passed over.
J_COLOR_SPACE storedColourSpace(const Bitmap& image) {
    const std::size_t colours = image.numberOfColorComponents();
    const AlphaInfo alpha = image.alphaInfo();
    const bool little = (image.bitmapInfo() & kBitmapByteOrderMask) == kBitmapByteOrder32Little;
    if (alpha == kAlphaNone) {
        return colours == 1 ? JCS_GRAYSCALE : colours == 3 ? JCS_RGB : JCS_UNKNOWN;
    }
    if (colours != 3 || image.bitsPerPixel() != 32) {
        return JCS_UNKNOWN;
    }
    switch (alpha) {
    case kAlphaPremultipliedLast:
    case kAlphaNoneSkipLast:
        return little ? JCS_EXT_XBGR : JCS_EXT_RGBX;
    case kAlphaPremultipliedFirst:
    case kAlphaNoneSkipFirst:
        return little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    default:
        return JCS_UNKNOWN;
    }
}

} // namespace

namespace {

// A new bitmap for a decode's pixels (uninitialised), 8-bit grey or 24-bit RGB. A large one is written in full, row
// by row, right after it is made, so its memory is asked for in huge pages where the system gives them on request:
// the first writes then fault once per 2 MB instead of once per 4 KB page, which on a 12-megapixel picture took
// a large share of the decode. Smaller bitmaps, and any the system declines, take ordinary pages.
std::shared_ptr<Bitmap> createDecodeBitmap(std::size_t width, std::size_t height, bool grey) {
    const std::size_t channels = grey ? 1 : 3;
    ColorSpaceRef space = grey ? ColorSpace::createDeviceGray() : ColorSpace::createDeviceRGB();
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const std::size_t bytesPerRow = width * channels;
    if (width > 0 && height > 0 && width <= (std::size_t(1) << 24) && height <= (std::size_t(1) << 24) &&
        bytesPerRow * height >= 4 * kHugePage) {
        const std::size_t size = (bytesPerRow * height + kHugePage - 1) / kHugePage * kHugePage;
        if (void* memory = std::aligned_alloc(kHugePage, size)) {
            madvise(memory, size, MADV_HUGEPAGE);
            try {
                std::shared_ptr<void> owner(memory, std::free);
                const auto* bytes = static_cast<const std::uint8_t*>(memory);
                return Bitmap::wrap(std::move(owner), bytes, width, height, channels * 8, bytesPerRow, kAlphaNone,
                                    std::move(space));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
    }
#endif
    return Bitmap::createUninitialized(width, height, channels * 8, kAlphaNone, std::move(space));
}

// The pixels of a started decompression, read into a new bitmap; the decompressor is destroyed either way. The
// setjmp is armed here again, after the bitmap is made, so that no object changes between it and a jump to it.
// The colour conversion is read from the decompressor, which lives in the caller's frame, not from locals that a
// jump could leave stale.
ImageRef readPixels(jpeg_decompress_struct& cinfo, ErrorManager& err, DecodeFailure& failure) {
    const bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
    const std::shared_ptr<Bitmap> bitmap = createDecodeBitmap(cinfo.output_width, cinfo.output_height, grey);
    if (!bitmap) {
        jpeg_destroy_decompress(&cinfo);
        fail(failure, kImageSourceOutOfMemoryError, "There is not enough memory for the picture's pixels");
        return nullptr;
    }
    if (setjmp(err.jump)) {
        abandonDecode(cinfo, err, failure);
        return nullptr;
    }
    // CMYK rows arrive in a row of libjpeg's own, freed with the decompressor.
    JSAMPARRAY cmykRow =
        cinfo.out_color_space == JCS_CMYK
            ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, cinfo.output_width * 4, 1)
            : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bitmap->mutableBytes() + cinfo.output_scanline * bitmap->bytesPerRow();
        if (cmykRow) {
            jpeg_read_scanlines(&cinfo, cmykRow, 1);
            cmykRowToRGB(cmykRow[0], row, cinfo.output_width, cinfo.saw_Adobe_marker);
        } else {
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return bitmap;
}

// One output pixel's share of a line of source pixels: source index, and the length of the overlap over the
// output pixel's length (the weights of a pixel add up to 1).
struct AreaTap {
    std::size_t source;
    float weight;
};

// The taps of each output pixel of a line of `from` source pixels averaged down to `to` (to <= from), in source
// order; `first[i]` to `first[i + 1]` are output pixel i's.
void areaTaps(std::size_t from, std::size_t to, std::vector<AreaTap>& taps, std::vector<std::size_t>& first) {
    const double scale = double(from) / double(to);
    taps.clear();
    first.assign(to + 1, 0);
    for (std::size_t i = 0; i < to; ++i) {
        first[i] = taps.size();
        const double begin = double(i) * scale, end = i + 1 == to ? double(from) : begin + scale;
        for (auto x = static_cast<std::size_t>(begin); x < from && double(x) < end; ++x) {
            const double overlap = std::min(end, double(x + 1)) - std::max(begin, double(x));
            if (overlap > 1e-9) {
                taps.push_back({x, static_cast<float>(overlap / scale)});
            }
        }
    }
    first[to] = taps.size();
}

// The nearest whole number, halves to even, as std::lrint does in the default rounding mode, without a call.
inline int roundToEven(float value) {
#if defined(__SSE__) || defined(__x86_64__)
    return _mm_cvtss_si32(_mm_set_ss(value));
#else
    return static_cast<int>(std::lrint(value));
#endif
}

// The column taps laid out `perPixel` to an output pixel: each pixel's own taps in order, then taps of weight 0 on its
// last source pixel up to the common count. A product of weight 0 adds +0 to a sum of non-negative terms, which
// leaves it unchanged, so the sums are those of the pixel's own taps, while the loop over them has a fixed length.
std::size_t paddedTaps(const std::vector<AreaTap>& taps, const std::vector<std::size_t>& first,
                       std::vector<AreaTap>& padded) {
    const std::size_t count = first.size() - 1;
    std::size_t perPixel = 1;
    for (std::size_t i = 0; i < count; ++i) {
        perPixel = std::max(perPixel, first[i + 1] - first[i]);
    }
    padded.assign(count * perPixel, AreaTap{0, 0.0f});
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = first[i + 1] - first[i];
        for (std::size_t k = 0; k < perPixel; ++k) {
            padded[i * perPixel + k] =
                k < n ? taps[first[i] + k] : AreaTap{n > 0 ? taps[first[i] + n - 1].source : 0, 0.0f};
        }
    }
    return perPixel;
}

// One row of source pixels averaged over areas to `width` pixels of C channels, in float, with K padded taps to a
// pixel (see paddedTaps); the sums start from the first product, as 0 + a is a.
template <std::size_t C, std::size_t K>
void reduceRow(const std::uint8_t* source, const AreaTap* taps, std::size_t width, float* out) {
    static_assert(C == 1 || C == 3);
    for (std::size_t x = 0; x < width; ++x, out += C, taps += K) {
        // The channels' sums in named locals, so that they stay in registers through the taps.
        const std::uint8_t* p = source + taps[0].source * C;
        float w = taps[0].weight;
        float r = float(p[0]) * w, g = 0.0f, b = 0.0f;
        if constexpr (C == 3) {
            g = float(p[1]) * w;
            b = float(p[2]) * w;
        }
#pragma GCC unroll 4
        for (std::size_t k = 1; k < K; ++k) {
            p = source + taps[k].source * C;
            w = taps[k].weight;
            r += float(p[0]) * w;
            if constexpr (C == 3) {
                g += float(p[1]) * w;
                b += float(p[2]) * w;
            }
        }
        out[0] = r;
        if constexpr (C == 3) {
            out[1] = g;
            out[2] = b;
        }
    }
}

// The same for any number of taps to a pixel.
template <std::size_t C>
void reduceRow(const std::uint8_t* source, const AreaTap* taps, std::size_t perPixel, std::size_t width, float* out) {
    for (std::size_t x = 0; x < width; ++x, out += C, taps += perPixel) {
        float sum[C] = {};
        for (std::size_t k = 0; k < perPixel; ++k) {
            const std::uint8_t* p = source + taps[k].source * C;
            for (std::size_t c = 0; c < C; ++c) {
                sum[c] += float(p[c]) * taps[k].weight;
            }
        }
        for (std::size_t c = 0; c < C; ++c) {
            out[c] = sum[c];
        }
    }
}

// A row reduced with the loop fixed at the reduction's tap count where it is small (a reduction to more than a
// third of the picture, as the usual ones are, has at most four taps to a pixel).
template <std::size_t C>
void reduceRowPadded(const std::uint8_t* source, const AreaTap* taps, std::size_t perPixel, std::size_t width,
                     float* out) {
    switch (perPixel) {
    case 1:
        reduceRow<C, 1>(source, taps, width, out);
        break;
    case 2:
        reduceRow<C, 2>(source, taps, width, out);
        break;
    case 3:
        reduceRow<C, 3>(source, taps, width, out);
        break;
    case 4:
        reduceRow<C, 4>(source, taps, width, out);
        break;
    default:
        reduceRow<C>(source, taps, perPixel, width, out);
        break;
    }
}

// sums += row * weight, over n floats that do not overlap; four at a time with vector instructions, which round
// each product and sum as the scalar ones do.
void accumulate(float* __restrict sums, const float* __restrict row, float weight, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE__) || defined(__x86_64__)
    const __m128 w = _mm_set1_ps(weight);
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(sums + i, _mm_add_ps(_mm_loadu_ps(sums + i), _mm_mul_ps(_mm_loadu_ps(row + i), w)));
    }
#endif
    for (; i < n; ++i) {
        sums[i] += row[i] * weight;
    }
}

// n sums rounded to the nearest level (halves to even) and clamped to 0..255, into consecutive bytes.
void roundToLevels(const float* sums, std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__) || defined(__x86_64__)
    // The conversion rounds as roundToEven does (and gives the same out-of-range value, which clamps to 0); the
    // saturating packs clamp as std::clamp does.
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(sums + i)), b = _mm_cvtps_epi32(_mm_loadu_ps(sums + i + 4));
        const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(sums + i + 8)), d = _mm_cvtps_epi32(_mm_loadu_ps(sums + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(std::clamp(roundToEven(sums[i]), 0, 255));
    }
}

// Where pixel (x, y) of a stored grid of width x height goes in the upright grid for an EXIF orientation (1 to 8):
// the inverse of the rearrangement applyExifOrientation makes.
void uprightPosition(int orientation, std::size_t x, std::size_t y, std::size_t width, std::size_t height,
                     std::size_t& X, std::size_t& Y) {
    switch (orientation) {
    case 2:
        X = width - 1 - x, Y = y;
        break;
    case 3:
        X = width - 1 - x, Y = height - 1 - y;
        break;
    case 4:
        X = x, Y = height - 1 - y;
        break;
    case 5:
        X = y, Y = x;
        break;
    case 6:
        X = height - 1 - y, Y = x;
        break;
    case 7:
        X = height - 1 - y, Y = width - 1 - x;
        break;
    case 8:
        X = y, Y = width - 1 - x;
        break;
    default:
        X = x, Y = y;
        break;
    }
}

// What an area reduction works with besides the decompressor: the output's size and turn, and the buffers and taps it
// fills and reads, all made before libjpeg reads a row.
struct AreaReduction {
    std::size_t width = 0, height = 0, channels = 0, sourceWidth = 0, sourceHeight = 0;
    int orientation = 1;
    bool grey = false;
    std::shared_ptr<Bitmap> bitmap;
    std::vector<AreaTap> columnTaps, paddedColumnTaps, rowTaps;
    std::vector<std::size_t> firstColumnTap, firstRowTap;
    std::vector<std::uint8_t> sourceRow;
    std::vector<float> reducedRow, sums;
};

// Reads every row of a started decompression into the reduction's bitmap under the error manager's jump: false when
// libjpeg reported an error, the decompression then abandoned. Nothing here has a destructor or is read after a jump,
// so the jump out of libjpeg skips no clean-up and clobbers nothing that matters.
bool reduceRowsByArea(jpeg_decompress_struct& cinfo, ErrorManager& err, DecodeFailure& failure, AreaReduction& r) {
    if (setjmp(err.jump)) {
        abandonDecode(cinfo, err, failure);
        return false;
    }
    const std::size_t width = r.width, height = r.height, channels = r.channels;
    const std::size_t rowLength = width * channels, tapsPerColumn = r.paddedColumnTaps.size() / width;
    Bitmap& bitmap = *r.bitmap;
    std::size_t outputRow = 0, nextTap = 0;
    while (cinfo.output_scanline < r.sourceHeight) {
        const std::size_t y = cinfo.output_scanline;
        JSAMPROW row = r.sourceRow.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cinfo.out_color_space == JCS_CMYK) {
            // In place: each RGB pixel is written behind the CMYK pixel it comes from.
            cmykRowToRGB(r.sourceRow.data(), r.sourceRow.data(), r.sourceWidth, cinfo.saw_Adobe_marker);
        }
        if (r.grey) {
            reduceRowPadded<1>(r.sourceRow.data(), r.paddedColumnTaps.data(), tapsPerColumn, width,
                               r.reducedRow.data());
        } else {
            reduceRowPadded<3>(r.sourceRow.data(), r.paddedColumnTaps.data(), tapsPerColumn, width,
                               r.reducedRow.data());
        }
        // The output rows this source row falls in, in order; a finished row is written out and its sums reused.
        for (; nextTap < r.rowTaps.size() && r.rowTaps[nextTap].source == y; ++nextTap) {
            while (nextTap >= r.firstRowTap[outputRow + 1]) {
                ++outputRow;
            }
            float* open = &r.sums[(outputRow % 2) * rowLength];
            accumulate(open, r.reducedRow.data(), r.rowTaps[nextTap].weight, rowLength);
            if (nextTap + 1 == r.firstRowTap[outputRow + 1]) {
                // The row's pixels lie along a line of the upright grid: a start and a step, whatever the turn.
                std::size_t X0, Y0;
                uprightPosition(r.orientation, 0, outputRow, width, height, X0, Y0);
                std::size_t X1 = X0, Y1 = Y0;
                if (width > 1) {
                    uprightPosition(r.orientation, 1, outputRow, width, height, X1, Y1);
                }
                const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(bitmap.bytesPerRow());
                const std::ptrdiff_t step = (std::ptrdiff_t(Y1) - std::ptrdiff_t(Y0)) * stride +
                                            (std::ptrdiff_t(X1) - std::ptrdiff_t(X0)) * std::ptrdiff_t(channels);
                std::uint8_t* first = bitmap.mutableBytes() + Y0 * bitmap.bytesPerRow() + X0 * channels;
                if (step == std::ptrdiff_t(channels)) {
                    // Upright or mirrored top to bottom: the row's bytes are consecutive.
                    roundToLevels(open, first, rowLength);
                } else {
                    const float* sum = open;
                    for (std::size_t x = 0; x < width; ++x, sum += channels) {
                        std::uint8_t* out = first + std::ptrdiff_t(x) * step;
                        for (std::size_t c = 0; c < channels; ++c) {
                            out[c] = static_cast<std::uint8_t>(std::clamp(roundToEven(sum[c]), 0, 255));
                        }
                    }
                }
                std::fill(open, open + rowLength, 0.0f);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The pixels of a started decompression averaged over areas down to width x height (at most the picture's size),
// row by row as libjpeg gives them, into a new bitmap turned upright for the EXIF orientation: only one source row
// and two rows of sums are held besides the result. Each output pixel is the mean of the source area it covers,
// weighted by the overlap, rounded to the nearest level. The decompressor is destroyed either way.
ImageRef readPixelsByArea(jpeg_decompress_struct& cinfo, ErrorManager& err, DecodeFailure& failure, std::size_t width,
                          std::size_t height, int orientation) {
    AreaReduction r;
    r.grey = cinfo.out_color_space == JCS_GRAYSCALE;
    r.width = width, r.height = height, r.orientation = orientation;
    r.channels = r.grey ? 1 : 3, r.sourceWidth = cinfo.output_width, r.sourceHeight = cinfo.output_height;
    const bool turned = orientation >= 5 && orientation <= 8;
    try {
        r.bitmap = createDecodeBitmap(turned ? height : width, turned ? width : height, r.grey);
        areaTaps(r.sourceWidth, width, r.columnTaps, r.firstColumnTap);
        paddedTaps(r.columnTaps, r.firstColumnTap, r.paddedColumnTaps);
        areaTaps(r.sourceHeight, height, r.rowTaps, r.firstRowTap);
        r.sourceRow.resize(r.sourceWidth * (cinfo.out_color_space == JCS_CMYK ? 4 : r.channels));
        r.reducedRow.resize(width * r.channels);
        // Two output rows are open at a time: the one a source row ends in and the next, which it may begin.
        r.sums.assign(2 * width * r.channels, 0.0f);
    } catch (const std::bad_alloc&) {
        r.bitmap = nullptr;
    }
    if (!r.bitmap) {
        jpeg_destroy_decompress(&cinfo);
        fail(failure, kImageSourceOutOfMemoryError, "There is not enough memory for the picture's pixels");
        return nullptr;
    }
    if (!reduceRowsByArea(cinfo, err, failure, r)) {
        return nullptr;
    }
    return r.bitmap;
}

// How a decode reduces the picture: to the smallest eighth whose longer side still has `eighthsFor` pixels (0: in
// full), or, with `byArea`, by area averaging to `areaLongerSide` (0: in full) and upright.
struct Reduction {
    std::size_t eighthsFor = 0;
    bool byArea = false;
    std::size_t areaLongerSide = 0;
};

ImageRef decode(const fnd::Data& data, const Reduction& reduction, DecodeFailure& failure) {
    if (!isJPEG(data)) {
        fail(failure, kImageSourceDamagedError, "The data is not a JPEG picture");
        return nullptr;
    }
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = errorExit;
    err.base.output_message = silentOutput;
    err.base.emit_message = emitMessage;
    if (setjmp(err.jump)) {
        abandonDecode(cinfo, err, failure);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Before jpeg_start_decompress, which takes the memory of a progressive picture's coefficients, and before the
    // bitmap: a few hundred bytes of header can declare 65,500 pixels on a side.
    if (!sizeWithinDecoderLimit(cinfo.image_width, cinfo.image_height, failure)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                            : isCMYK(cinfo.jpeg_color_space)        ? JCS_CMYK
                                                                    : JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    if (reduction.byArea) {
        const std::size_t w = cinfo.image_width, h = cinfo.image_height, longer = std::max(w, h);
        const int orientation = readExifOrientation(data);
        jpeg_start_decompress(&cinfo);
        // The longer side becomes the maximum, the shorter one keeps the proportion, rounded to the nearest pixel
        // (the same either way round, so the stored grid is reduced before it is turned).
        const std::size_t m = reduction.areaLongerSide > 0 ? std::min(reduction.areaLongerSide, longer) : longer;
        const std::size_t width = w >= h ? m : std::max<std::size_t>(1, (w * m + h / 2) / h);
        const std::size_t height = w >= h ? std::max<std::size_t>(1, (h * m + w / 2) / w) : m;
        if (width == w && height == h && (orientation < 2 || orientation > 8)) {
            return readPixels(cinfo, err, failure);
        }
        return readPixelsByArea(cinfo, err, failure, width, height, orientation);
    }
    if (reduction.eighthsFor > 0) {
        // The inverse DCT can produce any n/8 of the picture, which leaves the caller fewer pixels to hold and to
        // reduce: take the smallest n whose longer side still has the pixels asked for (libjpeg rounds sides up).
        const std::size_t longer = std::max(cinfo.image_width, cinfo.image_height);
        unsigned eighths = 1;
        while (eighths < 8 && (longer * eighths + 7) / 8 < reduction.eighthsFor) {
            ++eighths;
        }
        cinfo.scale_num = eighths;
        cinfo.scale_denom = 8;
    }
    jpeg_start_decompress(&cinfo);
    return readPixels(cinfo, err, failure);
}

} // namespace

ImageRef decodeJPEG(const fnd::Data& data, std::size_t minLongerSide, DecodeFailure& failure) {
    return decode(data, Reduction{minLongerSide, false, 0}, failure);
}

ImageRef decodeJPEGUprightReducedByArea(const fnd::Data& data, std::size_t maxLongerSide, DecodeFailure& failure) {
    return decode(data, Reduction{0, true, maxLongerSide}, failure);
}

std::optional<fnd::Dictionary> propertiesJPEG(const fnd::Data& data) {
    if (!isJPEG(data)) {
        return std::nullopt;
    }
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = errorExit;
    err.base.output_message = silentOutput;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    const std::int64_t width = cinfo.image_width, height = cinfo.image_height;
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = isCMYK(cinfo.jpeg_color_space);
    double dpiX = 0, dpiY = 0;
    if (cinfo.saw_JFIF_marker && cinfo.density_unit == 1) {
        dpiX = cinfo.X_density, dpiY = cinfo.Y_density;
    } else if (cinfo.saw_JFIF_marker && cinfo.density_unit == 2) {
        dpiX = std::round(cinfo.X_density * 2.54), dpiY = std::round(cinfo.Y_density * 2.54);
    }
    jpeg_destroy_decompress(&cinfo);

    fnd::Dictionary props;
    props[kImagePropertyPixelWidth] = width;
    props[kImagePropertyPixelHeight] = height;
    props[kImagePropertyDepth] = 8;
    props[kImagePropertyColorModel] = grey ? "Gray" : cmyk ? "CMYK" : "RGB";
    if (dpiX > 0) {
        props[kImagePropertyDPIWidth] = dpiX;
        props[kImagePropertyDPIHeight] = dpiY;
    }
    return props;
}

bool encodeJPEG(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error) {
    const bool grey = image->numberOfColorComponents() == 1;
    const std::size_t w = image->width(), h = image->height();
    const std::size_t channels = grey ? 1 : 3;
    // JPEG has no alpha: pixels are composited over black by dropping it (premultiplied values). Rows the codec
    // can read as stored go to it directly; others are converted one row at a time. Buffers are made before
    // the codec runs.
    const J_COLOR_SPACE stored = storedColourSpace(*image);
    const bool direct = stored != JCS_UNKNOWN;
    std::vector<std::uint8_t> converted(direct ? 0 : w * channels);
    std::vector<std::uint8_t> rgba(direct ? 0 : w * 4);
    auto number = [&](const char* key, double fallback) {
        auto it = properties.find(key);
        return it == properties.end() ? fallback : it->second.doubleValue();
    };
    // Const, so that the values are certain after a longjmp.
    const int quality = static_cast<int>(
        std::lround(std::clamp(number(kImageDestinationLossyCompressionQuality, 0.75), 0.0, 1.0) * 100));
    const auto density = static_cast<UINT16>(std::clamp(std::lround(number(kImagePropertyDPIWidth, 72)), 1L, 65535L));

    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = errorExit;
    err.base.output_message = silentOutput;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        error = err.message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = direct ? static_cast<int>(image->bitsPerPixel() / 8) : static_cast<int>(channels);
    cinfo.in_color_space = direct ? stored : grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = density;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::size_t y = cinfo.next_scanline;
        JSAMPROW row = nullptr;
        if (direct) {
            row = const_cast<JSAMPROW>(image->row(y));
        } else {
            image->readRowRGBA(y, rgba.data());
            for (std::size_t x = 0; x < w; ++x) {
                for (std::size_t c = 0; c < channels; ++c) {
                    converted[x * channels + c] = rgba[x * 4 + c];
                }
            }
            row = converted.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

} // namespace gfx::codecs
