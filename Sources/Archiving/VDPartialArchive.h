// The hidden file an archive is written to beside its destination, ".NAME.<UUID>" for the destination NAME, and
// renamed over the destination once complete. While it is written its writer holds a lock on it (flock) and keeps
// it to be removed if a signal ends the process; a kill that cannot be caught (SIGKILL, a power cut) leaves it, and
// the next export to the same destination removes every such file whose writer is gone. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "Foundation/RemovedOnSignal.h"

class VDPartialArchive {
public:
    // Makes the hidden file for `destination` (a new name each time) and locks it. When the file cannot be made
    // (a folder it may not write in, a full disk) path() is still the name to write: the writing says why it fails.
    explicit VDPartialArchive(const std::filesystem::path& destination);
    // Lets go of the lock; the file is the caller's to rename or remove before.
    ~VDPartialArchive();
    VDPartialArchive(const VDPartialArchive&) = delete;
    VDPartialArchive& operator=(const VDPartialArchive&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int lock_ = -1;
    std::unique_ptr<fnd::RemovedOnSignal> removal_;
};

// Whether `name` is exactly the hidden name an export to a file named `destinationName` writes: "." + the name +
// "." + an identifier in its canonical form.
bool VDIsPartialArchiveName(const std::string& name, const std::string& destinationName);

// Removes the hidden files that earlier exports to `destination` left: those of its naming, regular files, that no
// writer holds locked (a running export's file stays). The number removed.
std::size_t VDRemoveStalePartialArchives(const std::filesystem::path& destination);
