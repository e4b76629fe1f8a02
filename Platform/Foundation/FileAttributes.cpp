#include "Foundation/FileAttributes.h"

#include <sys/xattr.h>

#include <cerrno>

namespace fnd {

bool setExcludedFromBackup(const std::filesystem::path& path, bool excluded, Error* error) {
    int result = excluded ? ::setxattr(path.c_str(), kExcludeFromBackupAttribute, "1", 1, 0)
                          : ::removexattr(path.c_str(), kExcludeFromBackupAttribute);
    if (result == 0) {
        return true;
    }
    int err = errno;
    // ENODATA: there was no mark to remove. ENOTSUP: the file system keeps no extended attributes, so there
    // is nothing a backup tool could read either.
    if (err == ENOTSUP || (!excluded && err == ENODATA)) {
        return true;
    }
    setError(error, Error::posix(err, path.string()));
    return false;
}

bool isExcludedFromBackup(const std::filesystem::path& path) {
    char value[8];
    ssize_t size = ::getxattr(path.c_str(), kExcludeFromBackupAttribute, value, sizeof value);
    return size == 1 && value[0] == '1';
}

} // namespace fnd
