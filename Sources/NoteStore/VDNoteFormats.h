// VDNoteFormats: the formats a note store reads and writes, as pure functions that need no store: note times
// (milliseconds since 2001-01-01 00:00 UTC) and their ISO text, the names of a note's files ("<prefix>-image.png",
// "<prefix>-thumb.jpg", "<prefix>-meta.json", the prefix being "yyyyMMdd-XXXX"), the base32 property-list text that
// carries a note's info, and the JSON metadata record of a note entry with its optional seal.
// Any thread. Only the date prefix depends on the process's time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "VDNote.h"

namespace vd_formats {

// ---- Note times ----------------------------------------------------------------------------------------------

// Milliseconds since 2001-01-01 00:00 UTC, rounded half away from zero; 0 for no date.
std::int64_t timestampFromDate(const std::optional<fnd::Date>& date);
fnd::Date dateFromTimestamp(std::int64_t timestamp);
// "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC, and back (0 when the text does not parse).
std::string isoDateStringFromTimestamp(std::int64_t timestamp);
std::int64_t timestampFromIsoDateString(const std::string& text);
// The six entry keys that carry field times.
const std::vector<std::string>& timestampKeys();
// The entry keys of a note's metadata record (what services keep beside its pictures), in the order they are
// written and read.
const std::vector<std::string>& metadataKeys();

// ---- Note file names -----------------------------------------------------------------------------------------

inline constexpr const char* kImageExtension = "png";
inline constexpr const char* kThumbnailExtension = "jpg";
inline constexpr const char* kMetadataExtension = "json";

// "yyyyMMdd-XXXX": the local date and four upper-case hexadecimal digits of a new UUID.
std::string nameForCreationDate(fnd::Date date);
// The local midnight of an eight-digit "yyyyMMdd" that names a real day; nullopt otherwise.
std::optional<fnd::Date> creationDateFromName(const std::string& name);
std::string imageFilenameForPrefix(const std::string& prefix);
std::string thumbnailFilenameForPrefix(const std::string& prefix);
std::string metadataFilenameForPrefix(const std::string& prefix);
// The file name without extension and without a trailing "-image", "-thumb" or "-meta".
std::string prefixFromFilename(const std::string& filename);
bool isImageFilename(const std::string& filename);
bool isThumbnailFilename(const std::string& filename);
bool isMetadataFilename(const std::string& filename);

// ---- Property-list text --------------------------------------------------------------------------------------

// A property list as base32 text of its binary form, and back (nullopt, logged, for text that holds none).
std::optional<std::string> stringFromPropertyList(const std::optional<fnd::Value>& plist);
std::optional<fnd::Value> plistFromString(const std::optional<std::string>& text);
std::optional<std::string> textFromNoteInfo(const std::optional<fnd::Dictionary>& info);
std::optional<fnd::Dictionary> noteInfoFromText(const std::optional<std::string>& text);

// ---- Metadata record -----------------------------------------------------------------------------------------

// The members that a record may leave out: annotation, info and tags.
const std::vector<std::string>& authorizedNilKeysForMetadataRepresentation();
// The JSON metadata record of an entry, with the seal when given (raises for an incomplete entry).
std::optional<fnd::Data> metadataRepresentationForNoteEntry(const VDNoteEntry& entry,
                                                            const std::optional<fnd::Value>& seal,
                                                            fnd::Error* error = nullptr);
// The entry of a metadata record; nullopt with error 100 when the data is no JSON object or a member has the wrong
// type. A missing member is accepted (a missing time reads as 0). `seal` (when given) gets the record's seal.
std::optional<VDNoteEntry> noteEntryFromMetadataRepresentation(const std::optional<fnd::Data>& data,
                                                               std::optional<fnd::Value>* seal,
                                                               fnd::Error* error = nullptr);

} // namespace vd_formats
