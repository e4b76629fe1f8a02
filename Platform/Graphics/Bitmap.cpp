/*
 * Creates bitmaps of 8-bit components and converts their rows to and from premultiplied RGBA.
 * create and createUninitialized work out the buffer size, allocate it and pass it to wrap, which
 * checks the layout and fills in the fields. Row access goes through layout(), which turns the
 * bitmap information into byte offsets within a pixel, so readRowRGBA and writeRowRGBA need no
 * case for each format. What layoutFits accepts and what layout() can describe must therefore be
 * changed together.
 */
#include "Graphics/Bitmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace gfx {

namespace {

// The two skip forms do occupy a byte in the pixel, but its content means nothing, so they count
// as having no alpha.
bool alphaPresent(std::uint32_t alpha) {
    return alpha != kAlphaNone && alpha != kAlphaNoneSkipFirst && alpha != kAlphaNoneSkipLast;
}

bool layoutFits(std::size_t width, std::size_t height, std::size_t bitsPerPixel, std::size_t bytesPerRow,
                std::uint32_t bitmapInfo, const ColorSpaceRef& space) {
    std::uint32_t alpha = bitmapInfo & kBitmapAlphaInfoMask;
    // The mask lets values up to 31 through, but only 0 to 7 are defined. Refusing a zero height
    // here also protects the division in bufferSize.
    if (alpha > kAlphaOnly || width == 0 || height == 0) {
        return false;
    }
    if (alpha == kAlphaOnly) {
        return bitsPerPixel == 8 && bytesPerRow >= width;
    }
    if (!space) {
        return false;
    }
    // A skipped byte counts as a channel. RGB with kAlphaNoneSkipLast has 3 + 1 = 4 channels and
    // needs 32 bits, so 100 pixels need rows of at least 400 bytes; grey without alpha needs 8
    // bits.
    std::size_t channels = space->numberOfComponents() + (alpha == kAlphaNone ? 0 : 1);
    if (bitsPerPixel != channels * 8 || bytesPerRow < width * channels) {
        return false;
    }
    // Little-endian order only makes sense for four-byte pixels.
    return (bitmapInfo & kBitmapByteOrderMask) == 0 || channels == 4;
}

// The buffer size of a layout, or 0 when it does not fit or its size cannot be represented.
std::size_t bufferSize(std::size_t width, std::size_t height, std::size_t bitsPerPixel, std::size_t bytesPerRow,
                       std::uint32_t bitmapInfo, const ColorSpaceRef& space) {
    // Dividing the largest size by the height tests for overflow without performing the
    // multiplication that could wrap.
    if (!layoutFits(width, height, bitsPerPixel, bytesPerRow, bitmapInfo, space) ||
        bytesPerRow > std::numeric_limits<std::size_t>::max() / height) {
        return 0;
    }
    return bytesPerRow * height;
}

// Tight rows, or 0 when the width is beyond any buffer.
std::size_t tightRowBytes(std::size_t width, std::size_t bitsPerPixel) {
    // The limit keeps the product from wrapping for pixels of up to 64 bits. Ten pixels of 32 bits
    // give 320 / 8 = 40 bytes. A result of 0 makes bufferSize return 0 as well, so the bitmap is
    // refused.
    return width > std::numeric_limits<std::size_t>::max() / 64 ? 0 : width * bitsPerPixel / 8;
}

} // namespace

std::shared_ptr<Bitmap> Bitmap::create(std::size_t width, std::size_t height, std::size_t bitsPerPixel,
                                       std::uint32_t bitmapInfo, ColorSpaceRef space, std::size_t bytesPerRow) {
    if (bytesPerRow == 0) {
        bytesPerRow = tightRowBytes(width, bitsPerPixel);
    }
    const std::size_t size = bufferSize(width, height, bitsPerPixel, bytesPerRow, bitmapInfo, space);
    if (size == 0) {
        return nullptr;
    }
    // calloc signals failure with null, but the shared_ptr's control block and the Bitmap itself
    // are allocated by code that throws. If the control block fails, shared_ptr frees the buffer.
    try {
        // Zeroed memory from the allocator: a large buffer comes as fresh pages that are zero already, instead of
        // being cleared once more byte by byte.
        std::shared_ptr<std::uint8_t> buffer(static_cast<std::uint8_t*>(std::calloc(size, 1)), std::free);
        if (!buffer) {
            return nullptr;
        }
        // The pointer is taken first, because the order in which arguments are evaluated is not
        // fixed and the moved-from buffer would yield null.
        const std::uint8_t* bytes = buffer.get();
        return wrap(std::move(buffer), bytes, width, height, bitsPerPixel, bytesPerRow, bitmapInfo, std::move(space));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Bitmap> Bitmap::createUninitialized(std::size_t width, std::size_t height, std::size_t bitsPerPixel,
                                                    std::uint32_t bitmapInfo, ColorSpaceRef space) {
    const std::size_t bytesPerRow = tightRowBytes(width, bitsPerPixel);
    const std::size_t size = bufferSize(width, height, bitsPerPixel, bytesPerRow, bitmapInfo, space);
    if (size == 0) {
        return nullptr;
    }
    try {
        // Default-initialised bytes: nothing touches the pages before the decoder writes them.
        std::shared_ptr<std::uint8_t[]> buffer = std::make_shared_for_overwrite<std::uint8_t[]>(size);
        const std::uint8_t* bytes = buffer.get();
        return wrap(std::move(buffer), bytes, width, height, bitsPerPixel, bytesPerRow, bitmapInfo, std::move(space));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Bitmap> Bitmap::wrap(std::shared_ptr<const void> owner, const std::uint8_t* bytes, std::size_t width,
                                     std::size_t height, std::size_t bitsPerPixel, std::size_t bytesPerRow,
                                     std::uint32_t bitmapInfo, ColorSpaceRef space) {
    // Only the layout can be checked here. The caller must make sure that `bytes` covers
    // bytesPerRow * height bytes and stays valid as long as `owner` is held.
    if (!bytes || !layoutFits(width, height, bitsPerPixel, bytesPerRow, bitmapInfo, space)) {
        return nullptr;
    }
    std::shared_ptr<Bitmap> bitmap(new Bitmap());
    bitmap->width_ = width;
    bitmap->height_ = height;
    bitmap->bitsPerPixel_ = bitsPerPixel;
    bitmap->bytesPerRow_ = bytesPerRow;
    bitmap->bitmapInfo_ = bitmapInfo;
    bitmap->space_ = std::move(space);
    bitmap->owner_ = std::move(owner);
    bitmap->bytes_ = bytes;
    return bitmap;
}

bool Bitmap::hasAlpha() const {
    return alphaPresent(alphaInfo());
}

std::size_t Bitmap::numberOfColorComponents() const {
    // The condition covers both tests: alpha-only or no colour space gives 0, otherwise the space
    // is asked.
    return alphaInfo() == kAlphaOnly || !space_ ? 0 : space_->numberOfComponents();
}

// Gives the byte offset of each component within a pixel, with -1 for one that is absent. For RGB
// with kAlphaPremultipliedFirst the offsets are a 0, r 1, g 2, b 3; little-endian order turns them
// into b 0, g 1, r 2, a 3.
Bitmap::Layout Bitmap::layout() const {
    Layout l;
    std::uint32_t alpha = alphaInfo();
    l.premultiplied = alpha == kAlphaPremultipliedFirst || alpha == kAlphaPremultipliedLast;
    if (alpha == kAlphaOnly) {
        l.a = 0;
        return l;
    }
    bool first = alpha == kAlphaPremultipliedFirst || alpha == kAlphaFirst || alpha == kAlphaNoneSkipFirst;
    bool hasSlot = alpha != kAlphaNone;
    int base = first && hasSlot ? 1 : 0;
    // A trailing slot follows the colours, so its offset equals their number: 3 for RGB, 1 for
    // grey.
    int slot = hasSlot ? (first ? 0 : static_cast<int>(numberOfColorComponents())) : -1;
    if (numberOfColorComponents() == 1) {
        l.grey = base;
    } else {
        l.r = base, l.g = base + 1, l.b = base + 2;
    }
    // For the skip forms `a` stays -1, which makes readers treat the pixel as opaque and writers
    // leave that byte alone.
    if (alphaPresent(alpha)) {
        l.a = slot;
    }
    if ((bitmapInfo_ & kBitmapByteOrderMask) == kBitmapByteOrder32Little) {
        // The four bytes of each pixel are stored reversed.
        auto flip = [](int& i) { i = i < 0 ? i : 3 - i; };
        flip(l.r), flip(l.g), flip(l.b), flip(l.a), flip(l.grey);
    }
    return l;
}

void Bitmap::readRowRGBA(std::size_t y, std::uint8_t* out) const {
    const Layout l = layout();
    const std::size_t step = bitsPerPixel_ / 8;
    const std::uint8_t* p = row(y);
    for (std::size_t x = 0; x < width_; ++x, p += step, out += 4) {
        std::uint8_t a = l.a >= 0 ? p[l.a] : 255;
        std::uint8_t r, g, b;
        if (l.grey >= 0) {
            r = g = b = p[l.grey];
        } else if (l.r >= 0) {
            r = p[l.r], g = p[l.g], b = p[l.b];
        } else {
            // An alpha-only bitmap has no colour and reads as black with its alpha.
            r = g = b = 0;
        }
        // Straight alpha is multiplied in, and adding 127 rounds to the nearest value: 200 at
        // alpha 128 gives (25600 + 127) / 255 = 100.
        if (l.a >= 0 && !l.premultiplied && (l.grey >= 0 || l.r >= 0)) {
            r = static_cast<std::uint8_t>((r * a + 127) / 255);
            g = static_cast<std::uint8_t>((g * a + 127) / 255);
            b = static_cast<std::uint8_t>((b * a + 127) / 255);
        }
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
    }
}

void Bitmap::writeRowRGBA(std::size_t y, const std::uint8_t* in) {
    const Layout l = layout();
    const std::size_t step = bitsPerPixel_ / 8;
    // This writes through mutableBytes(), so on a wrapped bitmap it changes the owner's memory.
    // `in` must hold four bytes for each pixel of the width.
    std::uint8_t* p = mutableBytes() + y * bytesPerRow_;
    for (std::size_t x = 0; x < width_; ++x, p += step, in += 4) {
        int r = in[0], g = in[1], b = in[2], a = in[3];
        // Both branches undo the premultiplication: 100 at alpha 128 gives (25500 + 64) / 128 =
        // 199. Alpha 0 is left out because it is the divisor, and 255 would change nothing. The
        // cap matters when a colour exceeds its alpha: 200 at alpha 100 would come to 510.
        if (l.a < 0 && a > 0 && a < 255) {
            // No alpha to keep: store the colour itself.
            r = std::min(255, (r * 255 + a / 2) / a), g = std::min(255, (g * 255 + a / 2) / a),
            b = std::min(255, (b * 255 + a / 2) / a);
        } else if (l.a >= 0 && !l.premultiplied && a > 0 && a < 255) {
            r = std::min(255, (r * 255 + a / 2) / a), g = std::min(255, (g * 255 + a / 2) / a),
            b = std::min(255, (b * 255 + a / 2) / a);
        }
        if (l.grey >= 0) {
            // The weights add up to 1000, so white stays 255, and the 500 rounds to nearest. Pure
            // red gives 76745 / 1000 = 76.
            p[l.grey] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        } else if (l.r >= 0) {
            p[l.r] = static_cast<std::uint8_t>(r), p[l.g] = static_cast<std::uint8_t>(g),
            p[l.b] = static_cast<std::uint8_t>(b);
        }
        if (l.a >= 0) {
            p[l.a] = static_cast<std::uint8_t>(a);
        }
        // Skipped bytes stay as they are (zero in new bitmaps).
    }
}

std::vector<std::uint8_t> Bitmap::rgbaPixels() const {
    std::vector<std::uint8_t> out(width_ * height_ * 4);
    for (std::size_t y = 0; y < height_; ++y) {
        // Source row padding is dropped: in an image 3 pixels wide, row 2 starts at byte 24 of the
        // output.
        readRowRGBA(y, out.data() + y * width_ * 4);
    }
    return out;
}

ImageRef makeRGBAImage(std::size_t width, std::size_t height, const std::vector<std::uint8_t>& rgba,
                       ColorSpaceRef space) {
    // 32 bits with alpha leave room for three colour components, so a space with another number
    // yields null.
    auto bitmap = Bitmap::create(width, height, 32, kAlphaPremultipliedLast,
                                 space ? std::move(space) : ColorSpace::createDeviceRGB());
    // Rows are tight because create got no row size, so one copy fits them all. With too few input
    // bytes nothing is copied and the image stays zero-filled, not null; extra bytes are ignored.
    if (bitmap && rgba.size() >= width * height * 4) {
        std::memcpy(bitmap->mutableBytes(), rgba.data(), width * height * 4);
    }
    return bitmap;
}

ImageRef makeGrayImage(std::size_t width, std::size_t height, const std::vector<std::uint8_t>& grey) {
    auto bitmap = Bitmap::create(width, height, 8, kAlphaNone, ColorSpace::createDeviceGray());
    // Short input leaves the image black, as in makeRGBAImage.
    if (bitmap && grey.size() >= width * height) {
        std::memcpy(bitmap->mutableBytes(), grey.data(), width * height);
    }
    return bitmap;
}

} // namespace gfx
