#include "ImageFilters/Context.h"

#include "ImageFilters/GreyGaussian.h"

#include <array>
#include <cmath>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

namespace cif {

namespace {

// The encoding tables are never destroyed: rendering on other threads may still read them while the process exits
// and runs its static destructors.
// Encoding of linear light over 4096 steps, fine enough for 8-bit output.
const std::vector<float>& encodingTable() {
    static const std::vector<float>& table = *new std::vector<float>([] {
        std::vector<float> t(4097);
        for (int i = 0; i <= 4096; ++i) {
            t[i] = gfx::linearToSrgb(i / 4096.0f);
        }
        return t;
    }());
    return table;
}

// v * 255 rounded half away from zero, as lround does, and held to 0..255 (NaN reads as 0), without the call.
std::uint8_t byte(float v) {
    const float scaled = v * 255.0f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    if (scaled >= 255.0f) {
        return 255;
    }
    const int whole = static_cast<int>(scaled);
    return static_cast<std::uint8_t>(scaled - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}

// The whole encoding to bytes of an opaque value, by its index in the encoding table.
const std::vector<std::uint8_t>& opaqueEncodedBytes() {
    static const std::vector<std::uint8_t>& bytes = *new std::vector<std::uint8_t>([] {
        std::vector<std::uint8_t> t(4097);
        for (int i = 0; i <= 4096; ++i) {
            t[i] = byte(encodingTable()[i]);
        }
        return t;
    }());
    return bytes;
}

// The index of a value in the encoding table; NaN reads as 0.
int encodingIndex(float v) {
    return static_cast<int>(std::min(std::max(0.0f, v), 1.0f) * 4096.0f + 0.5f);
}

// Writes grey planes as 8-bit pixels of the format (grey in every colour component), top row first. Rows are
// shared among OpenCV's threads.
void writeGrey(const GreyPlanes& planes, void* bitmap, std::size_t rowBytes, Format format, bool encode) {
    const std::vector<float>& table = encodingTable();
    // The whole encoding to bytes for opaque pixels, step by step as the general path takes it.
    const std::vector<std::uint8_t>& opaqueBytes = opaqueEncodedBytes();
    const int rows = planes.value.rows, cols = planes.value.cols;
    const std::size_t step = bytesPerPixel(format);
    // One byte a pixel that carries the grey level (an alpha-only format carries the coverage instead).
    const bool levelBytes = format == kFormatL8 || format == kFormatR8;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            // Output rows run top-down; recipe rows bottom-up.
            const float* value = planes.value.ptr<float>(rows - 1 - r);
            const float* alpha = planes.alpha.empty() ? nullptr : planes.alpha.ptr<float>(rows - 1 - r);
            auto* out = static_cast<std::uint8_t*>(bitmap) + static_cast<std::size_t>(r) * rowBytes;
            if (!alpha && encode && levelBytes) {
                // The common case: table indices worked out in blocks with vector instructions, then looked
                // up. NaN reads as 0.
                const std::uint8_t* lut = opaqueBytes.data();
                constexpr int kBlock = 256;
                std::int32_t index[kBlock];
                for (int c0 = 0; c0 < cols; c0 += kBlock) {
                    const int n = std::min(kBlock, cols - c0);
                    const float* v = value + c0;
                    int i = 0;
#if CV_SIMD
                    const cv::v_float32 zero = cv::vx_setzero_f32(), one = cv::vx_setall_f32(1.0f);
                    const cv::v_float32 steps = cv::vx_setall_f32(4096.0f), half = cv::vx_setall_f32(0.5f);
                    for (; i + cv::v_float32::nlanes <= n; i += cv::v_float32::nlanes) {
                        // max(x, 0) gives 0 for NaN, as the scalar form below does.
                        const cv::v_float32 x = cv::v_min(cv::v_max(cv::vx_load(v + i), zero), one);
                        cv::v_store(index + i, cv::v_trunc(x * steps + half));
                    }
#endif
                    for (; i < n; ++i) {
                        const float clamped = std::min(std::max(0.0f, v[i]), 1.0f);
                        index[i] = static_cast<std::int32_t>(clamped * 4096.0f + 0.5f);
                    }
                    std::uint8_t* o = out + c0;
                    for (int i = 0; i < n; ++i) {
                        o[i] = lut[index[i]];
                    }
                }
                continue;
            }
            if (!alpha && levelBytes) {
                // Opaque values in linear light (the ink page): each byte is byte(value), as the general path below
                // makes it (an alpha of 1 divides and scales by nothing, and byte() holds values outside 0..1 and
                // NaN as the clamp does), worked out with vector instructions in the same float steps.
                int c = 0;
#if CV_SIMD
                const int lanes = cv::v_float32::nlanes;
                const cv::v_float32 zero = cv::vx_setzero_f32(), top = cv::vx_setall_f32(255.0f);
                const cv::v_float32 half = cv::vx_setall_f32(0.5f);
                const cv::v_int32 none = cv::vx_setzero_s32(), full = cv::vx_setall_s32(255);
                for (; c + 4 * lanes <= cols; c += 4 * lanes) {
                    cv::v_int32 levels[4];
                    for (int k = 0; k < 4; ++k) {
                        const cv::v_float32 scaled = cv::vx_load(value + c + k * lanes) * top;
                        const cv::v_int32 whole = cv::v_trunc(scaled);
                        // Halves and more round up: whole - (-1) where the fraction reaches one half.
                        const cv::v_int32 rounded =
                            whole - cv::v_reinterpret_as_s32(scaled - cv::v_cvt_f32(whole) >= half);
                        const cv::v_int32 held = cv::v_select(cv::v_reinterpret_as_s32(scaled >= top), full, rounded);
                        levels[k] = cv::v_select(cv::v_reinterpret_as_s32(scaled > zero), held, none);
                    }
                    cv::v_store(out + c,
                                cv::v_pack_u(cv::v_pack(levels[0], levels[1]), cv::v_pack(levels[2], levels[3])));
                }
#endif
                for (; c < cols; ++c) {
                    out[c] = byte(value[c]);
                }
                continue;
            }
            for (int c = 0; c < cols; ++c, out += step) {
                std::uint8_t L, A = 255;
                if (!alpha && encode) {
                    L = opaqueBytes[static_cast<int>(std::clamp(value[c], 0.0f, 1.0f) * 4096 + 0.5f)];
                } else {
                    const float raw = alpha ? alpha[c] : 1.0f, a = std::clamp(raw, 0.0f, 1.0f);
                    float v = a > 0 ? std::clamp(value[c] / raw, 0.0f, 1.0f) : 0.0f;
                    if (encode) {
                        v = table[static_cast<int>(v * 4096 + 0.5f)];
                    }
                    L = byte(v * a), A = byte(a);
                }
                switch (format) {
                case kFormatARGB8:
                    out[0] = A, out[1] = out[2] = out[3] = L;
                    break;
                case kFormatBGRA8:
                case kFormatRGBA8:
                    out[0] = out[1] = out[2] = L, out[3] = A;
                    break;
                case kFormatA8:
                    out[0] = A;
                    break;
                case kFormatR8:
                case kFormatL8:
                    out[0] = L;
                    break;
                }
            }
        }
    });
}

} // namespace

std::size_t bytesPerPixel(Format format) {
    return format == kFormatR8 || format == kFormatA8 || format == kFormatL8 ? 1 : 4;
}

int Context::bandRows(int width) {
    constexpr int kBandPixels = 1 << 18;
    return std::max(64, kBandPixels / std::max(width, 1));
}

void Context::render(const Image& image, void* bitmap, std::size_t rowBytes, const gfx::Rect& bounds, Format format,
                     const gfx::ColorSpaceRef& space) const {
    const cv::Rect region = pixelRegion(bounds);
    if (region.empty() || !bitmap) {
        return;
    }
    // An opaque grey picture clamped and blurred, encoded to one byte a pixel, is blurred in 16-bit fixed point
    // straight into the output: the same linear light and the same final look-up as the float path, at half the
    // memory traffic and twice the values per vector instruction (the picture's working values are kept in 16
    // bits, the blur's rows live in a small ring of rows, and no float band is made or copied).
    const bool greyOutput = (space && space->numberOfComponents() == 1) || format == kFormatL8;
    const bool encode = options_.colourManaged && !(space && space->isLinear());
    BlurredGreyBitmap blurred;
    if (greyOutput && encode && (format == kFormatL8 || format == kFormatR8) &&
        findBlurredGreyBitmap(image, region, RenderInfo{options_.colourManaged}, blurred) &&
        gaussianBlurGreyToBytes(blurred, region, opaqueEncodedBytes().data(), static_cast<std::uint8_t*>(bitmap),
                                rowBytes)) {
        return;
    }
    // Large regions are rendered in bands of rows, top band first, so that every node of the recipe works on
    // pictures of a band's size: their memory is reused from band to band instead of whole pages of floats
    // being mapped and cleared for each node. The band's size bounds what a recipe holds at once (a clean-up chain
    // keeps some ten planes of a band, and a warp reads a little more than its band): with a quarter of a
    // megapixel that is about 15 MB, on top of the pictures a page is made from.
    const int bandRows = Context::bandRows(region.width);
    if (region.height <= bandRows + bandRows / 2) {
        renderRegion(image, bitmap, rowBytes, region, format, space);
        return;
    }
    auto* out = static_cast<std::uint8_t*>(bitmap);
    const int bands = (region.height + bandRows - 1) / bandRows;
    auto renderBand = [&](int b) {
        const int top = b * bandRows, rows = std::min(bandRows, region.height - top);
        // Output row `top` is recipe row region.y + region.height - 1 - top.
        const cv::Rect band(region.x, region.y + region.height - top - rows, region.width, rows);
        renderRegion(image, out + static_cast<std::size_t>(top) * rowBytes, rowBytes, band, format, space);
    };
    // Grey output of a recipe that is grey throughout takes one float a pixel per node: its bands are rendered
    // side by side on OpenCV's threads (neighbourhood filters such as blurs run on one thread inside a band, so
    // this is where their work is shared out). Colour takes four times the memory and stays one band at a time.
    GreyPlanes probe;
    if (greyOutput && image.node() && !image.extent().isEmpty() &&
        image.node()->renderGrey(cv::Rect(region.x, region.y, 1, 1), RenderInfo{options_.colourManaged}, probe)) {
        cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
            for (int b = range.start; b < range.end; ++b) {
                renderBand(b);
            }
        });
        return;
    }
    for (int b = 0; b < bands; ++b) {
        renderBand(b);
    }
}

void Context::renderRegion(const Image& image, void* bitmap, std::size_t rowBytes, const cv::Rect& region,
                           Format format, const gfx::ColorSpaceRef& space) const {
    RenderInfo info{options_.colourManaged};
    const bool grey = space && space->numberOfComponents() == 1;
    const bool encode = options_.colourManaged && !(space && space->isLinear());
    const bool hasPixels = image.node() && !image.extent().isEmpty();
    // Grey output of a recipe that stays grey throughout is worked out on one channel instead of four; the
    // colour path's luminance of equal components is that same value.
    if ((grey || format == kFormatL8) && hasPixels) {
        GreyPlanes planes;
        if (image.node()->renderGrey(region, info, planes)) {
            writeGrey(planes, bitmap, rowBytes, format, encode);
            return;
        }
    }
    // Colour output of an opaque bitmap's own pixels: every stored level gives one output byte, the byte the
    // steps below give it, so each component is looked up instead of going through four floats a pixel.
    const bool fourBytes = format == kFormatARGB8 || format == kFormatBGRA8 || format == kFormatRGBA8;
    if (hasPixels && !grey && fourBytes &&
        image.node()->forEachOpaqueRow(
            region, info, [&](int r, const std::uint8_t* rgba, const std::array<float, 256>& levels) {
                std::array<std::uint8_t, 256> level{};
                for (std::size_t i = 0; i < level.size(); ++i) {
                    level[i] = encode ? opaqueEncodedBytes()[encodingIndex(levels[i])]
                                      : byte(std::clamp(levels[i], 0.0f, 1.0f));
                }
                // Output rows run top-down; recipe rows bottom-up.
                auto* out =
                    static_cast<std::uint8_t*>(bitmap) + static_cast<std::size_t>(region.height - 1 - r) * rowBytes;
                for (int c = 0; c < region.width; ++c, out += 4, rgba += 4) {
                    const std::uint8_t R = level[rgba[0]], G = level[rgba[1]], B = level[rgba[2]];
                    switch (format) {
                    case kFormatARGB8:
                        out[0] = 255, out[1] = R, out[2] = G, out[3] = B;
                        break;
                    case kFormatBGRA8:
                        out[0] = B, out[1] = G, out[2] = R, out[3] = 255;
                        break;
                    default:
                        out[0] = R, out[1] = G, out[2] = B, out[3] = 255;
                        break;
                    }
                }
            })) {
        return;
    }
    cv::Mat pixels = hasPixels ? image.node()->render(region, info) : cv::Mat::zeros(region.size(), CV_32FC4);
    const std::vector<float>& table = encodingTable();
    auto encoded = [&](float v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return encode ? table[static_cast<int>(v * 4096 + 0.5f)] : v;
    };
    const std::size_t step = bytesPerPixel(format);
    for (int r = 0; r < region.height; ++r) {
        // Output rows run top-down; recipe rows bottom-up.
        const auto* in = pixels.ptr<cv::Vec4f>(region.height - 1 - r);
        auto* out = static_cast<std::uint8_t*>(bitmap) + static_cast<std::size_t>(r) * rowBytes;
        for (int c = 0; c < region.width; ++c, out += step) {
            const cv::Vec4f p = in[c];
            const float a = std::clamp(p[3], 0.0f, 1.0f);
            float rgb[3] = {0, 0, 0};
            if (a > 0) {
                for (int i = 0; i < 3; ++i) {
                    rgb[i] = p[i] / p[3];
                }
            }
            if (grey || format == kFormatL8) {
                const float l = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
                rgb[0] = rgb[1] = rgb[2] = l;
            }
            std::uint8_t R, G, B, A = 255;
            if (a == 1.0f && encode) {
                // Opaque and encoded: one look-up each, the same bytes as the steps below.
                const std::uint8_t* lut = opaqueEncodedBytes().data();
                R = lut[encodingIndex(rgb[0])], G = lut[encodingIndex(rgb[1])], B = lut[encodingIndex(rgb[2])];
            } else {
                R = byte(encoded(rgb[0]) * a), G = byte(encoded(rgb[1]) * a), B = byte(encoded(rgb[2]) * a);
                A = byte(a);
            }
            switch (format) {
            case kFormatARGB8:
                out[0] = A, out[1] = R, out[2] = G, out[3] = B;
                break;
            case kFormatBGRA8:
                out[0] = B, out[1] = G, out[2] = R, out[3] = A;
                break;
            case kFormatRGBA8:
                out[0] = R, out[1] = G, out[2] = B, out[3] = A;
                break;
            case kFormatR8:
                out[0] = R;
                break;
            case kFormatA8:
                out[0] = A;
                break;
            case kFormatL8:
                out[0] = R;
                break;
            }
        }
    }
}

gfx::ImageRef Context::createCGImage(const Image& image, const gfx::Rect& bounds, Format format,
                                     const gfx::ColorSpaceRef& space) const {
    const cv::Rect region = pixelRegion(bounds);
    if (region.empty() || format == kFormatR8) {
        return nullptr;
    }
    const auto w = static_cast<std::size_t>(region.width), h = static_cast<std::size_t>(region.height);
    gfx::ColorSpaceRef used = space ? space : gfx::ColorSpace::createDeviceRGB();
    std::shared_ptr<gfx::Bitmap> bitmap;
    switch (format) {
    case kFormatARGB8:
        bitmap = gfx::Bitmap::create(w, h, 32, gfx::kAlphaPremultipliedFirst, used);
        break;
    case kFormatBGRA8:
        bitmap = gfx::Bitmap::create(w, h, 32, gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little, used);
        break;
    case kFormatRGBA8:
        bitmap = gfx::Bitmap::create(w, h, 32, gfx::kAlphaPremultipliedLast, used);
        break;
    case kFormatA8:
        bitmap = gfx::Bitmap::create(w, h, 8, gfx::kAlphaOnly, nullptr);
        break;
    default:
        bitmap = gfx::Bitmap::create(w, h, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
        break;
    }
    if (!bitmap) {
        return nullptr;
    }
    render(image, bitmap->mutableBytes(), bitmap->bytesPerRow(), bounds, format,
           format == kFormatL8 ? bitmap->colorSpace() : used);
    return bitmap;
}

} // namespace cif
