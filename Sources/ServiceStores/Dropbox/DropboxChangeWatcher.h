// DropboxChangeWatcher: the service side of the Dropbox store's syncing. At start it checks the store's folder
// (creating it when missing, failing with 536 when the path names a file, noting its read-only state), then runs a
// sync loop on a global queue: a complete listing (all pages) into an in-memory index of the folder's files, the
// report of the changed notes (every note after the first listing, afterwards only notes whose metadata file
// changed, by upper-case prefix), a 30-second long poll, the service's backoff, the continuation pages after a
// change, and a complete listing again after the service resets the cursor. Every wait for the service is bounded
// (the long poll by its own 30 s plus the service's jitter and the client's margin, the rest by
// VDNoteStore::serviceWaitTimeout()) and ends in 512. Passing failures (rate limits, an unavailable service, failed
// connections; for the long poll also server errors and no answer in time) are ridden out with the wait the service
// named or a growing pause, a few in a row, before the run ends with the failure. A stop
// cancels the long poll, ends a backoff pause at once and returns when the loop has ended; a run whose stop was
// requested ends quietly. Entries without a path, outside the folder, or whose note prefix could not name a note
// ("..", control bytes, over 255 bytes) are skipped. Owned by the store; start/stop/reset from the engine's queues.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "ServiceStores/Dropbox/DropboxFileAccess.h"

namespace vd_dropbox {

class DropboxChangeWatcher {
public:
    struct Delegate {
        std::function<bool()> isLinked;
        std::function<bool()> isReadOnly;
        // Stores the flag and saves the cache; then the watcher posts the permissions notification.
        std::function<void(bool)> setIsReadOnly;
        std::function<void()> permissionsChanged;
        // nullopt: every note.
        std::function<void(std::optional<std::vector<std::string>>)> didChangeNotes;
        std::function<void(const fnd::Error&)> syncingDidFail;
    };
    using Index = std::map<std::string, svc::dbx::Metadata>; // lower-cased file name → metadata

    DropboxChangeWatcher(DropboxFileAccess& access, Delegate delegate);
    ~DropboxChangeWatcher();

    // Checks the folder and launches the loop; false with 514, 536, 512 or the mapped error.
    bool start(fnd::Error* error);
    // Returns when the loop has ended.
    void stop();
    // Forgets the cursor and the index: the next run lists completely.
    void reset();

    Index indexedMetadata() const;
    // The index as the last complete listing left it, shared rather than copied (it is replaced, never changed).
    std::shared_ptr<const Index> indexSnapshot() const;
    std::optional<std::string> currentLongpollCursor() const;
    // The long poll's own timeout in seconds (30).
    void setLongPollSeconds(int seconds) { longPollSeconds_ = seconds; }

    // Applies one listing page to a working index and the set of changed note-file paths (lower case).
    static void syncFiles(const std::vector<svc::dbx::Metadata>& entries, const std::string& folderLower, Index& index,
                          std::set<std::string>& changedPaths);

private:
    bool setupFilesystemIfNeeded(fnd::Error* error);
    bool syncLoop(fnd::Error* error);
    // Keeps the call the watcher waits for (or none), so that a stop can cancel it: a stop then ends at once instead
    // of waiting for the call's answer, or for its retries after a rate limit or a broken connection. A call made
    // after the stop was asked for is cancelled right away.
    void setCallInFlight(svc::dbx::DropboxClient::TaskPtr task);
    // Waits at most `limit` seconds on the shared clock for the answer of the call `start` makes (given the answer's
    // handler, it returns the call's task), which is the call in flight meanwhile.
    template <typename T, typename Start> auto awaitCall(Start start, double limit);

    DropboxFileAccess& access_;
    Delegate delegate_;
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::shared_ptr<const Index> index_ = std::make_shared<const Index>();
    std::optional<std::string> cursor_;
    bool setupNeeded_ = false;
    bool stopRequested_ = false;
    bool running_ = false;
    svc::dbx::DropboxClient::TaskPtr callInFlight_;
    int longPollSeconds_ = 30;
};

} // namespace vd_dropbox
