// FolderMonitor: watches one folder for entries added to it, removed from it or renamed within, into or out of
// it (inotify), and calls a handler on a given queue for each batch of such events. Changes to the contents of
// the files inside, and anything in subfolders, are not reported. The folder is opened for event notification
// only; the monitor's own thread waits for events and hands them to the queue.
//
// Ownership: whoever started it holds the monitor (std::shared_ptr); it runs until cancelled or destroyed, and the
// handler (with whatever it captures) is kept until then. Threads: any thread; the handler runs on the queue, and
// no call of it begins after cancel() has returned (one already running may finish).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"

namespace fnd {

class FolderMonitor {
public:
    using Handler = std::function<void()>;

    // Starts watching `folder`; the handler runs on `queue` once for each batch of events read together. nullptr
    // with a POSIX error when the folder cannot be watched (missing, not a folder, no watch left).
    static std::shared_ptr<FolderMonitor> start(const std::filesystem::path& folder,
                                                std::shared_ptr<DispatchQueue> queue, Handler handler,
                                                Error* error = nullptr);

    // Cancels.
    ~FolderMonitor();
    FolderMonitor(const FolderMonitor&) = delete;
    FolderMonitor& operator=(const FolderMonitor&) = delete;

    // Stops the watch, waits for the monitor's thread, closes the descriptor and lets go of the handler; handler
    // calls handed to the queue and not yet begun are dropped. A second call does nothing. May be called from the
    // handler itself.
    void cancel();
    bool isCancelled() const;
    const std::filesystem::path& folder() const { return folder_; }

    struct State;
    FolderMonitor(std::filesystem::path folder, std::shared_ptr<State> state);

private:
    std::filesystem::path folder_;
    std::shared_ptr<State> state_;
};

} // namespace fnd
