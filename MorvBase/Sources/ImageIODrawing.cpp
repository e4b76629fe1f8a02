// The functions of ImageIO.h that draw: bitmap contexts laid out after an image, scaling by redrawing and
// thumbnails (reduced by drawing). They are kept out of ImageIO.cpp so that a program that only decodes and encodes
// images does not pull in the 2D drawing context (and with it cairo).
#include "EXDebug.h"
#include "Graphics/Context.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"

// Copies no pixels: only the layout follows the image, while the caller chooses the size. Rows are
// packed without padding, so a colour image laid out 100 wide gets 32 * 100 / 8 = 400 bytes a row.
// A null image gives null.
std::unique_ptr<gfx::Context> CGBitmapContextCreateForImage_MorvBase(const gfx::ImageRef& image, std::size_t width,
                                                                     std::size_t height) {
    if (!image) {
        return nullptr;
    }
    const std::size_t components = image->numberOfColorComponents();
    const std::uint32_t alpha = image->alphaInfo();
    gfx::ColorSpaceRef space;
    std::size_t bitsPerPixel;
    std::uint32_t info;
    // Tested before the component count, because an alpha-only picture needs one 8-bit channel
    // whatever its count is. With fewer than three components it gets no colour space at all.
    if (alpha == gfx::kAlphaOnly) {
        space = components < 3 ? nullptr : CGColorSpaceGetDeviceRGB_MorvBase();
        bitsPerPixel = 8;
        info = gfx::kAlphaOnly;
    } else if (components < 3) {
        space = CGColorSpaceGetDeviceGray_MorvBase();
        // Values 1 to 4 count as carrying alpha, here and in the colour branch. Whichever of them
        // the image has, the bitmap stores alpha first and premultiplied.
        const bool hasAlpha = alpha >= 1 && alpha <= 4;
        bitsPerPixel = hasAlpha ? 16 : 8;
        info = hasAlpha ? gfx::kAlphaPremultipliedFirst : gfx::kAlphaNone;
    } else {
        space = CGColorSpaceGetDeviceRGB_MorvBase();
        bitsPerPixel = 32;
        info = alpha >= 1 && alpha <= 4 ? gfx::kAlphaPremultipliedFirst : gfx::kAlphaNoneSkipFirst;
    }
    return gfx::Context::createBitmap(width, height, bitsPerPixel, info, space, bitsPerPixel * width / 8);
}

gfx::ImageRef CGImageCreateScaledToMaxPixelSize_MorvBase(const gfx::ImageRef& image, std::size_t maxSize,
                                                         gfx::InterpolationQuality quality) {
    if (!image) {
        return nullptr;
    }
    const std::size_t w = image->width(), h = image->height(), m = maxSize;
    std::size_t nw = w, nh = h;
    // Only shrinks; an image that fits is redrawn at its own size. The longer side becomes m and
    // the other keeps the ratio, rounded by adding half the divisor: 4000 x 3000 with m = 1000
    // gives nh = (3000 * 1000 + 2000) / 4000 = 750. The divisor is the longer side, which exceeds
    // m here, so it is not zero.
    if (w > m || h > m) {
        if (w <= h) {
            nh = m, nw = (w * m + h / 2) / h;
        } else {
            nw = m, nh = (h * m + w / 2) / w;
        }
    }
    auto context = CGBitmapContextCreateForImage_MorvBase(image, nw, nh);
    if (!context) {
        return nullptr;
    }
    // Has to come before the draw, which is the step that resamples.
    context->setInterpolationQuality(quality);
    context->drawImage(gfx::Rect(0, 0, static_cast<double>(nw), static_cast<double>(nh)), image);
    return context->createImage();
}

gfx::ImageRef CGImageCreateThumbnailWithURL_MorvBase(const std::string& path, std::size_t index,
                                                     std::size_t maxPixelSize) {
    auto source = gfx::ImageSource::createWithPath(path);
    return source ? source->createThumbnailAtIndex(index, {maxPixelSize, true}) : nullptr;
}

// Passes no type, so each call logs the missing-type warning; callers that know the type should
// use the typed function.
gfx::ImageRef CGImageCreateThumbnailWithImageData_MorvBase(const fnd::Data& data, std::size_t index,
                                                           std::size_t maxPixelSize) {
    return CGImageCreateThumbnailWithTypedImageData_MorvBase(data, std::nullopt, index, maxPixelSize);
}

gfx::ImageRef CGImageCreateThumbnailWithTypedImageData_MorvBase(const fnd::Data& data,
                                                                const std::optional<std::string>& uti,
                                                                std::size_t index, std::size_t maxPixelSize) {
    if (!uti) {
        EXLogWarning("%s", morvbase_detail::kMissingUTIWarning);
    }
    auto source = gfx::ImageSource::createWithData(data, uti);
    return source ? source->createThumbnailAtIndex(index, {maxPixelSize, true}) : nullptr;
}
