// IPRasterImage: the image a drawable exports (the platform's CGImage): width, height, component and pixel
// sizes, row bytes, bitmap information, a colour space, and a data provider that hands out the bytes. The
// provider either owns a copy of the pixels or reads them on demand from elsewhere (a pixel buffer), so
// an image may show later changes of that memory. Unlike gfx::Bitmap it also carries 32-bit float
// components. Immutable once made; shared through std::shared_ptr; reading is safe from any thread as long
// as the provider's source is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ColorSpace.h"

// The source of an image's bytes.
class IPDataProvider {
public:
    // Over bytes the provider owns.
    static std::shared_ptr<IPDataProvider> createWithData(fnd::Data data);
    // Over a reader called for each request: it copies up to `count` bytes from `position` into `destination`
    // and answers how many it copied. `release` runs once when the provider goes.
    using GetBytes = std::function<std::size_t(void* destination, std::size_t position, std::size_t count)>;
    static std::shared_ptr<IPDataProvider> createDirect(std::size_t size, GetBytes getBytes,
                                                        std::function<void()> release);
    ~IPDataProvider();
    IPDataProvider(const IPDataProvider&) = delete;
    IPDataProvider& operator=(const IPDataProvider&) = delete;

    std::size_t size() const { return size_; }
    std::size_t getBytes(void* destination, std::size_t position, std::size_t count) const;
    // Every byte, read now.
    fnd::Data copyData() const;

private:
    IPDataProvider() = default;
    std::size_t size_ = 0;
    fnd::Data data_;
    GetBytes getBytes_;
    std::function<void()> release_;
};

class IPRasterImage {
public:
    static std::shared_ptr<IPRasterImage> create(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                                 std::size_t bitsPerPixel, std::size_t bytesPerRow,
                                                 gfx::ColorSpaceRef colorSpace, std::uint32_t bitmapInfo,
                                                 std::shared_ptr<IPDataProvider> provider);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bitsPerComponent() const { return bitsPerComponent_; }
    std::size_t bitsPerPixel() const { return bitsPerPixel_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const gfx::ColorSpaceRef& colorSpace() const { return colorSpace_; }
    std::uint32_t bitmapInfo() const { return bitmapInfo_; }
    const std::shared_ptr<IPDataProvider>& dataProvider() const { return provider_; }

    // The pixels, read from the provider now.
    fnd::Data copyData() const { return provider_->copyData(); }
    // An 8-bit bitmap with the same layout, or null for other component sizes.
    gfx::ImageRef bitmap() const;

private:
    IPRasterImage() = default;
    std::size_t width_ = 0, height_ = 0, bitsPerComponent_ = 0, bitsPerPixel_ = 0, bytesPerRow_ = 0;
    gfx::ColorSpaceRef colorSpace_;
    std::uint32_t bitmapInfo_ = 0;
    std::shared_ptr<IPDataProvider> provider_;
};

using IPRasterImageRef = std::shared_ptr<IPRasterImage>;

// Bitmap information bits beyond those of gfx::Bitmap.
inline constexpr std::uint32_t kIPBitmapByteOrder32Big = 4u << 12;
inline constexpr std::uint32_t kIPBitmapFloatComponents = 1u << 8;
