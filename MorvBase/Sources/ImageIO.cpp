#include "ImageIO.h"

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Graphics/ImageIO.h"

namespace {

bool writeImage(const gfx::ImageRef& image, std::unique_ptr<gfx::ImageDestination> destination,
                const fnd::Dictionary& properties) {
    if (!destination || !image) {
        return false;
    }
    destination->addImage(image, properties);
    std::string error;
    if (!destination->finalize(&error)) {
        EXLogError("image destination failed: %s", error.c_str());
        return false;
    }
    return true;
}

} // namespace

// The shared colour spaces and colours are never destroyed: work on other threads (page detection, rendering) may
// still read them while the process exits and runs its static destructors.
const gfx::ColorSpaceRef& CGColorSpaceGetDeviceRGB_MorvBase() {
    static const gfx::ColorSpaceRef& space = *new gfx::ColorSpaceRef(gfx::ColorSpace::createDeviceRGB());
    return space;
}
const gfx::ColorSpaceRef& CGColorSpaceGetRGB_MorvBase() {
    return CGColorSpaceGetDeviceRGB_MorvBase();
}
const gfx::ColorSpaceRef& CGColorSpaceGetDeviceGray_MorvBase() {
    static const gfx::ColorSpaceRef& space = *new gfx::ColorSpaceRef(gfx::ColorSpace::createDeviceGray());
    return space;
}
const gfx::ColorSpaceRef& CGColorSpaceGetGray_MorvBase() {
    return CGColorSpaceGetDeviceGray_MorvBase();
}
const gfx::ColorSpaceRef& CGColorSpaceGetLinearRGB_MorvBase() {
    static const gfx::ColorSpaceRef& space = *new gfx::ColorSpaceRef(
        gfx::ColorSpace::createCalibratedRGB({0.95, 1.0, 1.089}, {0, 0, 0}, {1.0, 1.0, 1.0},
                                             {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505}));
    return space;
}

const gfx::Color& CGColorGetWhite_MorvBase() {
    static const gfx::Color& color =
        *new gfx::Color(gfx::Color::colorWithRed(1, 1, 1, 1, CGColorSpaceGetDeviceRGB_MorvBase()));
    return color;
}
const gfx::Color& CGColorGetClear_MorvBase() {
    static const gfx::Color& color =
        *new gfx::Color(gfx::Color::colorWithRed(0, 0, 0, 0, CGColorSpaceGetDeviceRGB_MorvBase()));
    return color;
}
const gfx::Color& CGColorGetLightGray_MorvBase() {
    static const gfx::Color& color =
        *new gfx::Color(gfx::Color::colorWithRed(0.75, 0.75, 0.75, 1, CGColorSpaceGetDeviceRGB_MorvBase()));
    return color;
}

gfx::ImageRef CGImageCreateWithTypedImageData_MorvBase(const fnd::Data& data, const std::optional<std::string>& uti) {
    auto source = gfx::ImageSource::createWithData(data, uti);
    return source ? source->createImageAtIndex(0) : nullptr;
}

gfx::Size CGImageGetSize_MorvBase(const gfx::ImageRef& image) {
    return image ? gfx::Size{static_cast<double>(image->width()), static_cast<double>(image->height())} : gfx::Size{};
}

gfx::Rect CGImageGetRect_MorvBase(const gfx::ImageRef& image) {
    gfx::Size size = CGImageGetSize_MorvBase(image);
    return gfx::Rect(0, 0, size.width, size.height);
}

fnd::Dictionary morvbase_detail::propertiesWithQuality(const std::optional<fnd::Dictionary>& properties,
                                                       double quality) {
    fnd::Dictionary props = properties.value_or(fnd::Dictionary{});
    props[gfx::kImageDestinationLossyCompressionQuality] = quality;
    return props;
}

bool CGImageWriteToURL_MorvBase(const gfx::ImageRef& image, const std::string& path, const std::string& uti,
                                const std::optional<fnd::Dictionary>& properties, double quality) {
    return writeImage(image, gfx::ImageDestination::createWithPath(path, uti, 1),
                      morvbase_detail::propertiesWithQuality(properties, quality));
}

std::optional<fnd::Data> CGImageDataWithType_MorvBase(const gfx::ImageRef& image, const std::string& uti,
                                                      const std::optional<fnd::Dictionary>& properties,
                                                      double quality) {
    fnd::Data data;
    if (!writeImage(image, gfx::ImageDestination::createWithData(&data, uti, 1),
                    morvbase_detail::propertiesWithQuality(properties, quality))) {
        return std::nullopt;
    }
    return data;
}

bool CGImageWriteGroup4TIFFToURL_MorvBase(const gfx::ImageRef& image, const std::string& path,
                                          const std::optional<fnd::Dictionary>& properties) {
    FND_RAISE_IF(!image);
    const std::uint32_t alpha = image->alphaInfo();
    if (alpha != gfx::kAlphaNone && alpha != gfx::kAlphaNoneSkipFirst && alpha != gfx::kAlphaNoneSkipLast) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "imAlpha != kCGImageAlphaNone && imAlpha != kCGImageAlphaNoneSkipFirst && imAlpha != "
                             "kCGImageAlphaNoneSkipLast");
    }
    if (image->bitsPerPixel() != 8) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "bpp != 8");
    }
    fnd::Dictionary props = properties.value_or(fnd::Dictionary{});
    fnd::Value tiff = props[gfx::kImagePropertyTIFFDictionary].isDictionary() ? props[gfx::kImagePropertyTIFFDictionary]
                                                                              : fnd::Value(fnd::Dictionary{});
    tiff[gfx::kImagePropertyTIFFCompression] = 4;
    props[gfx::kImagePropertyTIFFDictionary] = tiff;
    props[gfx::kImagePropertyDepth] = 1;
    return writeImage(image, gfx::ImageDestination::createWithPath(path, gfx::kUTTypeTIFF, 1), props);
}

std::optional<fnd::Dictionary> CGImageCopyPropertiesAtURL_MorvBase(const std::string& path) {
    auto source = gfx::ImageSource::createWithPath(path);
    return source ? source->copyPropertiesAtIndex(0) : std::nullopt;
}

std::optional<fnd::Dictionary> CGImageGetPropertiesFromTypedImageData_MorvBase(const fnd::Data& data,
                                                                               const std::optional<std::string>& uti) {
    if (!uti) {
        EXLogWarning("%s", morvbase_detail::kMissingUTIWarning);
    }
    auto source = gfx::ImageSource::createWithData(data, uti);
    return source ? source->copyPropertiesAtIndex(0) : std::nullopt;
}

gfx::Size CGImageGetOrientedPixelSizeFromProperties_MorvBase(const std::optional<fnd::Dictionary>& properties) {
    if (!properties) {
        return {};
    }
    auto width = properties->find(gfx::kImagePropertyPixelWidth);
    auto height = properties->find(gfx::kImagePropertyPixelHeight);
    if (width == properties->end() || height == properties->end()) {
        return {};
    }
    auto orientation = properties->find(gfx::kImagePropertyOrientation);
    const auto o = orientation == properties->end() ? 1 : static_cast<std::int32_t>(orientation->second.integerValue());
    gfx::Size size{width->second.doubleValue(), height->second.doubleValue()};
    if (o >= 5 && o <= 8) {
        std::swap(size.width, size.height);
    }
    return size;
}
