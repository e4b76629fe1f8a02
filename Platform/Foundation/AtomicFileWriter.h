// AtomicFileWriter: the one way this program writes a file that holds user data (notes, their transient files,
// property lists, settings). A file's bytes first go to a hidden temporary file beside the destination
// (".<name>.tmp-XXXXXX"), which is flushed to disk (fsync); committing renames each temporary over its destination,
// in the order staged, and then flushes every folder it renamed into. After a crash or a power cut a destination
// holds its old bytes or its new bytes, never a part of them and never an empty file. Temporaries that were not
// committed are removed when the writer is discarded or destroyed; those of a killed process stay behind and are
// recognised by isTemporaryFileName() and swept by removeStaleTemporaryFiles().
//
// A writer of many files at once (a batch of notes) may flush them together: with Flush::Together, stage() only
// writes (the first few staged files stay open until the commit, the others are closed at once) and starts the
// write-back of files of 64 KiB or more (a small file's own start costs more than it saves), and commit() flushes
// them all before the first rename, each file's own flush and many at once (never a flush of their whole file
// system, which would wait for every other writer of it). The guarantee above is the same.
//
// A writer is a value owned by one thread at a time. The fault hook is process-wide and may be set from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

class AtomicFileWriter {
public:
    // When the staged files' bytes are flushed: by each stage() (EachFile), or all of them at the start of
    // commit() (Together).
    enum class Flush { EachFile, Together };

    explicit AtomicFileWriter(Flush flush = Flush::EachFile) : flush_(flush) {}
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Writes the bytes to a temporary file beside the destination and flushes it (Flush::Together: leaves it open,
    // for commit() to flush). The destination is not touched yet. A failure (a POSIX error with the destination's
    // path) leaves no temporary file.
    [[nodiscard]] bool stage(const std::filesystem::path& destination, const Data& data, Error* error = nullptr);
    // stage() with the bytes of another file; a source that cannot be read gives its error with its path.
    [[nodiscard]] bool stageCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 Error* error = nullptr);
    // Flushes the staged files still unflushed (Flush::Together; a failure there renames nothing and removes them
    // all), renames them over their destinations in the order staged, then flushes their folders. When a rename fails,
    // the files not renamed yet are removed and the error is reported; `placed` (when given) receives the destinations
    // renamed before it, which hold their new bytes.
    [[nodiscard]] bool commit(std::vector<std::filesystem::path>* placed = nullptr, Error* error = nullptr);
    // Removes the staged files that were not committed.
    void discard();

    // Whether a file name is that of a temporary file of this writer.
    static bool isTemporaryFileName(const std::string& filename);
    // The name of the destination a temporary file of this writer is for; none for other names.
    static std::optional<std::string> destinationOfTemporaryFileName(const std::string& filename);
    // Removes the temporary files that writers left directly in a folder (a process killed between staging and
    // committing); the number removed. A folder that cannot be read removes nothing.
    static std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder);

    // Failure seam for tests, in the manner of SQLite's I/O-error tests. When a hook is set, it is asked before
    // each step a writer takes on a file; an errno value other than 0 makes that step fail as the file system
    // would have (a failed write leaves half of the bytes in the temporary file first). Steps are counted
    // across all writers of the process. nullptr removes the hook.
    enum class Step { Write, Sync, Rename };
    using FaultHook = std::function<int(Step step, const std::filesystem::path& destination)>;
    static void setFaultHook(FaultHook hook);
    // Full-disk seam for tests: while a folder is set, every write of a file inside it (at any depth) fails with
    // ENOSPC and leaves nothing behind, beside whatever the fault hook does. nullopt ends it.
    static void setFullDiskFolderForTesting(std::optional<std::filesystem::path> folder);

private:
    friend std::optional<std::filesystem::path> writeNewFileData(const std::filesystem::path&, const std::string&,
                                                                 const Data&, Error*);
    struct Staged {
        std::filesystem::path temporary;
        std::filesystem::path destination;
        int fd = -1; // open until flushed (Flush::Together)
    };
    // Flushes and closes the files left open by stage(); false with the first failure.
    bool flushStaged(Error* error);

    Flush flush_;
    std::vector<Staged> staged_;
};

// Flushes the bytes of a file written by other means (a library that writes its own file) to disk; false when it
// cannot be opened or flushed.
[[nodiscard]] bool syncFileToDisk(const std::filesystem::path& path);

// Writes a whole file durably through one AtomicFileWriter (stage, then commit).
[[nodiscard]] bool writeFileDataAtomically(const std::filesystem::path& path, const Data& data, Error* error = nullptr);

// Writes the bytes durably as a new file of `folder` named `name`, never replacing a file there: a taken name gives
// "<stem> 2<ext>", "<stem> 3<ext>" and so on. The bytes go to a hidden temporary first, are flushed, and the
// temporary is then moved to the name only if that name is still free (a name taken meanwhile is skipped too).
// The path written, or nullopt with the error (a POSIX error with the folder's or file's path); a failure leaves
// nothing in the folder. `name` must be a plain file name (no folder part, not "." or "..").
[[nodiscard]] std::optional<std::filesystem::path> writeNewFileData(const std::filesystem::path& folder,
                                                                    const std::string& name, const Data& data,
                                                                    Error* error = nullptr);
// The same with the bytes of another file; a source that cannot be read gives its error with its path.
[[nodiscard]] std::optional<std::filesystem::path> copyFileToNewName(const std::filesystem::path& source,
                                                                     const std::filesystem::path& folder,
                                                                     const std::string& name, Error* error = nullptr);

} // namespace fnd
