// Adapters over pixel buffers, images of adapters (shared or copied), image files, and image recipes rendered
// into adapters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "EXDebug.h"
#include "Graphics/ImageIO.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "MXAdapterSupport.h"
#include "MXImageAdapter.h"

namespace {

// Writes the two counts only for a type it knows; for any other it returns Unknown and leaves them
// alone, so callers check the format first.
MXImageFormat formatOfChunkyPixelBuffer(gfx::PixelFormatType type, std::size_t& components, std::size_t& bits) {
    switch (type) {
    case gfx::kPixelFormat_OneComponent8:
        components = 1, bits = 8;
        return kMXImageFormat_8LUM;
    case gfx::kPixelFormat_OneComponent16Half:
        components = 1, bits = 16;
        return kMXImageFormat_16FLUM;
    case gfx::kPixelFormat_32RGBA:
        components = 4, bits = 8;
        return kMXImageFormat_32RGBA;
    case gfx::kPixelFormat_32BGRA:
        components = 4, bits = 8;
        return kMXImageFormat_32BGRA;
    default:
        return kMXImageFormat_Unknown;
    }
}

fnd::Dictionary sharedDataOptions() {
    fnd::Dictionary options;
    options[kMXImageAdapterOptionSharedData] = true;
    return options;
}

bool isBiPlanar420(gfx::PixelFormatType type) {
    return type == gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange ||
           type == gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange;
}

// A tight 8-bit copy of formats that images cannot hold at their own depth.
std::shared_ptr<std::vector<std::uint8_t>> eightBitCopy(const MXImageAdapter& a, std::size_t channels) {
    // Rows are packed without padding: 5 pixels of 3 channels take 15 bytes, whatever the source
    // stride.
    auto out = std::make_shared<std::vector<std::uint8_t>>(a.width() * a.height() * channels);
    for (std::size_t y = 0; y < a.height(); ++y) {
        const auto* row = static_cast<const std::uint8_t*>(a.imageData()) + y * a.bytesPerRow();
        std::uint8_t* d = out->data() + y * a.width() * channels;
        for (std::size_t x = 0; x < a.width(); ++x) {
            // Both source formats hold four components per pixel, so the read position steps by 4
            // even when only three channels are written.
            for (std::size_t c = 0; c < channels; ++c) {
                if (a.format() == kMXImageFormat_64RGBA) {
                    std::uint16_t v;
                    std::memcpy(&v, row + (x * 4 + c) * 2, 2);
                    // Rounds to nearest in integers: 128 gives 65407 / 65535 = 0, 129 gives 65662
                    // / 65535 = 1, and 65535 gives 255. The largest sum, 16744192, fits 32 bits.
                    d[x * channels + c] = std::uint8_t((v * 255u + 32767u) / 65535u);
                } else { // 128FRGBX: R, G, B of four floats
                    float v;
                    std::memcpy(&v, row + (x * 4 + c) * 4, 4);
                    // NaN is tested first because clamp would let it through, and rounding it
                    // gives no defined byte.
                    v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
                    d[x * channels + c] = std::uint8_t(std::lround(v * 255.0f));
                }
            }
        }
    }
    return out;
}

} // namespace

MXImageAdapter::Ref MXImageAdapter::imageAdapterWithPixelBuffer(const gfx::PixelBuffer& buffer) {
    MX_RAISE_IF("Unsupported planar", buffer.isPlanar(), "CVPixelBufferIsPlanar(buffer)");
    std::size_t components = 0, bits = 0;
    const MXImageFormat f = formatOfChunkyPixelBuffer(buffer.pixelFormatType(), components, bits);
    MX_RAISE_IF("Unsupported format", f == kMXImageFormat_Unknown, "f == kMXImageFormat_Unknown");
    // An unlocked buffer hands out no memory; an adapter over nothing would fail far from the cause.
    MX_RAISE_IF(fnd::kInternalInconsistencyException, buffer.baseAddress() == nullptr,
                "CVPixelBufferGetBaseAddress(buffer) == NULL");
    return imageAdapterWithData(buffer.baseAddress(), buffer.width(), buffer.height(), buffer.bytesPerRow(), bits,
                                components, f);
}

// Takes one plane of a two-plane 4:2:0 buffer: plane 0 as one-byte luma, plane 1 as two-byte
// chroma pixels. Sizes and stride are the plane's own, so the chroma adapter is measured in chroma
// pixels, not image pixels. Another plane index or pixel type leaves the format Unknown and raises
// before the plane's address is asked for.
MXImageAdapter::Ref MXImageAdapter::imageAdapterWithPixelBuffer(const gfx::PixelBuffer& buffer, std::size_t plane) {
    MX_RAISE_IF("Unsupported non-planar", !buffer.isPlanar(), "!CVPixelBufferIsPlanar(buffer)");
    MXImageFormat mxformat = kMXImageFormat_Unknown;
    std::size_t components = 0;
    if (isBiPlanar420(buffer.pixelFormatType()) && plane == 0) {
        mxformat = kMXImageFormat_8LUM, components = 1;
    } else if (isBiPlanar420(buffer.pixelFormatType()) && plane == 1) {
        mxformat = kMXImageFormat_16BR, components = 2;
    }
    MX_RAISE_IF("Unsupported format", mxformat == kMXImageFormat_Unknown, "mxformat == kMXImageFormat_Unknown");
    MX_RAISE_IF(fnd::kInternalInconsistencyException, buffer.baseAddressOfPlane(plane) == nullptr,
                "CVPixelBufferGetBaseAddressOfPlane(buffer, plane) == NULL");
    return imageAdapterWithData(buffer.baseAddressOfPlane(plane), buffer.widthOfPlane(plane),
                                buffer.heightOfPlane(plane), buffer.bytesPerRowOfPlane(plane), 8, components, mxformat);
}

gfx::PixelBufferRef MXImageAdapter::createSharedPixelBuffer() {
    MX_RAISE_IF("Only 8-bit lum supported", format_ != kMXImageFormat_8LUM, "format != kMXImageFormat_8LUM");
    // The buffer holds the adapter (and through it the memory) until the buffer goes.
    Ref self = sharedSelf();
    // The callback has an empty body; the reference it captures is what does the holding.
    return gfx::PixelBuffer::createWithBytes(width_, height_, gfx::kPixelFormat_OneComponent8, imageData_, bytesPerRow_,
                                             [self] {});
}

// Works in three ways. Two-component pixels go through a 32RGBA adapter, deep formats through an
// 8-bit copy, and the remaining supported formats are described to the bitmap as they lie in
// memory, shared or copied as the option asks. Without the option the pixels are copied.
gfx::ImageRef MXImageAdapter::createCGImageWithOptions(const fnd::Dictionary& options) {
    auto shared = options.find(kMXImageAdapterOptionSharedData);
    const bool sharedData = shared != options.end() && shared->second.boolValue();
    const gfx::ColorSpaceRef& rgb = CGColorSpaceGetDeviceRGB_MorvBase();

    // Formats without an 8-bit image form are converted into new memory first, and never shared.
    if (format_ == kMXImageFormat_16BR) {
        auto rgba = imageAdapterWithAllocatedDataForWidth(width_, height_, 0, 8, 4, kMXImageFormat_32RGBA);
        convert(*this, *rgba, {});
        rgba->setColorspace(colorspace_);
        // Sharing is right here whatever the caller asked: the image holds the temporary adapter,
        // which is local to this call.
        return rgba->createCGImageWithOptions(sharedDataOptions());
    }
    if (format_ == kMXImageFormat_64RGBA || format_ == kMXImageFormat_128FRGBX) {
        const bool alpha = format_ == kMXImageFormat_64RGBA;
        // The fourth float is dropped, while the 16-bit format keeps its alpha.
        const std::size_t channels = alpha ? 4 : 3;
        auto bytes = eightBitCopy(*this, channels);
        return gfx::Bitmap::wrap(bytes, bytes->data(), width_, height_, channels * 8, width_ * channels,
                                 alpha ? gfx::kAlphaPremultipliedLast : gfx::kAlphaNone,
                                 colorspace_ ? colorspace_ : rgb);
    }

    std::uint32_t info = 0;
    gfx::ColorSpaceRef space = colorspace_ ? colorspace_ : rgb;
    switch (format_) {
    case kMXImageFormat_8LUM:
        info = gfx::kAlphaNone;
        // One-component pixels need a grey space; the RGB default picked above would not match
        // them.
        space = colorspace_ ? colorspace_ : CGColorSpaceGetDeviceGray_MorvBase();
        break;
    case kMXImageFormat_24RGB:
        info = gfx::kAlphaNone;
        break;
    case kMXImageFormat_32RGBA:
        info = gfx::kAlphaPremultipliedLast;
        break;
    case kMXImageFormat_32ARGB:
        info = gfx::kAlphaPremultipliedFirst;
        break;
    case kMXImageFormat_32BGRA:
        // Little-endian words with alpha first lie in memory as B, G, R, A.
        info = gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little;
        break;
    default:
        throw fnd::Exception("Not implemented", "1");
    }
    const std::size_t bitsPerPixel = bitsPerComponent_ * componentsPerPixel_;
    if (sharedData) {
        // The image reads the adapter's memory in place, so later changes to the pixels show in
        // it.
        return gfx::Bitmap::wrap(sharedSelf(), static_cast<const std::uint8_t*>(imageData_), width_, height_,
                                 bitsPerPixel, bytesPerRow_, info, space);
    }
    const auto* begin = static_cast<const std::uint8_t*>(imageData_);
    // The whole block is copied, row padding included, so the same stride still describes it.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(begin, begin + totalBytes());
    return gfx::Bitmap::wrap(bytes, bytes->data(), width_, height_, bitsPerPixel, bytesPerRow_, info, space);
}

std::uint32_t MXImageAdapter::bitmapInfo() const {
    MX_RAISE_ARG_IF(format_ != kMXImageFormat_8LUM, "1");
    return 0;
}

namespace {

// Makes the image before removing the old file, so a format that cannot be imaged throws while
// that file is still there. Sharing avoids a copy and suits an image needed only within this call.
// A failed removal is ignored; the result comes from the write, and a null image gives false.
bool writeImage(MXImageAdapter& adapter, const std::string& path, const char* type, double quality) {
    gfx::ImageRef image = adapter.createCGImageWithOptions(sharedDataOptions());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return image && CGImageWriteToURL_MorvBase(image, path, type, std::nullopt, quality);
}

} // namespace

bool MXImageAdapter::writeJPEGWithFileURL(const std::string& path) {
    return writeImage(*this, path, gfx::kUTTypeJPEG, 0.9);
}

bool MXImageAdapter::writePNGWithFileURL(const std::string& path) {
    return writeImage(*this, path, gfx::kUTTypePNG, 1.0);
}

// Wraps the pixels in a bitmap and the bitmap in an image recipe. A colour space must have been
// set, as there is no device default here. Formats other than the three 32-bit ones pass zero as
// bitmap info.
cif::Image MXImageAdapter::CIImage() {
    MX_RAISE_IF(fnd::kInternalInconsistencyException, colorspace_ == nullptr, "self.colorspace == ((void*)0)");
    std::uint32_t info = 0;
    if (format_ == kMXImageFormat_32RGBA) {
        info = gfx::kAlphaPremultipliedLast;
    } else if (format_ == kMXImageFormat_32ARGB) {
        info = gfx::kAlphaPremultipliedFirst;
    } else if (format_ == kMXImageFormat_32BGRA) {
        info = gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little;
    }
    const std::size_t bitsPerPixel = bitsPerComponent_ * componentsPerPixel_;
    gfx::ImageRef bitmap;
    if (imageDataSource()) {
        // Memory with an owner is read in place; the image keeps the adapter, and so the owner, alive.
        bitmap = gfx::Bitmap::wrap(sharedSelf(), static_cast<const std::uint8_t*>(imageData_), width_, height_,
                                   bitsPerPixel, bytesPerRow_, info, colorspace_);
    } else {
        // Memory without a known owner may go away before the image is rendered, so the image gets
        // its own copy.
        const auto* begin = static_cast<const std::uint8_t*>(imageData_);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(begin, begin + totalBytes());
        bitmap =
            gfx::Bitmap::wrap(bytes, bytes->data(), width_, height_, bitsPerPixel, bytesPerRow_, info, colorspace_);
    }
    // A refused bitmap is logged and yields an empty image rather than an exception.
    if (!bitmap) {
        EXLogError("Cannot make an image of %s", description().c_str());
        return cif::Image();
    }
    return cif::Image::withBitmap(bitmap);
}

// Renders the image over its extent, grown to whole pixels, into a new adapter. An infinite extent
// is refused before its width and height are turned into integers, which such values do not fit.
MXImageAdapter::Ref MXImageAdapter::imageAdapterWithCIImage(const cif::Image& image, const fnd::Dictionary& options) {
    auto force = options.find(kMXImageAdapterOptionForceGray);
    const bool forceGray = force != options.end() && force->second.boolValue();
    const gfx::Rect extent = image.extent().integral();
    MX_RAISE_IF(fnd::kInternalInconsistencyException, extent.isInfinite(), "CGRectIsInfinite(extent)");
    // A null extent counts as 0 by 0, so the check below raises for it.
    const std::size_t w = extent.isNull() ? 0 : std::size_t(extent.width());
    const std::size_t h = extent.isNull() ? 0 : std::size_t(extent.height());
    MX_RAISE_IF(fnd::kInternalInconsistencyException, w == 0 || h == 0, "w == 0 || h == 0");

    // Rendered as premultiplied A, R, G, B bytes in device RGB, into memory left uncleared: the rendering writes
    // every byte of it.
    auto argb = imageAdapterWithAllocatedDataForWidth(w, h, w * 4, 8, 4, kMXImageFormat_32ARGB);
    const auto* argbBytes = static_cast<const std::uint8_t*>(argb->imageData());
    cif::Context().render(image, argb->imageData(), w * 4, extent, cif::kFormatARGB8,
                          CGColorSpaceGetDeviceRGB_MorvBase());
    if (!forceGray) {
        argb->setColorspace(CGColorSpaceGetDeviceRGB_MorvBase());
        return argb;
    }
    // Grey takes the red channel of the rendering.
    auto adapter = imageAdapterWithAllocatedDataForWidth(w, h, w, 8, 1, kMXImageFormat_8LUM);
    auto* grey = static_cast<std::uint8_t*>(adapter->imageData());
    // Both buffers were allocated with tight rows, so one index runs over the whole image. With w
    // = 2, pixel 3 starts at byte 12 of the rendering, and byte 13 is its red, after alpha. Being
    // premultiplied, that red gets darker as the pixel gets more transparent.
    for (std::size_t i = 0; i < w * h; ++i) {
        grey[i] = argbBytes[i * 4 + 1];
    }
    adapter->setColorspace(CGColorSpaceGetDeviceGray_MorvBase());
    return adapter;
}
