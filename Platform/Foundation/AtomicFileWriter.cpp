#include "Foundation/AtomicFileWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "Foundation/FileWriterInternals.h"
#include "Foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace fnd {

namespace {

// ".<name>" + this + six characters that mkstemp fills in.
constexpr const char* kTemporaryMarker = ".tmp-";
constexpr std::size_t kRandomLength = 6;
// The descriptor of a staged file that is closed but not flushed yet: one of many files flushed together, opened
// again for its flush at the commit.
constexpr int kClosedUnflushed = -2;

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<const AtomicFileWriter::FaultHook>& hookSlot() {
    static std::shared_ptr<const AtomicFileWriter::FaultHook> hook;
    return hook;
}
std::atomic<bool> hookSet{false};
std::optional<fs::path>& fullDiskFolder() {
    static std::optional<fs::path> folder;
    return folder;
}
std::atomic<bool> fullDiskSet{false};

bool isInside(const fs::path& path, const fs::path& folder) {
    const auto relative =
        fs::absolute(path).lexically_normal().lexically_relative(fs::absolute(folder).lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The errno that the fault hook wants this step to fail with, 0 for none.
int injectedFault(AtomicFileWriter::Step step, const fs::path& destination) {
    if (fullDiskSet.load(std::memory_order_acquire) && step == AtomicFileWriter::Step::Write) {
        std::lock_guard lock(hookMutex());
        if (fullDiskFolder() && isInside(destination, *fullDiskFolder())) {
            return ENOSPC;
        }
    }
    if (!hookSet.load(std::memory_order_acquire)) {
        return 0;
    }
    std::shared_ptr<const AtomicFileWriter::FaultHook> hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    return hook && *hook ? (*hook)(step, destination) : 0;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(fd, bytes + written, size - written);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

int detail::injectedFileWriteFault(AtomicFileWriter::Step step, const fs::path& destination) {
    return injectedFault(step, destination);
}

void detail::syncFolder(const fs::path& folder) {
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

bool detail::writeAllBytes(int fd, const std::uint8_t* bytes, std::size_t size) {
    return writeAll(fd, bytes, size);
}

int detail::createTemporaryFileBeside(const fs::path& destination, std::string& temporary) {
    // Hidden, so that folder listings which skip hidden names never see a file being written.
    temporary = (detail::folderOf(destination) / ("." + destination.filename().string() + kTemporaryMarker + "XXXXXX"))
                    .string();
    return ::mkstemp(temporary.data());
}

int detail::moveToFreeName(const fs::path& from, const fs::path& destination) {
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        result = ::link(from.c_str(), destination.c_str());
        if (result == 0) {
            ::unlink(from.c_str());
        }
    }
    return result == 0 ? 0 : errno;
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

bool AtomicFileWriter::stage(const fs::path& destination, const Data& data, Error* error) {
    if (destination.filename().empty()) {
        setError(error, Error::posix(EINVAL, destination.string()));
        return false;
    }
    std::string temporary;
    const int fd = detail::createTemporaryFileBeside(destination, temporary);
    if (fd < 0) {
        setError(error, Error::posix(errno, destination.string()));
        return false;
    }
    auto fail = [&](int errnum) {
        ::close(fd);
        ::unlink(temporary.c_str());
        setError(error, Error::posix(errnum, destination.string()));
        return false;
    };
    if (int fault = injectedFault(Step::Write, destination)) {
        // As a full disk would: part of the bytes got out before the failure.
        (void)writeAll(fd, data.data(), data.size() / 2);
        return fail(fault);
    }
    if (!writeAll(fd, data.data(), data.size())) {
        return fail(errno);
    }
    if (::fchmod(fd, 0644) != 0) {
        return fail(errno);
    }
    if (flush_ == Flush::Together) {
        // Flushed with the others at commit. A large file's write-back starts now, so that the flush waits less;
        // a small one's is left to the flush, which sends all of them to the disk together: a separate start for
        // each costs a request to the device per file, more than its early start gains.
        if (data.size() >= detail::kEarlyWriteBackSize) {
            (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        // Only the first few files stay open; the others are opened again for their flush, a group at a time. A
        // batch of thousands of files would otherwise hold thousands of descriptors, beyond the usual limit of 1,024
        // per process.
        if (staged_.size() >= detail::kFilesKeptOpen) {
            if (::close(fd) != 0) {
                const int saved = errno;
                ::unlink(temporary.c_str());
                setError(error, Error::posix(saved, destination.string()));
                return false;
            }
            staged_.push_back({temporary, destination, kClosedUnflushed});
            return true;
        }
        staged_.push_back({temporary, destination, fd});
        return true;
    }
    if (int fault = injectedFault(Step::Sync, destination)) {
        return fail(fault);
    }
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        setError(error, Error::posix(saved, destination.string()));
        return false;
    }
    staged_.push_back({temporary, destination});
    return true;
}

bool AtomicFileWriter::stageCopy(const fs::path& source, const fs::path& destination, Error* error) {
    if (source.empty()) {
        setError(error, Error::posix(ENOENT));
        return false;
    }
    auto data = readFileData(source, error);
    return data && stage(destination, *data, error);
}

bool AtomicFileWriter::flushStaged(Error* error) {
    // Each file's own flush, a group of them at once; the seams are asked first, in order, and the first fault
    // fails the commit before anything is flushed. Files closed once written are opened again for their flush.
    constexpr std::size_t kGroup = 256;
    for (auto& file : staged_) {
        if (file.fd == -1) {
            continue;
        }
        if (int fault = injectedFault(Step::Sync, file.destination)) {
            setError(error, Error::posix(fault, file.destination.string()));
            return false;
        }
    }
    for (std::size_t first = 0; first < staged_.size(); first += kGroup) {
        const std::size_t end = std::min(staged_.size(), first + kGroup);
        std::vector<std::size_t> members;
        std::vector<int> fds;
        int failure = 0;
        std::size_t failed = 0;
        for (std::size_t i = first; i < end; ++i) {
            Staged& file = staged_[i];
            if (file.fd == kClosedUnflushed) {
                file.fd = ::open(file.temporary.c_str(), O_RDONLY | O_CLOEXEC);
                if (file.fd < 0 && failure == 0) {
                    failure = errno;
                    failed = i;
                }
            }
            if (file.fd >= 0) {
                members.push_back(i);
                fds.push_back(file.fd);
            }
        }
        const std::vector<int> flushed = failure == 0 ? detail::flushFilesData(fds) : std::vector<int>();
        for (std::size_t k = 0; k < members.size(); ++k) {
            Staged& file = staged_[members[k]];
            const int flushFailure = k < flushed.size() ? flushed[k] : 0;
            const bool closed = ::close(file.fd) == 0;
            file.fd = -1;
            if (failure == 0 && (flushFailure != 0 || !closed)) {
                failure = flushFailure != 0 ? flushFailure : errno;
                failed = members[k];
            }
        }
        if (failure != 0) {
            setError(error, Error::posix(failure, staged_[failed].destination.string()));
            return false;
        }
    }
    return true;
}

bool AtomicFileWriter::commit(std::vector<fs::path>* placed, Error* error) {
    if (!flushStaged(error)) {
        discard();
        return false;
    }
    std::set<fs::path> folders;
    bool ok = true;
    for (auto& file : staged_) {
        int failure = injectedFault(Step::Rename, file.destination);
        if (failure == 0 && ::rename(file.temporary.c_str(), file.destination.c_str()) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            setError(error, Error::posix(failure, file.destination.string()));
            ok = false;
            break;
        }
        folders.insert(detail::folderOf(file.destination));
        file.temporary.clear();
        if (placed) {
            placed->push_back(file.destination);
        }
    }
    discard();
    for (const auto& folder : folders) {
        detail::syncFolder(folder);
    }
    return ok;
}

void AtomicFileWriter::discard() {
    for (const auto& file : staged_) {
        if (file.fd >= 0) {
            ::close(file.fd);
        }
        if (!file.temporary.empty()) {
            ::unlink(file.temporary.c_str());
        }
    }
    staged_.clear();
}

std::optional<std::string> AtomicFileWriter::destinationOfTemporaryFileName(const std::string& filename) {
    // ".<destination>.tmp-XXXXXX"
    const std::string marker = kTemporaryMarker;
    if (filename.size() < 1 + marker.size() + kRandomLength + 1 || filename.front() != '.') {
        return std::nullopt;
    }
    const std::size_t at = filename.size() - kRandomLength - marker.size();
    if (filename.compare(at, marker.size(), marker) != 0) {
        return std::nullopt;
    }
    for (std::size_t i = filename.size() - kRandomLength; i < filename.size(); ++i) {
        const char c = filename[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return std::nullopt;
        }
    }
    return filename.substr(1, at - 1);
}

bool AtomicFileWriter::isTemporaryFileName(const std::string& filename) {
    return destinationOfTemporaryFileName(filename).has_value();
}

std::size_t AtomicFileWriter::removeStaleTemporaryFiles(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (isTemporaryFileName(it->path().filename().string()) && it->is_regular_file(typeError) &&
            ::unlink(it->path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

void AtomicFileWriter::setFaultHook(FaultHook hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
    hookSet.store(hookSlot() != nullptr, std::memory_order_release);
}

void AtomicFileWriter::setFullDiskFolderForTesting(std::optional<fs::path> folder) {
    std::lock_guard lock(hookMutex());
    fullDiskFolder() = std::move(folder);
    fullDiskSet.store(fullDiskFolder().has_value(), std::memory_order_release);
}

bool writeFileDataAtomically(const fs::path& path, const Data& data, Error* error) {
    AtomicFileWriter writer;
    return writer.stage(path, data, error) && writer.commit(nullptr, error);
}

std::optional<fs::path> writeNewFileData(const fs::path& folder, const std::string& name, const Data& data,
                                         Error* error) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        setError(error, Error::posix(EINVAL, name));
        return std::nullopt;
    }
    // The bytes are staged beside their future name; the writer removes the temporary on every failure below.
    AtomicFileWriter writer;
    if (!writer.stage(folder / name, data, error)) {
        return std::nullopt;
    }
    const fs::path temporary = writer.staged_.front().temporary;
    const fs::path original(name);
    for (int n = 1;; ++n) {
        const fs::path candidate =
            n == 1 ? folder / name
                   : folder / (original.stem().string() + " " + std::to_string(n) + original.extension().string());
        // Moved only onto a free name.
        if (const int fault = injectedFault(AtomicFileWriter::Step::Rename, candidate)) {
            setError(error, Error::posix(fault, candidate.string()));
            return std::nullopt;
        }
        const int result = detail::moveToFreeName(temporary, candidate);
        if (result == 0) {
            writer.staged_.clear();
            detail::syncFolder(detail::folderOf(candidate));
            return candidate;
        }
        if (result != EEXIST) {
            setError(error, Error::posix(result, candidate.string()));
            return std::nullopt;
        }
    }
}

std::optional<fs::path> copyFileToNewName(const fs::path& source, const fs::path& folder, const std::string& name,
                                          Error* error) {
    auto data = readFileData(source, error);
    if (!data) {
        return std::nullopt;
    }
    return writeNewFileData(folder, name, *data, error);
}

bool syncFileToDisk(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace fnd
