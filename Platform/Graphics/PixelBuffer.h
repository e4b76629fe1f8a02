// PixelBuffer: a block of pixel memory in one of a few camera and render formats (the platform's video pixel
// buffer): 8-bit grey, half-float grey, 32-bit RGBA and BGRA, and the bi-planar 4:2:0 luma/chroma formats that
// cameras deliver. A buffer has one plane (chunky formats) or two (bi-planar formats, where planeCount() is 2
// and the chunky accessors describe nothing). Rows of buffers that allocate their own memory are padded to a
// byte alignment; buffers made over caller memory take the caller's row size and call a release callback
// when they are destroyed.
//
// Ownership: buffers are shared through PixelBufferRef; the memory lives as long as the buffer. The base
// addresses are handed out only between lockBaseAddress and unlockBaseAddress, which count and may nest.
// Threads: any thread; locking is thread-safe, the pixels themselves are not synchronised.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace gfx {

using PixelFormatType = std::uint32_t;

// A four-character code as a number, first character in the most significant byte.
constexpr PixelFormatType fourCharCode(const char (&code)[5]) {
    return (PixelFormatType(std::uint8_t(code[0])) << 24) | (PixelFormatType(std::uint8_t(code[1])) << 16) |
           (PixelFormatType(std::uint8_t(code[2])) << 8) | PixelFormatType(std::uint8_t(code[3]));
}
// The four characters of a code, for logs.
std::string fourCharString(PixelFormatType code);

inline constexpr PixelFormatType kPixelFormat_OneComponent8 = fourCharCode("L008");
inline constexpr PixelFormatType kPixelFormat_OneComponent16Half = fourCharCode("L00h");
inline constexpr PixelFormatType kPixelFormat_32RGBA = fourCharCode("RGBA");
inline constexpr PixelFormatType kPixelFormat_32BGRA = fourCharCode("BGRA");
// Y plane of full size, then interleaved Cb, Cr at half width and half height (rounded up).
inline constexpr PixelFormatType kPixelFormat_420YpCbCr8BiPlanarVideoRange = fourCharCode("420v");
inline constexpr PixelFormatType kPixelFormat_420YpCbCr8BiPlanarFullRange = fourCharCode("420f");

struct PixelBufferAttributes {
    // Rows of allocated buffers are padded to a multiple of this many bytes (1 = tight rows).
    std::size_t bytesPerRowAlignment = 16;
};

class PixelBuffer {
public:
    using Attributes = PixelBufferAttributes;
    // Called once when a buffer made over caller memory is destroyed.
    using ReleaseCallback = std::function<void()>;

    enum LockFlags : std::uint32_t { kLockReadOnly = 1 };

    // Whether the format is one of the constants above.
    static bool isSupportedFormat(PixelFormatType format);
    static bool isPlanarFormat(PixelFormatType format);
    // Bytes of one pixel of the plane (the whole buffer for chunky formats); 0 for an unknown format or plane.
    static std::size_t bytesPerPixelOfPlane(PixelFormatType format, std::size_t plane);

    // A buffer with its own memory (not cleared). Null for an unknown format, a zero size, an alignment of 0 or
    // a size whose byte count overflows.
    static std::shared_ptr<PixelBuffer> create(std::size_t width, std::size_t height, PixelFormatType format,
                                               const Attributes& attributes = {});
    // A chunky buffer over caller memory of `bytesPerRow` x `height` bytes. Null (and the callback not called)
    // for a planar or unknown format, no memory, or rows too short for the width.
    static std::shared_ptr<PixelBuffer> createWithBytes(std::size_t width, std::size_t height, PixelFormatType format,
                                                        void* baseAddress, std::size_t bytesPerRow,
                                                        ReleaseCallback release);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    PixelFormatType pixelFormatType() const { return format_; }
    bool isPlanar() const { return planeCount_ > 0; }
    // 0 for chunky buffers, as the plane accessors then describe the whole buffer only through index 0.
    std::size_t planeCount() const { return planeCount_; }
    // Plane geometry; index 0 of a chunky buffer is the buffer itself; 0 for a plane that does not exist.
    std::size_t widthOfPlane(std::size_t plane) const;
    std::size_t heightOfPlane(std::size_t plane) const;
    std::size_t bytesPerRowOfPlane(std::size_t plane) const;
    std::size_t bytesPerRow() const { return planes_[0].bytesPerRow; }
    // Bytes of all planes with their padding.
    std::size_t dataSize() const { return dataSize_; }

    // Returns false for an unlock without a matching lock.
    bool lockBaseAddress(std::uint32_t flags = 0);
    bool unlockBaseAddress(std::uint32_t flags = 0);
    bool isLocked() const { return lockCount_.load() > 0; }
    // Null while the buffer is not locked, and for a plane that does not exist.
    void* baseAddress() const { return baseAddressOfPlane(0); }
    void* baseAddressOfPlane(std::size_t plane) const;

private:
    PixelBuffer() = default;
    struct Plane {
        std::size_t width = 0, height = 0, bytesPerRow = 0;
        std::uint8_t* base = nullptr;
    };
    std::size_t width_ = 0, height_ = 0;
    PixelFormatType format_ = 0;
    std::size_t planeCount_ = 0;
    Plane planes_[2];
    std::size_t dataSize_ = 0;
    std::unique_ptr<std::uint8_t[]> storage_;
    ReleaseCallback release_;
    std::atomic<int> lockCount_{0};
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

} // namespace gfx
