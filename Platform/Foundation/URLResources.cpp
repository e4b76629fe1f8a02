/*
 * Answers resource keys for a path and writes the one writable key. resourceValue() examines the
 * item first and then picks the answer by key, so an absent item yields a POSIX error whichever
 * key is asked for. A key that no branch answers falls through to the error built by noValue().
 */
#include "Foundation/URLResources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "Foundation/FileAttributes.h"
#include "Foundation/TypeIdentifiers.h"

namespace fnd {

namespace {

// NSFileReadUnknownError: the key has no value for this item.
constexpr std::int64_t kNoValueError = 256;

Date dateOf(const struct timespec& time) {
    // Seconds and nanoseconds become one fractional number: 10 s and 500000000 ns give 10.5.
    return Date::fromUnixTime(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9);
}

Error noValue(const std::filesystem::path& url, const std::string& key) {
    return Error(kCocoaErrorDomain, kNoValueError,
                 {{kFilePathErrorKey, url.string()}, {kLocalizedDescriptionKey, "No value for " + key}});
}

std::string typeIdentifierOf(const std::filesystem::path& url, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return "public.folder";
    }
    if (!S_ISREG(info.st_mode)) {
        return "public.item";
    }
    std::string extension = url.extension().string();
    if (extension.empty()) {
        return "public.data";
    }
    // extension() keeps its dot, so ".txt" is looked up as "txt".
    return TypeIdentifiers::preferredIdentifierForExtension(extension.substr(1));
}

} // namespace

std::optional<Value> resourceValue(const std::filesystem::path& url, const std::string& key, Error* error) {
    struct stat info {};
    const bool linkKey = key == kURLIsSymbolicLinkKey;
    // lstat() looks at the link itself, so a dangling link still answers the link key, while the
    // other keys fail with the error from stat().
    if ((linkKey ? ::lstat(url.c_str(), &info) : ::stat(url.c_str(), &info)) != 0) {
        setError(error, Error::posix(errno, url.string()));
        return std::nullopt;
    }
    if (linkKey) {
        return Value(S_ISLNK(info.st_mode));
    }
    if (key == kURLContentModificationDateKey) {
        return Value(dateOf(info.st_mtim));
    }
    if (key == kURLContentAccessDateKey) {
        return Value(dateOf(info.st_atim));
    }
    if (key == kURLCreationDateKey) {
        // The birth time when the file system keeps one, else the last status change, the nearest stand-in.
        struct statx extended {};
        // The mask is tested as well because statx() can succeed without supplying a birth time.
        // Flags of 0 follow links, as stat() above does.
        if (::statx(AT_FDCWD, url.c_str(), 0, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME)) {
            return Value(Date::fromUnixTime(static_cast<double>(extended.stx_btime.tv_sec) +
                                            static_cast<double>(extended.stx_btime.tv_nsec) / 1e9));
        }
        return Value(dateOf(info.st_ctim));
    }
    // A folder fails this test and ends at the no-value error below instead of reporting the
    // directory's own size.
    if (key == kURLFileSizeKey && S_ISREG(info.st_mode)) {
        return Value(static_cast<std::int64_t>(info.st_size));
    }
    if (key == kURLIsDirectoryKey) {
        return Value(S_ISDIR(info.st_mode));
    }
    if (key == kURLIsRegularFileKey) {
        return Value(S_ISREG(info.st_mode));
    }
    if (key == kURLTypeIdentifierKey) {
        return Value(typeIdentifierOf(url, info));
    }
    if (key == kURLIsExcludedFromBackupKey) {
        return Value(isExcludedFromBackup(url));
    }
    if (key == kURLIsUbiquitousItemKey) {
        return Value(false);
    }
    setError(error, noValue(url, key));
    return std::nullopt;
}

bool setResourceValue(const std::filesystem::path& url, const std::string& key, const Value& value, Error* error) {
    // A value that is not a number is refused just like an unknown key, and nothing is written.
    if (key == kURLIsExcludedFromBackupKey && value.isNumber()) {
        return setExcludedFromBackup(url, value.boolValue(), error);
    }
    setError(error, Error(kCocoaErrorDomain, kNoValueError,
                          {{kFilePathErrorKey, url.string()}, {kLocalizedDescriptionKey, key + " cannot be written"}}));
    return false;
}

} // namespace fnd
