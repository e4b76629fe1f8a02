// JPEG through libjpeg-turbo. libjpeg reports errors through error_exit, which here longjmps back to the last
// setjmp armed; objects with destructors in a frame that holds a setjmp are all made before it.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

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

// The pixels of a started decompression, read into a new bitmap; the decompressor is destroyed either way. The
// setjmp is armed here again, after the bitmap is made, so that no object changes between it and a jump to it.
// The colour conversion is read from the decompressor, which lives in the caller's frame, not from locals that a
// jump could leave stale.
ImageRef readPixels(jpeg_decompress_struct& cinfo, ErrorManager& err, DecodeFailure& failure) {
    const bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
    const std::shared_ptr<Bitmap> bitmap =
        Bitmap::createUninitialized(cinfo.output_width, cinfo.output_height, grey ? 8 : 24, kAlphaNone,
                                    grey ? ColorSpace::createDeviceGray() : ColorSpace::createDeviceRGB());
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

} // namespace

ImageRef decodeJPEG(const fnd::Data& data, std::size_t minLongerSide, DecodeFailure& failure) {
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
    if (minLongerSide > 0) {
        // The inverse DCT can produce any n/8 of the picture, which leaves the caller fewer pixels to hold and to
        // reduce: take the smallest n whose longer side still has the pixels asked for (libjpeg rounds sides up).
        const std::size_t longer = std::max(cinfo.image_width, cinfo.image_height);
        unsigned eighths = 1;
        while (eighths < 8 && (longer * eighths + 7) / 8 < minLongerSide) {
            ++eighths;
        }
        cinfo.scale_num = eighths;
        cinfo.scale_denom = 8;
    }
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    return readPixels(cinfo, err, failure);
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
