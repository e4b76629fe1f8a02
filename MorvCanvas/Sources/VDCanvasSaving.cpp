// Encoding a page as the PNG ink bitmap and its square JPEG thumbnail (the page's top square).
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "VDCanvas.h"
#include "VDCanvasExportPreview.h"
#include "ValueAdditions.h"

namespace {

// The whole pixels of `rect` (origin at the top left of the image) that lie inside the image, as a view that
// shares the image's pixels.
gfx::ImageRef croppedImage(const gfx::ImageRef& image, const gfx::Rect& rect) {
    const gfx::Rect area =
        rect.integral().intersection(gfx::Rect(0, 0, double(image->width()), double(image->height())));
    if (area.isEmpty()) {
        return nullptr;
    }
    const auto x = std::size_t(area.x()), y = std::size_t(area.y());
    const auto w = std::size_t(area.width()), h = std::size_t(area.height());
    if (x == 0 && y == 0 && w == image->width() && h == image->height()) {
        return image;
    }
    const std::uint8_t* origin = image->bytes() + y * image->bytesPerRow() + x * (image->bitsPerPixel() / 8);
    return gfx::Bitmap::wrap(image, origin, w, h, image->bitsPerPixel(), image->bytesPerRow(), image->bitmapInfo(),
                             image->colorSpace());
}

fnd::Error encodingError(const char* what) {
    return fnd::Error::withDescription(kVDCanvasErrorDomain, kVDCanvasErrorEncodingFailed,
                                       std::string("The page could not be encoded as ") + what + ".");
}

} // namespace

gfx::ImageRef VDReducedImage(const gfx::ImageRef& image, std::size_t limit) {
    const std::size_t w = image->width(), h = image->height();
    // Averaging bytes is right for opaque and premultiplied layouts, not for straight alpha.
    const std::size_t channels = image->bitsPerPixel() / 8;
    const auto alpha = image->alphaInfo();
    const bool averageable = (channels == 1 || channels == 2 || channels == 4) && alpha != gfx::kAlphaFirst &&
                             alpha != gfx::kAlphaLast && image->bitsPerPixel() % 8 == 0;
    if (!averageable || (w <= limit && h <= limit)) {
        return CGImageCreateScaledToMaxPixelSize_MorvBase(image, limit, gfx::InterpolationQuality::Default);
    }
    // The size the drawn reduction gives.
    const std::size_t nw = w <= h ? std::max<std::size_t>(1, (w * limit + h / 2) / h) : limit;
    const std::size_t nh = w <= h ? limit : std::max<std::size_t>(1, (h * limit + w / 2) / w);
    auto out = gfx::Bitmap::create(nw, nh, image->bitsPerPixel(), image->bitmapInfo(), image->colorSpace());
    if (!out) {
        return nullptr;
    }
    const int type = CV_8UC(int(channels));
    const cv::Mat in(int(h), int(w), type, const_cast<std::uint8_t*>(image->bytes()), image->bytesPerRow());
    cv::Mat view(int(nh), int(nw), type, out->mutableBytes(), out->bytesPerRow());
    cv::resize(in, view, view.size(), 0, 0, cv::INTER_AREA);
    return out;
}

std::optional<fnd::Dictionary> VDCanvas::saveCanvasImage(const gfx::ImageRef& image, const fnd::Dictionary& options,
                                                         fnd::Error* error) {
    if (!image) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "imref == ((void *)0)");
    }
    gfx::Rect cropRect(0, 0, double(image->width()), double(image->height()));
    if (auto it = options.find("cropRect"); it != options.end() && !it->second.isNull()) {
        cropRect = ex_CGRectValue(it->second);
    }
    bool skipThumbnail = false;
    if (auto it = options.find("skipThumbnail"); it != options.end()) {
        skipThumbnail = it->second.boolValue();
    }
    std::int64_t thumbnailSize = 512;
    if (auto it = options.find("thumbnailSize"); it != options.end() && it->second.isNumber()) {
        thumbnailSize = std::int64_t(it->second.doubleValue());
    }

    // A page that cannot be stored is a failure the caller must see: no partial result is returned.
    gfx::ImageRef crop = croppedImage(image, cropRect);
    std::optional<fnd::Data> png;
    if (crop) {
        png = CGImageDataWithType_MorvBase(crop, gfx::kUTTypePNG, std::nullopt, 0.0);
    }
    if (!png || png->empty()) {
        fnd::setError(error, encodingError("PNG"));
        return std::nullopt;
    }
    fnd::Dictionary result{{"imageData", std::move(*png)}};

    std::size_t thumbnailLength = 0;
    if (!skipThumbnail) {
        const double w = double(crop->width()), h = double(crop->height());
        const double dx = std::max((w - h) / 2, 0.0);
        // The square at the page's top (centred across a landscape page), shrunk inwards to whole pixels: a card
        // shows the page's title and first lines, as a page is read, not a band from its middle.
        const double left = std::ceil(dx), right = std::floor(w - dx);
        const double top = 0, bottom = h > w ? right - left : h;
        gfx::ImageRef square = croppedImage(crop, gfx::Rect(left, top, right - left, bottom - top));
        gfx::ImageRef scaled;
        if (square && thumbnailSize > 0) {
            scaled = VDReducedImage(square, std::size_t(thumbnailSize));
        }
        std::optional<fnd::Data> jpeg;
        if (scaled) {
            jpeg = CGImageDataWithType_MorvBase(scaled, gfx::kUTTypeJPEG, std::nullopt, 0.8);
        }
        if (!jpeg || jpeg->empty()) {
            fnd::setError(error, encodingError("a JPEG thumbnail"));
            return std::nullopt;
        }
        thumbnailLength = jpeg->size();
        result["thumbnailData"] = std::move(*jpeg);
    }
    EXLogVerbose("Image data size (PNG): %d, thumbnail data size (JPG): %d", int(result["imageData"].getData()->size()),
                 int(thumbnailLength));
    return result;
}

void VDCanvas::saveWithOptions(const fnd::Dictionary& options, SaveHandler completionHandler) {
    gfx::ImageRef snapshot = createBitmapImage();
    fnd::DispatchQueue::global()->async([snapshot, options, completionHandler] {
        std::optional<fnd::Data> imageData, thumbnailData;
        std::optional<fnd::Error> reported;
        if (!snapshot) {
            reported = fnd::Error::withDescription(kVDCanvasErrorDomain, kVDCanvasErrorEncodingFailed,
                                                   "The canvas has no page to save.");
        } else {
            fnd::Error error;
            if (auto result = saveCanvasImage(snapshot, options, &error)) {
                if (auto it = result->find("imageData"); it != result->end()) {
                    imageData = *it->second.getData();
                }
                if (auto it = result->find("thumbnailData"); it != result->end()) {
                    thumbnailData = *it->second.getData();
                }
            } else {
                reported = error;
            }
        }
        if (!completionHandler) {
            return;
        }
        fnd::DispatchQueue::main()->async([completionHandler, imageData, thumbnailData, reported] {
            completionHandler(imageData, thumbnailData, reported);
        });
    });
}

gfx::ImageRef VDCanvas::emptyCanvasImageWithSize(gfx::Size size) {
    const auto w = std::size_t(size.width), h = std::size_t(size.height);
    return gfx::makeGrayImage(w, h, std::vector<std::uint8_t>(w * h, 255));
}
