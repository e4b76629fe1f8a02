// URLResources: the resource values of file URLs, read and written by key in the manner of the platform's
// URL resource keys. File URLs are std::filesystem::path values throughout the program. Values come from
// stat(2) of the item (symbolic links followed, except for the symbolic-link key), the type-identifier
// table and the backup-exclusion mark. There is no cloud document service on this platform: the
// ubiquity keys read as "not ubiquitous" for an existing item and the other ubiquity keys cannot be read.
// Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

inline constexpr const char* kURLContentModificationDateKey = "NSURLContentModificationDateKey"; // Date
inline constexpr const char* kURLCreationDateKey = "NSURLCreationDateKey";                       // Date
inline constexpr const char* kURLContentAccessDateKey = "NSURLContentAccessDateKey";             // Date
inline constexpr const char* kURLFileSizeKey = "NSURLFileSizeKey";             // integer, regular files only
inline constexpr const char* kURLIsDirectoryKey = "NSURLIsDirectoryKey";       // boolean
inline constexpr const char* kURLIsRegularFileKey = "NSURLIsRegularFileKey";   // boolean
inline constexpr const char* kURLIsSymbolicLinkKey = "NSURLIsSymbolicLinkKey"; // boolean, the link itself
inline constexpr const char* kURLTypeIdentifierKey = "NSURLTypeIdentifierKey"; // string
inline constexpr const char* kURLIsExcludedFromBackupKey = "NSURLIsExcludedFromBackupKey"; // boolean, writable
inline constexpr const char* kURLIsUbiquitousItemKey = "NSURLIsUbiquitousItemKey";         // boolean
inline constexpr const char* kURLUbiquitousItemDownloadingStatusKey = "NSURLUbiquitousItemDownloadingStatusKey";
inline constexpr const char* kURLUbiquitousItemIsDownloadedKey = "NSURLUbiquitousItemIsDownloadedKey";
inline constexpr const char* kURLUbiquitousItemIsUploadedKey = "NSURLUbiquitousItemIsUploadedKey";
inline constexpr const char* kURLUbiquitousItemHasUnresolvedConflictsKey =
    "NSURLUbiquitousItemHasUnresolvedConflictsKey";

// Values of the downloading-status key.
inline constexpr const char* kURLUbiquitousItemDownloadingStatusCurrent = "NSURLUbiquitousItemDownloadingStatusCurrent";
inline constexpr const char* kURLUbiquitousItemDownloadingStatusDownloaded =
    "NSURLUbiquitousItemDownloadingStatusDownloaded";
inline constexpr const char* kURLUbiquitousItemDownloadingStatusNotDownloaded =
    "NSURLUbiquitousItemDownloadingStatusNotDownloaded";

// The value of a key for the item at the path; nullopt with an error when the item cannot be examined
// (POSIX error) or the key has no value for it (Cocoa error 256, e.g. a ubiquity key or the size of a
// folder).
std::optional<Value> resourceValue(const std::filesystem::path& url, const std::string& key, Error* error = nullptr);

// Writes a value; only the backup-exclusion key is writable. false with an error otherwise.
[[nodiscard]] bool setResourceValue(const std::filesystem::path& url, const std::string& key, const Value& value,
                                    Error* error = nullptr);

} // namespace fnd
