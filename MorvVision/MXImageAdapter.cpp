/*
 * Gives pixel memory a describing record and derives further records from it. The factories return
 * shared pointers, and the rectangle operations first pass through one routine that checks the
 * rectangle, flips it to top-down rows and rounds it. From there a view points into the same bytes
 * and holds its parent as data source, while a copy gets a new block with rows packed tightly.
 * Because a view holds its parent, and the parent its own source, a chain of views keeps the first
 * owner alive. The data source is the one field guarded by a lock.
 */
#include "MXImageAdapter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MXAdapterSupport.h"

// Casting looks up both the old and the new code here before comparing them, so a code without a
// size throws even when an adapter is cast to the format it already has.
std::size_t MXImageFormatGetBitsPerPixel(MXImageFormat format) {
    switch (format) {
    case kMXImageFormat_1BIT:
        return 1;
    case kMXImageFormat_8LUM:
        return 8;
    case kMXImageFormat_16BR:
    case kMXImageFormat_16FLUM:
        return 16;
    case kMXImageFormat_24RYB:
    case kMXImageFormat_24YBR:
    case kMXImageFormat_24RGB:
        return 24;
    case kMXImageFormat_32RGBA:
    case kMXImageFormat_32BGRA:
    case kMXImageFormat_32ARGB:
    case kMXImageFormat_32FBR:
    case kMXImageFormat_32FLUM:
        return 32;
    case kMXImageFormat_128FRGBX:
        return 128;
    default:
        throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
    }
}

// The default row length has no padding: width 10 with 3 components of 8 bits gives 30 bytes. It
// is computed from the parameters, so it does not depend on the order in which members are
// initialised.
MXImageAdapter::MXImageAdapter(void* data, DataSource dataSource, std::size_t width, std::size_t height,
                               std::size_t bytesPerRow, std::size_t bitsPerComponent, std::size_t componentsPerPixel,
                               MXImageFormat format)
    : imageData_(data), imageDataSource_(std::move(dataSource)), width_(width), height_(height),
      bytesPerRow_(bytesPerRow != 0 ? bytesPerRow : width * bitsPerComponent * componentsPerPixel / 8),
      componentsPerPixel_(componentsPerPixel), bitsPerComponent_(bitsPerComponent), format_(format) {}

MXImageAdapter::MXImageAdapter(void* data, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                               std::size_t bitsPerComponent, std::size_t componentsPerPixel, MXImageFormat format)
    : MXImageAdapter(data, nullptr, width, height, bytesPerRow, bitsPerComponent, componentsPerPixel, format) {}

MXImageAdapter::Ref MXImageAdapter::imageAdapterWithData(void* data, DataSource dataSource, std::size_t width,
                                                         std::size_t height, std::size_t bytesPerRow,
                                                         std::size_t bitsPerComponent, std::size_t componentsPerPixel,
                                                         MXImageFormat format) {
    return std::make_shared<MXImageAdapter>(data, std::move(dataSource), width, height, bytesPerRow, bitsPerComponent,
                                            componentsPerPixel, format);
}

MXImageAdapter::Ref MXImageAdapter::imageAdapterWithData(void* data, std::size_t width, std::size_t height,
                                                         std::size_t bytesPerRow, std::size_t bitsPerComponent,
                                                         std::size_t componentsPerPixel, MXImageFormat format) {
    return std::make_shared<MXImageAdapter>(data, width, height, bytesPerRow, bitsPerComponent, componentsPerPixel,
                                            format);
}

MXImageAdapter::Ref MXImageAdapter::imageAdapterWithAllocatedDataForWidth(std::size_t width, std::size_t height,
                                                                          std::size_t bytesPerRow,
                                                                          std::size_t bitsPerComponent,
                                                                          std::size_t componentsPerPixel,
                                                                          MXImageFormat format) {
    // Built without memory first, so that the constructor settles the row length and totalBytes()
    // can then size the block.
    auto adapter = std::make_shared<MXImageAdapter>(nullptr, width, height, bytesPerRow, bitsPerComponent,
                                                    componentsPerPixel, format);
    // The block is left uncleared, as callers overwrite it; fnd::Data would zero it.
    std::shared_ptr<std::uint8_t[]> block(new std::uint8_t[std::max<std::size_t>(adapter->totalBytes(), 1)]);
    adapter->imageData_ = block.get();
    // Shares ownership with the block, whose local pointer ends on return. From then on this data
    // source alone keeps imageData_ valid.
    adapter->imageDataSource_ = std::shared_ptr<const void>(block, block.get());
    return adapter;
}

// An adapter made on the stack has no shared owner, so the lock yields null and this raises
// instead of producing a view that could outlive its parent.
MXImageAdapter::Ref MXImageAdapter::sharedSelf() {
    Ref self = weak_from_this().lock();
    MX_RAISE_IF(fnd::kInternalInconsistencyException, !self, "self is not held by a shared pointer");
    return self;
}

void MXImageAdapter::integralRect(const gfx::Rect& rect, std::size_t& x0, std::size_t& y0, std::size_t& w,
                                  std::size_t& h) const {
    // Must precede the casts below: converting a negative double to an unsigned integer is
    // undefined. With height 100, the rectangle (10, 20, 30, 40) passes and becomes x0 10, y0 40,
    // w 30, h 40.
    MX_RAISE_ARG_IF(!mxdetail::rectContainsRect(extent(), rect), "!CGRectContainsRect(self.extent, tileRect)");
    gfx::Rect r = mxdetail::roundedRect(flippedRect(rect));
    x0 = std::size_t(r.x());
    y0 = std::size_t(r.y());
    w = std::size_t(r.width());
    h = std::size_t(r.height());
}

MXImageAdapter::Ref MXImageAdapter::imageAdapterByReferencingRect(const gfx::Rect& rect) {
    std::size_t x0, y0, w, h;
    integralRect(rect, x0, y0, w, h);
    // With pixels smaller than a byte, bytesPerPixel() is 0 and x0 would drop out of the address,
    // which can only name whole bytes.
    MX_RAISE_ARG_IF(componentsPerPixel_ * bitsPerComponent_ < 8, "bytespp == 0");
    // With 400 bytes per row and 4 per pixel, x0 10 and y0 40 give offset 40 * 400 + 10 * 4 =
    // 16040.
    auto* data = static_cast<std::uint8_t*>(imageData_) + y0 * bytesPerRow_ + x0 * bytesPerPixel();
    // The view keeps the parent's row length, so stepping one row skips the pixels outside the
    // rectangle. Its colour space starts null and is not taken from the parent.
    return imageAdapterWithData(data, sharedSelf(), w, h, bytesPerRow_, bitsPerComponent_, componentsPerPixel_,
                                format_);
}

MXImageAdapter::Ref MXImageAdapter::imageAdapterByCopyingRect(const gfx::Rect& rect) const {
    std::size_t x0, y0, w, h;
    integralRect(rect, x0, y0, w, h);
    const std::size_t bpp = bytesPerPixel();
    auto copy = imageAdapterWithAllocatedDataForWidth(w, h, bpp * w, bitsPerComponent_, componentsPerPixel_, format_);
    const auto* src = static_cast<const std::uint8_t*>(imageData_) + y0 * bytesPerRow_ + x0 * bpp;
    auto* dst = static_cast<std::uint8_t*>(copy->imageData());
    // Copied row by row because the row lengths differ: 10 pixels of 4 bytes take 40 bytes in the
    // copy, whatever the source row holds. An empty rectangle copies nothing.
    for (std::size_t row = 0; row < h && bpp * w > 0; ++row) {
        std::memcpy(dst + row * copy->bytesPerRow(), src + row * bytesPerRow_, bpp * w);
    }
    return copy;
}

// Relabels the bytes without converting them. Only the total bits must agree, so 16BR to 16FLUM
// passes, and the view still reports the component count and depth of the source.
MXImageAdapter::Ref MXImageAdapter::imageAdapterByCastingToFormat(MXImageFormat format) {
    MX_RAISE_ARG_IF(MXImageFormatGetBitsPerPixel(format) != MXImageFormatGetBitsPerPixel(format_),
                    "MXImageFormatGetBitsPerPixel(fmt) != MXImageFormatGetBitsPerPixel(self.format)");
    return imageAdapterWithData(imageData_, sharedSelf(), width_, height_, bytesPerRow_, bitsPerComponent_,
                                componentsPerPixel_, format);
}

// Returns its own shared pointer taken under the lock, so the caller's owner survives a
// replacement by another thread.
MXImageAdapter::DataSource MXImageAdapter::imageDataSource() const {
    std::lock_guard lock(dataSourceMutex_);
    return imageDataSource_;
}

// Leaves imageData_ as it is, so the new source must keep that same memory valid.
void MXImageAdapter::setImageDataSource(DataSource dataSource) {
    DataSource old;
    {
        std::lock_guard lock(dataSourceMutex_);
        // Were the old owner destroyed under the lock, a destructor calling back into
        // imageDataSource() would lock this non-recursive mutex twice.
        old = std::exchange(imageDataSource_, std::move(dataSource));
    }
    // The previous owner is released outside the lock: its destruction may run arbitrary code.
}

void MXImageAdapter::setColorspace(gfx::ColorSpaceRef colorspace) {
    if (colorspace != colorspace_) {
        colorspace_ = std::move(colorspace);
    }
}

// The conversion is its own inverse: with height 100, y 20 and h 40 give 40, and flipping again
// gives 100 - (40 + 40) = 20.
gfx::Rect MXImageAdapter::flippedRect(const gfx::Rect& rect) const {
    return gfx::Rect(rect.x(), double(height_) - (rect.y() + rect.height()), rect.width(), rect.height());
}

std::string MXImageAdapter::description() const {
    char buffer[160];
    // The casts match the %d conversions, which expect int; values beyond the range of int do not
    // print faithfully.
    std::snprintf(buffer, sizeof buffer, "<MXImageAdapter: %p> w: %d h: %d bpr: %d bpc: %d cpp: %d format: %d",
                  static_cast<const void*>(this), int(width_), int(height_), int(bytesPerRow_), int(bitsPerComponent_),
                  int(componentsPerPixel_), int(format_));
    return buffer;
}

bool MXImageAdapter::writeToRawFile(const std::string& path) const {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const std::size_t count = totalBytes();
    bool ok = count == 0 || std::fwrite(imageData_, 1, count, file) == count;
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its result counts because buffered bytes may only reach the disk here. A failure leaves the
    // partial file in place.
    return std::fclose(file) == 0 && ok;
}
