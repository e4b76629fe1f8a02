// The iCloud store's note record: one CloudKit record of type "Note" per note in the zone "Notebook" of the private
// database of the configured container (kContainerIdentifier unless the user names another), named by the note's store
// identifier, with a "vd_" field per note entry key, the image and thumbnail as assets with their sizes beside them,
// and the store hash read from the record's modification date. Because every device of the user reads and writes the
// same records, the field names and value kinds are a wire format. Also the classifiers of CloudKit errors that the
// store's parts share. Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NoteStore/VDNote.h"
#include "Services/CloudKit/CKTypes.h"

namespace vd_cloudkit {

// The container the program uses unless the user default "VDCloudKitContainer" names another.
inline constexpr const char* kContainerIdentifier = "iCloud.com.morvane.vindel";
inline constexpr const char* kRecordType = "Note";
inline constexpr const char* kZoneName = "Notebook";
inline constexpr const char* kServiceName = "iCloud";
// The two size keys: record fields "vd_imageSize"/"vd_thumbnailSize", metadata entry keys and cache columns.
inline constexpr const char* kImageSizeKey = "imageSize";
inline constexpr const char* kThumbnailSizeKey = "thumbnailSize";
inline constexpr const char* kImageDataKey = "imageData";
inline constexpr const char* kThumbnailDataKey = "thumbnailData";

// The ten metadata keys of a note, in the order the writer sets them.
const std::vector<std::string>& VDCloudKitNoteMetadataKeys();

// "vd_" + key: the record field that carries an entry key.
std::string vd_pfk(const std::string& key);

svc::ck::RecordZoneID zoneID();
svc::ck::RecordID recordIDWithStoreId(const std::string& storeId);

// Writes the entry's metadata fields (when an entry is given) and the given assets with their sizes into the
// record. "annotation", "info" and "tags" may be missing (their fields are removed); a missing one of the seven
// other metadata keys is a broken invariant: logged, then an invalid-argument exception.
void vd_setFromEntry(svc::ck::Record& record, const std::optional<VDNoteEntry>& entry,
                     const std::optional<svc::ck::Asset>& imageAsset,
                     const std::optional<svc::ck::Asset>& thumbnailAsset);

// Adds to the entry the value of each listed key that the record yields; what it cannot read is logged and
// left out.
void vd_setEntry(const svc::ck::Record& record, VDNoteEntry& entry, const std::vector<std::string>& keys);

// The store hash: the modification date in whole milliseconds since 1 January 2001 (0 without a date, or for a
// date before the reference date).
std::uint64_t vd_hash(const svc::ck::Record& record);

// The size of the asset's file in bytes; 0 when it cannot be read.
std::int64_t vd_fileSize(const svc::ck::Asset& asset);

// Classifiers of CloudKit errors: YES only for the CloudKit domain and the listed code.
// Partial failure (2): `itemError` receives the per-item error of the record (cleared when the per-item
// dictionary has no error for it; untouched when the error has no per-item dictionary).
bool vd_isPartialFailure(const fnd::Error& error, const std::string& recordName, std::optional<fnd::Error>& itemError);
// Rate limited (7) or service unavailable (6): `retryAfter` receives the suggested pause when the error holds one.
bool vd_isRateLimited(const fnd::Error& error, double& retryAfter);
bool vd_isPermissionFailure(const fnd::Error& error);
bool vd_isItemNotFound(const fnd::Error& error);
bool vd_isServerRecordChanged(const fnd::Error& error);
bool vd_isChangeTokenExpired(const fnd::Error& error);
bool vd_isZoneBusy(const fnd::Error& error);
bool vd_isOverQuota(const fnd::Error& error);
// The service no longer takes the session (its own AUTHENTICATION_REQUIRED or AUTHENTICATION_FAILED answer): the
// user must sign in again.
bool vd_isSessionRejected(const fnd::Error& error);

// The error a store hands the engine: `error`, with VDErrorRetryAfterKey when the service named a wait and
// VDErrorAccountRevokedKey when it rejected the session, both read from `cause` (the CloudKit error behind an
// application error) or else from `error` itself.
fnd::Error vd_storeError(fnd::Error error, const std::optional<fnd::Error>& cause = std::nullopt);

} // namespace vd_cloudkit
