#include "Capture/FrameConversion.h"

#include <algorithm>
#include <cmath>

namespace capture {

namespace {

std::uint8_t clampByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Locks the buffer read-only for the lifetime of the guard.
struct ReadLock {
    explicit ReadLock(gfx::PixelBuffer& b) : buffer(b) { buffer.lockBaseAddress(gfx::PixelBuffer::kLockReadOnly); }
    ~ReadLock() { buffer.unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly); }
    gfx::PixelBuffer& buffer;
};

} // namespace

gfx::PixelBufferRef makeFullRange420FrameFromRGBA(const std::uint8_t* rgba, std::size_t width, std::size_t height) {
    if (!rgba || width == 0 || height == 0)
        return nullptr;
    auto frame = gfx::PixelBuffer::create(width, height, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    if (!frame)
        return nullptr;
    frame->lockBaseAddress();
    auto* luma = static_cast<std::uint8_t*>(frame->baseAddressOfPlane(0));
    auto* chroma = static_cast<std::uint8_t*>(frame->baseAddressOfPlane(1));
    const std::size_t lumaStride = frame->bytesPerRowOfPlane(0), chromaStride = frame->bytesPerRowOfPlane(1);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* p = rgba + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, p += 4)
            luma[y * lumaStride + x] = clampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
    for (std::size_t cy = 0; cy < frame->heightOfPlane(1); ++cy) {
        for (std::size_t cx = 0; cx < frame->widthOfPlane(1); ++cx) {
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (std::size_t y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
                for (std::size_t x = 2 * cx; x < std::min(2 * cx + 2, width); ++x) {
                    const std::uint8_t* p = rgba + (y * width + x) * 4;
                    r += p[0], g += p[1], b += p[2], ++n;
                }
            }
            r /= n, g /= n, b /= n;
            chroma[cy * chromaStride + 2 * cx] = clampByte(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);
            chroma[cy * chromaStride + 2 * cx + 1] = clampByte(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);
        }
    }
    frame->unlockBaseAddress();
    return frame;
}

gfx::PixelBufferRef makeFullRange420FrameFromBitmap(const gfx::Bitmap& bitmap) {
    if (bitmap.width() == 0 || bitmap.height() == 0)
        return nullptr;
    const auto rgba = bitmap.rgbaPixels();
    return makeFullRange420FrameFromRGBA(rgba.data(), bitmap.width(), bitmap.height());
}

std::vector<std::uint8_t> rgbaPixelsOfFrame(const gfx::PixelBuffer& constBuffer) {
    auto& buffer = const_cast<gfx::PixelBuffer&>(constBuffer);
    const std::size_t w = buffer.width(), h = buffer.height();
    const auto format = buffer.pixelFormatType();
    std::vector<std::uint8_t> out;
    ReadLock lock(buffer);
    if (format == gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange ||
        format == gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange) {
        const bool video = format == gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange;
        const auto* luma = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(0));
        const auto* chroma = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(1));
        const std::size_t ls = buffer.bytesPerRowOfPlane(0), cs = buffer.bytesPerRowOfPlane(1);
        out.resize(w * h * 4);
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                double Y = luma[y * ls + x];
                double cb = chroma[(y / 2) * cs + (x / 2) * 2] - 128.0;
                double cr = chroma[(y / 2) * cs + (x / 2) * 2 + 1] - 128.0;
                if (video) {
                    Y = (Y - 16.0) * 255.0 / 219.0;
                    cb *= 255.0 / 224.0;
                    cr *= 255.0 / 224.0;
                }
                std::uint8_t* p = &out[(y * w + x) * 4];
                p[0] = clampByte(Y + 1.402 * cr);
                p[1] = clampByte(Y - 0.344136 * cb - 0.714136 * cr);
                p[2] = clampByte(Y + 1.772 * cb);
                p[3] = 255;
            }
        }
    } else if (format == gfx::kPixelFormat_32BGRA || format == gfx::kPixelFormat_32RGBA ||
               format == gfx::kPixelFormat_OneComponent8) {
        const auto* base = static_cast<const std::uint8_t*>(buffer.baseAddress());
        out.resize(w * h * 4);
        for (std::size_t y = 0; y < h; ++y) {
            const std::uint8_t* row = base + y * buffer.bytesPerRow();
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* p = &out[(y * w + x) * 4];
                if (format == gfx::kPixelFormat_OneComponent8) {
                    p[0] = p[1] = p[2] = row[x];
                } else {
                    const std::uint8_t* s = row + 4 * x;
                    const bool bgra = format == gfx::kPixelFormat_32BGRA;
                    p[0] = bgra ? s[2] : s[0];
                    p[1] = s[1];
                    p[2] = bgra ? s[0] : s[2];
                }
                p[3] = 255;
            }
        }
    }
    return out;
}

gfx::ImageRef bitmapOfFrame(const gfx::PixelBuffer& buffer) {
    auto rgba = rgbaPixelsOfFrame(buffer);
    if (rgba.empty())
        return nullptr;
    auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(rgba));
    return gfx::Bitmap::wrap(owner, owner->data(), buffer.width(), buffer.height(), 32, buffer.width() * 4,
                             gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createSRGB());
}

} // namespace capture
