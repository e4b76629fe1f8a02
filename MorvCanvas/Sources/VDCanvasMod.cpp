/*
 * Holds an edited rectangle's pixels as a raw bitmap or as PNG data, and swaps the first for the
 * second in the background. One mutex guards both forms; encoding and decoding run outside it, on
 * references or copies taken under the lock.
 */
#include "VDCanvasMod.h"

#include "Foundation/DispatchQueue.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"

VDCanvasMod::VDCanvasMod(gfx::ImageRef image, std::optional<fnd::Data> png, const gfx::Rect& rect)
    : image_(std::move(image)), compressedImageData_(std::move(png)), rect_(rect) {}

std::shared_ptr<VDCanvasMod> VDCanvasMod::create(gfx::ImageRef image, const gfx::Rect& rect) {
    return std::make_shared<VDCanvasMod>(std::move(image), std::nullopt, rect);
}

std::shared_ptr<VDCanvasMod> VDCanvasMod::createWithCompressedData(fnd::Data png, const gfx::Rect& rect) {
    return std::make_shared<VDCanvasMod>(nullptr, std::move(png), rect);
}

gfx::ImageRef VDCanvasMod::image() const {
    std::optional<fnd::Data> png;
    {
        std::lock_guard lock(mutex_);
        if (image_) {
            return image_;
        }
        // Copied out so that a slow decode does not block other users of the record.
        png = compressedImageData_;
    }
    if (!png) {
        return nullptr;
    }
    return CGImageCreateWithTypedImageData_MorvBase(*png, std::string(gfx::kUTTypePNG));
}

std::optional<fnd::Data> VDCanvasMod::compressedImageData() const {
    std::lock_guard lock(mutex_);
    return compressedImageData_;
}

gfx::Rect VDCanvasMod::rect() const {
    std::lock_guard lock(mutex_);
    return rect_;
}

std::size_t VDCanvasMod::retainedByteCount() const {
    std::lock_guard lock(mutex_);
    std::size_t bytes = compressedImageData_ ? compressedImageData_->size() : 0;
    if (image_) {
        // Counts whole rows with any padding: 50 rows of 128 bytes give 6400, even if the picture
        // is only 100 pixels wide.
        bytes += image_->bytesPerRow() * image_->height();
    }
    return bytes;
}

void VDCanvasMod::compressImageWithCompletionHandler(std::function<void()> handler) {
    std::weak_ptr<VDCanvasMod> weak = weak_from_this();
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([weak, handler = std::move(handler)] {
        auto record = weak.lock();
        // A record dropped before its turn is not encoded, and its handler is not called.
        if (!record) {
            return;
        }
        gfx::ImageRef raw;
        {
            std::lock_guard lock(record->mutex_);
            raw = record->image_;
        }
        if (raw) {
            auto png = CGImageDataWithType_MorvBase(raw, gfx::kUTTypePNG, std::nullopt, 0.0);
            if (png && !png->empty()) {
                // Both fields change under one lock, so a reader never finds the record without
                // pixels.
                std::lock_guard lock(record->mutex_);
                record->compressedImageData_ = std::move(*png);
                record->image_ = nullptr;
            }
        }
        // Also reached when encoding failed or no raw copy was left, so the call does not signal
        // success. The mutex is free here, so the handler may use the accessors.
        if (handler) {
            handler();
        }
    });
}
