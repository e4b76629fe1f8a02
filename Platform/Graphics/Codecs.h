// Codecs: the format-specific encoders and decoders behind ImageSource and ImageDestination. Internal to
// the graphics library. Each function is self-contained and may run on any thread.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"

namespace gfx::codecs {

// Decoders return null on malformed data. `minSide` lets the JPEG decoder reduce the scale (1/2, 1/4, 1/8)
// as long as both sides stay at least that large; 0 decodes in full.
ImageRef decodePNG(const fnd::Data& data);
ImageRef decodeJPEG(const fnd::Data& data, std::size_t minSide);
ImageRef decodeTIFF(const fnd::Data& data);

// Basic properties read from the headers: pixel size, depth, alpha, colour model, resolution, TIFF
// dictionary. Null on malformed data.
std::optional<fnd::Dictionary> propertiesPNG(const fnd::Data& data);
std::optional<fnd::Dictionary> propertiesJPEG(const fnd::Data& data);
std::optional<fnd::Dictionary> propertiesTIFF(const fnd::Data& data);

// Encoders return false and describe the failure in `error`.
bool encodePNG(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error);
bool encodeJPEG(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error);
bool encodeTIFF(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error);

// EXIF orientation of encoded data (1 when absent or unreadable) and writing it into encoded data.
int readExifOrientation(const fnd::Data& data);
bool writeExifOrientation(fnd::Data& data, int orientation, std::string& error);

} // namespace gfx::codecs
