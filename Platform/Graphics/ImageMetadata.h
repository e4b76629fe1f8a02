// Image properties written into a JPEG file without re-encoding it: the EXIF, TIFF and GPS property dictionaries
// and the top-level orientation of an image-property dictionary (keys as image sources report them) become XMP
// properties of the exif and tiff schemas, and the orientation and capture dates also EXIF tags, through exiv2.
// Any thread; one file at a time per call.
#pragma once

#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace gfx {

inline constexpr const char* kImagePropertyExifDictionary = "{Exif}";
inline constexpr const char* kImagePropertyGPSDictionary = "{GPS}";
inline constexpr const char* kImagePropertyMakerAppleDictionary = "{MakerApple}"; // the maker's own: never written

// Something the writer left out or changed, for the caller's log.
struct ImageMetadataIssue {
    bool isError = false;
    std::string message;
};

// "%ld,%ld.%02ld%s" of a coordinate in degrees: whole degrees, whole minutes, hundredths of a minute (nearest) and
// the reference letter, with 100 hundredths carried into minutes and 60 minutes into degrees (XMP's GPS form). A
// negative value is written without its sign and reported through `negative`.
std::string gpsCoordinateText(double degrees, const std::string& reference, bool* negative = nullptr);

// Adds the properties to the JPEG file in place. Properties it cannot write are skipped and listed in `issues`;
// false with `error` when the file cannot be read or written. GPS latitude and longitude are written as
// coordinate text (references "S" else "N", "W" else "E") when both are numbers.
bool writeImagePropertiesToJPEGFile(const std::string& path, const fnd::Dictionary& properties,
                                    std::vector<ImageMetadataIssue>* issues, std::string* error);

} // namespace gfx
