/*
 * Supplies the bytes of raster images, either from a stored block of data or on demand through a
 * callback, and turns an image into a bitmap. An image holds only its layout and a shared
 * provider; no pixels are read when it is created. They are fetched when bitmap() asks for a full
 * copy, which may come back shorter than the layout needs.
 */
#include "IPRasterImage.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<IPDataProvider> IPDataProvider::createWithData(fnd::Data data) {
    auto provider = std::shared_ptr<IPDataProvider>(new IPDataProvider());
    // Taken before the move on the next line, which may leave `data` empty.
    provider->size_ = data.size();
    provider->data_ = std::move(data);
    return provider;
}

std::shared_ptr<IPDataProvider> IPDataProvider::createDirect(std::size_t size, GetBytes getBytes,
                                                             std::function<void()> release) {
    auto provider = std::shared_ptr<IPDataProvider>(new IPDataProvider());
    provider->size_ = size;
    provider->getBytes_ = std::move(getBytes);
    provider->release_ = std::move(release);
    return provider;
}

// The release callback runs before the members are destroyed, so whatever getBytes_ captured still
// exists at that moment.
IPDataProvider::~IPDataProvider() {
    if (release_) {
        release_();
    }
}

std::size_t IPDataProvider::getBytes(void* destination, std::size_t position, std::size_t count) const {
    if (getBytes_) {
        // The callback gets the range unchecked and must clamp it itself, returning the number of
        // bytes it wrote.
        return getBytes_(destination, position, count);
    }
    if (position >= data_.size()) {
        return 0;
    }
    std::size_t n = std::min(count, data_.size() - position);
    std::memcpy(destination, data_.data() + position, n);
    return n;
}

// Keeps asking until size_ bytes have arrived, as a callback may deliver less than requested: 600
// and then 400 of 1000, say.
fnd::Data IPDataProvider::copyData() const {
    fnd::Data data(size_);
    std::size_t done = 0;
    while (done < size_) {
        std::size_t n = getBytes(data.data() + done, done, size_ - done);
        // A callback with nothing more to give would otherwise keep the loop running forever; the
        // result is cut to what arrived.
        if (n == 0) {
            break;
        }
        done += n;
    }
    data.resize(done);
    return data;
}

std::shared_ptr<IPRasterImage> IPRasterImage::create(std::size_t width, std::size_t height,
                                                     std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                                     std::size_t bytesPerRow, gfx::ColorSpaceRef colorSpace,
                                                     std::uint32_t bitmapInfo,
                                                     std::shared_ptr<IPDataProvider> provider) {
    // Yields null for an empty image or a missing provider. The other layout values are stored
    // unchecked.
    if (!provider || width == 0 || height == 0) {
        return nullptr;
    }
    auto image = std::shared_ptr<IPRasterImage>(new IPRasterImage());
    image->width_ = width;
    image->height_ = height;
    image->bitsPerComponent_ = bitsPerComponent;
    image->bitsPerPixel_ = bitsPerPixel;
    image->bytesPerRow_ = bytesPerRow;
    image->colorSpace_ = std::move(colorSpace);
    image->bitmapInfo_ = bitmapInfo;
    image->provider_ = std::move(provider);
    return image;
}

gfx::ImageRef IPRasterImage::bitmap() const {
    if (bitsPerComponent_ != 8) {
        return nullptr;
    }
    auto data = std::make_shared<fnd::Data>(copyData());
    // Needs every row at full stride, the last one included: 10 rows of 64 bytes require 640.
    if (data->size() < bytesPerRow_ * height_) {
        return nullptr;
    }
    // 32-bit big-endian order is the byte order gfx::Bitmap reads by default.
    std::uint32_t info = bitmapInfo_;
    if ((info & gfx::kBitmapByteOrderMask) == kIPBitmapByteOrder32Big) {
        info &= ~gfx::kBitmapByteOrderMask;
    }
    const std::uint8_t* bytes = data->data();
    // The shared_ptr points at the bytes but shares ownership of `data`, so the bitmap can keep
    // the copy alive without copying again.
    return gfx::Bitmap::wrap(std::shared_ptr<const void>(data, bytes), bytes, width_, height_, bitsPerPixel_,
                             bytesPerRow_, info, colorSpace_);
}
