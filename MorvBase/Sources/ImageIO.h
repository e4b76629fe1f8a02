// Image input and output of the base library: decoding images and their properties from data and files,
// thumbnails, scaling to a maximum side, bitmap contexts that match an image, encoding with a quality and
// properties, one-bit group 4 TIFF, the pixel size corrected for the EXIF orientation, and the process-wide
// shared colour spaces and colours that the drawing code uses.
//
// Images are gfx::ImageRef (shared, immutable); "Create" functions return a new image the caller owns like
// any other shared reference. Paths stand for file URLs, type identifiers are the gfx::kUTType* strings.
// Every function may be called from any thread; the shared colour spaces and colours are made once, on first
// use, and never change.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Color.h"
#include "Graphics/Context.h"
#include "Graphics/Geometry.h"

// Shared colour spaces. The RGB and grey entry points give the same objects as their device forms.
const gfx::ColorSpaceRef& CGColorSpaceGetDeviceRGB_MorvBase();
const gfx::ColorSpaceRef& CGColorSpaceGetRGB_MorvBase();
const gfx::ColorSpaceRef& CGColorSpaceGetDeviceGray_MorvBase();
const gfx::ColorSpaceRef& CGColorSpaceGetGray_MorvBase();
// Calibrated RGB with gamma 1 and the sRGB primaries (white point 0.95, 1.0, 1.089).
const gfx::ColorSpaceRef& CGColorSpaceGetLinearRGB_MorvBase();

// Shared colours in the shared device RGB space.
const gfx::Color& CGColorGetWhite_MorvBase();
const gfx::Color& CGColorGetClear_MorvBase();
const gfx::Color& CGColorGetLightGray_MorvBase();

// The first image of the data, or null when the data holds no readable image.
gfx::ImageRef CGImageCreateWithTypedImageData_MorvBase(const fnd::Data& data, const std::optional<std::string>& uti);
gfx::Size CGImageGetSize_MorvBase(const gfx::ImageRef& image);
gfx::Rect CGImageGetRect_MorvBase(const gfx::ImageRef& image);

// A bitmap context of the size with its own memory and a pixel layout that follows the image: grey or RGB,
// with premultiplied alpha first when the image has alpha, alpha only for masks. Null when it cannot be made.
std::unique_ptr<gfx::Context> CGBitmapContextCreateForImage_MorvBase(const gfx::ImageRef& image, std::size_t width,
                                                                     std::size_t height);
// The image redrawn so that neither side exceeds `maxSize` (aspect kept, sides rounded to the nearest pixel);
// smaller images are redrawn at their size. Null for a null image or when no context can be made.
gfx::ImageRef CGImageCreateScaledToMaxPixelSize_MorvBase(const gfx::ImageRef& image, std::size_t maxSize,
                                                         gfx::InterpolationQuality quality);

// Thumbnails decoded from the full image, turned upright by their EXIF orientation, longer side at most
// `maxPixelSize`. Null when the source cannot be read. The untyped data form logs a warning first.
gfx::ImageRef CGImageCreateThumbnailWithURL_MorvBase(const std::string& path, std::size_t index,
                                                     std::size_t maxPixelSize);
gfx::ImageRef CGImageCreateThumbnailWithImageData_MorvBase(const fnd::Data& data, std::size_t index,
                                                           std::size_t maxPixelSize);
gfx::ImageRef CGImageCreateThumbnailWithTypedImageData_MorvBase(const fnd::Data& data,
                                                                const std::optional<std::string>& uti,
                                                                std::size_t index, std::size_t maxPixelSize);

// Encodes the image with the properties plus the compression quality (stored whatever the format). The file
// form returns whether the file was written; the data form returns the bytes, or nothing on failure.
[[nodiscard]] bool CGImageWriteToURL_MorvBase(const gfx::ImageRef& image, const std::string& path,
                                              const std::string& uti, const std::optional<fnd::Dictionary>& properties,
                                              double quality);
std::optional<fnd::Data> CGImageDataWithType_MorvBase(const gfx::ImageRef& image, const std::string& uti,
                                                      const std::optional<fnd::Dictionary>& properties, double quality);
// Writes a one-bit, group 4 compressed TIFF. Throws NSInvalidArgumentException unless the image is 8-bit grey
// without alpha (the alpha condition is checked first). Returns whether the file was written.
[[nodiscard]] bool CGImageWriteGroup4TIFFToURL_MorvBase(const gfx::ImageRef& image, const std::string& path,
                                                        const std::optional<fnd::Dictionary>& properties);

// Properties of the first image of a file or of data, or nothing when unreadable.
std::optional<fnd::Dictionary> CGImageCopyPropertiesAtURL_MorvBase(const std::string& path);
std::optional<fnd::Dictionary> CGImageGetPropertiesFromTypedImageData_MorvBase(const fnd::Data& data,
                                                                               const std::optional<std::string>& uti);
// Pixel width and height from the properties, swapped for the quarter-turn EXIF orientations 5 to 8;
// 0 x 0 when either is missing.
gfx::Size CGImageGetOrientedPixelSizeFromProperties_MorvBase(const std::optional<fnd::Dictionary>& properties);

namespace morvbase_detail {
// Logged when image data comes without its type.
inline constexpr const char* kMissingUTIWarning =
    "Missing UTI info, properties retrieval may fail for certain image types (like .CR2, etc.)";
// The destination properties of an encode: a copy of the given ones with the quality set.
fnd::Dictionary propertiesWithQuality(const std::optional<fnd::Dictionary>& properties, double quality);
} // namespace morvbase_detail
