// Note files (names from a date prefix), the JSON metadata record with its property-list text for the info, and
// the transient files that hold images and thumbnails not yet pushed.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>

#include "DataAdditions.h"
#include "DateAdditions.h"
#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/JSON.h"
#include "Foundation/PropertyList.h"
#include "StringAdditions.h"
#include "VDNoteFiles.h"
#include "VDNoteStore.h"

namespace fs = std::filesystem;

namespace {

// Keys of the metadata record, in the order they are written and read.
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

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string stem(const std::string& filename) {
    return fs::path(filename).stem().string();
}

std::string extension(const std::string& filename) {
    std::string ext = fs::path(filename).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::mutex& formatterMutex() {
    static std::mutex mutex;
    return mutex;
}

fnd::Error metadataError(const std::optional<fnd::Error>& underlying = std::nullopt) {
    fnd::Dictionary userInfo;
    if (underlying) {
        userInfo[fnd::kUnderlyingErrorKey] =
            fnd::Value(fnd::Dictionary{{"domain", fnd::Value(underlying->domain)},
                                       {"code", fnd::Value(underlying->code)},
                                       {"description", fnd::Value(underlying->localizedDescription())}});
    }
    return fnd::Error(VDErrorDomain, VDErrorCodeUnreadableMetadata, std::move(userInfo));
}

} // namespace

fnd::Date vd_dateWithMillisecondsSinceReferenceDate(std::int64_t milliseconds) {
    return fnd::Date::fromUnixTime(static_cast<double>(milliseconds) / 1000.0);
}

std::int64_t vd_millisecondsSinceReferenceDate(fnd::Date date) {
    return static_cast<std::int64_t>(std::trunc(date.unixTime() * 1000.0));
}

fnd::Error vd_errorNamingFolderToFix(fnd::Error error, const fs::path& folder) {
    if (error.domain != fnd::kPOSIXErrorDomain) {
        return error;
    }
    const std::string where = folder.string();
    std::string advice;
    std::error_code ec;
    const bool isFolder = fs::is_directory(folder, ec);
    if (error.code == ENOTDIR || (error.code == ENOENT && fs::exists(fs::symlink_status(folder, ec)) && !isFolder)) {
        advice = where + " must be a folder, but a file has that name: move the file away (the folder is made again "
                         "when the store next opens)";
    } else if (error.code == ENOENT) {
        advice = where + " is missing: it is made again when the store next opens";
    } else if (error.code == EACCES || error.code == EPERM || error.code == EROFS) {
        advice = "this program must be allowed to write in the folder " + where;
    } else if (error.code == ENOSPC || error.code == EDQUOT) {
        advice = "free some space on the disk that holds " + where;
    } else {
        advice = "in the folder " + where;
    }
    error.userInfo[fnd::kLocalizedDescriptionKey] = fnd::Value(error.localizedDescription() + " (" + advice + ")");
    return error;
}

// ---- File names ------------------------------------------------------------------------------------------------

std::string VDNoteStore::nameForCreationDate(fnd::Date date) {
    char day[16] = {};
    {
        std::lock_guard lock(formatterMutex());
        std::time_t t = static_cast<std::time_t>(std::floor(date.unixTime()));
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(day, sizeof day, "%Y%m%d", &local);
    }
    std::string prefix = std::string(day) + "-" + ex_stringWithNewUUID().substr(0, 4);
    for (auto& c : prefix) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return prefix;
}

std::optional<fnd::Date> VDNoteStore::creationDateFromName(const std::string& name) {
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
    if (local.tm_mday != day || local.tm_mon + 1 != month) {
        return std::nullopt;
    }
    return date;
}

std::string VDNoteStore::imageFilenameForPrefix(const std::string& prefix) {
    return prefix + "-image." + imageExtension();
}

std::string VDNoteStore::thumbnailFilenameForPrefix(const std::string& prefix) {
    return prefix + "-thumb." + thumbnailExtension();
}

std::string VDNoteStore::metadataFilenameForPrefix(const std::string& prefix) {
    return prefix + "-meta." + metadataExtension();
}

std::string VDNoteStore::prefixFromFilename(const std::string& filename) {
    std::string prefix = stem(filename);
    prefix = ex_stringByRemovingSuffix(prefix, "-image");
    prefix = ex_stringByRemovingSuffix(prefix, "-thumb");
    prefix = ex_stringByRemovingSuffix(prefix, "-meta");
    return prefix;
}

bool VDNoteStore::isImageFilename(const std::string& filename) {
    return extension(filename) == imageExtension() && endsWith(stem(filename), "-image");
}

bool VDNoteStore::isThumbnailFilename(const std::string& filename) {
    return extension(filename) == thumbnailExtension() && endsWith(stem(filename), "-thumb");
}

bool VDNoteStore::isMetadataFilename(const std::string& filename) {
    return extension(filename) == metadataExtension() && endsWith(stem(filename), "-meta");
}

std::string VDNoteStore::imageUTI() {
    return "public.png";
}

std::string VDNoteStore::thumbnailUTI() {
    return "public.jpeg";
}

// ---- Property-list text ----------------------------------------------------------------------------------------

std::optional<std::string> VDNoteStore::stringFromPropertyList(const std::optional<fnd::Value>& plist) {
    if (!plist) {
        return std::nullopt;
    }
    auto data = fnd::dataFromPropertyList(*plist, fnd::PropertyListFormat::Binary);
    if (!data) {
        return std::nullopt;
    }
    return ex_base32String(*data);
}

std::optional<fnd::Value> VDNoteStore::plistFromString(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    fnd::Error error;
    auto data = ex_dataWithBase32String(*text);
    std::optional<fnd::Value> plist;
    if (data && !data->empty()) {
        plist = fnd::propertyListFromData(*data, &error);
    }
    if (!plist) {
        EXLogError("Could not read info data blob: %s", error.description().c_str());
    }
    return plist;
}

std::optional<std::string> VDNoteStore::textFromNoteInfo(const std::optional<fnd::Dictionary>& info) {
    return info ? stringFromPropertyList(fnd::Value(*info)) : std::nullopt;
}

std::optional<fnd::Dictionary> VDNoteStore::noteInfoFromText(const std::optional<std::string>& text) {
    auto plist = plistFromString(text);
    if (!plist || !plist->isDictionary()) {
        return std::nullopt;
    }
    return *plist->getDictionary();
}

// ---- Metadata record -------------------------------------------------------------------------------------------

const std::vector<std::string>& VDNoteStore::authorizedNilKeysForMetadataRepresentation() {
    static const std::vector<std::string> keys = {VDNoteEntryKeyAnnotation, VDNoteEntryKeyInfo, VDNoteEntryKeyTags};
    return keys;
}

static bool mayBeAbsent(const std::string& key) {
    const auto& keys = VDNoteStore::authorizedNilKeysForMetadataRepresentation();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::optional<fnd::Data> VDNoteStore::metadataRepresentationForNoteEntry(const VDNoteEntry& entry,
                                                                         const std::optional<fnd::Value>& seal,
                                                                         fnd::Error* error) {
    fnd::Dictionary record;
    for (const auto& key : metadataKeys()) {
        auto it = entry.find(key);
        if (it == entry.end() || it->second.isNull()) {
            if (mayBeAbsent(key)) {
                continue;
            }
            EXLogError("Trying to push incomplete note entry… (%s missing in %s)", key.c_str(),
                       fnd::Value(entry).description().c_str());
            throw fnd::Exception(fnd::kInvalidArgumentException, "noteEntry[key] == nil");
        }
        const fnd::Value& value = it->second;
        if (key == VDNoteEntryKeyTags) {
            VDTagSet tags = vd_tagsFromValue(value);
            // The record lists the tags in the note model's order (case-insensitive).
            fnd::Array sorted;
            std::vector<std::string> ordered(tags.begin(), tags.end());
            std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
                return strcasecmp(a.c_str(), b.c_str()) < 0;
            });
            for (auto& tag : ordered) {
                sorted.emplace_back(std::move(tag));
            }
            record[key] = fnd::Value(std::move(sorted));
        } else if (key == VDNoteEntryKeyCreationDate) {
            if (!value.getDate()) {
                throw fnd::Exception(fnd::kInvalidArgumentException, "noteEntry[key] == nil");
            }
            record[key] = fnd::Value(ex_ISORepresentation(*value.getDate()));
        } else if (key == VDNoteEntryKeyInfo) {
            auto text = value.getDictionary() ? textFromNoteInfo(*value.getDictionary()) : std::nullopt;
            if (text) {
                record[key] = fnd::Value(*text);
            }
        } else {
            record[key] = value;
        }
    }
    if (seal) {
        record["seal"] = *seal;
    }
    fnd::Error jsonError;
    auto data = fnd::dataFromJSON(fnd::Value(std::move(record)), true, &jsonError);
    if (!data) {
        EXLogVerbose("Could not get JSON data");
        throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
    }
    fnd::setError(error, fnd::Error());
    return data;
}

std::optional<VDNoteEntry> VDNoteStore::noteEntryFromMetadataRepresentation(const std::optional<fnd::Data>& data,
                                                                            std::optional<fnd::Value>* seal,
                                                                            fnd::Error* error) {
    if (!data) {
        fnd::setError(error, metadataError());
        return std::nullopt;
    }
    fnd::Error parseError;
    auto parsed = fnd::jsonFromData(*data, &parseError);
    if (!parsed) {
        fnd::setError(error, metadataError(parseError));
        return std::nullopt;
    }
    if (!parsed->isDictionary()) {
        fnd::setError(error, metadataError());
        return std::nullopt;
    }
    const fnd::Dictionary& record = *parsed->getDictionary();
    VDNoteEntry entry;
    for (const auto& key : metadataKeys()) {
        auto it = record.find(key);
        const bool isTimestamp =
            key != VDNoteEntryKeyCreationDate && key.size() > 9 && key.compare(key.size() - 9, 9, "Timestamp") == 0;
        if (it == record.end() || it->second.isNull()) {
            if (mayBeAbsent(key)) {
                continue;
            }
            EXLogError("Pulled incomplete note entry… (%s missing in %s)", key.c_str(), parsed->description().c_str());
            // A record from an older writer stays readable: a missing time reads as the oldest time.
            if (isTimestamp) {
                entry[key] = fnd::Value(std::int64_t{0});
            }
            continue;
        }
        const fnd::Value& value = it->second;
        bool wrongType = false;
        if (key == VDNoteEntryKeyTags) {
            if (const auto* array = value.getArray()) {
                for (const auto& tag : *array) {
                    wrongType = wrongType || !tag.isString();
                }
                if (!wrongType) {
                    entry[key] = vd_valueFromTags(vd_tagsFromValue(value));
                }
            } else {
                wrongType = true;
            }
        } else if (key == VDNoteEntryKeyCreationDate) {
            if (const auto* text = value.getString()) {
                auto date = ex_dateFromISORepresentation(*text);
                if (date) {
                    entry[key] = fnd::Value(*date);
                } else {
                    wrongType = true;
                }
            } else if (value.isInteger() || value.isReal()) {
                entry[key] = fnd::Value(fnd::Date::fromUnixTime(value.doubleValue() / 1000.0));
            } else {
                wrongType = true;
            }
        } else if (key == VDNoteEntryKeyInfo) {
            if (const auto* text = value.getString()) {
                if (auto info = noteInfoFromText(*text)) {
                    entry[key] = fnd::Value(*info);
                }
            } else {
                wrongType = true;
            }
        } else if (key == VDNoteEntryKeyAnnotation) {
            if (value.isString()) {
                entry[key] = value;
            } else {
                wrongType = true;
            }
        } else if (value.isInteger()) {
            entry[key] = value;
        } else if (value.isReal()) {
            entry[key] = fnd::Value(static_cast<std::int64_t>(std::llround(value.doubleValue())));
        } else if (const auto* text = value.getString()) {
            std::int64_t t = timestampFromIsoDateString(*text);
            if (t == 0) {
                EXLogWarning("There was a problem while reading timestamp %s", key.c_str());
            }
            entry[key] = fnd::Value(t);
        } else {
            wrongType = true;
        }
        if (wrongType) {
            EXLogError("Unreadable member %s in note metadata: %s", key.c_str(), value.description().c_str());
            fnd::setError(error, metadataError());
            return std::nullopt;
        }
    }
    if (seal) {
        auto it = record.find("seal");
        *seal = it == record.end() ? std::nullopt : std::optional<fnd::Value>(it->second);
    }
    fnd::setError(error, fnd::Error());
    return entry;
}

// ---- Transient files -------------------------------------------------------------------------------------------

std::string VDNoteStore::generateNewTransientName() {
    return "TRA-" + ex_stringWithNewUUID();
}

fs::path VDNoteStore::resourceURLForTransientName(const std::string& name, std::int64_t type) const {
    auto suffix = cacheSuffixForResourceType(type);
    if (!suffix) {
        return {};
    }
    std::string ext = type == VDNoteStoreResourceTypeImage ? imageExtension() : thumbnailExtension();
    // Names are escaped into one safe file name, as cache keys are, so no name can leave the folder.
    auto file = fnd::ObjectCache::fileNameForKey(name + *suffix + "." + ext);
    if (!file) {
        return {};
    }
    return transientResourcesDirectoryURL() / *file;
}

fs::path VDNoteStore::imageURLForTransientName(const std::string& name) const {
    return resourceURLForTransientName(name, VDNoteStoreResourceTypeImage);
}

fs::path VDNoteStore::thumbnailURLForTransientName(const std::string& name) const {
    return resourceURLForTransientName(name, VDNoteStoreResourceTypeThumbnail);
}

std::string VDNoteStore::transientNameFromResourceURL(const fs::path& url) {
    std::string file = url.filename().string();
    std::string unescaped = fnd::ObjectCache::keyForFileName(file).value_or(file);
    auto dot = unescaped.rfind('.');
    std::string name = dot == std::string::npos ? unescaped : unescaped.substr(0, dot);
    name = ex_stringByRemovingSuffix(name, "-image");
    name = ex_stringByRemovingSuffix(name, "-thumbnail");
    return name;
}

bool VDNoteStore::writeTransientData(const fnd::Data& data, bool isThumbnail, const std::string& name,
                                     fnd::Error* error) {
    fs::path url = isThumbnail ? thumbnailURLForTransientName(name) : imageURLForTransientName(name);
    fnd::Error failure;
    bool ok = false;
    if (url.empty()) {
        failure = fnd::Error::posix(ENAMETOOLONG, name);
    } else {
        // Until it is pushed, this file is the only copy of the note's picture: written durably.
        ok = fnd::writeFileDataAtomically(url, data, &failure);
        if (!ok) {
            failure = vd_errorNamingFolderToFix(failure, transientResourcesDirectoryURL());
        }
    }
    if (!ok) {
        EXLogError("Could not write transient data (%s)", failure.description().c_str());
        fnd::setError(error, failure);
    }
    return ok;
}

bool VDNoteStore::removeTransientData(const std::string& name, bool isThumbnail, fnd::Error* error) {
    fs::path url = isThumbnail ? thumbnailURLForTransientName(name) : imageURLForTransientName(name);
    std::error_code ec;
    if (url.empty() || !fs::remove(url, ec)) {
        fnd::setError(error, fnd::Error::posix(ec ? ec.value() : ENOENT, url.string()));
        return false;
    }
    return true;
}
