// NoteStoreConstants: the string constants that the note store interface exports (store notifications, cache
// prefixes, store types, configuration, pull options, note entry keys, statistics keys, revoke
// reasons) and the application's error domain with its codes. Constants only; any thread.
#pragma once

#include <cstdint>

// Store notifications, posted on the store's notification centre.
inline constexpr const char* VDNoteStoreQuotaExceededNotification = "VDNoteStoreQuotaExceededNotification";
inline constexpr const char* VDNoteStoreNotPermittedNotification = "VDNoteStoreNotPermittedNotification";
inline constexpr const char* VDNoteStoreRevokeNotification = "VDNoteStoreRevokeNotification";
inline constexpr const char* VDNoteStoreAccessPermissionsChangedNotification =
    "VDNoteStoreAccessPermissionsChangedNotification";
inline constexpr const char* VDNoteStoreStatisticsChangedNotification = "VDNoteStoreStatisticsChangedNotification";
// Key of the revoke notification's user info.
inline constexpr const char* VDNoteStoreRevokeReasonKey = "reason";

// Folder prefixes of the disk caches.
inline constexpr const char* VDNoteStoreImageCachePrefix = "store.imageCache";
inline constexpr const char* VDNoteStoreThumbnailCachePrefix = "store.thumbnailCache";

// Store types.
inline constexpr const char* VDNoteStoreTypeLocal = "local";
inline constexpr const char* VDNoteStoreTypeICloud = "iCloud";
inline constexpr const char* VDNoteStoreTypeDropbox = "Dropbox";
inline constexpr const char* VDNoteStoreTypeEvernote = "Evernote";

// Configuration: the file name and the keys of the configuration dictionary.
inline constexpr const char* VDNoteStoreConfigurationFilename = "config.plist";
inline constexpr const char* VDNoteStoreConfigurationStoreType = "storeType";
inline constexpr const char* VDNoteStoreConfigurationRemotePath = "remotePath";

// Pull options.
inline constexpr const char* VDNoteStorePullOptionIncludeImage = "includeImage";
inline constexpr const char* VDNoteStorePullOptionIncludeThumbnail = "includeThumbnail";
inline constexpr const char* VDNoteStorePullOptionIncludeMetadata = "includeMetadata";

// Descriptor pull option.
inline constexpr const char* VDNoteStoreDescriptorOptionStoreIds = "storeIds";

// Note entry keys.
inline constexpr const char* VDNoteEntryKeyStoreId = "storeId";
inline constexpr const char* VDNoteEntryKeyStoreHash = "storeHash";
inline constexpr const char* VDNoteEntryKeyRowId = "rowId";
inline constexpr const char* VDNoteEntryKeyImageTimestamp = "imageTimestamp";
inline constexpr const char* VDNoteEntryKeyThumbnailTimestamp = "thumbnailTimestamp";
inline constexpr const char* VDNoteEntryKeyAnnotation = "annotation";
inline constexpr const char* VDNoteEntryKeyAnnotationTimestamp = "annotationTimestamp";
inline constexpr const char* VDNoteEntryKeyInfo = "info";
inline constexpr const char* VDNoteEntryKeyInfoTimestamp = "infoTimestamp";
inline constexpr const char* VDNoteEntryKeyTags = "tags";
inline constexpr const char* VDNoteEntryKeyTagsTimestamp = "tagsTimestamp";
inline constexpr const char* VDNoteEntryKeyCreationDate = "creationDate";
inline constexpr const char* VDNoteEntryKeyCreationDateTimestamp = "creationDateTimestamp";
inline constexpr const char* VDNoteEntryKeyCreated = "created";
inline constexpr const char* VDNoteEntryKeyModified = "modified";
inline constexpr const char* VDNoteEntryKeyDeleted = "deleted";
inline constexpr const char* VDNoteEntryKeyStatus = "status";
inline constexpr const char* VDNoteEntryKeyImageData = "imageData";
inline constexpr const char* VDNoteEntryKeyThumbnailData = "thumbnailData";
inline constexpr const char* VDNoteEntryKeyTransientImageName = "transientImageName";
inline constexpr const char* VDNoteEntryKeyTransientThumbnailName = "transientThumbnailName";
// The stores whose updates a service version of a note holds: each store's writer identifier with the mark of the
// last update of that note it wrote (a dictionary; kept only by services whose updates carry no precondition).
inline constexpr const char* VDNoteEntryKeyWriters = "writers";

// Statistics keys.
inline constexpr const char* VDNoteStoreStatisticsNoteCount = "noteCount";
inline constexpr const char* VDNoteStoreStatisticsLocalSize = "localSize";
inline constexpr const char* VDNoteStoreStatisticsTotalSize = "totalSize";

// Revoke reasons.
inline constexpr const char* VDNoteStoreRevokeReasonLogout = "logout";
inline constexpr const char* VDNoteStoreRevokeReasonIdentityChange = "identityChange";

// Notifications of the application's default centre that stores post or observe.
inline constexpr const char* VDRemoteNotificationsAvailabilityDidChangeNotification =
    "VDRemoteNotificationsAvailabilityDidChangeNotification";
inline constexpr const char* VDNetworkActivityDidChangeNotification = "VDNetworkActivityDidChangeNotification";
// Posted on the store's centre when fields of a note changed; user info "properties" and "source".
inline constexpr const char* VDNoteDidChangeNotification = "noteDidChange";

// The application's error domain and the codes the store uses.
inline constexpr const char* VDErrorDomain = "com.morvane.vindel.errordomain";
inline constexpr std::int64_t VDErrorCodeUnreadableMetadata = 100;
inline constexpr std::int64_t VDErrorCodeServiceUnavailable = 512;
inline constexpr std::int64_t VDErrorCodeListingFailed = 513;
inline constexpr std::int64_t VDErrorCodeServiceStartFailed = 514;
inline constexpr std::int64_t VDErrorCodeAccountChanged = 515;
inline constexpr std::int64_t VDErrorCodeStoreLoadingFailed = 516;
inline constexpr std::int64_t VDErrorCodeResourceUnreadable = 520;
inline constexpr std::int64_t VDErrorCodeNotPermitted = 521;
inline constexpr std::int64_t VDErrorCodeOverQuota = 522;
inline constexpr std::int64_t VDErrorCodeConflict = 523;
inline constexpr std::int64_t VDErrorCodeStaleReference = 536;
inline constexpr std::int64_t VDErrorCodeTooManyTries = 550;
inline constexpr std::int64_t VDErrorCodeDataMissing = 1024;
// User info of a store error: the seconds the service asked the client to wait before trying again (a number),
// present only when the service named a wait (Retry-After, retry_after, rateLimitDuration, serverRetryAfter).
inline constexpr const char* VDErrorRetryAfterKey = "VDRetryAfter";
// User info of a store error: true when the service said the account's access is revoked for good (the documented
// revocation answers); every other failure, a token route's 503 or a timeout included, is passing.
inline constexpr const char* VDErrorAccountRevokedKey = "VDAccountRevoked";
