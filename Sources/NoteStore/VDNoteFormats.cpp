// Note times, note file names, property-list text and the JSON metadata record.
#include "VDNoteFormats.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <string_view>

#include "DataAdditions.h"
#include "DateAdditions.h"
#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/JSON.h"
#include "Foundation/PropertyList.h"
#include "StringAdditions.h"

namespace vd_formats {

// Converts note entries to JSON records and back, and note times, file names and info dictionaries
// to the forms stored with them. The writer and the reader of the record both walk this key list
// and share one rule for which members may be missing, so a key added here affects both
// directions. For a missing required member the writer raises, while the reader logs it and goes
// on. Info dictionaries travel as base32 text inside the JSON, and creation dates as ISO text.
// Apart from constant lists, the only shared state is a mutex around the local-time conversions.
const std::vector<std::string>& metadataKeys() {
    static const std::vector<std::string> keys = {
        VDNoteEntryKeyAnnotation,     VDNoteEntryKeyAnnotationTimestamp,
        VDNoteEntryKeyInfo,           VDNoteEntryKeyInfoTimestamp,
        VDNoteEntryKeyCreationDate,   VDNoteEntryKeyCreationDateTimestamp,
        VDNoteEntryKeyTags,           VDNoteEntryKeyTagsTimestamp,
        VDNoteEntryKeyImageTimestamp, VDNoteEntryKeyThumbnailTimestamp,
    };
    return keys;
}

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test must come first: without it the unsigned subtraction would wrap for a name
    // shorter than the suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name's last path component split at the dot of its extension, by the rules of a path's stem and extension:
// "." and "..", and a name whose only dot is its first character, have none. Plain string work: a listing asks
// this of every file it sees, and building a path object for each costs more than the rest of the check.
std::pair<std::string_view, std::string_view> stemAndExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    // The views returned point into the caller's text, so they must not outlive it. A dot before
    // the last slash does not count: "a.b/c" has the stem "c" and no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name == "." || name == ".." ? std::string_view::npos : name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {name, {}};
    }
    // The last dot decides: "a.b.png" gives "a.b" and "png", and "a." gives "a" with an empty
    // extension.
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string stem(const std::string& filename) {
    // Copies the view, so the result stays valid after the file name is gone.
    return std::string(stemAndExtension(filename).first);
}

// localtime_r is safe on its own; the lock keeps a name and the date it is read back as from seeing two different
// time zones while another thread changes TZ.
std::mutex& formatterMutex() {
    static std::mutex mutex;
    return mutex;
}

// Error 100 with what is wrong ("reason", also in the description) and the parser's own error when there is one.
fnd::Error metadataError(const std::string& reason, const std::optional<fnd::Error>& underlying = std::nullopt) {
    fnd::Dictionary userInfo;
    userInfo[fnd::kLocalizedDescriptionKey] = "The note's metadata cannot be read: " + reason + ".";
    userInfo["reason"] = reason;
    if (underlying) {
        // The parser's error is stored as a plain dictionary of domain, code and description, so
        // the user info holds values only.
        userInfo[fnd::kUnderlyingErrorKey] =
            fnd::Value(fnd::Dictionary{{"domain", fnd::Value(underlying->domain)},
                                       {"code", fnd::Value(underlying->code)},
                                       {"description", fnd::Value(underlying->localizedDescription())}});
    }
    return fnd::Error(VDErrorDomain, VDErrorCodeUnreadableMetadata, std::move(userInfo));
}

bool mayBeAbsent(const std::string& key) {
    const auto& keys = authorizedNilKeysForMetadataRepresentation();
    // Both directions of the record ask this, so what the writer may leave out is also what the
    // reader accepts as missing without a log line.
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The tags in the note model's order (case-insensitive), as the record lists them.
fnd::Value sortedTagsValue(const fnd::Value& value) {
    const VDTagSet tags = vd_tagsFromValue(value);
    std::vector<std::string> ordered(tags.begin(), tags.end());
    // Tags that differ only in case, such as "Work" and "work", compare as equal here. The stable
    // sort then leaves them in the order in which the set yields them.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    fnd::Array sorted;
    for (auto& tag : ordered) {
        sorted.emplace_back(std::move(tag));
    }
    return fnd::Value(std::move(sorted));
}

bool readTags(const fnd::Value& value, VDNoteEntry& entry) {
    const auto* array = value.getArray();
    // An empty list passes, since all_of holds for no elements. A single element that is not text
    // refuses the whole list and leaves the entry unchanged.
    if (!array || !std::all_of(array->begin(), array->end(), [](const fnd::Value& tag) { return tag.isString(); })) {
        return false;
    }
    entry[VDNoteEntryKeyTags] = vd_valueFromTags(vd_tagsFromValue(value));
    return true;
}

// A creation date as ISO text, or as milliseconds since 1970 from older writers.
bool readCreationDate(const fnd::Value& value, VDNoteEntry& entry) {
    if (const auto* text = value.getString()) {
        // Text goes through the ISO parser only. When that fails the member is refused, with no
        // attempt to read the text as a number.
        auto date = ex_dateFromISORepresentation(*text);
        if (!date) {
            return false;
        }
        entry[VDNoteEntryKeyCreationDate] = fnd::Value(*date);
        return true;
    }
    if (value.isInteger() || value.isReal()) {
        // Years 1 to 9999: a time outside them is no note's, and would overflow the whole milliseconds that the
        // store keeps.
        constexpr double kFirstMilliseconds = -62135596800000.0, kLastMilliseconds = 253402300799999.0;
        const double milliseconds = value.doubleValue();
        // The range test is written in the negative so that NaN, for which both comparisons are
        // false, is refused too.
        if (!(milliseconds >= kFirstMilliseconds && milliseconds <= kLastMilliseconds)) {
            return false;
        }
        // The division is done in floating point, so 1500 milliseconds become 1.5 seconds and the
        // fraction is kept.
        entry[VDNoteEntryKeyCreationDate] = fnd::Value(fnd::Date::fromUnixTime(milliseconds / 1000.0));
        return true;
    }
    return false;
}

// A field time as a whole number, a real (rounded) or ISO text (0, with a warning, when it does not parse).
bool readTimestamp(const std::string& key, const fnd::Value& value, VDNoteEntry& entry) {
    if (value.isInteger()) {
        entry[key] = value;
    } else if (value.isReal()) {
        // Beyond what a whole number holds the rounding is undefined: such a time is refused.
        const double time = value.doubleValue();
        // The negated comparison also catches NaN and the infinities. The bound lies below 2^63
        // (about 9.22e18), so the rounded result fits the 64-bit integer.
        if (!(std::fabs(time) < 9.0e18)) {
            return false;
        }
        // Halves go away from zero: 1234.5 is stored as 1235 and -1234.5 as -1235.
        entry[key] = fnd::Value(static_cast<std::int64_t>(std::llround(time)));
    } else if (const auto* text = value.getString()) {
        const std::int64_t t = timestampFromIsoDateString(*text);
        // Unlike a creation date, a field time whose text does not parse does not refuse the
        // record. Zero is also the proper value of 2001-01-01 00:00 UTC, so the text of that
        // instant logs the warning as well.
        if (t == 0) {
            EXLogWarning("There was a problem while reading timestamp %s", key.c_str());
        }
        entry[key] = fnd::Value(t);
    } else {
        return false;
    }
    return true;
}

// What a member of the record must be, for the reason of a refusal.
std::string expectedForm(const std::string& key) {
    // These branches must stay in step with readMetadataMember: a key handled specially there
    // needs its own wording here, or the refusal will speak of a time.
    if (key == VDNoteEntryKeyTags) {
        return "a list of texts";
    }
    if (key == VDNoteEntryKeyCreationDate) {
        return "an ISO date or a number of milliseconds";
    }
    if (key == VDNoteEntryKeyInfo || key == VDNoteEntryKeyAnnotation) {
        return "a text";
    }
    return "a time (a number or an ISO date)";
}

// Reads one present member of a record into the entry; false when it has the wrong type.
bool readMetadataMember(const std::string& key, const fnd::Value& value, VDNoteEntry& entry) {
    if (key == VDNoteEntryKeyTags) {
        return readTags(value, entry);
    }
    if (key == VDNoteEntryKeyCreationDate) {
        return readCreationDate(value, entry);
    }
    if (key == VDNoteEntryKeyInfo) {
        const auto* text = value.getString();
        if (!text) {
            return false;
        }
        // Text that holds no info dictionary is not a refusal: the member is left out of the entry
        // and the rest of the record stays readable. Only a value that is not text at all returns
        // false.
        if (auto info = noteInfoFromText(*text)) {
            entry[key] = fnd::Value(*info);
        }
        return true;
    }
    if (key == VDNoteEntryKeyAnnotation) {
        if (!value.isString()) {
            return false;
        }
        entry[key] = value;
        return true;
    }
    // The keys left over are the six field times. A new key in metadataKeys() is read as a time
    // unless it gets a branch above.
    return readTimestamp(key, value, entry);
}

} // namespace

// ---- Note times ------------------------------------------------------------------------------------------------

std::int64_t timestampFromDate(const std::optional<fnd::Date>& date) {
    if (!date) {
        return 0;
    }
    // Rounding instead of truncating absorbs floating-point error: a product of 1004.9999999999999
    // becomes 1005, not 1004. This lets a time made by dateFromTimestamp come back as the same
    // number of milliseconds for ordinary dates.
    return static_cast<std::int64_t>(std::llround(date->secondsSinceReferenceDate * 1000.0));
}

fnd::Date dateFromTimestamp(std::int64_t timestamp) {
    return fnd::Date{static_cast<double>(timestamp) / 1000.0};
}

std::string isoDateStringFromTimestamp(std::int64_t timestamp) {
    return ex_ISORepresentation(dateFromTimestamp(timestamp));
}

std::int64_t timestampFromIsoDateString(const std::string& text) {
    auto date = ex_dateFromISORepresentation(text);
    // A result of 0 is ambiguous: it stands for text that does not parse and for the first instant
    // of 2001 alike.
    return date ? timestampFromDate(*date) : 0;
}

const std::vector<std::string>& timestampKeys() {
    static const std::vector<std::string> keys = {
        VDNoteEntryKeyAnnotationTimestamp, VDNoteEntryKeyCreationDateTimestamp, VDNoteEntryKeyImageTimestamp,
        VDNoteEntryKeyThumbnailTimestamp,  VDNoteEntryKeyTagsTimestamp,         VDNoteEntryKeyInfoTimestamp,
    };
    return keys;
}

// ---- Note file names -------------------------------------------------------------------------------------------

std::string nameForCreationDate(fnd::Date date) {
    char day[16] = {};
    {
        // The inner block releases the lock before the UUID is made, so only the time conversion
        // is serialised.
        std::lock_guard lock(formatterMutex());
        // floor matters before 1970: half a second before the epoch is -0.5, which a bare cast
        // would turn into 0 and so possibly into the next day. floor gives -1.
        std::time_t t = static_cast<std::time_t>(std::floor(date.unixTime()));
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(day, sizeof day, "%Y%m%d", &local);
    }
    // Four hexadecimal digits allow 65536 names per day, so this function alone does not guarantee
    // a unique name.
    return fnd::asciiUppercased(std::string(day) + "-" + ex_stringWithNewUUID().substr(0, 4));
}

std::optional<fnd::Date> creationDateFromName(const std::string& name) {
    // Checking for digits first keeps std::stoi from throwing, or from accepting a sign or a
    // space. Only the date part is accepted: a full prefix such as "20240131-AB12" has 13
    // characters and gives nullopt.
    if (name.size() != 8 || name.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    std::lock_guard lock(formatterMutex());
    int year = std::stoi(name.substr(0, 4)), month = std::stoi(name.substr(4, 2)), day = std::stoi(name.substr(6, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    fnd::Date date = ex_dateWithYear(year, month, day, 0, 0, 0);
    // A day that does not exist in its month (30 February) carries over: refuse it.
    std::time_t t = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm local{};
    localtime_r(&t, &local);
    // "20230230" comes back as 2 March, so the day differs and the name is refused. The year needs
    // no comparison: a day of at most 31 can only spill into the following month, and December has
    // all 31.
    if (local.tm_mday != day || local.tm_mon + 1 != month) {
        return std::nullopt;
    }
    return date;
}

std::string imageFilenameForPrefix(const std::string& prefix) {
    return prefix + "-image." + kImageExtension;
}

std::string thumbnailFilenameForPrefix(const std::string& prefix) {
    return prefix + "-thumb." + kThumbnailExtension;
}

std::string metadataFilenameForPrefix(const std::string& prefix) {
    return prefix + "-meta." + kMetadataExtension;
}

std::string prefixFromFilename(const std::string& filename) {
    std::string prefix = stem(filename);
    // Each step works on the result of the one before, so the order counts: "a-meta-image.png" is
    // reduced to "a", but "a-image-meta.json" only to "a-image".
    prefix = ex_stringByRemovingSuffix(prefix, "-image");
    prefix = ex_stringByRemovingSuffix(prefix, "-thumb");
    prefix = ex_stringByRemovingSuffix(prefix, "-meta");
    return prefix;
}

namespace {
// Does the name have this extension, and a stem that ends in this suffix?
bool isNoteFilename(const std::string& filename, std::string_view extension, std::string_view suffix) {
    const auto [stem, ext] = stemAndExtension(filename);
    // The comparison is case-sensitive, so "X-image.PNG" does not match. The part before the
    // suffix is not checked, and "-image.png" alone passes.
    return ext == extension && stem.ends_with(suffix);
}
} // namespace

bool isImageFilename(const std::string& filename) {
    return isNoteFilename(filename, kImageExtension, "-image");
}

bool isThumbnailFilename(const std::string& filename) {
    return isNoteFilename(filename, kThumbnailExtension, "-thumb");
}

bool isMetadataFilename(const std::string& filename) {
    return isNoteFilename(filename, kMetadataExtension, "-meta");
}

// ---- Property-list text ----------------------------------------------------------------------------------------

std::optional<std::string> stringFromPropertyList(const std::optional<fnd::Value>& plist) {
    if (!plist) {
        return std::nullopt;
    }
    // The binary form is not text, so it is wrapped in base32 below to fit into a JSON string.
    auto data = fnd::dataFromPropertyList(*plist, fnd::PropertyListFormat::Binary);
    if (!data) {
        return std::nullopt;
    }
    return ex_base32String(*data);
}

std::optional<fnd::Value> plistFromString(const std::optional<std::string>& text) {
    // A missing text is an ordinary case and returns without a log line, unlike text that is there
    // but cannot be read.
    if (!text) {
        return std::nullopt;
    }
    fnd::Error error;
    auto data = ex_dataWithBase32String(*text);
    std::optional<fnd::Value> plist;
    // Text that decodes to nothing never reaches the parser; the log line below then shows the
    // error in its initial state.
    if (data && !data->empty()) {
        plist = fnd::propertyListFromData(*data, &error);
    }
    if (!plist) {
        EXLogError("Could not read info data blob: %s", error.description().c_str());
    }
    return plist;
}

std::optional<std::string> textFromNoteInfo(const std::optional<fnd::Dictionary>& info) {
    return info ? stringFromPropertyList(fnd::Value(*info)) : std::nullopt;
}

std::optional<fnd::Dictionary> noteInfoFromText(const std::optional<std::string>& text) {
    auto plist = plistFromString(text);
    // A readable property list with another top-level type, such as an array, is turned away here,
    // and this case is not logged.
    if (!plist || !plist->isDictionary()) {
        return std::nullopt;
    }
    return *plist->getDictionary();
}

// ---- Metadata record -------------------------------------------------------------------------------------------

const std::vector<std::string>& authorizedNilKeysForMetadataRepresentation() {
    static const std::vector<std::string> keys = {VDNoteEntryKeyAnnotation, VDNoteEntryKeyInfo, VDNoteEntryKeyTags};
    return keys;
}

std::optional<fnd::Data> metadataRepresentationForNoteEntry(const VDNoteEntry& entry,
                                                            const std::optional<fnd::Value>& seal, fnd::Error* error) {
    fnd::Dictionary record;
    for (const auto& key : metadataKeys()) {
        auto it = entry.find(key);
        // A null value counts as missing, just as it does when a record is read.
        if (it == entry.end() || it->second.isNull()) {
            if (mayBeAbsent(key)) {
                continue;
            }
            EXLogError("Trying to push incomplete note entry… (%s missing in %s)", key.c_str(),
                       fnd::Value(entry).description().c_str());
            // An incomplete entry is reported by exception, not through the error parameter, so
            // callers must be ready to catch it.
            throw fnd::Exception(fnd::kInvalidArgumentException, "noteEntry[key] == nil");
        }
        const fnd::Value& value = it->second;
        if (key == VDNoteEntryKeyTags) {
            record[key] = sortedTagsValue(value);
        } else if (key == VDNoteEntryKeyCreationDate) {
            if (!value.getDate()) {
                throw fnd::Exception(fnd::kInvalidArgumentException, "noteEntry[key] == nil");
            }
            record[key] = fnd::Value(ex_ISORepresentation(*value.getDate()));
        } else if (key == VDNoteEntryKeyInfo) {
            // Info that is not a dictionary, or cannot be turned into text, is dropped from the
            // record without raising, since info may be absent.
            auto text = value.getDictionary() ? textFromNoteInfo(*value.getDictionary()) : std::nullopt;
            if (text) {
                record[key] = fnd::Value(*text);
            }
        } else {
            // The annotation and the field times are copied without a type check. The reader does
            // check them, so a wrong type written here makes the record unreadable later.
            record[key] = value;
        }
    }
    // The seal is not an entry key, so it is added outside the loop and handed back separately on
    // reading.
    if (seal) {
        record["seal"] = *seal;
    }
    fnd::Error jsonError;
    auto data = fnd::dataFromJSON(fnd::Value(std::move(record)), true, &jsonError);
    if (!data) {
        EXLogVerbose("Could not get JSON data");
        throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
    }
    // The error parameter is only ever reset here: failures in this method leave by exception.
    fnd::setError(error, fnd::Error());
    return data;
}

std::optional<VDNoteEntry> noteEntryFromMetadataRepresentation(const std::optional<fnd::Data>& data,
                                                               std::optional<fnd::Value>* seal, fnd::Error* error) {
    if (!data) {
        fnd::setError(error, metadataError("there is none"));
        return std::nullopt;
    }
    fnd::Error parseError;
    auto parsed = fnd::jsonFromData(*data, &parseError);
    if (!parsed) {
        fnd::setError(error, metadataError("it is not JSON (" + parseError.localizedDescription() + ")", parseError));
        return std::nullopt;
    }
    if (!parsed->isDictionary()) {
        fnd::setError(error, metadataError("it is not a JSON object"));
        return std::nullopt;
    }
    // This refers into the parsed value, which must stay alive while the members are read.
    const fnd::Dictionary& record = *parsed->getDictionary();
    VDNoteEntry entry;
    for (const auto& key : metadataKeys()) {
        auto it = record.find(key);
        if (it == record.end() || it->second.isNull()) {
            if (mayBeAbsent(key)) {
                continue;
            }
            EXLogError("Pulled incomplete note entry… (%s missing in %s)", key.c_str(), parsed->description().c_str());
            // A record from an older writer stays readable: a missing time reads as the oldest time.
            const bool isTimestamp = key != VDNoteEntryKeyCreationDate && endsWith(key, "Timestamp");
            // Only times get a substitute. A missing creation date leaves the entry without that
            // key, and metadataRepresentationForNoteEntry raises for such an entry.
            if (isTimestamp) {
                entry[key] = fnd::Value(std::int64_t{0});
            }
            continue;
        }
        // The first unreadable member ends the reading and discards those already read. The error
        // names the member and the form expected; the offending value goes to the log only.
        if (!readMetadataMember(key, it->second, entry)) {
            EXLogError("Unreadable member %s in note metadata: %s", key.c_str(), it->second.description().c_str());
            fnd::setError(error, metadataError("its member \"" + key + "\" is not " + expectedForm(key)));
            return std::nullopt;
        }
    }
    // The caller's seal is written only on success, so after a failure it keeps its former value.
    // A record without a seal clears it.
    if (seal) {
        auto it = record.find("seal");
        *seal = it == record.end() ? std::nullopt : std::optional<fnd::Value>(it->second);
    }
    fnd::setError(error, fnd::Error());
    return entry;
}

} // namespace vd_formats
