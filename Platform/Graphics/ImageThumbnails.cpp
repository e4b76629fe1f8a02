// The part of ImageSource that reduces pictures to thumbnails. Reducing draws through the 2D context (cairo), so
// it is kept apart from decoding and encoding: a program that only reads and writes pictures does not load the
// drawing library.
#include <algorithm>
#include <new>

#include "Graphics/Codecs.h"
#include "Graphics/Context.h"
#include "Graphics/ImageIO.h"

namespace gfx {

using codecs::headerProperties;
using codecs::outOfMemory;
using codecs::sourceError;

ImageRef resampleImage(const ImageRef& image, std::size_t width, std::size_t height) {
    if (!image) {
        return nullptr;
    }
    auto ctx = Context::createBitmap(width, height, image->bitsPerPixel(), image->bitmapInfo(), image->colorSpace());
    if (!ctx) {
        return nullptr;
    }
    ctx->setInterpolationQuality(InterpolationQuality::High);
    ctx->setBlendMode(BlendMode::Copy);
    ctx->drawImage(Rect(0, 0, static_cast<double>(width), static_cast<double>(height)), image);
    return ctx->createImage();
}

ImageRef ImageSource::createThumbnailAtIndex(std::size_t index, const ThumbnailOptions& options,
                                             fnd::Error* error) const {
    if (index != 0) {
        fnd::setError(error, sourceError(kImageSourceDamagedError, "The picture has no image at that index"));
        return nullptr;
    }
    if (options.maxInputSide > 0) {
        // From the header alone: a picture beyond the caller's limit is refused before any pixel is decoded. A
        // header that cannot be read is left to the decoder, which says what is wrong with it.
        if (auto props = headerProperties(type_, data_)) {
            const auto width = static_cast<std::uint64_t>((*props)[kImagePropertyPixelWidth].integerValue());
            const auto height = static_cast<std::uint64_t>((*props)[kImagePropertyPixelHeight].integerValue());
            if (width > options.maxInputSide || height > options.maxInputSide) {
                fnd::setError(error, sourceError(kImageSourceTooLargeError,
                                                 "The picture is " + std::to_string(width) + " x " +
                                                     std::to_string(height) + " pixels, larger than " +
                                                     std::to_string(options.maxInputSide) + " pixels on a side"));
                return nullptr;
            }
        }
    }
    try {
        ImageRef image = decode(options.maxPixelSize, error);
        if (!image) {
            return nullptr;
        }
        if (options.withTransform) {
            auto props = copyPropertiesAtIndex(0);
            int orientation = props ? static_cast<int>((*props)[kImagePropertyOrientation].integerValue()) : 1;
            image = applyExifOrientation(image, orientation);
        }
        const std::size_t m = options.maxPixelSize;
        if (image && m > 0 && (image->width() > m || image->height() > m)) {
            const std::size_t w = image->width(), h = image->height();
            const std::size_t nw = w >= h ? m : std::max<std::size_t>(1, (w * m + h / 2) / h);
            const std::size_t nh = w >= h ? std::max<std::size_t>(1, (h * m + w / 2) / w) : m;
            image = resampleImage(image, nw, nh);
        }
        if (!image) {
            // Turning and reducing fail only for want of memory.
            fnd::setError(error, outOfMemory());
        }
        return image;
    } catch (const std::bad_alloc&) {
        fnd::setError(error, outOfMemory());
        return nullptr;
    }
}

} // namespace gfx
