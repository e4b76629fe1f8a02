// The CloudKit values the note stores work with: zone and record identifiers, records with their fields and assets,
// zone subscriptions, and the CloudKit error domain with its codes and user-info keys. Records are plain values; an
// asset fetched from the service is a temporary file that is removed when the last record copy holding it goes.
// Any thread (values).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace svc::ck {

inline constexpr const char* kCKErrorDomain = "CKErrorDomain";
enum : std::int64_t {
    kCKErrorInternalError = 1,
    kCKErrorPartialFailure = 2,
    kCKErrorNetworkUnavailable = 3,
    kCKErrorNetworkFailure = 4,
    kCKErrorServiceUnavailable = 6,
    kCKErrorRequestRateLimited = 7,
    kCKErrorNotAuthenticated = 9,
    kCKErrorPermissionFailure = 10,
    kCKErrorUnknownItem = 11,
    kCKErrorInvalidArguments = 12,
    kCKErrorServerRecordChanged = 14,
    kCKErrorServerRejectedRequest = 15,
    kCKErrorOperationCancelled = 20,
    kCKErrorChangeTokenExpired = 21,
    kCKErrorBatchRequestFailed = 22,
    kCKErrorZoneBusy = 23,
    kCKErrorQuotaExceeded = 25,
    kCKErrorZoneNotFound = 26,
};
// User-info keys of CloudKit errors.
inline constexpr const char* kCKErrorRetryAfterKey = "CKRetryAfter";                // seconds (real)
inline constexpr const char* kCKPartialErrorsByItemIDKey = "CKPartialErrors";       // recordName → error
inline constexpr const char* kCKRecordChangedErrorServerRecordKey = "ServerRecord"; // record value
inline constexpr const char* kCKErrorServerErrorCodeKey = "CKServerErrorCode";      // the service's name
inline constexpr const char* kCKErrorRedirectURLKey = "CKRedirectURL";              // sign-in address

struct RecordZoneID {
    std::string zoneName = "_defaultZone";
    std::string ownerName;
    bool operator==(const RecordZoneID& other) const { return zoneName == other.zoneName; }
};

struct RecordID {
    std::string recordName;
    RecordZoneID zoneID;
    bool operator==(const RecordID& other) const { return recordName == other.recordName && zoneID == other.zoneID; }
};

// An asset: a local file to upload (fileURL) or a fetched one (fileURL of a temporary file, kept alive by `holder`).
struct Asset {
    std::filesystem::path fileURL;
    std::int64_t size = 0;
    std::string fileChecksum;
    std::string downloadURL;
    std::shared_ptr<void> holder; // removes a fetched file when the last copy goes
};

class Record {
public:
    Record() = default;
    Record(std::string recordType, RecordID recordID)
        : recordType_(std::move(recordType)), recordID_(std::move(recordID)) {}

    const std::string& recordType() const { return recordType_; }
    const RecordID& recordID() const { return recordID_; }
    // The server's version tag; empty for a record never saved.
    const std::string& recordChangeTag() const { return recordChangeTag_; }
    void setRecordChangeTag(std::string tag) { recordChangeTag_ = std::move(tag); }
    std::optional<fnd::Date> creationDate() const { return creationDate_; }
    std::optional<fnd::Date> modificationDate() const { return modificationDate_; }
    void setCreationDate(std::optional<fnd::Date> date) { creationDate_ = date; }
    void setModificationDate(std::optional<fnd::Date> date) { modificationDate_ = date; }

    // Fields: strings, integers, reals, dates, data, arrays of those; a null Value removes the field.
    const fnd::Value& objectForKey(const std::string& key) const;
    void setObject(const std::string& key, fnd::Value value);
    const fnd::Dictionary& fields() const { return fields_; }
    const Asset* assetForKey(const std::string& key) const;
    void setAsset(const std::string& key, Asset asset);
    void removeAsset(const std::string& key) { assets_.erase(key); }
    const std::map<std::string, Asset>& assets() const { return assets_; }
    // Keys changed since the record was made or fetched (what a save sends).
    const std::vector<std::string>& changedKeys() const { return changedKeys_; }
    void clearChangedKeys() { changedKeys_.clear(); }

    // The record as a value (for error user info): type, name, zone, tag, dates, fields and asset files.
    fnd::Value toValue() const;
    static std::optional<Record> fromValue(const fnd::Value& value);

private:
    void markChanged(const std::string& key);
    std::string recordType_;
    RecordID recordID_;
    std::string recordChangeTag_;
    std::optional<fnd::Date> creationDate_, modificationDate_;
    fnd::Dictionary fields_;
    std::map<std::string, Asset> assets_;
    std::vector<std::string> changedKeys_;
};

struct Subscription {
    std::string subscriptionID;
    RecordZoneID zoneID;                    // a zone subscription
    bool shouldSendContentAvailable = true; // a silent push
};

// Errors as values (for the partial-errors dictionary) and back.
fnd::Value errorToValue(const fnd::Error& error);
fnd::Error errorFromValue(const fnd::Value& value);

// Base64 of bytes (the service's BYTES fields).
std::string base64Encode(const fnd::Data& data);
std::optional<fnd::Data> base64Decode(const std::string& text);

} // namespace svc::ck
