#include "VDPartialArchive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "EXDebug.h"
#include "Foundation/UUID.h"

namespace fs = std::filesystem;

namespace {

fs::path partialPathFor(const fs::path& destination) {
    return destination.parent_path() / ("." + destination.filename().string() + "." + fnd::UUID().string());
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

VDPartialArchive::VDPartialArchive(const fs::path& destination) {
    // A cleaner of another export may find the file in the moment between its making and its lock, and remove it:
    // the lock then holds a file without a name, which is seen and another name taken.
    for (int attempt = 0; attempt < 8; ++attempt) {
        path_ = partialPathFor(destination);
        const int fd = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            return; // the writing meets the same cause and tells it
        }
        if (::flock(fd, LOCK_EX) != 0) {
            // A file system without locks: the file is written unlocked, and a later export cannot tell whether
            // its writer is gone (it leaves it).
            EXLogWarning("[ARCHV] the partial archive %s cannot be locked: %s", path_.c_str(), std::strerror(errno));
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path_.c_str(), &named) == 0 &&
            sameFile(held, named)) {
            lock_ = fd;
            removal_ = std::make_unique<fnd::RemovedOnSignal>(path_);
            return;
        }
        ::close(fd);
    }
}

VDPartialArchive::~VDPartialArchive() {
    removal_.reset();
    if (lock_ >= 0) {
        ::close(lock_);
    }
}

bool VDIsPartialArchiveName(const std::string& name, const std::string& destinationName) {
    const std::string prefix = "." + destinationName + ".";
    if (destinationName.empty() || !name.starts_with(prefix)) {
        return false;
    }
    const std::string identifier = name.substr(prefix.size());
    const auto uuid = fnd::UUID::fromString(identifier);
    return uuid && uuid->string() == identifier;
}

std::size_t VDRemoveStalePartialArchives(const fs::path& destination) {
    const std::string destinationName = destination.filename().string();
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(destination.parent_path(), ec)) {
        const fs::path& path = entry.path();
        if (!VDIsPartialArchiveName(path.filename().string(), destinationName)) {
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held {
        }, named{};
        // The lock is free only when no export writes the file; it is held while the file is removed, so that no
        // writer takes it meanwhile.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && sameFile(held, named) && ::unlink(path.c_str()) == 0) {
            EXLogVerbose("[ARCHV] removed %s, left by an export that was interrupted", path.c_str());
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}
