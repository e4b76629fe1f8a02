// Files a process is writing under a temporary name, removed when a signal ends the process (SIGINT, SIGTERM,
// SIGHUP: Ctrl-C, kill, a closed terminal), so that an interrupted write leaves nothing behind. SIGKILL cannot be
// caught: the writers' own naming lets a later run find what such a kill left (see VDPartialArchive.h).
//
// The handlers are installed with the first file and stay; a signal the process ignores stays ignored, and a
// handler installed before is called after the files are removed. Without one the signal then takes its default
// action, so the process ends as it would have. Any thread.
#pragma once

#include <filesystem>

namespace fnd {

class RemovedOnSignal {
public:
    // Keeps `path` to be removed if a terminating signal arrives while this object lives. A path too long for the
    // handler's buffers, or more files at once than it holds (64), is not kept: armed() says so.
    explicit RemovedOnSignal(const std::filesystem::path& path);
    ~RemovedOnSignal();
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

    bool armed() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

} // namespace fnd
