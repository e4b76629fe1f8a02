// PNG through libpng. Errors inside libpng longjmp back to the setjmp in the function that called it; no
// C++ object with a destructor lives between the setjmp and the libpng calls.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "Graphics/Codecs.h"

namespace gfx::codecs {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool isPNG(const fnd::Data& d) {
    return d.size() >= 8 && png_sig_cmp(d.data(), 0, 8) == 0;
}

struct WriteState {
    fnd::Data* out;
};

void writeData(png_structp png, png_bytep bytes, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), bytes, bytes + length);
}
void flushData(png_structp) {}

thread_local char lastPngError[256];
void pngError(png_structp png, png_const_charp message) {
    std::snprintf(lastPngError, sizeof lastPngError, "%s", message);
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Whether the chunks run to an IEND chunk within the data. A file cut short loses its IEND (and usually part of a
// chunk), and libpng would otherwise hand over the rows it got before the cut, or none, without complaint.
bool chunksComplete(const fnd::Data& data) {
    std::size_t pos = 8;
    while (pos + 12 <= data.size()) {
        const std::uint64_t length = be32(&data[pos]);
        if (pos + 12 + length > data.size()) {
            return false;
        }
        if (std::memcmp(&data[pos + 4], "IEND", 4) == 0) {
            return true;
        }
        pos += static_cast<std::size_t>(12 + length);
    }
    return false;
}

} // namespace

ImageRef decodePNG(const fnd::Data& data, DecodeFailure& failure) {
    if (!isPNG(data)) {
        fail(failure, kImageSourceDamagedError, "The data is not a PNG picture");
        return nullptr;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        fail(failure, kImageSourceDamagedError, "The PNG picture's header is damaged", image.message);
        png_image_free(&image);
        return nullptr;
    }
    // The declared size is checked before the rows' memory is taken: libpng's own limit is a million pixels on a
    // side, which a header of a few bytes can claim.
    if (!sizeWithinDecoderLimit(image.width, image.height, failure)) {
        png_image_free(&image);
        return nullptr;
    }
    if (!chunksComplete(data)) {
        fail(failure, kImageSourceTruncatedError, "The PNG picture's data ends early");
        png_image_free(&image);
        return nullptr;
    }
    const bool colour = image.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    image.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    const std::size_t channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
    auto bitmap = Bitmap::createUninitialized(image.width, image.height, channels * 8, alpha ? kAlphaLast : kAlphaNone,
                                              colour ? ColorSpace::createDeviceRGB() : ColorSpace::createDeviceGray());
    if (!bitmap) {
        fail(failure, kImageSourceOutOfMemoryError, "There is not enough memory for the picture's pixels");
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, bitmap->mutableBytes(), static_cast<png_int_32>(bitmap->bytesPerRow()),
                               nullptr)) {
        // "Not enough image data" and "read beyond end of data" are libpng's words for data that ends early
        // inside the chunks; the caller is told what libpng found.
        fail(failure, kImageSourceDamagedError, "The PNG picture's data is damaged", image.message);
        png_image_free(&image);
        return nullptr;
    }
    return bitmap;
}

namespace {

// Whether a colour type and bit depth are a pair PNG allows.
bool validColourAndDepth(int colourType, int depth) {
    switch (colourType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

} // namespace

bool checkPNG(const fnd::Data& data, DecodeFailure& failure) {
    if (!isPNG(data)) {
        fail(failure, kImageSourceDamagedError, "The data is not a PNG picture");
        return false;
    }
    const auto damaged = [&](const std::string& why) {
        fail(failure, kImageSourceDamagedError, "The PNG picture's data is damaged (" + why + ")");
        return false;
    };
    std::size_t pos = 8;
    if (data.size() < pos + 12 + 13 || be32(&data[pos]) != 13 || std::memcmp(&data[pos + 4], "IHDR", 4) != 0) {
        fail(failure, kImageSourceDamagedError, "The PNG picture's header is damaged");
        return false;
    }
    const std::uint8_t* header = &data[pos + 8];
    const std::uint32_t width = be32(header), height = be32(header + 4);
    if (width > 0x7fffffffu || height > 0x7fffffffu || !validColourAndDepth(header[9], header[8]) || header[10] != 0 ||
        header[11] != 0 || header[12] > 1) {
        fail(failure, kImageSourceDamagedError, "The PNG picture's header is damaged");
        return false;
    }
    if (!sizeWithinDecoderLimit(width, height, failure)) {
        return false;
    }
    bool palette = false;
    enum { Before, Inside, After } idat = Before;
    while (true) {
        if (pos + 12 > data.size()) {
            fail(failure, kImageSourceTruncatedError, "The PNG picture's data ends early");
            return false;
        }
        const std::uint32_t length = be32(&data[pos]);
        if (length > 0x7fffffffu) {
            return damaged("a chunk declares more than 2 GiB");
        }
        if (pos + 12 + std::uint64_t(length) > data.size()) {
            fail(failure, kImageSourceTruncatedError, "The PNG picture's data ends early");
            return false;
        }
        const std::uint8_t* type = &data[pos + 4];
        const std::uint8_t* body = type + 4;
        pos += 12 + std::size_t(length);
        // The end is the end whatever its checksum: it carries nothing.
        if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        // A damaged ancillary chunk (a lowercase first letter: text, dates, colour hints) is passed over, as the
        // decoder passes it over; the picture does not need it.
        if (crc32(crc32(0, nullptr, 0), type, 4 + length) != be32(body + length)) {
            if (type[0] & 0x20) {
                continue;
            }
            return damaged(std::string("the checksum of its ") + std::string(reinterpret_cast<const char*>(type), 4) +
                           " chunk does not match its bytes");
        }
        if (std::memcmp(type, "PLTE", 4) == 0) {
            palette = true;
        }
        if (std::memcmp(type, "IDAT", 4) != 0) {
            idat = idat == Inside ? After : idat;
            continue;
        }
        if (idat == Before) {
            if (header[9] == 3 && !palette) {
                return damaged("a palette picture without its palette");
            }
            // The zlib stream's own header: deflate, a window of at most 32 KiB, its check bits right.
            if (length < 2 || (body[0] & 0x0f) != 8 || (body[0] >> 4) > 7 || ((body[0] << 8) | body[1]) % 31 != 0) {
                return damaged("its image data is no zlib stream");
            }
        }
        idat = idat == Before ? Inside : idat;
    }
    if (idat == Before) {
        return damaged("it holds no image data");
    }
    return true;
}

std::optional<fnd::Dictionary> propertiesPNG(const fnd::Data& data) {
    if (!isPNG(data) || data.size() < 33) {
        return std::nullopt;
    }
    fnd::Dictionary props;
    std::size_t pos = 8;
    while (pos + 12 <= data.size()) {
        std::uint32_t length = be32(&data[pos]);
        const char* type = reinterpret_cast<const char*>(&data[pos + 4]);
        const std::uint8_t* body = &data[pos + 8];
        if (pos + 12 + length > data.size()) {
            break;
        }
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            props[kImagePropertyPixelWidth] = static_cast<std::int64_t>(be32(body));
            props[kImagePropertyPixelHeight] = static_cast<std::int64_t>(be32(body + 4));
            props[kImagePropertyDepth] = static_cast<std::int64_t>(body[8]);
            int colourType = body[9];
            props[kImagePropertyHasAlpha] = (colourType & 4) != 0;
            props[kImagePropertyColorModel] = (colourType & 2) ? "RGB" : "Gray";
        } else if (std::memcmp(type, "pHYs", 4) == 0 && length >= 9 && body[8] == 1) {
            // Pixels per metre to dots per inch.
            props[kImagePropertyDPIWidth] = std::round(be32(body) * 0.0254);
            props[kImagePropertyDPIHeight] = std::round(be32(body + 4) * 0.0254);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += 12 + length;
    }
    if (!props.count(kImagePropertyPixelWidth)) {
        return std::nullopt;
    }
    return props;
}

namespace {

// zlib's own default level; libpng chooses each row's filter.
constexpr int kCompressionLevel = 6;

// Whether the bitmap's rows are already PNG rows: grey or RGB bytes, with straight alpha last if any.
bool storedAsPNG(const Bitmap& image) {
    const std::size_t colours = image.numberOfColorComponents();
    const AlphaInfo alpha = image.alphaInfo();
    const bool little = (image.bitmapInfo() & kBitmapByteOrderMask) == kBitmapByteOrder32Little;
    if (colours == 0 || little) {
        return false;
    }
    return alpha == kAlphaNone || (alpha == kAlphaLast && image.bitsPerPixel() == (colours + 1) * 8);
}

} // namespace

bool encodePNG(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error) {
    const bool grey = image->numberOfColorComponents() == 1;
    const bool alpha = image->hasAlpha();
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const int colourType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    const std::size_t w = image->width(), h = image->height();
    // Rows already in the PNG layout go to libpng as they are; others are converted one row at a time into
    // straight (not premultiplied) values. Both buffers are made before libpng runs.
    const bool direct = storedAsPNG(*image);
    std::vector<std::uint8_t> converted(direct ? 0 : w * static_cast<std::size_t>(channels));
    std::vector<std::uint8_t> rgba(direct ? 0 : w * 4);
    auto convertRow = [&](std::size_t y) {
        image->readRowRGBA(y, rgba.data());
        std::uint8_t* dst = converted.data();
        for (std::size_t x = 0; x < w; ++x) {
            int r = rgba[x * 4], g = rgba[x * 4 + 1], b = rgba[x * 4 + 2], a = rgba[x * 4 + 3];
            if (alpha && a > 0 && a < 255) {
                r = std::min(255, (r * 255 + a / 2) / a), g = std::min(255, (g * 255 + a / 2) / a),
                b = std::min(255, (b * 255 + a / 2) / a);
            }
            if (grey) {
                *dst++ = static_cast<std::uint8_t>(r);
            } else {
                *dst++ = static_cast<std::uint8_t>(r), *dst++ = static_cast<std::uint8_t>(g),
                *dst++ = static_cast<std::uint8_t>(b);
            }
            if (alpha) {
                *dst++ = static_cast<std::uint8_t>(a);
            }
        }
        return converted.data();
    };
    const double dpi =
        properties.count(kImagePropertyDPIWidth) ? properties.at(kImagePropertyDPIWidth).doubleValue() : 0.0;
    fnd::Data encoded;
    // Room for a typical photograph's compressed size, so that the output is not copied as it grows.
    encoded.reserve(w * h * static_cast<std::size_t>(channels) / 2);
    WriteState state{&encoded};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot create PNG writer";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = lastPngError;
        return false;
    }
    png_set_write_fn(png, &state, writeData, flushData);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi > 0) {
        auto ppm = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_set_compression_level(png, kCompressionLevel);
    if (colourType == PNG_COLOR_TYPE_GRAY) {
        // Grey pictures written here are ink pages: white paper, mostly, in long runs. Unfiltered rows packed as
        // runs come out smaller than filtered rows searched for matches (an ink page of 7 megapixels: 529 KB
        // against 579 KB) and take a fifth of the time.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_write_info(png, info);
    for (std::size_t y = 0; y < h; ++y) {
        png_write_row(png, direct ? image->row(y) : convertRow(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    out = std::move(encoded);
    return true;
}

} // namespace gfx::codecs
