#include "Foundation/UnnamedFileWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "Foundation/FileWriterInternals.h"

namespace fs = std::filesystem;

namespace fnd {

namespace {

using Step = AtomicFileWriter::Step;

// A group of up to this many files is flushed one file at a time, a larger one with one flush of its file system.
constexpr std::size_t kFilesSyncedOneByOne = 8;
// Files whose write-back starts as soon as they are written: those of at least this size (a small file's own start
// costs a request to the device, more than it saves; the group's flush sends them together).
constexpr std::size_t kEarlyWriteBackSize = 64 * 1024;

std::atomic<int> refusedOpen{0};
std::atomic<int> refusedLink{0};

fs::path folderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Whether an unnamed file's opening failed because the kernel or the file system has none (an old kernel takes
// O_TMPFILE for O_DIRECTORY: EISDIR), rather than because of the folder.
bool unnamedFilesUnsupported(int errnum) {
    return errnum == EOPNOTSUPP || errnum == EISDIR || errnum == EINVAL;
}

// Links an open unnamed file under a name; 0 or an errno. Through its /proc entry, which needs no privilege, else
// by its descriptor (AT_EMPTY_PATH: a privilege on older kernels).
int linkUnnamed(int fd, const fs::path& destination) {
    if (const int refused = refusedLink.load(std::memory_order_relaxed)) {
        return refused;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    const int first = errno;
    if (first == EEXIST) {
        return first;
    }
    if (::linkat(fd, "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    return errno == EEXIST ? EEXIST : first;
}

// Copies an unnamed file's bytes into a hidden temporary beside the destination and flushes it (a file whose
// linking was refused); the temporary's descriptor (closed) is not kept. 0 or an errno.
int copyToTemporary(int fd, const fs::path& destination, std::string& temporary) {
    const int out = detail::createTemporaryFileBeside(destination, temporary);
    if (out < 0) {
        return errno;
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    off_t offset = 0;
    int failure = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || (got > 0 && !detail::writeAllBytes(out, buffer.data(), static_cast<std::size_t>(got)))) {
            failure = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        offset += got;
    }
    if (failure == 0 && (::fchmod(out, 0644) != 0 || ::fsync(out) != 0)) {
        failure = errno;
    }
    if (::close(out) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    return failure;
}

} // namespace

std::size_t UnnamedFileWriter::defaultGroupSize() {
    static const std::size_t size = [] {
        rlimit limit{};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        return std::clamp<std::size_t>(soft == RLIM_INFINITY ? 1024 : static_cast<std::size_t>(soft / 8), 16, 1024);
    }();
    return size;
}

UnnamedFileWriter::UnnamedFileWriter(std::size_t groupSize) : groupSize_(std::max<std::size_t>(groupSize, 1)) {}

UnnamedFileWriter::~UnnamedFileWriter() {
    discard();
}

bool UnnamedFileWriter::fail(int errnum, const fs::path& path, Error* error) {
    setError(error, Error::posix(errnum, path.string()));
    discard();
    return false;
}

bool UnnamedFileWriter::stage(const fs::path& destination, const Data& data, Error* error) {
    if (destination.filename().empty()) {
        return fail(EINVAL, destination, error);
    }
    // A full group is flushed and named before the next file opens, so that a writer of exactly one group leaves
    // all of its flushing to commit().
    if (group_.size() >= groupSize_ && !placeGroup(error)) {
        return false;
    }
    Pending file{destination};
    // Readable too, so that a file whose linking is refused can be copied to a named temporary.
    const int refused = refusedOpen.load(std::memory_order_relaxed);
    file.fd =
        refused ? (errno = refused, -1) : ::open(folderOf(destination).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        if (!unnamedFilesUnsupported(errno)) {
            return fail(errno, destination, error);
        }
        file.fd = detail::createTemporaryFileBeside(destination, file.temporary);
        if (file.fd < 0) {
            return fail(errno, destination, error);
        }
    }
    // In the group before anything can fail, so that a failure closes it (and removes a temporary).
    group_.push_back(file);
    if (const int fault = detail::injectedFileWriteFault(Step::Write, destination)) {
        // As a full disk would: part of the bytes got out before the failure.
        (void)detail::writeAllBytes(file.fd, data.data(), data.size() / 2);
        return fail(fault, destination, error);
    }
    if (!detail::writeAllBytes(file.fd, data.data(), data.size()) || ::fchmod(file.fd, 0644) != 0) {
        return fail(errno, destination, error);
    }
    if (data.size() >= kEarlyWriteBackSize) {
        (void)::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

int UnnamedFileWriter::name(Pending& file) {
    if (const int fault = detail::injectedFileWriteFault(Step::Rename, file.destination)) {
        return fault;
    }
    if (file.temporary.empty()) {
        const int linked = linkUnnamed(file.fd, file.destination);
        if (linked == 0 || linked == EEXIST) {
            return linked;
        }
        // Linking refused: the bytes go the named way, flushed on their own (a rare road).
        if (const int copied = copyToTemporary(file.fd, file.destination, file.temporary)) {
            return copied;
        }
    }
    const int moved = detail::moveToFreeName(file.temporary, file.destination);
    if (moved == 0) {
        file.temporary.clear();
    }
    return moved;
}

bool UnnamedFileWriter::placeGroup(Error* error) {
    if (group_.empty()) {
        return true;
    }
    // Every byte of the group durable before the first name: many files with one flush of their file system
    // (through the first, opened before the others were written, so that it also reports their write-back
    // errors), a few one by one.
    const bool wholeFileSystem = group_.size() > kFilesSyncedOneByOne;
    for (std::size_t i = 0; i < group_.size(); ++i) {
        const fs::path& destination = group_[i].destination;
        if (const int fault = detail::injectedFileWriteFault(Step::Sync, destination)) {
            return fail(fault, destination, error);
        }
        if (wholeFileSystem ? (i == 0 && ::syncfs(group_[0].fd) != 0) : ::fsync(group_[i].fd) != 0) {
            return fail(errno, destination, error);
        }
    }
    for (auto& file : group_) {
        if (const int failure = name(file)) {
            return fail(failure, file.destination, error);
        }
        named_.push_back(file.destination);
        folders_.insert(folderOf(file.destination));
        ::close(std::exchange(file.fd, -1));
    }
    group_.clear();
    return true;
}

bool UnnamedFileWriter::commit(std::vector<fs::path>* placed, Error* error) {
    if (!placeGroup(error)) {
        return false;
    }
    // The names durable before the caller records them.
    for (const auto& folder : folders_) {
        detail::syncFolder(folder);
    }
    if (placed) {
        placed->insert(placed->end(), named_.begin(), named_.end());
    }
    named_.clear();
    folders_.clear();
    return true;
}

void UnnamedFileWriter::discard() {
    for (const auto& file : group_) {
        if (file.fd >= 0) {
            ::close(file.fd);
        }
        if (!file.temporary.empty()) {
            ::unlink(file.temporary.c_str());
        }
    }
    group_.clear();
    for (const auto& path : named_) {
        ::unlink(path.c_str());
    }
    named_.clear();
    folders_.clear();
}

void UnnamedFileWriter::setRefusalForTesting(Refusal refusal) {
    refusedOpen.store(refusal.open, std::memory_order_relaxed);
    refusedLink.store(refusal.link, std::memory_order_relaxed);
}

} // namespace fnd
