// What the durable writers of this library share beyond AtomicFileWriter's interface: its failure seams (the fault
// hook and the full-disk folder), so that one hook set by a test reaches every durable write, and its hidden
// temporary names, so that every temporary is recognised and swept the same way. Internal to Foundation; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/AtomicFileWriter.h"

namespace fnd::detail {

// Files of one writer that stay open until the commit when they are flushed together (AtomicFileWriter): later ones
// are closed once written and opened again for their flush, so that a batch of thousands never holds thousands of
// descriptors.
inline constexpr std::size_t kFilesKeptOpen = 8;
// Files flushed together whose write-back starts as soon as they are written: those of at least this size (a small
// file's own start costs a request to the device, more than it saves; the group's flush sends them together).
inline constexpr std::size_t kEarlyWriteBackSize = 64 * 1024;

// The folder a file of that path is in: its parent, or the working folder for a bare name.
inline std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The errno that the test seams want this step of a write to `destination` to fail with, 0 for none.
int injectedFileWriteFault(AtomicFileWriter::Step step, const std::filesystem::path& destination);

// Writes all the bytes to a descriptor, again after an interruption; false with errno set.
bool writeAllBytes(int fd, const std::uint8_t* bytes, std::size_t size);

// Flushes of the bytes of open files to the disk (fdatasync: each file's data and what reading it back needs), under
// way side by side: start() hands them to the kernel's asynchronous I/O, whose workers run them at once, so that the
// disk takes them as one stream of requests rather than one after another (and they run while the caller writes
// more); wait() collects their answers, flushing directly (on a few threads) the files whose flush the kernel
// refused, and returns 0 or the errno of each file, in the order started. Only these files are flushed, never the
// rest of their file system, whose other writers a flush of the whole file system would wait for. A set dropped
// with flushes under way waits for them. The files must stay open until wait() returns. One thread at a time.
class FileFlushes {
public:
    FileFlushes() = default;
    ~FileFlushes();
    FileFlushes(const FileFlushes&) = delete;
    FileFlushes& operator=(const FileFlushes&) = delete;

    void start(const std::vector<int>& fds);
    std::vector<int> wait();

private:
    // Waits for at least `atLeast` answers of the flushes under way.
    void collect(long atLeast);

    std::optional<unsigned long> context_; // the asynchronous I/O context, while one is held
    bool refused_ = false;                 // no asynchronous flush: each file is flushed by wait()
    bool submitted_ = false;
    long inFlight_ = 0;
    std::vector<int> fds_;
    std::vector<int> results_;
    std::vector<std::size_t> direct_; // files to flush directly, by index
};

// The flushes of the files, all at once (FileFlushes started and waited for).
std::vector<int> flushFilesData(const std::vector<int>& fds);

// Makes the names made in a folder durable. A folder that cannot be flushed still holds whole files: not reported.
void syncFolder(const std::filesystem::path& folder);

// Creates a hidden temporary file beside `destination`, named as AtomicFileWriter names its own, open for writing;
// its descriptor, its path in `temporary`, or -1 with errno set.
int createTemporaryFileBeside(const std::filesystem::path& destination, std::string& temporary);

// Moves a file to `destination` only if that name is free: EEXIST when it is taken; file systems without that
// kind of rename take a hard link (and then drop the old name), which never replaces a file either. 0 or an errno.
int moveToFreeName(const std::filesystem::path& from, const std::filesystem::path& destination);

} // namespace fnd::detail
