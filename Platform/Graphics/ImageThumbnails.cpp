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
    // The header's size: checked against the caller's limit before anything is decoded, and the size the
    // reduction is computed from. A header that cannot be read is left to the decoder, which says what is wrong.
    std::size_t fullWidth = 0, fullHeight = 0;
    if (options.maxInputSide > 0 || options.maxPixelSize > 0) {
        if (auto props = headerProperties(type_, data_)) {
            fullWidth = static_cast<std::size_t>((*props)[kImagePropertyPixelWidth].integerValue());
            fullHeight = static_cast<std::size_t>((*props)[kImagePropertyPixelHeight].integerValue());
        }
    }
    if (options.maxInputSide > 0 && (fullWidth > options.maxInputSide || fullHeight > options.maxInputSide)) {
        fnd::setError(error, sourceError(kImageSourceTooLargeError,
                                         "The picture is " + std::to_string(fullWidth) + " x " +
                                             std::to_string(fullHeight) + " pixels, larger than " +
                                             std::to_string(options.maxInputSide) + " pixels on a side"));
        return nullptr;
    }
    try {
        ImageRef image = decode(options.maxPixelSize, error);
        if (!image) {
            return nullptr;
        }
        int orientation = 1;
        if (options.withTransform) {
            auto props = copyPropertiesAtIndex(0);
            orientation = props ? static_cast<int>((*props)[kImagePropertyOrientation].integerValue()) : 1;
            image = applyExifOrientation(image, orientation);
        }
        // The reduced size follows the full picture, not the decoded one, whose sides a reduced-scale decode
        // rounds up: the result is the same size however the picture was decoded.
        std::size_t w = image ? image->width() : 0, h = image ? image->height() : 0;
        if (fullWidth > 0 && fullHeight > 0) {
            const bool turned = orientation >= 5 && orientation <= 8;
            w = turned ? fullHeight : fullWidth;
            h = turned ? fullWidth : fullHeight;
        }
        const std::size_t m = options.maxPixelSize;
        if (image && m > 0 && (w > m || h > m)) {
            const std::size_t nw = w >= h ? m : std::max<std::size_t>(1, (w * m + h / 2) / h);
            const std::size_t nh = w >= h ? std::max<std::size_t>(1, (h * m + w / 2) / w) : m;
            if (image->width() != nw || image->height() != nh) {
                image = resampleImage(image, nw, nh);
            }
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
