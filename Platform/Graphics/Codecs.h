// Codecs: the format-specific encoders and decoders behind ImageSource and ImageDestination. Internal to
// the graphics library. Each function is self-contained and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"

namespace gfx::codecs {

// Why a decoder gave no image: a code of kImageSourceErrorDomain and a sentence saying what is wrong.
struct DecodeFailure {
    std::int64_t code = 0;
    std::string reason;
};

// Whether a declared pixel size is within the decoders' limit; when not, fills the failure.
bool sizeWithinDecoderLimit(std::uint64_t width, std::uint64_t height, DecodeFailure& failure);
// Fills the failure with one of the codes and a reason ending with the library's own message, when there is one.
void fail(DecodeFailure& failure, std::int64_t code, const std::string& reason, const char* libraryMessage = nullptr);

// Decoders return null and fill the failure on malformed, truncated or oversized data; no allocation failure
// escapes them. The declared size is checked before pixel memory is taken. `minLongerSide` lets the JPEG decoder
// reduce the scale to the smallest n/8 (n from 1 to 8) whose longer side is at least that many pixels, each side
// rounded up; 0, or a size the picture does not reach, decodes in full.
ImageRef decodePNG(const fnd::Data& data, DecodeFailure& failure);
ImageRef decodeJPEG(const fnd::Data& data, std::size_t minLongerSide, DecodeFailure& failure);
ImageRef decodeTIFF(const fnd::Data& data, DecodeFailure& failure);
// Whether PNG data is whole, without inflating it: a header decodePNG accepts, every chunk present up to IEND with
// its checksum matching its bytes (a damaged ancillary chunk is passed over, as decodePNG passes it over), and image
// data that starts a zlib stream. A file cut short or with any byte of its picture changed fails, filling the
// failure as decodePNG would; image data whose stream is wrong under right checksums (an encoder's fault, not
// damage on the way) is only found by decoding.
bool checkPNG(const fnd::Data& data, DecodeFailure& failure);
// A JPEG picture decoded in full and reduced on the way, row by row, so that its longer side is at most
// `maxLongerSide` (the shorter in proportion, rounded to the nearest pixel; 0: no reduction): each pixel the mean
// of the source area it covers, as an area-averaging reduction of the whole picture makes it, and put in place
// for the EXIF orientation, without the whole picture ever being held. 8-bit grey or 24-bit RGB as decodeJPEG
// gives. Fails as decodeJPEG.
ImageRef decodeJPEGUprightReducedByArea(const fnd::Data& data, std::size_t maxLongerSide, DecodeFailure& failure);

// Basic properties read from the headers: pixel size, depth, alpha, colour model, resolution, TIFF
// dictionary. Null on malformed data.
std::optional<fnd::Dictionary> propertiesPNG(const fnd::Data& data);
std::optional<fnd::Dictionary> propertiesJPEG(const fnd::Data& data);
std::optional<fnd::Dictionary> propertiesTIFF(const fnd::Data& data);

// Encoders return false and describe the failure in `error`.
bool encodePNG(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error);
bool encodeJPEG(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error);
bool encodeTIFF(const ImageRef& image, const fnd::Dictionary& properties, fnd::Data& out, std::string& error);

// Header properties of data of one of the three types (by its type identifier); null on malformed data.
std::optional<fnd::Dictionary> headerProperties(const std::string& type, const fnd::Data& data);
// Errors of kImageSourceErrorDomain: the code with its sentence, and the one for pixels that do not fit in memory.
fnd::Error sourceError(std::int64_t code, const std::string& description);
fnd::Error outOfMemory();

// EXIF orientation of encoded data (1 when absent or unreadable) and writing it into encoded data.
int readExifOrientation(const fnd::Data& data);
bool writeExifOrientation(fnd::Data& data, int orientation, std::string& error);

} // namespace gfx::codecs

namespace gfx::codecs {

// The compressed bytes of a group 4 TIFF written as a single strip, as a PDF embeds them (CCITT fax data, K -1).
struct Group4Strip {
    fnd::Data bytes;
    std::uint32_t width = 0, height = 0;
    bool minIsWhite = true; // 0 bits are white
};
// Null when the data is no one-strip, one-bit, group 4 TIFF.
std::optional<Group4Strip> readGroup4Strip(const fnd::Data& tiff);

} // namespace gfx::codecs
