// UnnamedFileWriter: writes many new files of user data durably (a batch of notes' pictures), each reaching its
// name with one change of its folder. A file's bytes go to an unnamed file of the destination's folder (O_TMPFILE),
// which no listing sees and which vanishes when closed; each file's own flush starts as soon as it is written (many
// run at once, while the next files are written: never a flush of their whole file system, which waits for every
// other writer of it), a group's naming waits until all of its files are durable, and only then is each linked
// under its name, so a name never holds part of its bytes, even after a crash. commit()
// does this for the last group and then flushes the folders, which makes the names durable: after a crash before it,
// unnamed files are freed by the file system, and files already named are whole files that their caller's records do
// not name yet.
//
// Destinations are new names: a name that is taken fails with EEXIST and the file there is left as it was. Where a
// file system refuses unnamed files (or their linking), the writer uses AtomicFileWriter's hidden temporaries
// instead, flushed in the same groups and moved only onto a free name, with the same guarantees; those temporaries
// are recognised by AtomicFileWriter::isTemporaryFileName.
//
// Each group's files stay open until linked: a writer holds at most groupSize descriptors. A failure of any step
// discards the writer: no file of it is left, named or not. AtomicFileWriter's fault hook and full-disk seam apply
// (Write per file, Sync per file at its group's flush, Rename per link); the hook is always asked on the writer's
// own thread, in the order of the files.
//
// Files staged together, and the naming of a group, are spread over a few threads of the global dispatch queues
// (writingThreads()) when there are enough of them: on four threads, writing 2,000 small files takes about two
// thirds of the time; linking them gains less, since the folder takes one link at a time. The guarantees stay those
// of one thread: a group is flushed whole before any of its files is named.
//
// A writer is a value owned by one thread at a time. The refusal seam is process-wide and may be set from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

namespace detail {
class FileFlushes;
}

class UnnamedFileWriter {
public:
    // Files per group: as many as an eighth of the process's descriptor limit allows, from 16 up to 1,024.
    static std::size_t defaultGroupSize();

    explicit UnnamedFileWriter(std::size_t groupSize = defaultGroupSize());
    ~UnnamedFileWriter();
    UnnamedFileWriter(const UnnamedFileWriter&) = delete;
    UnnamedFileWriter& operator=(const UnnamedFileWriter&) = delete;

    // Writes the bytes to an unnamed file beside the destination. A full group's files are first flushed and
    // linked under their names (which may then fail with a name taken). False with a POSIX error naming the
    // destination; the writer is then discarded.
    [[nodiscard]] bool stage(const std::filesystem::path& destination, const Data& data, Error* error = nullptr);
    // A file staged with others: its destination and its bytes (not owned: they outlive the call).
    struct File {
        std::filesystem::path destination;
        const Data* data = nullptr;
    };
    // Stages the files in order as stage() one at a time would, writing several at once. On failure the writer is
    // discarded whichever file failed, and the error names the first file, in order, that failed.
    [[nodiscard]] bool stage(const std::vector<File>& files, Error* error = nullptr);
    // Flushes and names the files of the last group, then flushes the folders named into. `placed` (when given)
    // receives every destination of the writer, in the order staged. On failure the writer is discarded, no
    // destination of it is left, and `placed` is untouched.
    [[nodiscard]] bool commit(std::vector<std::filesystem::path>* placed = nullptr, Error* error = nullptr);
    // Removes every file of the writer not committed: unnamed ones are closed, named ones removed.
    void discard();

    // Refusal seam for tests: an errno other than 0 makes every later opening of an unnamed file (`open`) or
    // linking of one (`link`) fail with it, as a file system without them would. {} ends it.
    struct Refusal {
        int open = 0;
        int link = 0;
    };
    static void setRefusalForTesting(Refusal refusal);

    // Threads that write or name many files at once: four, or fewer on a machine with fewer cores.
    static std::size_t writingThreads();

private:
    struct Pending {
        std::filesystem::path destination;
        int fd = -1;
        std::string temporary; // empty for an unnamed file
    };
    // Flushes the group's files, then names each; false (writer discarded) on the first failure.
    bool placeGroup(Error* error);
    // Opens a file for the pending destination and writes the bytes; 0 or an errno. With `fault`, writes half of
    // them and fails with it, as a full disk would. Any thread, one per file.
    static int write(Pending& file, const Data& data, int fault);
    // Names one flushed file of the group; 0 or an errno. Any thread, one per file.
    static int name(Pending& file);
    bool fail(int errnum, const std::filesystem::path& path, Error* error);

    std::size_t groupSize_;
    std::vector<Pending> group_;
    std::vector<std::filesystem::path> named_;     // in place, not committed yet
    std::set<std::filesystem::path> folders_;      // of the named files, flushed by commit()
    std::unique_ptr<detail::FileFlushes> flushes_; // of the group's files, started as they are written
};

} // namespace fnd
