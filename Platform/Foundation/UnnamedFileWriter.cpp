#include "Foundation/UnnamedFileWriter.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/FileWriterInternals.h"

namespace fs = std::filesystem;

namespace fnd {

namespace {

using Step = AtomicFileWriter::Step;

// Files spread over several threads are at least this many per thread: fewer are quicker on one.
constexpr std::size_t kFilesPerThread = 8;

std::atomic<int> refusedOpen{0};
std::atomic<int> refusedLink{0};

// Whether an unnamed file's opening failed because the kernel or the file system has none (an old kernel takes
// O_TMPFILE for O_DIRECTORY: EISDIR), rather than because of the folder.
bool unnamedFilesUnsupported(int errnum) {
    return errnum == EOPNOTSUPP || errnum == EISDIR || errnum == EINVAL;
}

// Whether linking by descriptor was refused once (no privilege): later files go straight through /proc.
std::atomic<bool> linkingByDescriptorRefused{false};

// Links an open unnamed file under a name; 0 or an errno. By its descriptor (AT_EMPTY_PATH) where the process may,
// which costs about a quarter less than the other road, else through its /proc entry, which needs no privilege.
int linkUnnamed(int fd, const fs::path& destination) {
    if (const int refused = refusedLink.load(std::memory_order_relaxed)) {
        return refused;
    }
    const bool byDescriptor = !linkingByDescriptorRefused.load(std::memory_order_relaxed);
    if (byDescriptor) {
        if (::linkat(fd, "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH) == 0) {
            return 0;
        }
        if (errno == EEXIST) {
            return EEXIST;
        }
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (byDescriptor) {
            linkingByDescriptorRefused.store(true, std::memory_order_relaxed);
        }
        return 0;
    }
    return errno;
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

// Runs work(i) for every i below count: on the calling thread and on up to writingThreads() - 1 blocks of the
// global queue, each taking the next index that none has taken; returns once all have run. A block that starts after
// the last index was taken returns at once, so the caller never waits for a busy pool to start one. `work` must not
// throw.
void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::min(UnnamedFileWriter::writingThreads(), count / kFilesPerThread);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    struct Shared {
        const std::function<void(std::size_t)>* work;
        std::size_t count;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t done = 0; // guarded by mutex
    };
    auto shared = std::make_shared<Shared>();
    shared->work = &work;
    shared->count = count;
    const auto run = [](Shared& state) {
        std::size_t ran = 0;
        // `work` is only reached through an index below count, which the caller waits for.
        for (std::size_t i; (i = state.next.fetch_add(1, std::memory_order_relaxed)) < state.count; ++ran) {
            (*state.work)(i);
        }
        if (ran > 0) {
            std::lock_guard lock(state.mutex);
            state.done += ran;
            if (state.done == state.count) {
                state.finished.notify_all();
            }
        }
    };
    for (std::size_t i = 1; i < threads; ++i) {
        DispatchQueue::global()->async([shared, run] { run(*shared); });
    }
    run(*shared);
    const detail::BlockingScope waiting;
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == shared->count; });
}

// Flushes handed to the kernel's asynchronous I/O at once, at most: enough for the disk to take them together.
constexpr long kFlushesInFlight = 512;

// Contexts of the kernel's asynchronous I/O, kept for the life of the process and handed to one flush at a time:
// ending a context waits for the kernel's grace periods (some 50 ms), far longer than the flushes it serves.
class FlushContexts {
public:
    static FlushContexts& shared() {
        static FlushContexts* contexts = new FlushContexts; // never destroyed: the process ends with its contexts
        return *contexts;
    }
    // A context of the process's, or a new one; none where the kernel gives none.
    std::optional<aio_context_t> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                const aio_context_t context = idle_.back();
                idle_.pop_back();
                return context;
            }
        }
        aio_context_t context = 0;
        if (::syscall(SYS_io_setup, kFlushesInFlight, &context) != 0) {
            return std::nullopt;
        }
        return context;
    }
    // Only a context with no flush left in it comes back.
    void giveBack(aio_context_t context) {
        std::lock_guard lock(mutex_);
        idle_.push_back(context);
    }

private:
    std::mutex mutex_;
    std::vector<aio_context_t> idle_;
};

} // namespace

detail::FileFlushes::~FileFlushes() {
    // Only what the kernel holds is waited for: a context comes back empty, and the files stay open until then.
    collect(inFlight_);
    if (context_) {
        FlushContexts::shared().giveBack(*context_);
    }
}

void detail::FileFlushes::start(const std::vector<int>& fds) {
    const std::size_t first = fds_.size();
    fds_.insert(fds_.end(), fds.begin(), fds.end());
    results_.resize(fds_.size(), 0);
    if (!context_ && !refused_) {
        context_ = FlushContexts::shared().take();
        refused_ = !context_;
    }
    std::size_t next = first;
    while (next < fds_.size() && !refused_) {
        if (inFlight_ == kFlushesInFlight) {
            // The context is full: room is made by the answers of earlier flushes.
            collect(1);
            continue;
        }
        const std::size_t count = std::min<std::size_t>(fds_.size() - next, kFlushesInFlight - inFlight_);
        std::vector<iocb> blocks(count);
        std::vector<iocb*> pointers(count);
        for (std::size_t k = 0; k < count; ++k) {
            blocks[k] = iocb{};
            blocks[k].aio_fildes = static_cast<std::uint32_t>(fds_[next + k]);
            blocks[k].aio_lio_opcode = IOCB_CMD_FDSYNC;
            blocks[k].aio_data = next + k;
            pointers[k] = &blocks[k];
        }
        const long taken = ::syscall(SYS_io_submit, *context_, static_cast<long>(count), pointers.data());
        if (taken > 0) {
            next += static_cast<std::size_t>(taken);
            inFlight_ += taken;
        } else if (taken < 0 && errno == EINTR) {
            continue;
        } else if (taken < 0 && errno == EAGAIN && inFlight_ > 0) {
            collect(1);
        } else if (!submitted_) {
            // No asynchronous flush here (none for this file system, say): every file is flushed by wait().
            refused_ = true;
        } else {
            direct_.push_back(next++);
        }
        submitted_ = submitted_ || taken > 0;
    }
    for (; next < fds_.size(); ++next) {
        direct_.push_back(next);
    }
}

void detail::FileFlushes::collect(long atLeast) {
    std::array<io_event, 64> events{};
    while (atLeast > 0 && inFlight_ > 0) {
        const detail::BlockingScope waiting;
        const long most = std::min<long>(inFlight_, long(events.size()));
        const long got = ::syscall(SYS_io_getevents, *context_, std::min(atLeast, most), most, events.data(), nullptr);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Without their answers these flushes are not known to be through: the files are flushed again
            // directly, and the context, whose flushes are not accounted for, is not used again.
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (std::find(direct_.begin(), direct_.end(), i) == direct_.end()) {
                    direct_.push_back(i);
                }
            }
            context_.reset();
            refused_ = true;
            inFlight_ = 0;
            return;
        }
        for (long k = 0; k < got; ++k) {
            results_[events[k].data] = events[k].res < 0 ? static_cast<int>(-events[k].res) : 0;
        }
        inFlight_ -= got;
        atLeast -= got;
    }
}

std::vector<int> detail::FileFlushes::wait() {
    collect(inFlight_);
    std::vector<std::size_t> direct;
    direct.swap(direct_);
    forEachIndex(direct.size(),
                 [&](std::size_t k) { results_[direct[k]] = ::fdatasync(fds_[direct[k]]) == 0 ? 0 : errno; });
    std::vector<int> results;
    results.swap(results_);
    fds_.clear();
    return results;
}

std::vector<int> detail::flushFilesData(const std::vector<int>& fds) {
    FileFlushes flushes;
    flushes.start(fds);
    return flushes.wait();
}

std::size_t UnnamedFileWriter::writingThreads() {
    static const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    return threads;
}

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

int UnnamedFileWriter::write(Pending& file, const Data& data, int fault) {
    // Readable too, so that a file whose linking is refused can be copied to a named temporary.
    const int refused = refusedOpen.load(std::memory_order_relaxed);
    file.fd = refused ? (errno = refused, -1)
                      : ::open(detail::folderOf(file.destination).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        if (!unnamedFilesUnsupported(errno)) {
            return errno;
        }
        file.fd = detail::createTemporaryFileBeside(file.destination, file.temporary);
        if (file.fd < 0) {
            file.temporary.clear();
            return errno;
        }
    }
    if (fault != 0) {
        // As a full disk would: part of the bytes got out before the failure.
        (void)detail::writeAllBytes(file.fd, data.data(), data.size() / 2);
        return fault;
    }
    if (!detail::writeAllBytes(file.fd, data.data(), data.size()) || ::fchmod(file.fd, 0644) != 0) {
        return errno;
    }
    if (data.size() >= detail::kEarlyWriteBackSize) {
        (void)::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return 0;
}

bool UnnamedFileWriter::stage(const fs::path& destination, const Data& data, Error* error) {
    return stage(std::vector<File>{{destination, &data}}, error);
}

bool UnnamedFileWriter::stage(const std::vector<File>& files, Error* error) {
    for (const auto& file : files) {
        if (file.destination.filename().empty()) {
            return fail(EINVAL, file.destination, error);
        }
    }
    std::size_t next = 0;
    while (next < files.size()) {
        // A full group is flushed and named before the next file opens, so that a writer of exactly one group
        // leaves all of its flushing to commit().
        if (group_.size() >= groupSize_ && !placeGroup(error)) {
            return false;
        }
        std::size_t count = std::min(files.size() - next, groupSize_ - group_.size());
        // The seams are asked here, in order, up to the first fault: the file that meets it is the last one opened.
        int fault = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if ((fault = detail::injectedFileWriteFault(Step::Write, files[next + i].destination)) != 0) {
                count = i + 1;
                break;
            }
        }
        // In the group before anything can fail, so that a failure closes every file (and removes temporaries).
        const std::size_t first = group_.size();
        for (std::size_t i = 0; i < count; ++i) {
            group_.push_back(Pending{files[next + i].destination, -1, {}});
        }
        std::vector<int> failures(count, 0);
        forEachIndex(count, [&](std::size_t i) {
            failures[i] = write(group_[first + i], *files[next + i].data, i + 1 == count ? fault : 0);
        });
        for (std::size_t i = 0; i < count; ++i) {
            if (failures[i] != 0) {
                return fail(failures[i], files[next + i].destination, error);
            }
        }
        // Their flushes start now and run while the next files are written; the group's placing waits for them.
        std::vector<int> written(count);
        for (std::size_t i = 0; i < count; ++i) {
            written[i] = group_[first + i].fd;
        }
        if (!flushes_) {
            flushes_ = std::make_unique<detail::FileFlushes>();
        }
        flushes_->start(written);
        next += count;
    }
    return true;
}

int UnnamedFileWriter::name(Pending& file) {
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
    // Every byte of the group durable before the first name: each file's own flush, started as it was written, all
    // of them at once. The seams are asked first, in order: the first fault fails the group before any name.
    for (const auto& file : group_) {
        if (const int fault = detail::injectedFileWriteFault(Step::Sync, file.destination)) {
            return fail(fault, file.destination, error);
        }
    }
    std::vector<int> flushed = flushes_ ? flushes_->wait() : std::vector<int>();
    flushes_.reset();
    if (flushed.size() != group_.size()) {
        std::vector<int> fds;
        for (const auto& file : group_) {
            fds.push_back(file.fd);
        }
        flushed = detail::flushFilesData(fds);
    }
    for (std::size_t i = 0; i < group_.size(); ++i) {
        if (flushed[i] != 0) {
            return fail(flushed[i], group_[i].destination, error);
        }
    }
    // The seams in order up to the first fault, which fails the group before any name is taken.
    for (const auto& file : group_) {
        if (const int fault = detail::injectedFileWriteFault(Step::Rename, file.destination)) {
            return fail(fault, file.destination, error);
        }
    }
    std::vector<int> failures(group_.size(), 0);
    forEachIndex(group_.size(), [&](std::size_t i) {
        Pending& file = group_[i];
        if ((failures[i] = name(file)) == 0) {
            ::close(std::exchange(file.fd, -1));
        }
    });
    // Every name taken is recorded before a failure is reported, so that the discarding removes them all.
    for (std::size_t i = 0; i < group_.size(); ++i) {
        if (failures[i] == 0) {
            named_.push_back(group_[i].destination);
            folders_.insert(detail::folderOf(group_[i].destination));
        }
    }
    for (std::size_t i = 0; i < group_.size(); ++i) {
        if (failures[i] != 0) {
            return fail(failures[i], group_[i].destination, error);
        }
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
    // Flushes under way end first: their files stay open until then.
    flushes_.reset();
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
