// TIFF through libtiff, read from and written to memory with client procedures. libtiff reports errors
// through handlers (silenced here) and return values; it never jumps.
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "Graphics/Codecs.h"

namespace gfx::codecs {

namespace {

// The handle libtiff passes back to each procedure below. One of the two pointers is set: data for
// writing, readOnly for reading; bytes() dereferences readOnly when data is null, so both must not
// be null. The bytes are borrowed, and both they and this struct have to outlive the TIFF handle
// opened on them.
struct MemoryFile {
    fnd::Data* data;
    const fnd::Data* readOnly;
    toff_t position = 0;
    const fnd::Data& bytes() const { return data ? *data : *readOnly; }
};

// Copies what is left when fewer bytes remain than were asked for: at position 90 of 100, a
// request for 20 gives 10. The position may lie past the end, because seekProc does not clamp it;
// that reads as 0 bytes, and the early return also keeps the subtraction below from wrapping.
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto& bytes = f->bytes();
    if (f->position >= bytes.size()) {
        return 0;
    }
    tsize_t n = std::min<tsize_t>(size, static_cast<tsize_t>(bytes.size() - f->position));
    std::memcpy(buf, bytes.data() + f->position, static_cast<std::size_t>(n));
    f->position += static_cast<toff_t>(n);
    return n;
}

// A null data pointer marks a file opened for reading, and the write is refused. Otherwise the
// buffer grows to hold the write, while a write inside the existing bytes replaces them, as
// happens when libtiff goes back to fill in the directory's offset in the header.
tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->data) {
        return -1;
    }
    if (f->position + static_cast<toff_t>(size) > f->data->size()) {
        f->data->resize(f->position + static_cast<toff_t>(size));
    }
    // The address is taken after the resize, which may have moved the bytes.
    std::memcpy(f->data->data() + f->position, buf, static_cast<std::size_t>(size));
    f->position += static_cast<toff_t>(size);
    return size;
}

// The offset is unsigned, so a step backwards arrives as a huge number and works through
// wraparound: from position 10, an offset of -4 gives 6. Any whence other than SEEK_CUR and
// SEEK_END counts from the start.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes().size() : 0;
    f->position = base + offset;
    return f->position;
}

// Nothing to release: the struct and its bytes belong to the function that opened the file.
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes().size();
}
// Returning 0 says that no mapping is available, so libtiff fetches the bytes through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, tdata_t, toff_t) {}

// libtiff's last error on this thread, for the reason of a failed decode; warnings are dropped.
thread_local char lastTiffError[256];
// Each error overwrites the one before, and text beyond 255 characters is cut off. The first
// argument, libtiff's module name, is dropped.
void keepError(const char*, const char* format, va_list args) {
    std::vsnprintf(lastTiffError, sizeof lastTiffError, format, args);
}

// The handlers are global to libtiff, so they are installed once, by the initialiser of a static,
// which C++ runs a single time even when threads race here. It is called ahead of each open
// because opening can already report errors.
void silence() {
    static bool once = [] {
        TIFFSetErrorHandler(keepError);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)once;
}

// Accepts the two byte orders of classic TIFF, whose version number is 42; BigTIFF carries 43 and
// is turned away. The size test comes first so that short data is not indexed.
bool isTIFF(const fnd::Data& d) {
    return d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                             (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

// Whether every strip or tile of the current directory lies within the data. A file cut short loses the tail of
// its pixel data, and libtiff would read what is left and hand over the rest as empty pixels.
bool pixelDataComplete(TIFF* tif, std::uint64_t size) {
    const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Without strips or tiles there are no pixels to decode, which counts as incomplete.
    if (count == 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
        const std::uint64_t length = TIFFGetStrileByteCountWithErr(tif, i, &failed);
        // The offset is compared first so that size - offset cannot wrap, and offset + length,
        // which could overflow, is not formed. With 100 bytes of data, a strip at 90 of length 20
        // fails because 20 exceeds the 10 left.
        if (failed || offset > size || length > size - offset) {
            return false;
        }
    }
    return true;
}

// The handle keeps the address of file, so file must stay in place until the caller's TIFFClose.
// The m in the mode turns memory mapping off.
TIFF* openForReading(MemoryFile& file) {
    silence();
    return TIFFClientOpen("memory", "rm", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                          unmapProc);
}

} // namespace

// Decodes the first directory into an 8-bit grey or RGB bitmap, with alpha if the samples carry
// it. The checks run from cheap to costly: signature, header, declared size, presence of all pixel
// data, and then the raster's memory and the decoding itself. Each refusal fills in failure and
// returns null, and once the file is open each path out closes it.
ImageRef decodeTIFF(const fnd::Data& data, DecodeFailure& failure) {
    if (!isTIFF(data)) {
        fail(failure, kImageSourceDamagedError, "The data is not a TIFF picture");
        return nullptr;
    }
    MemoryFile file{nullptr, &data};
    // The buffer outlives a call on its thread, so it is emptied here; otherwise a failure could
    // be explained by an earlier picture's error.
    lastTiffError[0] = 0;
    TIFF* tif = openForReading(file);
    if (!tif) {
        fail(failure, kImageSourceDamagedError, "The TIFF picture's header is damaged", lastTiffError);
        return nullptr;
    }
    std::uint32_t w = 0, h = 0;
    // These starting values stand when the file lacks the tag and libtiff has no default for it.
    std::uint16_t spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The declared size is checked before the raster's memory is taken.
    if (!sizeWithinDecoderLimit(w, h, failure)) {
        TIFFClose(tif);
        return nullptr;
    }
    if (!pixelDataComplete(tif, data.size())) {
        TIFFClose(tif);
        fail(failure, kImageSourceTruncatedError, "The TIFF picture's data ends early");
        return nullptr;
    }
    // Grey with a second sample, or colour with a fourth, is taken to have alpha. A palette
    // picture has one sample but is not grey by this test, so it becomes 24-bit RGB.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool alpha = (grey && spp == 2) || (!grey && spp == 4);
    // Left unset: libtiff writes every pixel of a read that succeeds, and only rows it reaches take memory.
    std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(w) * h]);
    // The nothrow form gives null instead of throwing, which lets a shortage of memory be reported
    // like the other failures.
    if (!raster) {
        TIFFClose(tif);
        fail(failure, kImageSourceOutOfMemoryError, "There is not enough memory for the picture's pixels");
        return nullptr;
    }
    // Stopping at the first error: a strip that cannot be read is a damaged picture, not a band of empty pixels.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.get(), ORIENTATION_TOPLEFT, 1)) {
        TIFFClose(tif);
        fail(failure, kImageSourceDamagedError, "The TIFF picture's data is damaged", lastTiffError);
        return nullptr;
    }
    // The raster holds everything needed from here on, so the file can be closed before the bitmap
    // is made.
    TIFFClose(tif);
    // The raster holds premultiplied R, G, B, A (red in the low byte).
    auto bitmap = Bitmap::createUninitialized(w, h, grey ? (alpha ? 16 : 8) : (alpha ? 32 : 24),
                                              alpha ? kAlphaPremultipliedLast : kAlphaNone,
                                              grey ? ColorSpace::createDeviceGray() : ColorSpace::createDeviceRGB());
    if (!bitmap) {
        fail(failure, kImageSourceOutOfMemoryError, "There is not enough memory for the picture's pixels");
        return nullptr;
    }
    // Rows are handed over as four bytes a pixel whatever the bitmap's own format, so one buffer
    // serves all four cases.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    // The raster was requested with its origin at the top left, so its rows go over in order,
    // without flipping.
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The macros pick bytes by shifting, so the result does not depend on the machine's
            // byte order: 0x80402010 gives red 0x10, green 0x20, blue 0x40 and alpha 0x80.
            std::uint32_t p = raster[static_cast<std::size_t>(y) * w + x];
            row[x * 4] = TIFFGetR(p), row[x * 4 + 1] = TIFFGetG(p), row[x * 4 + 2] = TIFFGetB(p);
            row[x * 4 + 3] = TIFFGetA(p);
        }
        bitmap->writeRowRGBA(y, row.data());
    }
    return bitmap;
}

// Reads the directory without decoding pixels or checking that they are all there, so a picture
// cut short in its pixel data can still report its properties. Data that is not TIFF, or whose
// header does not open, gives nullopt.
std::optional<fnd::Dictionary> propertiesTIFF(const fnd::Data& data) {
    if (!isTIFF(data)) {
        return std::nullopt;
    }
    MemoryFile file{nullptr, &data};
    TIFF* tif = openForReading(file);
    if (!tif) {
        return std::nullopt;
    }
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE, photometric = 0, orientation = 1, unit = 2;
    float xres = 0, yres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both tags must be present; with one missing, no resolution is reported.
    const bool hasRes = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    TIFFClose(tif);

    fnd::Dictionary props, tiff;
    props[kImagePropertyPixelWidth] = static_cast<std::int64_t>(w);
    props[kImagePropertyPixelHeight] = static_cast<std::int64_t>(h);
    props[kImagePropertyDepth] = static_cast<std::int64_t>(bps);
    // The same grey and alpha rules as in decodeTIFF; a change to one needs the other, or the
    // properties would disagree with the decoded bitmap.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    props[kImagePropertyColorModel] = grey ? "Gray" : "RGB";
    props[kImagePropertyHasAlpha] = grey ? spp == 2 : spp == 4;
    props[kImagePropertyOrientation] = static_cast<std::int64_t>(orientation);
    if (hasRes && xres > 0) {
        // Pixels per centimetre become pixels per inch, and other units are taken as they are.
        // Rounding to three decimals hides the conversion's residue: 28.3465 per centimetre gives
        // 72.00011, reported as 72.
        const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        props[kImagePropertyDPIWidth] = std::round(xres * scale * 1000) / 1000;
        props[kImagePropertyDPIHeight] = std::round(yres * scale * 1000) / 1000;
    }
    tiff[kImagePropertyTIFFCompression] = static_cast<std::int64_t>(compression);
    tiff[kImagePropertyTIFFOrientation] = static_cast<std::int64_t>(orientation);
    props[kImagePropertyTIFFDictionary] = tiff;
    return props;
}

// Writes the picture as one directory of interleaved samples: one bit per pixel when the depth
// property is 1, otherwise 8 bits per sample. It returns false with error set when the compression
// is refused or libtiff fails, and out is assigned at the very end, so a failure leaves it as it
// was.
bool encodeTIFF(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error) {
    silence();
    const std::size_t w = image->width(), h = image->height();
    std::int64_t compression = COMPRESSION_NONE;
    if (auto it = properties.find(kImagePropertyTIFFDictionary); it != properties.end()) {
        compression = it->second[kImagePropertyTIFFCompression].integerValue();
        // Zero is no TIFF compression; it is read as no choice made.
        if (compression == 0) {
            compression = COMPRESSION_NONE;
        }
    }
    // One bit per pixel overrides the picture's own colours and alpha: it is written as a single
    // grey sample.
    const bool oneBit = properties.count(kImagePropertyDepth) && properties.at(kImagePropertyDepth).integerValue() == 1;
    const bool grey = oneBit || image->numberOfColorComponents() == 1;
    const bool alpha = !oneBit && image->hasAlpha();
    // Gives 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGB with alpha; the line buffer
    // and the strip height below depend on it.
    const std::uint16_t spp = static_cast<std::uint16_t>((grey ? 1 : 3) + (alpha ? 1 : 0));
    if (compression == COMPRESSION_CCITTFAX4 && !oneBit) {
        error = "group 4 compression needs one bit per pixel";
        return false;
    }
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_CCITTFAX4 && compression != COMPRESSION_LZW &&
        compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_PACKBITS) {
        error = "unsupported TIFF compression " + std::to_string(compression);
        return false;
    }

    fnd::Data encoded;
    MemoryFile file{&encoded, nullptr};
    TIFF* tif =
        TIFFClientOpen("memory", "w", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc);
    if (!tif) {
        error = "cannot create TIFF writer";
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(oneBit ? 1 : 8));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(compression));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 oneBit ? PHOTOMETRIC_MINISWHITE
                 : grey ? PHOTOMETRIC_MINISBLACK
                        : PHOTOMETRIC_RGB);
    // Strips aim at 64 KiB before compression: 1000 RGB pixels take 3000 bytes a row, so 21 rows
    // go in a strip. A row longer than 64 KiB would divide to 0, hence the minimum of 1. One-bit
    // pictures go into a single strip, the layout readGroup4Strip requires.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 static_cast<std::uint32_t>(oneBit ? h : std::max<std::size_t>(1, 65536 / (w * spp))));
    // Declares the added sample to be alpha with the colours already multiplied by it; without the
    // tag, a reader would not know what the extra sample means.
    if (alpha) {
        std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (auto it = properties.find(kImagePropertyOrientation); it != properties.end()) {
        TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(it->second.integerValue()));
    }
    // The width's resolution stands in for a missing height. A height given alone is not written.
    if (auto it = properties.find(kImagePropertyDPIWidth); it != properties.end()) {
        float x = static_cast<float>(it->second.doubleValue());
        float y = properties.count(kImagePropertyDPIHeight)
                      ? static_cast<float>(properties.at(kImagePropertyDPIHeight).doubleValue())
                      : x;
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, x);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, y);
    }
    // Sized for 8-bit samples, which is more than enough for one-bit rows packed eight pixels to a
    // byte.
    std::vector<std::uint8_t> rgba(w * 4), line(w * spp);
    bool ok = true;
    for (std::size_t y = 0; y < h && ok; ++y) {
        image->readRowRGBA(y, rgba.data());
        if (oneBit) {
            // White is 0 and black 1 (min-is-white); a pixel is black below half the grey range.
            std::fill(line.begin(), line.end(), 0);
            for (std::size_t x = 0; x < w; ++x) {
                // The weights add up to 1000, so luma stays within 0 to 255. Pure red gives 76 and
                // turns black; pure green gives 149 and stays white.
                int luma = (299 * rgba[x * 4] + 587 * rgba[x * 4 + 1] + 114 * rgba[x * 4 + 2]) / 1000;
                if (luma < 128) {
                    // The leftmost pixel takes the highest bit: pixel 10 sets 0x20 in byte 1.
                    line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
        } else {
            std::uint8_t* dst = line.data();
            for (std::size_t x = 0; x < w; ++x) {
                // A grey picture's level is taken from the red byte.
                if (grey) {
                    *dst++ = rgba[x * 4];
                } else {
                    *dst++ = rgba[x * 4], *dst++ = rgba[x * 4 + 1], *dst++ = rgba[x * 4 + 2];
                }
                if (alpha) {
                    *dst++ = rgba[x * 4 + 3];
                }
            }
        }
        // A negative result is a failure, and it ends the loop through ok.
        ok = TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) >= 0;
    }
    // The directory is written after the rows, when the strips' offsets and lengths are known, and
    // is skipped if a row failed.
    ok = ok && TIFFWriteDirectory(tif);
    // Closing comes before encoded is moved out, because libtiff may still write through file,
    // which points at it. It also runs after a failure, to free the handle.
    TIFFClose(tif);
    if (!ok) {
        error = "TIFF encoding failed";
        return false;
    }
    out = std::move(encoded);
    return true;
}

} // namespace gfx::codecs

namespace gfx::codecs {

// Hands over a Group 4 picture's compressed strip as it stands, together with what is needed to
// interpret it, without decoding. A file that does not open, has another layout or holds an
// incomplete strip gives nullopt.
std::optional<Group4Strip> readGroup4Strip(const fnd::Data& data) {
    silence();
    MemoryFile file{nullptr, &data};
    TIFF* tif =
        TIFFClientOpen("memory", "r", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc);
    if (!tif) {
        return std::nullopt;
    }
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 0, spp = 1, compression = 0, photometric = PHOTOMETRIC_MINISWHITE,
                  fillOrder = FILLORDER_MSB2LSB;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    std::optional<Group4Strip> strip;
    // A PDF reads the bits most significant first and the rows as one stream: other layouts are not taken.
    if (w > 0 && h > 0 && bps == 1 && spp == 1 && compression == COMPRESSION_CCITTFAX4 &&
        fillOrder == FILLORDER_MSB2LSB && TIFFNumberOfStrips(tif) == 1) {
        // libtiff sets this to its own array, which must not be freed here and is valid until
        // TIFFClose.
        toff_t* sizes = nullptr;
        // The declared length is held against the size of the data before it is used to allocate,
        // so a false length cannot claim more memory than the file itself takes.
        if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes) && sizes && sizes[0] > 0 && sizes[0] <= data.size()) {
            Group4Strip result;
            result.bytes.resize(static_cast<std::size_t>(sizes[0]));
            const tmsize_t n = TIFFReadRawStrip(tif, 0, result.bytes.data(), static_cast<tmsize_t>(sizes[0]));
            // A strip that ends early would draw as a damaged page: it is refused like any truncated picture.
            if (n == static_cast<tmsize_t>(sizes[0])) {
                result.bytes.resize(static_cast<std::size_t>(n));
                result.width = w;
                result.height = h;
                // Records which bit value is white, since the raw strip does not say.
                result.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
                strip = std::move(result);
            }
        }
    }
    // Reached by accepted and refused layouts alike; the strip's bytes are a copy by now and do
    // not need the file.
    TIFFClose(tif);
    return strip;
}

} // namespace gfx::codecs
