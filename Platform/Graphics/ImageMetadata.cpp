/*
 * Copies an image-property dictionary into the metadata of an existing JPEG through Exiv2. Nested
 * dictionaries are first mapped entry by entry to XMP keys; orientation, dates and GPS coordinates
 * follow in steps of their own, because they need a second place or a special text form. The
 * changes gather in Exiv2's in-memory containers and reach the file in one write at the end.
 * Entries that cannot be converted are listed as issues and do not stop the rest.
 */
#include "Graphics/ImageMetadata.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include <exiv2/exiv2.hpp>

#include "Graphics/ImageIO.h"

namespace gfx {

namespace {

// Only integers and reals count as numbers. A string such as "6" or a boolean gives nothing, and
// callers then leave the value out.
std::optional<double> numberOf(const fnd::Value& value) {
    if (value.type() == fnd::Value::Type::Integer) {
        return double(value.integerValue());
    }
    if (value.type() == fnd::Value::Type::Real) {
        return value.doubleValue();
    }
    return std::nullopt;
}

// The XMP key prefix of a property dictionary's entries.
std::optional<std::string> xmpPrefixOf(const std::string& dictionary) {
    if (dictionary == kImagePropertyExifDictionary) {
        return "Xmp.exif.";
    }
    if (dictionary == kImagePropertyTIFFDictionary) {
        return "Xmp.tiff.";
    }
    // The prefix runs straight into the key without a dot, so "Altitude" becomes
    // "Xmp.exif.GPSAltitude".
    if (dictionary == kImagePropertyGPSDictionary) {
        return "Xmp.exif.GPS";
    }
    return std::nullopt;
}

// An empty result means the value has no text form, and the caller lists it as not set. Reals keep
// six significant digits, so a third becomes "0.333333".
std::string textOf(const fnd::Value& value) {
    switch (value.type()) {
    case fnd::Value::Type::String:
        return value.stringValue();
    case fnd::Value::Type::Integer:
        return std::to_string(value.integerValue());
    case fnd::Value::Type::Real: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value.doubleValue());
        return buffer;
    }
    // XMP spells its booleans with a capital letter.
    case fnd::Value::Type::Bool:
        return value.boolValue() ? "True" : "False";
    default:
        return {};
    }
}

void note(std::vector<ImageMetadataIssue>* issues, bool isError, std::string message) {
    if (issues) {
        issues->push_back({isError, std::move(message)});
    }
}

// Null both when the entry is missing and when it is no dictionary, so callers need a single test.
const fnd::Dictionary* dictionaryOf(const fnd::Dictionary& properties, const char* name) {
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : it->second.getDictionary();
}

} // namespace

// Splits the degrees by truncation and rounds only the last part. For 48.8583 and "N" the fraction
// gives 51.498 minutes, so 51 whole minutes and 49.8 hundredths, rounded to 50: "48,51.50N".
std::string gpsCoordinateText(double degrees, const std::string& reference, bool* negative) {
    if (negative) {
        *negative = degrees < 0;
    }
    degrees = std::fabs(degrees);
    long whole = long(degrees);
    double minutesExact = (degrees - double(whole)) * 60.0;
    long minutes = long(minutesExact);
    long hundredths = std::lround((minutesExact - double(minutes)) * 100.0);
    // Rounding can reach 100 hundredths, and that carry can in turn make 60 minutes, so hundredths
    // must be settled first. 12.999999 degrees starts as 12, 59 and 100, becomes 12, 60 and 0, and
    // ends as "13,0.00".
    if (hundredths >= 100) {
        hundredths -= 100;
        minutes += 1;
    }
    if (minutes >= 60) {
        minutes -= 60;
        whole += 1;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%ld,%ld.%02ld%s", whole, minutes, hundredths, reference.c_str());
    return buffer;
}

// Returns true even if some entries were skipped; `issues` tells which. Until writeMetadata runs
// the file is only read, so an Exiv2 error before that point leaves it unchanged.
bool writeImagePropertiesToJPEGFile(const std::string& path, const fnd::Dictionary& properties,
                                    std::vector<ImageMetadataIssue>* issues, std::string* error) {
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::XmpData& xmp = image->xmpData();
        Exiv2::ExifData& exif = image->exifData();
        for (const auto& [name, value] : properties) {
            const fnd::Dictionary* entries = value.getDictionary();
            // Top-level values that are not dictionaries are passed over without an issue; of
            // these, orientation is picked up after the loop.
            if (name == kImagePropertyMakerAppleDictionary || !entries) {
                continue;
            }
            auto prefix = xmpPrefixOf(name);
            for (const auto& [key, item] : *entries) {
                // Tested inside the inner loop so that each entry of an unsupported dictionary
                // gets its own issue.
                if (!prefix) {
                    note(issues, false, "Could not set property: " + name + " - " + key);
                    continue;
                }
                if (name == kImagePropertyGPSDictionary &&
                    (key == "Latitude" || key == "Longitude" || key == "LatitudeRef" || key == "LongitudeRef")) {
                    continue; // written below as coordinate text
                }
                if (const fnd::Array* elements = item.getArray()) {
                    // Number arrays (lens specification, ISO speeds) element by element, in order.
                    Exiv2::XmpArrayValue sequence(Exiv2::xmpSeq);
                    for (const auto& element : *elements) {
                        // Elements that are not numbers are left out, and the others keep their
                        // order.
                        if (!numberOf(element)) {
                            continue;
                        }
                        // Each read appends one element to the sequence instead of replacing what
                        // it holds.
                        if (sequence.read(textOf(element)) != 0) {
                            note(issues, true, "Could not set number array");
                            break;
                        }
                    }
                    xmp.add(Exiv2::XmpKey(*prefix + key), &sequence);
                    continue;
                }
                std::string text = textOf(item);
                if (text.empty()) {
                    note(issues, false, "Could not set property: " + name + " - " + key);
                    continue;
                }
                // Exiv2 throws for a key it does not accept. Catching that here costs one
                // property; the outer handler would abandon the whole write.
                try {
                    xmp[*prefix + key] = text;
                } catch (const Exiv2::Error&) {
                    note(issues, false, "Could not set property: " + name + " - " + key);
                }
            }
        }
        // Coming after the loop, the top-level orientation replaces one set from the TIFF
        // dictionary. A real is cut to a whole number, so 6.0 is written as 6.
        auto orientation = properties.find(kImagePropertyOrientation);
        if (orientation != properties.end()) {
            if (auto n = numberOf(orientation->second)) {
                xmp["Xmp.tiff.Orientation"] = std::to_string(long(*n));
                exif["Exif.Image.Orientation"] = std::uint16_t(*n);
            }
        }
        // The dates also go into EXIF proper, where most readers look for them.
        auto copyDate = [&](const char* dictionary, const char* key, const char* exifKey) {
            const fnd::Dictionary* d = dictionaryOf(properties, dictionary);
            auto it = d ? d->find(key) : fnd::Dictionary::const_iterator();
            // `d` is tested first because the iterator is only a default-constructed one when the
            // dictionary is missing, and must not be compared. Dates that are not strings are
            // skipped.
            if (d && it != d->end() && it->second.getString()) {
                exif[exifKey] = it->second.stringValue();
            }
        };
        copyDate(kImagePropertyExifDictionary, "DateTimeOriginal", "Exif.Photo.DateTimeOriginal");
        copyDate(kImagePropertyExifDictionary, "DateTimeDigitized", "Exif.Photo.DateTimeDigitized");
        copyDate(kImagePropertyTIFFDictionary, "DateTime", "Exif.Image.DateTime");
        if (const fnd::Dictionary* gps = dictionaryOf(properties, kImagePropertyGPSDictionary)) {
            auto lat = gps->find("Latitude"), lon = gps->find("Longitude");
            if (lat != gps->end() && lon != gps->end()) {
                auto la = numberOf(lat->second), lo = numberOf(lon->second);
                if (la && lo) {
                    auto reference = [&](const char* key, const char* other, const char* fallback) {
                        auto it = gps->find(key);
                        // Only an exact match with the other letter selects it; a missing or
                        // different reference gives the fallback.
                        return it != gps->end() && it->second.stringValue() == other ? std::string(other)
                                                                                     : std::string(fallback);
                    };
                    bool negative = false, anyNegative = false;
                    std::string latitude = gpsCoordinateText(*la, reference("LatitudeRef", "S", "N"), &negative);
                    // The second call overwrites `negative`, so the latitude's result is saved
                    // before it. One issue covers both coordinates, and they are still written.
                    anyNegative = negative;
                    std::string longitude = gpsCoordinateText(*lo, reference("LongitudeRef", "W", "E"), &negative);
                    if (anyNegative || negative) {
                        note(issues, true, "negative degrees");
                    }
                    xmp["Xmp.exif.GPSLatitude"] = latitude;
                    xmp["Xmp.exif.GPSLongitude"] = longitude;
                }
            }
        }
        image->writeMetadata();
        return true;
    } catch (const Exiv2::Error& e) {
        if (error) {
            *error = e.what();
        }
        return false;
    }
}

} // namespace gfx
