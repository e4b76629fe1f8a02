// PictureFixtures: encoded pictures made in code for the decoder tests: PNG files built chunk by chunk with valid
// checksums (so that any header can be declared), JPEG files written with libjpeg's compressor in any of its colour
// spaces, and uncompressed TIFF files with the directory ahead of the pixels. Test code only.
#pragma once

#include <cstdio>
#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace gfx::test {

inline void appendBE32(fnd::Data& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

inline void appendLE(fnd::Data& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// CRC-32 as PNG chunks carry it (the zlib polynomial).
inline std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline void appendPngChunk(fnd::Data& out, const char* type, const fnd::Data& body) {
    appendBE32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    appendBE32(out, crc32(&out[start], out.size() - start));
}

// A PNG file of 8-bit RGB declaring the size, whose image data is `idat` (a zlib stream, not necessarily enough
// for the size), ended by IEND: every checksum is right, so only the size is wrong.
inline fnd::Data pngDeclaring(std::uint32_t width, std::uint32_t height, const fnd::Data& idat) {
    fnd::Data out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fnd::Data header;
    appendBE32(header, width);
    appendBE32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // depth 8, RGB, deflate, adaptive filtering, not interlaced
    appendPngChunk(out, "IHDR", header);
    appendPngChunk(out, "IDAT", idat);
    appendPngChunk(out, "IEND", {});
    return out;
}

// A stored (uncompressed) zlib stream of ten zero bytes: two filter bytes and a few pixels' worth.
inline fnd::Data tinyZlibStream() {
    fnd::Data z = {0x78, 0x01, 0x01, 10, 0, 0xF5, 0xFF};
    z.insert(z.end(), 10, 0);
    appendBE32(z, 0x000A0001); // Adler-32 of ten zero bytes
    return z;
}

struct JpegOptions {
    J_COLOR_SPACE input = JCS_RGB;      // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    J_COLOR_SPACE stored = JCS_UNKNOWN; // the colour space in the file; unknown: libjpeg's default for the input
    bool adobeMarker = true;            // only for CMYK and YCCK: libjpeg writes one unless told not to
    bool progressive = false;
    int quality = 95;
};

// A JPEG file of the pixels (rows of width x components bytes) written by libjpeg's compressor.
inline fnd::Data encodeWithLibjpeg(const std::vector<std::uint8_t>& pixels, int width, int height, int components,
                                   const JpegOptions& options) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err); // the fixtures are well formed; a failure here ends the test program
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = options.input;
    jpeg_set_defaults(&cinfo);
    if (options.stored != JCS_UNKNOWN) {
        jpeg_set_colorspace(&cinfo, options.stored);
    }
    cinfo.write_Adobe_marker = options.adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            &pixels[cinfo.next_scanline * static_cast<std::size_t>(width) * static_cast<std::size_t>(components)]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fnd::Data out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The data with the frame header's height and width replaced (the first SOF marker).
inline fnd::Data jpegDeclaring(fnd::Data jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    return {};
}

// The offset just past the first scan header (SOS): where a JPEG's image data begins.
inline std::size_t jpegScanDataOffset(const fnd::Data& jpeg) {
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            return i + 2 + ((std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
        }
    }
    return 0;
}

// A little-endian, uncompressed, 8-bit grey TIFF declaring the size, with one strip holding `pixels` and the
// directory ahead of it, so that a cut anywhere in the pixels leaves the directory whole.
inline fnd::Data tiffDeclaring(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    constexpr std::uint16_t kShort = 3, kLong = 4;
    constexpr std::uint32_t kEntries = 9;
    const std::uint32_t dataOffset = 8 + 2 + kEntries * 12 + 4;
    const std::array<Entry, kEntries> entries = {{
        {256, kLong, width},
        {257, kLong, height},
        {258, kShort, 8}, // bits per sample
        {259, kShort, 1}, // no compression
        {262, kShort, 1}, // black is zero
        {273, kLong, dataOffset},
        {277, kShort, 1}, // samples per pixel
        {278, kLong, height},
        {279, kLong, static_cast<std::uint32_t>(pixels.size())},
    }};
    fnd::Data out = {'I', 'I', 42, 0};
    appendLE(out, 8, 4);
    appendLE(out, kEntries, 2);
    for (const Entry& e : entries) {
        appendLE(out, e.tag, 2);
        appendLE(out, e.type, 2);
        appendLE(out, 1, 4);
        appendLE(out, e.value, 4); // a short sits in the first two bytes, little-endian
    }
    appendLE(out, 0, 4);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Bytes that compress poorly, so that the image data of a small picture spans most of its file.
inline std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> out(count);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

} // namespace gfx::test
