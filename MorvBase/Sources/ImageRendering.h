// Rendering and export of image recipes: baking a recipe into a bitmap of a chosen pixel format (whole, or one
// 8-bit plane of it), baking it into a new recipe backed by those pixels, sampling the colour of one pixel,
// and encoding it into an image destination, a file or data with a resolution, a compression quality and
// properties, including one-bit group 4 TIFF.
//
// No state is held: each call renders with the context it is given, or one of its own, on the calling
// thread. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/Color.h"
#include "Graphics/Geometry.h"
#include "Graphics/ImageIO.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

// Errors of the export operations.
inline constexpr const char* kEXImageExportErrorDomain = "EXImageExportErrorDomain";
inline constexpr std::int64_t kEXImageExportDestinationError = 1; // no destination for the type or the path
inline constexpr std::int64_t kEXImageExportEncodingError = 2;    // encoding or writing the image failed

// Baking.
// The smallest whole-pixel rectangle that holds the extent, and its size.
gfx::Rect ex_bakingExtent(const cif::Image& image);
gfx::Size ex_bakingSize(const cif::Image& image);

// Renders the baking extent in the format and colour space into `destinationData` when it holds at least
// width x (bitsPerPixel / 8) x height bytes, else into new zero-filled data (the destination is left alone);
// returns the data used. The out-pointers receive width, height and row bytes before anything is checked.
// Bitmap information and bits per component are not needed here. Throws NSInvalidArgumentException
// "w == 0 || h == 0" for an empty extent. Without a context a new one renders.
std::shared_ptr<fnd::Data>
ex_bakedDataWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo, cif::Format format,
                           std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                           const gfx::ColorSpaceRef& bakingColorSpace, const cif::Context* processingContext,
                           const std::shared_ptr<fnd::Data>& destinationData, std::size_t* pixelsWide = nullptr,
                           std::size_t* pixelsHigh = nullptr, std::size_t* bytesPerRow = nullptr);

// One byte of every 32-bit pixel (at `planeIndex`, 0 to 3) of the baked image, as w x h bytes with rows padded
// to a multiple of `rowByteAlignment`. Throws NSInvalidArgumentException "bpc != 8 || bpp != 32" for other
// pixel sizes, and for a plane index outside the pixel or an alignment below 1.
std::shared_ptr<fnd::Data> ex_bakedPlaneDataWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo,
                                                           cif::Format format, std::size_t bitsPerComponent,
                                                           std::size_t bitsPerPixel, std::size_t rowByteAlignment,
                                                           const gfx::ColorSpaceRef& bakingColorSpace,
                                                           const cif::Context* processingContext, long planeIndex,
                                                           std::size_t& pixelsWide, std::size_t& pixelsHigh,
                                                           std::size_t& bytesPerRow);
std::shared_ptr<fnd::Data> ex_bakedPlaneDataWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo,
                                                           cif::Format format, std::size_t bitsPerComponent,
                                                           std::size_t bitsPerPixel,
                                                           const gfx::ColorSpaceRef& bakingColorSpace,
                                                           const cif::Context* processingContext, long planeIndex);

// A recipe over the baked pixels, read as a bitmap of the bitmap information and the output colour space;
// extent 0, 0, w, h. Throws "w == 0 || h == 0" for an empty extent. The empty recipe when the bitmap
// information does not describe the format's pixels.
cif::Image ex_bakedImageWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo, cif::Format format,
                                       std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                       const gfx::ColorSpaceRef& bakingColorSpace,
                                       const gfx::ColorSpaceRef& outputColorSpace,
                                       const cif::Context* processingContext = nullptr);
cif::Image ex_bakedImageWithBitmapInfo(const cif::Image& image, std::uint32_t bitmapInfo, cif::Format format,
                                       std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                       const gfx::ColorSpaceRef& colorSpace,
                                       const cif::Context* processingContext = nullptr);
// Premultiplied ARGB, 8 bits per component, in the shared device RGB space.
cif::Image ex_baked8bitImage(const cif::Image& image);

// Colour sampling.
struct EXColorSamplingOptions {
    std::shared_ptr<const cif::Context> bakingContext; // renders the sample when given
};
// Red, green, blue and alpha (unpremultiplied, 0 to 1) of the pixel at the point, after a Gaussian blur of the
// radius when it is above 0. All 0 for a point outside the image or an infinite image.
void ex_getColorComps(const cif::Image& image, double components[4], gfx::Point point, double blurRadius,
                      const EXColorSamplingOptions* options = nullptr);
gfx::Color ex_colorAtPoint(const cif::Image& image, gfx::Point point, double blurRadius,
                           const EXColorSamplingOptions* options = nullptr);

// Export. The image's extent size (fractions cut off) is rendered from 0, 0 and added to the destination with
// the properties plus the resolution ("DPIWidth", "DPIHeight") and, for a compression of 0 or more, the
// quality; properties asking for TIFF compression 4 make the image grey first. The destination is then
// finalised. Returns false with an error when encoding or writing fails. Throws NSGenericException for
// kFormatR8 and NSInternalInconsistencyException "outputImage == ((void*)0)" when nothing can be rendered.
[[nodiscard]] bool ex_addToDestination(const cif::Image& image, gfx::ImageDestination& destination, cif::Format format,
                                       const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                       const std::optional<fnd::Dictionary>& properties, bool software,
                                       fnd::Error* error = nullptr);
[[nodiscard]] bool ex_addToDestination(const cif::Image& image, gfx::ImageDestination& destination,
                                       const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                       const std::optional<fnd::Dictionary>& properties, bool software,
                                       fnd::Error* error = nullptr);

// Writes one image of the type to the file. False with an error when there is no destination for the type or
// the path, or when encoding or writing fails. Without a compression no quality entry is stored.
[[nodiscard]] bool ex_writeAsImageFile(const cif::Image& image, const std::string& path, const std::string& uti,
                                       const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                       const std::optional<fnd::Dictionary>& properties, bool software,
                                       fnd::Error* error = nullptr);
[[nodiscard]] bool ex_writeAsImageFile(const cif::Image& image, const std::string& path, const std::string& uti,
                                       const gfx::ColorSpaceRef& colorspace, double dpi,
                                       const std::optional<fnd::Dictionary>& properties = std::nullopt,
                                       bool software = false, fnd::Error* error = nullptr);
// JPEG or TIFF in the shared device RGB space at 72 dots per inch.
[[nodiscard]] bool ex_writeJpegFile(const cif::Image& image, const std::string& path, fnd::Error* error = nullptr);
[[nodiscard]] bool ex_writeTiffFile(const cif::Image& image, const std::string& path, fnd::Error* error = nullptr);

// The encoded bytes of one image of the type, or nothing (with an error) when the type has no encoder or
// encoding fails.
std::optional<fnd::Data> ex_dataWithUti(const cif::Image& image, const std::string& uti, cif::Format format,
                                        const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                        const std::optional<fnd::Dictionary>& properties, bool software,
                                        fnd::Error* error = nullptr);
std::optional<fnd::Data> ex_dataWithUti(const cif::Image& image, const std::string& uti,
                                        const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                        const std::optional<fnd::Dictionary>& properties, bool software,
                                        fnd::Error* error = nullptr);
// The image encoded as above and decoded again; null when either step fails.
gfx::ImageRef ex_createCGImageWithUti(const cif::Image& image, const std::string& uti,
                                      const gfx::ColorSpaceRef& colorspace, double dpi, double compression,
                                      const std::optional<fnd::Dictionary>& properties, bool software);
// One-bit group 4 compressed TIFF of the image made grey; nothing (with an error) when encoding fails.
std::optional<fnd::Data> ex_CCITT4EncodedTiffDataWithDpi(const cif::Image& image, double dpi,
                                                         const std::optional<fnd::Dictionary>& properties,
                                                         bool software, fnd::Error* error = nullptr);
