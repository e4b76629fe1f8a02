// Recipes over pixel buffers: the buffer's memory is read in place through a bitmap that keeps the buffer locked.
#include <memory>

#include "Graphics/Bitmap.h"
#include "Graphics/PixelBuffer.h"
#include "ImageFilters/Image.h"

namespace cif {

namespace {

// Holds a buffer locked read-only for as long as a bitmap reads its memory.
struct LockedPixelBuffer {
    explicit LockedPixelBuffer(std::shared_ptr<gfx::PixelBuffer> b) : buffer(std::move(b)) {
        buffer->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    }
    ~LockedPixelBuffer() { buffer->unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly); }
    LockedPixelBuffer(const LockedPixelBuffer&) = delete;
    LockedPixelBuffer& operator=(const LockedPixelBuffer&) = delete;
    std::shared_ptr<gfx::PixelBuffer> buffer;
};

} // namespace

Image Image::withPixelBuffer(const std::shared_ptr<gfx::PixelBuffer>& buffer, gfx::ColorSpaceRef space) {
    if (!buffer || buffer->pixelFormatType() != gfx::kPixelFormat_32BGRA) {
        return {};
    }
    auto locked = std::make_shared<LockedPixelBuffer>(buffer);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer->baseAddress());
    // Alpha first in a little-endian 32-bit pixel lies in memory as B, G, R, A.
    const auto bitmap = gfx::Bitmap::wrap(locked, bytes, buffer->width(), buffer->height(), 32, buffer->bytesPerRow(),
                                          gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                          space ? std::move(space) : gfx::ColorSpace::createDeviceRGB());
    if (!bitmap) {
        return {};
    }
    return withBitmap(bitmap);
}

} // namespace cif
