// URLAdditions: the standard folders, temporary and non-colliding file names, sorting and walking folders,
// type identifiers, cloud and backup attributes of file URLs. File URLs are std::filesystem::path values
// (absolute paths); an empty path stands for a missing URL. The standard folders lie under the sandbox
// root (Foundation/Sandbox.h). Resource values are those of Foundation/URLResources.h. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"

// The process's temporary folder.
std::filesystem::path ex_temporaryDirectoryURL();
// The standard folders of the user: documents, application support, desktop, and the user's
// applications folder. nullopt when the platform gives none.
std::optional<std::filesystem::path> ex_documentsDirectoryURL();
std::optional<std::filesystem::path> ex_applicationSupportDirectoryURL();
std::optional<std::filesystem::path> ex_desktopDirectoryURL();
std::optional<std::filesystem::path> ex_userApplicationsDirectoryURL();
// The machine-wide applications folder: the program has none on this platform, so always nullopt.
std::optional<std::filesystem::path> ex_applicationsDirectoryURL();
// The documents folder's "Inbox" (not created by this call).
std::optional<std::filesystem::path> ex_documentsInboxDirectoryURL();
// The caches folder with symbolic links resolved, worked out once and then kept. It is worked out again
// only when the sandbox root moves (tests); nullopt for as long as the folder cannot be found.
std::optional<std::filesystem::path> ex_cachesDirectoryURL();

// The temporary folder with `name` appended.
std::filesystem::path ex_temporaryFileURLWithName(const std::string& name);
// A URL in the temporary folder at which nothing exists: prefix, 4 characters of a new UUID and
// ".<extension>" (no extension part when it is empty). After 32 names that were all taken, the whole UUID
// is used without a further test.
std::filesystem::path ex_temporaryFileURLWithPrefix(const std::string& prefix, const std::string& extension);
// The URL itself when nothing exists at it, else the first free "<base> <n>.<extension>" for n = 2, 3, ...
// ("Notes 3.txt"); a folder gets "<name> <n>" ("Export 2"). `suffixAdded` tells whether a number was added.
// An empty path is returned unchanged.
std::filesystem::path ex_nonExistingURLForFileURL(const std::filesystem::path& url, bool isDirectory,
                                                  bool* suffixAdded = nullptr);
// The URLs sorted ascending by a resource value (a date key such as fnd::kURLContentModificationDateKey); a
// URL without a value sorts as if its value were the current date.
std::vector<std::filesystem::path> ex_sortedURLsFromURLs(const std::vector<std::filesystem::path>& urls,
                                                         const std::string& resourceKey);

// The URL with every trailing "/" removed.
std::filesystem::path ex_URLByDeletingTrailingSlash(const std::filesystem::path& url);
// The type identifier of the item; nullopt with the error when it cannot be read.
std::optional<std::string> ex_getUTI(const std::filesystem::path& url, fnd::Error* error = nullptr);
// Calls the block for every item in the folder and all its sub-folders (symbolic links to folders are not
// entered; unreadable parts are skipped). `stop` is false before each call; setting it ends the walk.
void ex_enumerateDirectoryContentsRecursively(
    const std::filesystem::path& url, const std::function<void(const std::filesystem::path&, bool& stop)>& block);
// Fills the given out parameters (each may be null). `exists`: an item is at the URL. Only when the
// item's ubiquity can be read are the others filled: `isUbiquitous`, and each of `isDownloaded`,
// `isUploaded`, `isInConflict` and `fileSize` when its value can be read.
void ex_getAttributesIsUbiquitous(const std::filesystem::path& url, bool* isUbiquitous, bool* exists,
                                  bool* isDownloaded, bool* isUploaded, bool* isInConflict, std::int64_t* fileSize);
// Whether the item is a symbolic link; false when that cannot be read.
bool ex_isSymlink(const std::filesystem::path& url);
// The item's excluded-from-backup mark; false when it cannot be read.
bool ex_isExcludedFromBackup(const std::filesystem::path& url);
// Sets the mark; writes nothing when it already has the requested state. false with the error when the
// write fails.
[[nodiscard]] bool ex_setExcludedFromBackup(const std::filesystem::path& url, bool excluded,
                                            fnd::Error* error = nullptr);
[[nodiscard]] bool ex_excludeFromBackup(const std::filesystem::path& url, fnd::Error* error = nullptr);
