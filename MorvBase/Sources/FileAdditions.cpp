#include "FileAdditions.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <optional>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "Foundation/URLResources.h"
#include "StringAdditions.h"
#include "URLAdditions.h"

namespace fs = std::filesystem;

std::uint64_t ex_availableDiskSpace() {
    auto documents = ex_documentsDirectoryURL();
    if (!documents) {
        return 0;
    }
    struct statvfs info {};
    if (::statvfs(documents->c_str(), &info) != 0) {
        return 0;
    }
    // f_bavail counts blocks of the fundamental size f_frsize.
    return static_cast<std::uint64_t>(info.f_frsize) * static_cast<std::uint64_t>(info.f_bavail);
}

std::string ex_fileKindDescription(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    return S_ISSOCK(mode) ? "a socket" : "a device";
}

void ex_removeItemsConforingToUTIs(const std::vector<std::string>& UTIs, const fs::path& directoryURL,
                                   double olderThan) {
    if (UTIs.empty()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "UTIs.count == 0");
    }
    if (directoryURL.empty()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "directoryURL == ((void *)0)");
    }

    struct Item {
        fs::path url;
        std::optional<fnd::Value> modified;
        std::optional<fnd::Value> type;
    };
    std::vector<Item> items;
    std::error_code ec;
    for (fs::directory_iterator it(directoryURL, ec), end; !ec && it != end; it.increment(ec)) {
        items.push_back({it->path(), fnd::resourceValue(it->path(), fnd::kURLContentModificationDateKey),
                         fnd::resourceValue(it->path(), fnd::kURLTypeIdentifierKey)});
    }
    if (ec) {
        return;
    }

    // File times are the kernel's wall-clock times, so the age is measured against the system clock.
    const double nowUnix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const fnd::Date cutoff = fnd::Date::fromUnixTime(nowUnix).addingTimeInterval(-olderThan);
    for (const Item& item : items) {
        if (!item.modified || !item.modified->isDate() || !item.type) {
            continue;
        }
        if (*item.modified->getDate() < cutoff && ex_conformsToUTIInArray(item.type->stringValue(), UTIs)) {
            fs::remove_all(item.url, ec);
        }
    }
}
