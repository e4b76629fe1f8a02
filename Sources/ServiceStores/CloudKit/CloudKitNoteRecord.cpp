#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <strings.h>

#include "MorvCore/Logging.h"
#include "NoteStore/NoteStoreConstants.h"
#include "NoteStore/VDNoteFormats.h"

namespace vd_cloudkit {

using MorvCore::logError;
using MorvCore::logVerbose;
using MorvCore::logWarning;
namespace ck = svc::ck;

const std::vector<std::string>& VDCloudKitNoteMetadataKeys() {
    return vd_formats::metadataKeys();
}

std::string vd_pfk(const std::string& key) {
    return "vd_" + key;
}

ck::RecordZoneID zoneID() {
    return ck::RecordZoneID{kZoneName, {}};
}

ck::RecordID recordIDWithStoreId(const std::string& storeId) {
    return ck::RecordID{storeId, zoneID()};
}

namespace {

bool isOptionalKey(const std::string& key) {
    return key == VDNoteEntryKeyAnnotation || key == VDNoteEntryKeyInfo || key == VDNoteEntryKeyTags;
}

// The kinds of value a record field takes.
bool isFieldValue(const fnd::Value& value) {
    switch (value.type()) {
    case fnd::Value::Type::String:
    case fnd::Value::Type::Integer:
    case fnd::Value::Type::Real:
    case fnd::Value::Type::Bool:
    case fnd::Value::Type::Date:
    case fnd::Value::Type::Data:
    case fnd::Value::Type::Array:
        return true;
    default:
        return false;
    }
}

fnd::Array sortedTags(const fnd::Array& tags) {
    fnd::Array sorted = tags;
    std::sort(sorted.begin(), sorted.end(), [](const fnd::Value& a, const fnd::Value& b) {
        return strcasecmp(a.stringValue().c_str(), b.stringValue().c_str()) < 0;
    });
    return sorted;
}

std::optional<fnd::Data> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    fnd::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

void vd_setFromEntry(ck::Record& record, const std::optional<VDNoteEntry>& entry,
                     const std::optional<ck::Asset>& imageAsset, const std::optional<ck::Asset>& thumbnailAsset) {
    if (entry) {
        logVerbose("set from entry " + fnd::Value(*entry).description() + ", image asset " +
                   (imageAsset ? imageAsset->fileURL.string() : "nil") + ", thumbnail asset " +
                   (thumbnailAsset ? thumbnailAsset->fileURL.string() : "nil"));
        for (const auto& key : VDCloudKitNoteMetadataKeys()) {
            auto it = entry->find(key);
            fnd::Value value;
            if (it == entry->end() || it->second.isNull()) {
                logError("nil value for " + key);
                MorvCore::raiseInvalidArgumentIf(!isOptionalKey(key));
            } else if (key == VDNoteEntryKeyTags) {
                MorvCore::raiseInvalidArgumentIf(!it->second.isArray());
                fnd::Array tags = sortedTags(*it->second.getArray());
                if (!tags.empty()) {
                    value = std::move(tags);
                }
            } else if (key == VDNoteEntryKeyInfo) {
                MorvCore::raiseInvalidArgumentIf(!it->second.isDictionary());
                if (auto text = vd_formats::textFromNoteInfo(*it->second.getDictionary())) {
                    value = *text;
                }
            } else {
                value = it->second;
            }
            if (!isFieldValue(value)) {
                value = fnd::Value();
            }
            record.setObject(vd_pfk(key), std::move(value));
        }
    }
    if (imageAsset) {
        record.setAsset(vd_pfk(kImageDataKey), *imageAsset);
        record.setObject(vd_pfk(kImageSizeKey), vd_fileSize(*imageAsset));
    }
    if (thumbnailAsset) {
        record.setAsset(vd_pfk(kThumbnailDataKey), *thumbnailAsset);
        record.setObject(vd_pfk(kThumbnailSizeKey), vd_fileSize(*thumbnailAsset));
    }
}

void vd_setEntry(const ck::Record& record, VDNoteEntry& entry, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        const std::string field = vd_pfk(key);
        bool isAssetKey = key == kImageDataKey || key == kThumbnailDataKey;
        const ck::Asset* asset = record.assetForKey(field);
        const fnd::Value& object = record.objectForKey(field);
        if (object.isNull() && !asset) {
            logError("Missing key value (" + key + ")");
            continue;
        }
        fnd::Value value;
        if (key == VDNoteEntryKeyTags) {
            if (auto tags = object.getArray()) {
                // A set of its elements: our entries keep tags as a sorted array without duplicates.
                fnd::Array unique = *tags;
                std::sort(unique.begin(), unique.end(),
                          [](const fnd::Value& a, const fnd::Value& b) { return a.stringValue() < b.stringValue(); });
                unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
                value = std::move(unique);
            }
        } else if (isAssetKey) {
            if (!asset) {
                logError("could not get asset object");
            } else if (auto bytes = readWholeFile(asset->fileURL)) {
                value = std::move(*bytes);
            } else {
                logError("could not read image/thumb data");
            }
        } else if (key == VDNoteEntryKeyInfo) {
            if (object.isString()) {
                if (auto info = vd_formats::noteInfoFromText(object.stringValue())) {
                    value = std::move(*info);
                }
            }
        } else {
            value = object;
        }
        if (value.isNull()) {
            logWarning("missing value for key " + key);
            continue;
        }
        entry[key] = std::move(value);
    }
}

std::uint64_t vd_hash(const ck::Record& record) {
    auto date = record.modificationDate();
    if (!date) {
        logWarning("Could not get hash for record " + fnd::Value(record.toValue()).description());
        return 0;
    }
    double milliseconds = date->secondsSinceReferenceDate * 1000.0;
    if (!(milliseconds >= 0) || milliseconds >= 18446744073709551616.0) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::trunc(milliseconds));
}

std::int64_t vd_fileSize(const ck::Asset& asset) {
    std::error_code ec;
    auto size = std::filesystem::file_size(asset.fileURL, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

namespace {
bool isCloudKitError(const fnd::Error& error, std::int64_t code) {
    return error.domain == ck::kCKErrorDomain && error.code == code;
}
} // namespace

bool vd_isPartialFailure(const fnd::Error& error, const std::string& recordName, std::optional<fnd::Error>& itemError) {
    if (!isCloudKitError(error, ck::kCKErrorPartialFailure)) {
        return false;
    }
    auto partial = error.userInfo.find(ck::kCKPartialErrorsByItemIDKey);
    if (partial == error.userInfo.end()) {
        return true;
    }
    const fnd::Value& item = partial->second[recordName];
    if (item.isDictionary() && item["domain"].isString()) {
        itemError = ck::errorFromValue(item);
    } else {
        itemError.reset();
    }
    return true;
}

bool vd_isRateLimited(const fnd::Error& error, double& retryAfter) {
    if (!isCloudKitError(error, ck::kCKErrorRequestRateLimited) &&
        !isCloudKitError(error, ck::kCKErrorServiceUnavailable)) {
        return false;
    }
    auto it = error.userInfo.find(ck::kCKErrorRetryAfterKey);
    if (it != error.userInfo.end() && it->second.isNumber()) {
        retryAfter = it->second.doubleValue();
    }
    return true;
}

bool vd_isPermissionFailure(const fnd::Error& error) {
    return isCloudKitError(error, ck::kCKErrorPermissionFailure);
}
bool vd_isItemNotFound(const fnd::Error& error) {
    return isCloudKitError(error, ck::kCKErrorUnknownItem);
}
bool vd_isServerRecordChanged(const fnd::Error& error) {
    return isCloudKitError(error, ck::kCKErrorServerRecordChanged);
}
bool vd_isChangeTokenExpired(const fnd::Error& error) {
    return isCloudKitError(error, ck::kCKErrorChangeTokenExpired);
}
bool vd_isZoneBusy(const fnd::Error& error) {
    return isCloudKitError(error, ck::kCKErrorZoneBusy);
}
bool vd_isOverQuota(const fnd::Error& error) {
    return isCloudKitError(error, ck::kCKErrorQuotaExceeded);
}
bool vd_isSessionRejected(const fnd::Error& error) {
    return isCloudKitError(error, ck::kCKErrorNotAuthenticated);
}

fnd::Error vd_storeError(fnd::Error error, const std::optional<fnd::Error>& cause) {
    const fnd::Error& source = cause ? *cause : error;
    if (source.domain != ck::kCKErrorDomain) {
        return error;
    }
    auto wait = source.userInfo.find(ck::kCKErrorRetryAfterKey);
    if (wait != source.userInfo.end() && wait->second.isNumber() && wait->second.doubleValue() >= 0) {
        error.userInfo[VDErrorRetryAfterKey] = wait->second.doubleValue();
    }
    if (vd_isSessionRejected(source)) {
        error.userInfo[VDErrorAccountRevokedKey] = true;
    }
    return error;
}

} // namespace vd_cloudkit
