/*
 * Lays out and hands out pixel memory for chunky and two-plane formats. The two factories check
 * the format and all size arithmetic first, then fill in plane records that the accessors merely
 * read back. One factory allocates a single block holding every plane, while the other points
 * plane 0 at the caller's memory and keeps a callback for the destructor. An atomic lock count
 * decides whether base addresses are given out, so a caller must lock before asking for one.
 */
#include "Graphics/PixelBuffer.h"

#include <algorithm>
#include <limits>

namespace gfx {

namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// a * b, or false when it overflows.
bool multiply(std::size_t a, std::size_t b, std::size_t& out) {
    // Dividing instead of multiplying keeps the test itself from wrapping; the zero check avoids a
    // division by zero.
    if (a != 0 && b > kMax / a) {
        return false;
    }
    out = a * b;
    return true;
}

// Needs a non-zero alignment, which create() checks beforehand. With alignment 16, 1921 leaves a
// rest of 1 and becomes 1936. The value is taken by copy, so `out` may be the same variable.
bool roundUp(std::size_t value, std::size_t alignment, std::size_t& out) {
    std::size_t rest = value % alignment;
    if (rest == 0) {
        out = value;
        return true;
    }
    if (value > kMax - (alignment - rest)) {
        return false;
    }
    out = value + (alignment - rest);
    return true;
}

} // namespace

std::string fourCharString(PixelFormatType code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    }
    return s;
}

// Every known format has a non-zero size for plane 0, so the switch in bytesPerPixelOfPlane is the
// one list of formats to extend.
bool PixelBuffer::isSupportedFormat(PixelFormatType format) {
    return bytesPerPixelOfPlane(format, 0) != 0;
}

bool PixelBuffer::isPlanarFormat(PixelFormatType format) {
    return format == kPixelFormat_420YpCbCr8BiPlanarVideoRange || format == kPixelFormat_420YpCbCr8BiPlanarFullRange;
}

std::size_t PixelBuffer::bytesPerPixelOfPlane(PixelFormatType format, std::size_t plane) {
    switch (format) {
    case kPixelFormat_OneComponent8:
        return plane == 0 ? 1 : 0;
    case kPixelFormat_OneComponent16Half:
        return plane == 0 ? 2 : 0;
    case kPixelFormat_32RGBA:
    case kPixelFormat_32BGRA:
        return plane == 0 ? 4 : 0;
    case kPixelFormat_420YpCbCr8BiPlanarVideoRange:
    case kPixelFormat_420YpCbCr8BiPlanarFullRange:
        return plane == 0 ? 1 : plane == 1 ? 2 : 0;
    default:
        return 0;
    }
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(std::size_t width, std::size_t height, PixelFormatType format,
                                                 const Attributes& attributes) {
    if (!isSupportedFormat(format) || width == 0 || height == 0 || attributes.bytesPerRowAlignment == 0) {
        return nullptr;
    }
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->format_ = format;
    const bool planar = isPlanarFormat(format);
    buffer->planeCount_ = planar ? 2 : 0;
    const std::size_t planes = planar ? 2 : 1;
    std::size_t offsets[2] = {0, 0};
    std::size_t total = 0;
    for (std::size_t i = 0; i < planes; ++i) {
        Plane& p = buffer->planes_[i];
        // Rounding up gives an odd last column or row its own chroma sample: 5 x 3 luma has 3 x 2
        // chroma.
        p.width = i == 0 ? width : (width + 1) / 2;
        p.height = i == 0 ? height : (height + 1) / 2;
        std::size_t rowBytes = 0, planeBytes = 0;
        // The order matters: `total` is rounded up to the plane's start before the last test uses
        // it. For 5 x 3 bi-planar at alignment 16, luma takes 3 rows of 16 bytes, chroma starts at
        // 48 with 2 rows of 16, and the total is 80.
        if (!multiply(p.width, bytesPerPixelOfPlane(format, i), rowBytes) ||
            !roundUp(rowBytes, attributes.bytesPerRowAlignment, p.bytesPerRow) ||
            !multiply(p.bytesPerRow, p.height, planeBytes) || !roundUp(total, attributes.bytesPerRowAlignment, total) ||
            planeBytes > kMax - total) {
            return nullptr;
        }
        offsets[i] = total;
        total += planeBytes;
    }
    buffer->storage_.reset(new (std::nothrow) std::uint8_t[total]);
    if (!buffer->storage_) {
        return nullptr;
    }
    buffer->dataSize_ = total;
    // Bases can be set only now, since the block's size was unknown until both planes were laid
    // out.
    for (std::size_t i = 0; i < planes; ++i) {
        buffer->planes_[i].base = buffer->storage_.get() + offsets[i];
    }
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithBytes(std::size_t width, std::size_t height, PixelFormatType format,
                                                          void* baseAddress, std::size_t bytesPerRow,
                                                          ReleaseCallback release) {
    std::size_t rowBytes = 0, total = 0;
    if (!isSupportedFormat(format) || isPlanarFormat(format) || !baseAddress || width == 0 || height == 0 ||
        !multiply(width, bytesPerPixelOfPlane(format, 0), rowBytes) || bytesPerRow < rowBytes ||
        !multiply(bytesPerRow, height, total)) {
        return nullptr;
    }
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->format_ = format;
    buffer->planes_[0] = Plane{width, height, bytesPerRow, static_cast<std::uint8_t*>(baseAddress)};
    buffer->dataSize_ = total;
    // Taken over only after every check has passed, so on failure the memory remains the caller's
    // to release. storage_ stays empty, so the buffer never frees that memory itself.
    buffer->release_ = std::move(release);
    return buffer;
}

PixelBuffer::~PixelBuffer() {
    if (release_) {
        release_();
    }
}

std::size_t PixelBuffer::widthOfPlane(std::size_t plane) const {
    // planeCount_ is 0 for chunky buffers; raising it to 1 lets index 0 through.
    return plane < std::max<std::size_t>(planeCount_, 1) ? planes_[plane].width : 0;
}

std::size_t PixelBuffer::heightOfPlane(std::size_t plane) const {
    return plane < std::max<std::size_t>(planeCount_, 1) ? planes_[plane].height : 0;
}

std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    return plane < std::max<std::size_t>(planeCount_, 1) ? planes_[plane].bytesPerRow : 0;
}

bool PixelBuffer::lockBaseAddress(std::uint32_t) {
    lockCount_.fetch_add(1);
    return true;
}

bool PixelBuffer::unlockBaseAddress(std::uint32_t) {
    int count = lockCount_.load();
    while (count > 0) {
        // A failed exchange reloads `count`, so the loop retests it against zero. A plain
        // decrement could go negative on an unmatched unlock, and the next lock would then leave
        // the buffer counted as unlocked.
        if (lockCount_.compare_exchange_weak(count, count - 1)) {
            return true;
        }
    }
    return false;
}

void* PixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    if (!isLocked() || plane >= std::max<std::size_t>(planeCount_, 1)) {
        return nullptr;
    }
    return planes_[plane].base;
}

} // namespace gfx
