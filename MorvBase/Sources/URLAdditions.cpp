/*
 * Builds standard folder paths from the sandbox, picks free file names, and reads, sorts by or
 * writes the resource values of files. The name finders share itemExists and create nothing
 * themselves. Boolean attributes pass through boolResource, which keeps an unreadable value apart
 * from false so that each caller can choose its own fallback. The caches folder lookup is the one
 * function with state kept between calls, guarded by its own mutex.
 */
#include "URLAdditions.h"

#include <algorithm>
#include <mutex>

#include "Foundation/Date.h"
#include "Foundation/Sandbox.h"
#include "Foundation/URLResources.h"
#include "StringAdditions.h"

namespace fs = std::filesystem;

namespace {

// Looks at the link itself instead of its target; a missing path gives a not-found status through
// the error code, without throwing.
bool itemExists(const fs::path& path) {
    std::error_code ec;
    // A dangling symbolic link still occupies the name.
    return fs::exists(fs::symlink_status(path, ec));
}

// -1, 0 or 1 for two resource values; values of different kinds order by kind.
int compareValues(const fnd::Value& a, const fnd::Value& b) {
    // Needs just operator<, so the same helper serves numbers, enum positions, dates and strings.
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // Numbers are compared by value before the kinds are looked at, so 2 and 2.5 give -1 whatever
    // their number types.
    if (a.isNumber() && b.isNumber()) {
        return sign(a.doubleValue(), b.doubleValue());
    }
    if (a.type() != b.type()) {
        return sign(static_cast<int>(a.type()), static_cast<int>(b.type()));
    }
    if (a.isDate()) {
        return sign(*a.getDate(), *b.getDate());
    }
    if (a.isString()) {
        return sign(a.stringValue(), b.stringValue());
    }
    // Two values of the same kind with no order defined here count as equal, which leaves them in
    // input order under the stable sort.
    return 0;
}

std::optional<bool> boolResource(const fs::path& url, const char* key) {
    auto value = fnd::resourceValue(url, key);
    if (!value) {
        return std::nullopt;
    }
    return value->boolValue();
}

} // namespace

fs::path ex_temporaryDirectoryURL() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary);
}

std::optional<fs::path> ex_documentsDirectoryURL() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Documents);
}

std::optional<fs::path> ex_applicationSupportDirectoryURL() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::ApplicationSupport);
}

std::optional<fs::path> ex_desktopDirectoryURL() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Desktop);
}

std::optional<fs::path> ex_userApplicationsDirectoryURL() {
    return fnd::Sandbox::root() / "Applications";
}

std::optional<fs::path> ex_applicationsDirectoryURL() {
    return std::nullopt;
}

std::optional<fs::path> ex_documentsInboxDirectoryURL() {
    auto documents = ex_documentsDirectoryURL();
    if (!documents) {
        return std::nullopt;
    }
    return *documents / "Inbox";
}

std::optional<fs::path> ex_cachesDirectoryURL() {
    // The mutex covers both statics, so no caller sees a new root paired with the old folder.
    static std::mutex mutex;
    static std::optional<fs::path> root;
    static std::optional<fs::path> caches;
    std::lock_guard lock(mutex);
    const fs::path currentRoot = fnd::Sandbox::root();
    // An empty optional differs from every path, so the first call always enters; later calls
    // enter only after the root has changed.
    if (root != currentRoot) {
        root = currentRoot;
        std::error_code ec;
        // canonical needs the folder to exist and reports a missing one through ec.
        fs::path resolved = fs::canonical(fnd::Sandbox::path(fnd::Sandbox::Folder::Caches), ec);
        caches = ec ? std::nullopt : std::optional<fs::path>(resolved);
    }
    return caches;
}

fs::path ex_temporaryFileURLWithName(const std::string& name) {
    return ex_temporaryDirectoryURL() / name;
}

fs::path ex_temporaryFileURLWithPrefix(const std::string& prefix, const std::string& extension) {
    // The dot is added here, so callers pass "png" and not ".png".
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    const fs::path folder = ex_temporaryDirectoryURL();
    // Four hexadecimal characters allow at most 65,536 names per prefix and extension, so a clash
    // is possible and each name is tested; the limit keeps a crowded folder from looping forever.
    for (int attempt = 0; attempt < 32; ++attempt) {
        const fs::path url = folder / (prefix + ex_stringWithNewUUID().substr(0, 4) + suffix);
        if (!itemExists(url)) {
            return url;
        }
    }
    return folder / (prefix + ex_stringWithNewUUID() + suffix);
}

fs::path ex_nonExistingURLForFileURL(const fs::path& url, bool isDirectory, bool* suffixAdded) {
    if (suffixAdded) {
        *suffixAdded = false;
    }
    if (url.empty()) {
        return url;
    }
    // Without this, "/a/Export/" would get its number behind the slash, as "/a/Export/ 2", instead
    // of "/a/Export 2".
    const fs::path trimmed = ex_URLByDeletingTrailingSlash(url);
    std::string base = trimmed.string();
    std::string extension;
    // A file "Notes.txt" splits into "Notes" and "txt" so the number lands before the dot; a
    // folder "Export.v2" keeps its whole name and becomes "Export.v2 2".
    if (!isDirectory && trimmed.has_extension()) {
        extension = trimmed.extension().string().substr(1);
        base = (trimmed.parent_path() / trimmed.stem()).string();
    }
    if (!itemExists(url)) {
        return url;
    }
    // With "Notes.txt" and "Notes 2.txt" taken, n = 2 fails and "Notes 3.txt" is returned. A
    // number already in the name is not parsed: a taken "Notes 2.txt" leads to "Notes 2 2.txt".
    for (long n = 2;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!extension.empty()) {
            candidate += "." + extension;
        }
        if (suffixAdded) {
            *suffixAdded = true;
        }
        if (!itemExists(candidate)) {
            return candidate;
        }
    }
}

std::vector<fs::path> ex_sortedURLsFromURLs(const std::vector<fs::path>& urls, const std::string& resourceKey) {
    // The clock is read once, so all URLs without a value share one key and keep their input
    // order.
    const fnd::Value now(fnd::Date::now());
    std::vector<std::pair<fnd::Value, fs::path>> keyed;
    keyed.reserve(urls.size());
    for (const auto& url : urls) {
        // Reading each key once up front saves file access during the sort and keeps the
        // comparison consistent even if a file changes meanwhile.
        keyed.emplace_back(fnd::resourceValue(url, resourceKey).value_or(now), url);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareValues(a.first, b.first) < 0; });
    std::vector<fs::path> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) {
        sorted.push_back(std::move(entry.second));
    }
    return sorted;
}

fs::path ex_URLByDeletingTrailingSlash(const fs::path& url) {
    std::string text = url.string();
    // "/a/b//" gives "/a/b", and "/" alone gives an empty path.
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::optional<std::string> ex_getUTI(const fs::path& url, fnd::Error* error) {
    auto value = fnd::resourceValue(url, fnd::kURLTypeIdentifierKey, error);
    if (!value) {
        return std::nullopt;
    }
    return value->stringValue();
}

void ex_enumerateDirectoryContentsRecursively(const fs::path& url,
                                              const std::function<void(const fs::path&, bool& stop)>& block) {
    std::error_code ec;
    // If the folder cannot be opened, the iterator starts at its end and the block is never
    // called.
    fs::recursive_directory_iterator it(url, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        bool stop = false;
        // The walk enters a sub-folder in increment, after this call, so a folder is reported
        // before its contents.
        block(it->path(), stop);
        if (stop) {
            return;
        }
    }
}

// An output whose value cannot be read is left untouched, so callers should initialise their
// variables first.
void ex_getAttributesIsUbiquitous(const fs::path& url, bool* isUbiquitous, bool* exists, bool* isDownloaded,
                                  bool* isUploaded, bool* isInConflict, std::int64_t* fileSize) {
    if (exists) {
        *exists = !url.empty() && itemExists(url);
    }
    // What counts here is whether the value can be read, not whether it is true: an item known not
    // to be ubiquitous still has the other outputs filled.
    const auto ubiquitous = boolResource(url, fnd::kURLIsUbiquitousItemKey);
    if (!ubiquitous) {
        return;
    }
    if (isUbiquitous) {
        *isUbiquitous = *ubiquitous;
    }
    if (isDownloaded) {
        // The status text decides whenever it exists, and any text but these two means not
        // downloaded; the older boolean is asked only when there is no status.
        if (auto status = fnd::resourceValue(url, fnd::kURLUbiquitousItemDownloadingStatusKey)) {
            const std::string& text = status->stringValue();
            *isDownloaded = text == fnd::kURLUbiquitousItemDownloadingStatusCurrent ||
                            text == fnd::kURLUbiquitousItemDownloadingStatusDownloaded;
        } else if (auto downloaded = boolResource(url, fnd::kURLUbiquitousItemIsDownloadedKey)) {
            *isDownloaded = *downloaded;
        }
    }
    if (isUploaded) {
        if (auto uploaded = boolResource(url, fnd::kURLUbiquitousItemIsUploadedKey)) {
            *isUploaded = *uploaded;
        }
    }
    if (isInConflict) {
        if (auto conflict = boolResource(url, fnd::kURLUbiquitousItemHasUnresolvedConflictsKey)) {
            *isInConflict = *conflict;
        }
    }
    // The size is read whether or not the caller asked about existence.
    if (fileSize) {
        if (auto size = fnd::resourceValue(url, fnd::kURLFileSizeKey)) {
            *fileSize = size->integerValue();
        }
    }
}

bool ex_isSymlink(const fs::path& url) {
    return boolResource(url, fnd::kURLIsSymbolicLinkKey).value_or(false);
}

bool ex_isExcludedFromBackup(const fs::path& url) {
    return boolResource(url, fnd::kURLIsExcludedFromBackupKey).value_or(false);
}

bool ex_setExcludedFromBackup(const fs::path& url, bool excluded, fnd::Error* error) {
    // An unreadable mark does not match either state, so it leads to a write. This early return
    // leaves *error as it was, so callers should go by the returned bool.
    if (auto current = boolResource(url, fnd::kURLIsExcludedFromBackupKey); current && *current == excluded) {
        return true;
    }
    // A local error is used because the caller's pointer may be null; after a successful write the
    // caller's error is reset.
    fnd::Error writeError;
    const bool written =
        fnd::setResourceValue(url, fnd::kURLIsExcludedFromBackupKey, fnd::Value(excluded), &writeError);
    if (error) {
        *error = written ? fnd::Error() : writeError;
    }
    return written;
}

bool ex_excludeFromBackup(const fs::path& url, fnd::Error* error) {
    return ex_setExcludedFromBackup(url, true, error);
}
