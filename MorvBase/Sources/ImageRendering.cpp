/*
 * Turns image recipes into pixels and delivers them as raw buffers, single planes, bitmap-backed
 * images, sampled colours or encoded files. Baking takes its size, row length and render rectangle
 * from one whole-pixel extent so that they agree, and the plane and image variants build on the
 * data variant. The export functions lead to the longest ex_addToDestination, which renders, adds
 * one image and finalises the destination at once. Bad arguments and failed rendering throw, while
 * a destination that cannot be created or written is reported through `error` and a false or empty
 * result.
 */
#include "ImageRendering.h"

#include <cstring>

#include "EXDebug.h"
#include "Graphics/Context.h"
#include "ImageIO.h"
#include "ImageOperations.h"

namespace {

[[noreturn]] void invalidRenderingArgument(const char* reason) {
    throw fnd::Exception(fnd::kInvalidArgumentException, reason);
}

// Gives 0 x 0 for an extent that is null, infinite or empty, and callers take zero as the sign
// that nothing can be baked. The test has to come before the casts, because converting an infinite
// double to an integer is undefined.
void bakingDimensions(const cif::Image& image, std::size_t* w, std::size_t* h) {
    const gfx::Rect e = ex_bakingExtent(image);
    const bool usable = !e.isNull() && !e.isInfinite() && e.width() > 0 && e.height() > 0;
    *w = usable ? static_cast<std::size_t>(e.width()) : 0;
    *h = usable ? static_cast<std::size_t>(e.height()) : 0;
}

// Reports what a destination's finalising said, as an export error.
bool finalizeReporting(gfx::ImageDestination& destination, fnd::Error* error) {
    std::string reason;
    if (destination.finalize(&reason)) {
        return true;
    }
    // The destination's own reason is preferred; the fixed text stands in when it gave none.
    fnd::setError(error, fnd::Error::withDescription(kEXImageExportErrorDomain, kEXImageExportEncodingError,
                                                     reason.empty() ? "The image could not be written." : reason));
    return false;
}

void noDestination(const std::string& what, fnd::Error* error) {
    fnd::setError(error, fnd::Error::withDescription(kEXImageExportErrorDomain, kEXImageExportDestinationError,
                                                     "No image destination for " + what));
}

} // namespace

gfx::Rect ex_bakingExtent(const cif::Image& image) {
    return image.extent().integral();
}

gfx::Size ex_bakingSize(const cif::Image& image) {
    return ex_bakingExtent(image).size;
}

// Renders into destinationData when that holds enough bytes, otherwise into a new zero-filled
// buffer. Callers must therefore use the returned pointer, which may not be the one they passed. A
// reused buffer keeps its size, so it can be longer than the picture.
std::shared_ptr<fnd::Data>
ex_bakedDataWithBitmapInfo(const cif::Image& image, std::uint32_t, cif::Format format, std::size_t,
                           std::size_t bitsPerPixel, const gfx::ColorSpaceRef& bakingColorSpace,
                           const cif::Context* processingContext, const std::shared_ptr<fnd::Data>& destinationData,
                           std::size_t* pixelsWide, std::size_t* pixelsHigh, std::size_t* bytesPerRow) {
    std::size_t w = 0, h = 0;
    bakingDimensions(image, &w, &h);
    // Rows are packed without padding: 100 x 50 at 32 bits gives 400 bytes a row and a length of
    // 20000.
    const std::size_t rowBytes = w * (bitsPerPixel / 8), length = rowBytes * h;
    // The outputs are filled before the checks, so a caller that catches the exception for an
    // unusable extent still finds zeros in them.
    if (pixelsWide) {
        *pixelsWide = w;
    }
    if (pixelsHigh) {
        *pixelsHigh = h;
    }
    if (bytesPerRow) {
        *bytesPerRow = rowBytes;
    }
    if (w == 0 || h == 0) {
        invalidRenderingArgument("w == 0 || h == 0");
    }
    // The renderer writes one pixel of the format per bitsPerPixel step; a smaller step would overrun rows.
    if (rowBytes < w * cif::bytesPerPixel(format)) {
        invalidRenderingArgument("bpp / 8 < bytesPerPixel(format)");
    }
    std::shared_ptr<fnd::Data> data = destinationData && destinationData->size() >= length
                                          ? destinationData
                                          : std::make_shared<fnd::Data>(length, std::uint8_t{0});
    // Stands in when the caller passes no context and lives until the render below is done.
    // Callers that bake repeatedly can pass one context to all the calls.
    const cif::Context own;
    const cif::Context& context = processingContext ? *processingContext : own;
    context.render(image, data->data(), rowBytes, ex_bakingExtent(image), format, bakingColorSpace);
    return data;
}

// Bakes the whole picture with four bytes a pixel, then copies every fourth byte into a buffer of
// its own. planeIndex counts bytes in memory order, so the channel it selects depends on the
// format: alpha is plane 0 in ARGB8 and plane 3 in BGRA8.
std::shared_ptr<fnd::Data> ex_bakedPlaneDataWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo,
                                                           cif::Format format, std::size_t bitsPerComponent,
                                                           std::size_t bitsPerPixel, std::size_t alignment,
                                                           const gfx::ColorSpaceRef& bakingColorSpace,
                                                           const cif::Context* processingContext, long planeIndex,
                                                           std::size_t& pixelsWide, std::size_t& pixelsHigh,
                                                           std::size_t& bytesPerRow) {
    // The copy loop steps four bytes a pixel and takes one byte as a whole component, so no other
    // layout is accepted.
    if (bitsPerComponent != 8 || bitsPerPixel != 32) {
        invalidRenderingArgument("bpc != 8 || bpp != 32");
    }
    // Both would read or write outside the buffers.
    if (planeIndex < 0 || planeIndex > 3) {
        invalidRenderingArgument("planeIndex < 0 || planeIndex > 3");
    }
    if (alignment < 1) {
        invalidRenderingArgument("rowByteAlignment < 1");
    }
    std::size_t w = 0, h = 0;
    bakingDimensions(image, &w, &h);
    // Rounds the row up to a multiple of the alignment: w = 100 with an alignment of 16 gives 115
    // / 16 * 16 = 112. The check above keeps the divisor from being zero.
    const std::size_t planeRowBytes = (w + alignment - 1) / alignment * alignment;
    // Throws for an empty or infinite picture, so the code below always has at least one pixel.
    // Passing no destination buffer has a new one made.
    const auto baked = ex_bakedDataWithBitmapInfo(image, bitmapInfo, format, bitsPerComponent, bitsPerPixel,
                                                  bakingColorSpace, processingContext, nullptr);
    auto plane = std::make_shared<fnd::Data>(planeRowBytes * h, std::uint8_t{0});
    const std::uint8_t* source = baked->data() + planeIndex;
    for (std::size_t y = 0; y < h; ++y) {
        // Source rows are w * 4 bytes apart, as the baking function packs them, while plane rows
        // are planeRowBytes apart. The padding at the end of a plane row keeps the zeros it was
        // created with.
        const std::uint8_t* in = source + y * w * 4;
        std::uint8_t* out = plane->data() + y * planeRowBytes;
        for (std::size_t x = 0; x < w; ++x) {
            out[x] = in[x * 4];
        }
    }
    // Set only on success: when a check or the baking throws, the caller's variables keep their
    // old values.
    pixelsWide = w;
    pixelsHigh = h;
    bytesPerRow = planeRowBytes;
    return plane;
}

// With an alignment of 1 the row length equals the width, so the plane is packed. The dimensions
// are dropped here; ex_bakingSize gives them.
std::shared_ptr<fnd::Data> ex_bakedPlaneDataWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo,
                                                           cif::Format format, std::size_t bitsPerComponent,
                                                           std::size_t bitsPerPixel,
                                                           const gfx::ColorSpaceRef& bakingColorSpace,
                                                           const cif::Context* processingContext, long planeIndex) {
    std::size_t w = 0, h = 0, r = 0;
    return ex_bakedPlaneDataWithBitmapInfo(image, bitmapInfo, format, bitsPerComponent, bitsPerPixel, 1,
                                           bakingColorSpace, processingContext, planeIndex, w, h, r);
}

// Renders in bakingColorSpace, then labels the same bytes with outputColorSpace. When the two
// differ, the values are reinterpreted and not converted. bitmapInfo has to describe the byte
// order that `format` writes, as ex_baked8bitImage does by pairing alpha first with ARGB8. The
// bitmap is given no origin, so the position of the receiver's extent is not carried over.
cif::Image ex_bakedImageWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo, cif::Format format,
                                       std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                       const gfx::ColorSpaceRef& bakingColorSpace,
                                       const gfx::ColorSpaceRef& outputColorSpace,
                                       const cif::Context* processingContext) {
    std::size_t w = 0, h = 0;
    bakingDimensions(image, &w, &h);
    if (w == 0 || h == 0) {
        invalidRenderingArgument("w == 0 || h == 0");
    }
    const auto data = ex_bakedDataWithBitmapInfo(image, bitmapInfo, format, bitsPerComponent, bitsPerPixel,
                                                 bakingColorSpace, processingContext, nullptr);
    // The bitmap keeps the data alive.
    const auto bitmap =
        gfx::Bitmap::wrap(data, data->data(), w, h, bitsPerPixel, w * (bitsPerPixel / 8), bitmapInfo, outputColorSpace);
    // A layout the bitmap refuses gives an empty image, whereas an unusable extent has already
    // thrown; callers have to be ready for both.
    if (!bitmap) {
        return {};
    }
    return cif::Image::withBitmap(bitmap);
}

// One space for rendering and labelling, so the colours keep their meaning.
cif::Image ex_bakedImageWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo, cif::Format format,
                                       std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                       const gfx::ColorSpaceRef& colorSpace, const cif::Context* processingContext) {
    return ex_bakedImageWithBitmapInfo(image, bitmapInfo, format, bitsPerComponent, bitsPerPixel, colorSpace,
                                       colorSpace, processingContext);
}

cif::Image ex_baked8bitImage(const cif::Image& image) {
    return ex_bakedImageWithBitmapInfo(image, gfx::kAlphaPremultipliedFirst, cif::kFormatARGB8, 8, 32,
                                       CGColorSpaceGetDeviceRGB_MorvBase());
}

void ex_getColorComps(const cif::Image& image, double components[4], gfx::Point point, double blurRadius,
                      const EXColorSamplingOptions* options) {
    // Cleared first, so that the early return for a point outside the extent leaves transparent
    // black.
    for (int i = 0; i < 4; ++i) {
        components[i] = 0;
    }
    // The blur is cropped back to the image's extent, so the test below accepts the same points
    // with and without it.
    const cif::Image sampled =
        blurRadius > 0 ? ex_blurredImageWithRadius(image, static_cast<float>(blurRadius)) : image;
    if (sampled.extent().isInfinite() || !sampled.extent().containsPoint(point)) {
        return;
    }
    const cif::Context own;
    const cif::Context& context = options && options->bakingContext ? *options->bakingContext : own;
    std::uint8_t bgra[4] = {0, 0, 0, 0};
    // Moves the sampled point to the origin and renders the single pixel there: for the point (12,
    // 7) the picture shifts by (-12, -7). One pixel of BGRA8 fills the four bytes exactly.
    context.render(sampled.transformed(gfx::AffineTransform::translation(-point.x, -point.y)), bgra, 4,
                   gfx::Rect(0, 0, 1, 1), cif::kFormatBGRA8, CGColorSpaceGetRGB_MorvBase());
    float red = bgra[2] / 255.0f, green = bgra[1] / 255.0f, blue = bgra[0] / 255.0f;
    const float alpha = bgra[3] / 255.0f;
    // The rendered colours are premultiplied and are divided by alpha to undo that: a red byte of
    // 64 with an alpha byte of 128 gives 0.251 / 0.502 = 0.5. A fully transparent pixel skips the
    // division by zero and stays black.
    if (alpha > 0) {
        red /= alpha, green /= alpha, blue /= alpha;
    }
    components[0] = red, components[1] = green, components[2] = blue, components[3] = alpha;
}

// A point outside the extent gives transparent black, which cannot be told apart from a
// transparent pixel inside it.
gfx::Color ex_colorAtPoint(const cif::Image& image, gfx::Point point, double blurRadius,
                           const EXColorSamplingOptions* options) {
    double c[4];
    ex_getColorComps(image, c, point, blurRadius, options);
    return gfx::Color::colorWithRed(c[0], c[1], c[2], c[3]);
}

// Merges the properties, renders, converts to grey for Group 4, then adds the image and finalises.
// A false result concerns only the finalising; a refused format or a failed rendering throws
// instead, so callers need to handle both.
bool ex_addToDestination(const cif::Image& image, gfx::ImageDestination& destination, cif::Format format,
                         const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                         const std::optional<fnd::Dictionary>& properties, bool software, fnd::Error* error) {
    const std::string given = properties ? fnd::Value(*properties).description() : "(null)";
    EXLogVerbose("entering ex_writeAsImageFile: dpi=%f properties=%s", dpi, given.c_str());
    std::int64_t tiffCompression = 0;
    if (properties) {
        // Stays 0 when the TIFF dictionary or its compression entry is missing, or when the entry
        // found is not a dictionary; the grey conversion is then skipped.
        if (auto it = properties->find(gfx::kImagePropertyTIFFDictionary); it != properties->end()) {
            if (const auto* tiff = it->second.getDictionary()) {
                if (auto c = tiff->find(gfx::kImagePropertyTIFFCompression); c != tiff->end()) {
                    tiffCompression = c->second.integerValue();
                }
            }
        }
    }
    // Works on a copy, so the caller's dictionary is unchanged. The dpi argument is written
    // afterwards and replaces any resolution given in it.
    fnd::Dictionary imageProperties = properties.value_or(fnd::Dictionary{});
    imageProperties[gfx::kImagePropertyDPIHeight] = dpi;
    imageProperties[gfx::kImagePropertyDPIWidth] = dpi;
    // A negative compression writes no quality, which leaves one given in the properties in force.
    if (compression >= 0) {
        imageProperties[gfx::kImageDestinationLossyCompressionQuality] = compression;
    }

    const gfx::Rect& e = image.extent();
    // The bounds fit a 32-bit int, so even an infinite extent converts without undefined
    // behaviour. The cast drops fractions: a width of 100.7 gives 100, where baking may round up
    // to 101.
    const int width = e.isNull() ? 0 : static_cast<int>(std::clamp(e.width(), -2e9, 2e9));
    const int height = e.isNull() ? 0 : static_cast<int>(std::clamp(e.height(), -2e9, 2e9));
    EXLogVerbose("output dimensions %d x %d", width, height);
    EXLogVerbose("input image extent %f %f %f %f", e.x(), e.y(), e.width(), e.height());
    if (format == cif::kFormatR8) {
        throw fnd::Exception(fnd::kGenericException, "format == kCIFormatR8");
    }
    const cif::Context context(cif::Context::Options{true, software});
    EXLogVerbose("image context 0x%zx", reinterpret_cast<std::size_t>(&context));
    // The rectangle starts at 0, 0 whatever the extent's origin is, so images should be moved
    // there first, for instance with ex_imageWithStandardExtent.
    gfx::ImageRef output = context.createCGImage(image, gfx::Rect(0, 0, width, height), format, colorspace);
    if (!output) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "outputImage == ((void*)0)");
    }
    if (tiffCompression == 4) {
        // Group 4 wants grey: draw into an 8-bit grey bitmap without alpha.
        auto grey = gfx::Context::createBitmap(output->width(), output->height(), 8, gfx::kAlphaNone,
                                               CGColorSpaceGetDeviceGray_MorvBase());
        if (!grey) {
            throw fnd::Exception(fnd::kInternalInconsistencyException, "grey == ((void*)0)");
        }
        grey->drawImage(gfx::Rect(0, 0, double(output->width()), double(output->height())), output);
        // Replaces the colour rendering, so only the grey version reaches the destination. It has
        // the same size, so the drawing does not scale.
        output = grey->createImage();
    }
    EXLogVerbose("output CGImage 0x%zx", reinterpret_cast<std::size_t>(output.get()));
    EXLogVerbose("output destination 0x%zx", reinterpret_cast<std::size_t>(&destination));
    // The properties are attached to this image, and finalising follows directly; a destination
    // passed in is used up by this call.
    destination.addImage(output, imageProperties);
    return finalizeReporting(destination, error);
}

bool ex_addToDestination(const cif::Image& image, gfx::ImageDestination& destination,
                         const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                         const std::optional<fnd::Dictionary>& properties, bool software, fnd::Error* error) {
    return ex_addToDestination(image, destination, cif::kFormatARGB8, colorspace, dpi, compression, properties,
                               software, error);
}

// The destination is created before anything is rendered, so a type or path it refuses is reported
// without the cost of rendering.
bool ex_writeAsImageFile(const cif::Image& image, const std::string& path, const std::string& uti,
                         const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                         const std::optional<fnd::Dictionary>& properties, bool software, fnd::Error* error) {
    auto destination = gfx::ImageDestination::createWithPath(path, uti, 1);
    if (!destination) {
        noDestination(uti + " at " + path, error);
        return false;
    }
    return ex_addToDestination(image, *destination, colorspace, dpi, compression, properties, software, error);
}

// Passes -1, so no quality is set beyond what the properties may hold.
bool ex_writeAsImageFile(const cif::Image& image, const std::string& path, const std::string& uti,
                         const gfx::ColorSpaceRef& colorspace, double dpi,
                         const std::optional<fnd::Dictionary>& properties, bool software, fnd::Error* error) {
    return ex_writeAsImageFile(image, path, uti, colorspace, dpi, -1, properties, software, error);
}

bool ex_writeJpegFile(const cif::Image& image, const std::string& path, fnd::Error* error) {
    return ex_writeAsImageFile(image, path, gfx::kUTTypeJPEG, CGColorSpaceGetDeviceRGB_MorvBase(), 72, std::nullopt,
                               false, error);
}

bool ex_writeTiffFile(const cif::Image& image, const std::string& path, fnd::Error* error) {
    return ex_writeAsImageFile(image, path, gfx::kUTTypeTIFF, CGColorSpaceGetDeviceRGB_MorvBase(), 72, std::nullopt,
                               false, error);
}

std::optional<fnd::Data> ex_dataWithUti(const cif::Image& image, const std::string& uti, cif::Format format,
                                        const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                        const std::optional<fnd::Dictionary>& properties, bool software,
                                        fnd::Error* error) {
    // Declared before the destination, which writes through a pointer to it, and so destroyed
    // after it. The bytes are complete only once ex_addToDestination has finalised.
    fnd::Data data;
    auto destination = gfx::ImageDestination::createWithData(&data, uti, 1);
    if (!destination) {
        noDestination(uti, error);
        return std::nullopt;
    }
    if (!ex_addToDestination(image, *destination, format, colorspace, dpi, compression, properties, software, error)) {
        return std::nullopt;
    }
    return data;
}

std::optional<fnd::Data> ex_dataWithUti(const cif::Image& image, const std::string& uti,
                                        const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                        const std::optional<fnd::Dictionary>& properties, bool software,
                                        fnd::Error* error) {
    return ex_dataWithUti(image, uti, cif::kFormatARGB8, colorspace, dpi, compression, properties, software, error);
}

// Encodes and decodes again, so the returned image shows what the file format does to the picture,
// such as JPEG losses. An encoding failure gives null without a reason, because no error object is
// passed on; exceptions still reach the caller.
gfx::ImageRef ex_createCGImageWithUti(const cif::Image& image, const std::string& uti,
                                      const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                      const std::optional<fnd::Dictionary>& properties, bool software) {
    const auto data = ex_dataWithUti(image, uti, colorspace, dpi, compression, properties, software);
    if (!data) {
        return nullptr;
    }
    return CGImageCreateWithTypedImageData_MorvBase(*data, uti);
}

std::optional<fnd::Data> ex_CCITT4EncodedTiffDataWithDpi(const cif::Image& image, double dpi,
                                                         const std::optional<fnd::Dictionary>& properties,
                                                         bool software, fnd::Error* error) {
    fnd::Dictionary props = properties.value_or(fnd::Dictionary{});
    fnd::Dictionary tiff;
    // Other TIFF entries of the caller are kept and only the compression is overridden. A value
    // under this key that is not a dictionary is replaced by a new one.
    if (auto it = props.find(gfx::kImagePropertyTIFFDictionary); it != props.end() && it->second.isDictionary()) {
        tiff = *it->second.getDictionary();
    }
    // This 4 is what ex_addToDestination looks for when it decides to redraw the picture in grey.
    tiff[gfx::kImagePropertyTIFFCompression] = 4;
    props[gfx::kImagePropertyTIFFDictionary] = tiff;
    props[gfx::kImagePropertyDepth] = 1;
    // The compression of 0 is not negative, so it is written as the quality entry and replaces one
    // given in the properties.
    return ex_dataWithUti(image, gfx::kUTTypeTIFF, CGColorSpaceGetDeviceRGB_MorvBase(), dpi, 0, props, software, error);
}
