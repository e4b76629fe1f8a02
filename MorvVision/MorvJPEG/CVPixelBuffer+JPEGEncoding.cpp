/*
 * Turns camera frames into JPEG data and prepares the metadata that goes with them. BGRA frames
 * reach the compressor straight from the buffer's memory, while full-range 4:2:0 frames are first
 * converted to RGB in strips, so that no full-size copy is needed. The encoder has to be prepared,
 * begun, fed with rows from top to bottom and ended before its output is read. The pixel buffer
 * stays locked for reading during all of this.
 */
#include "CVPixelBuffer+JPEGEncoding.h"

#include <algorithm>
#include <vector>

#include "DateAdditions.h"
#include "EXDebug.h"
#include "Graphics/ImageIO.h"
#include "Graphics/ImageMetadata.h"

fnd::Dictionary MJFrameMetadataMake(const fnd::Dictionary& attachments, std::uint32_t orientation) {
    fnd::Dictionary metadata = attachments;
    // The time is taken once, so the three date fields agree.
    std::string now = ex_exifDateFormatter().stringFromDate(fnd::Date::now());
    metadata[gfx::kImagePropertyOrientation] = fnd::Value(std::int64_t(orientation));
    fnd::Value& exif = metadata[gfx::kImagePropertyExifDictionary];
    // A missing or wrongly typed entry becomes an empty dictionary; an existing one keeps its
    // other fields. The reference is finished with before the TIFF lookup below, which may insert
    // into the same dictionary.
    if (exif.type() != fnd::Value::Type::Dictionary) {
        exif = fnd::Value(fnd::Dictionary{});
    }
    exif["DateTimeOriginal"] = now;
    exif["DateTimeDigitized"] = now;
    fnd::Value& tiff = metadata[gfx::kImagePropertyTIFFDictionary];
    if (tiff.type() != fnd::Value::Type::Dictionary) {
        tiff = fnd::Value(fnd::Dictionary{});
    }
    tiff["DateTime"] = now;
    return metadata;
}

MJJPEGEncoderOptions JPEGEncoderOptionsMake_MorvJPEG(const std::optional<fnd::Dictionary>& metadata, float quality) {
    MJJPEGEncoderOptions options;
    options.quality = quality;
    options.highQualityScaling = true;
    options.metadata = metadata;
    return options;
}

namespace {

// Strong colours leave the byte range: Y = 255 with Cr' = 127 gives a red of about 433, which must
// become 255 and not wrap.
std::uint8_t clampByte(int v) {
    return std::uint8_t(std::clamp(v, 0, 255));
}

// Full-range BT.601 4:2:0 to bytes R, G, B, 255 for `rows` rows starting at luma row `firstRow`. Fixed point with
// 16 fractional bits: R = Y + 1.402 Cr', G = Y - 0.344136 Cb' - 0.714136 Cr', B = Y + 1.772 Cb'.
void convertStrip(const gfx::PixelBuffer& buffer, int firstRow, int rows, std::uint8_t* out, std::size_t outBpr) {
    const auto* luma = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(0));
    const auto* chroma = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(1));
    std::size_t lumaBpr = buffer.bytesPerRowOfPlane(0), chromaBpr = buffer.bytesPerRowOfPlane(1);
    int width = int(buffer.widthOfPlane(0));
    for (int r = 0; r < rows; ++r) {
        int y = firstRow + r;
        const std::uint8_t* yRow = luma + std::size_t(y) * lumaBpr;
        // One chroma row serves two luma rows. Halving the row's number in the picture, not in the
        // strip, keeps the colours right even if a strip starts on an odd row.
        const std::uint8_t* cRow = chroma + std::size_t(y / 2) * chromaBpr;
        std::uint8_t* o = out + std::size_t(r) * outBpr;
        for (int x = 0; x < width; ++x) {
            int l = int(yRow[x]) << 16;
            // Chroma bytes lie in Cb, Cr pairs, one for two pixels: x = 4 and x = 5 both read
            // bytes 4 and 5.
            int cb = int(cRow[(x / 2) * 2]) - 128, cr = int(cRow[(x / 2) * 2 + 1]) - 128;
            // Adding 32768, half of 65536, rounds to nearest. Y = 100 and Cr' = 10 give (6553600 +
            // 918810 + 32768) >> 16 = 114.
            o[0] = clampByte((l + 91881 * cr + 32768) >> 16);
            o[1] = clampByte((l - 22554 * cb - 46802 * cr + 32768) >> 16);
            o[2] = clampByte((l + 116130 * cb + 32768) >> 16);
            o[3] = 255;
            o += 4;
        }
    }
}

} // namespace

std::optional<fnd::Data> CVPixelBufferMakeJPEGData_MorvJPEG(const gfx::PixelBufferRef& pixelBuffer,
                                                            const MJJPEGEncoderOptions& options, fnd::Error* error,
                                                            int* stripsOut) {
    FND_RAISE_IF(pixelBuffer == nullptr);
    gfx::PixelBufferRef buffer = pixelBuffer; // kept alive for the whole encoding
    gfx::PixelFormatType type = buffer->pixelFormatType();
    bool isBGRA = type == gfx::kPixelFormat_32BGRA;
    int width = int(buffer->widthOfPlane(0));
    int height = int(buffer->heightOfPlane(0));
    // BGRA rows are read in place, so their length includes the buffer's padding; converted rows
    // are packed at four bytes a pixel.
    std::size_t rowBytes = isBGRA ? buffer->bytesPerRowOfPlane(0) : std::size_t(width) * 4;
    if (stripsOut) {
        *stripsOut = 0;
    }

    MJJPEGEncoder encoder;
    // 'BGRA' rows go to the compressor as they are, declared in their own byte order.
    encoder.prepare(isBGRA ? 2 : 1, width, height, rowBytes, options);
    buffer->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    // Unlocks on every way out, including the exception below. It is declared after the buffer
    // reference and so destroyed before it.
    struct Unlock {
        gfx::PixelBuffer& buffer;
        ~Unlock() { buffer.unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly); }
    } unlock{*buffer};

    fnd::Error last;
    bool haveError = false;
    // The caller's error is written only after a failure; on success it keeps its value.
    auto finish = [&](std::optional<fnd::Data> result) {
        if (haveError) {
            fnd::setError(error, last);
        }
        return result;
    };
    if (!encoder.beginEncoding(&last)) {
        haveError = true;
        return finish(std::nullopt);
    }
    if (isBGRA) {
        // All rows go in with one call, so the strip count stays 0 for BGRA.
        encoder.appendLines(static_cast<const std::uint8_t*>(buffer->baseAddress()), height, nullptr);
    } else {
        std::vector<std::uint8_t> strip(rowBytes * kMJJPEGStripRows, 0);
        if (type != gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange) {
            throw fnd::Exception(fnd::kGenericException, "format420 == NO");
        }
        for (int row = 0; row < height; row += kMJJPEGStripRows) {
            // The last strip may be shorter: with strips of 16 rows, a height of 40 would give 16,
            // 16 and 8.
            int rows = std::min(kMJJPEGStripRows, height - row);
            convertStrip(*buffer, row, rows, strip.data(), rowBytes);
            encoder.appendLines(strip.data(), rows, nullptr);
            if (stripsOut) {
                ++*stripsOut;
            }
        }
    }
    if (!encoder.endEncoding(&last)) {
        haveError = true;
        EXLogError("JPEG encoding failed: %s", last.description().c_str());
        return finish(std::nullopt);
    }
    return finish(encoder.outputData());
}
