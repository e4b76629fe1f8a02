// Bitmap: an immutable raster image of 8-bit components (the platform's image object): size, row bytes, a
// pixel layout given by bitmap information (alpha placement and byte order) and a colour space. The pixels
// live in a buffer shared by reference, so copies of an ImageRef are cheap. Rows run top to bottom.
// Any thread; a Bitmap is never changed once made (MutableBitmap is the writable form of drawing contexts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Graphics/ColorSpace.h"

namespace gfx {

// Where alpha lies in a pixel, with the platform's numbering (the low five bits of the bitmap information).
enum AlphaInfo : std::uint32_t {
    kAlphaNone = 0,
    kAlphaPremultipliedLast = 1,
    kAlphaPremultipliedFirst = 2,
    kAlphaLast = 3,
    kAlphaFirst = 4,
    kAlphaNoneSkipLast = 5,
    kAlphaNoneSkipFirst = 6,
    kAlphaOnly = 7,
};
inline constexpr std::uint32_t kBitmapAlphaInfoMask = 0x1F;
// 32-bit pixels stored little-endian: an "alpha first" pixel then lies in memory as B, G, R, A.
inline constexpr std::uint32_t kBitmapByteOrder32Little = 2u << 12;
inline constexpr std::uint32_t kBitmapByteOrderMask = 0x7000;

class Bitmap {
public:
    // A new zero-filled bitmap, or null when the layout does not fit: 8 bits per component, bits per pixel
    // matching the components and alpha of the layout, row bytes (0 = the tight value) large enough.
    // A null colour space is allowed only for alpha-only bitmaps.
    // Null as well when the memory cannot be had: an allocation failure never escapes.
    static std::shared_ptr<Bitmap> create(std::size_t width, std::size_t height, std::size_t bitsPerPixel,
                                          std::uint32_t bitmapInfo, ColorSpaceRef space, std::size_t bytesPerRow = 0);
    // The same with the pixels left unset, for decoders, which write every byte. The system gives a large buffer
    // its memory only as rows are written, so a decode that stops early on damaged data costs little.
    static std::shared_ptr<Bitmap> createUninitialized(std::size_t width, std::size_t height, std::size_t bitsPerPixel,
                                                       std::uint32_t bitmapInfo, ColorSpaceRef space);
    // A bitmap over bytes kept alive by `owner` (they are not copied). Null when the layout does not fit.
    static std::shared_ptr<Bitmap> wrap(std::shared_ptr<const void> owner, const std::uint8_t* bytes, std::size_t width,
                                        std::size_t height, std::size_t bitsPerPixel, std::size_t bytesPerRow,
                                        std::uint32_t bitmapInfo, ColorSpaceRef space);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bitsPerComponent() const { return 8; }
    std::size_t bitsPerPixel() const { return bitsPerPixel_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint32_t bitmapInfo() const { return bitmapInfo_; }
    AlphaInfo alphaInfo() const { return static_cast<AlphaInfo>(bitmapInfo_ & kBitmapAlphaInfoMask); }
    bool hasAlpha() const;
    const ColorSpaceRef& colorSpace() const { return space_; }
    // Colour components per pixel (0 for alpha-only bitmaps).
    std::size_t numberOfColorComponents() const;

    const std::uint8_t* bytes() const { return bytes_; }
    std::uint8_t* mutableBytes() { return const_cast<std::uint8_t*>(bytes_); }
    const std::uint8_t* row(std::size_t y) const { return bytes_ + y * bytesPerRow_; }

    // Row y as premultiplied R, G, B, A bytes (grey is copied into red, green and blue; no alpha is 255).
    void readRowRGBA(std::size_t y, std::uint8_t* rgba) const;
    // Stores premultiplied R, G, B, A bytes into row y in this bitmap's layout (grey takes the Rec. 601 luma).
    void writeRowRGBA(std::size_t y, const std::uint8_t* rgba);
    // The whole image as tightly packed premultiplied RGBA bytes.
    std::vector<std::uint8_t> rgbaPixels() const;

private:
    Bitmap() = default;
    struct Layout {
        int r = -1, g = -1, b = -1, a = -1, grey = -1;
        bool premultiplied = false;
    };
    Layout layout() const;

    std::size_t width_ = 0, height_ = 0, bitsPerPixel_ = 0, bytesPerRow_ = 0;
    std::uint32_t bitmapInfo_ = 0;
    ColorSpaceRef space_;
    std::shared_ptr<const void> owner_;
    const std::uint8_t* bytes_ = nullptr;
};

using ImageRef = std::shared_ptr<const Bitmap>;

// A device RGB image of premultiplied R, G, B, A bytes (tightly packed), for tests and small fixtures.
ImageRef makeRGBAImage(std::size_t width, std::size_t height, const std::vector<std::uint8_t>& rgba,
                       ColorSpaceRef space = nullptr);
// An 8-bit device grey image without alpha.
ImageRef makeGrayImage(std::size_t width, std::size_t height, const std::vector<std::uint8_t>& grey);

} // namespace gfx
