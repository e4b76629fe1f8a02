// DropboxFileAccess: the one gate through which the Dropbox note store reaches its folder on the service, and the
// file operations built on it (metadata, download, upload, delete, restore). Each access runs as an operation of a
// 4-wide access queue in priority order and blocks its caller until it ends: it calls the access block with the
// current authorised client, waits for the completion at most its time limit on the shared clock (then 512 and
// "Access timeout"; a late answer changes nothing), and repeats an access answered "retry later" (code 4) after the
// wait the service named (else a 3-second pause), at most 3 runs; a named wait longer than the limit's pause bound is
// not waited for here: the error goes back with it (VDErrorRetryAfterKey) for the engine's timed retry. Failed
// connections (code 5) are not repeated: the client has tried them again already. Without an authorised client an
// access fails at once with 514. Every response handler runs on the one serial API queue. Owned by the store; its
// operations are called from the engine's queues.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/OperationQueue.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Dropbox/DropboxClient.h"

namespace vd_dropbox {

class DropboxFileAccess {
public:
    using ClientProvider = std::function<std::shared_ptr<svc::dbx::DropboxClient>()>;
    using Completion = std::function<void(std::optional<fnd::Error>)>;
    // Starts one request with `client`, its handler on `apiQueue`, and calls the completion once.
    using AccessBlock =
        std::function<void(svc::dbx::DropboxClient& client, const fnd::DispatchQueuePtr& apiQueue, Completion done)>;
    // Data to upload, or the local file that holds it.
    using Contents = std::variant<std::string, std::filesystem::path>;

    struct Limits {
        double read = 60;          // metadata, download, delete, restore
        double write = 180;        // upload
        double rateLimitPause = 3; // when the service named no wait
        double maxRetryPause = 30; // the longest named wait an access sleeps through
    };

    DropboxFileAccess(std::string dropboxPath, ClientProvider clients);

    const std::string& dropboxPath() const { return dropboxPath_; }
    const fnd::DispatchQueuePtr& apiQueue() const { return apiQueue_; }
    // The authorised client of the linked account now, or null.
    std::shared_ptr<svc::dbx::DropboxClient> client() const { return clients_(); }
    void setLimits(const Limits& limits) { limits_ = limits; }

    // The access's error, nullopt on success.
    std::optional<fnd::Error> performAccess(fnd::QueuePriority priority, float timeLimit, const AccessBlock& block);

    std::optional<svc::dbx::Metadata> retrieveMeta(const std::string& path, fnd::QueuePriority priority,
                                                   fnd::Error* error);
    std::optional<std::string> readFile(const std::string& path, fnd::QueuePriority priority,
                                        std::optional<svc::dbx::Metadata>* metadata, fnd::Error* error);
    // With `parentRev` replaces exactly that revision (a file deleted since is a conflict too, not written anew),
    // else adds a new file. An upload the service stored under another name fails with 523 and the stray copy (when
    // it lies directly in the folder) is deleted.
    bool writeFile(const std::string& path, const Contents& contents, const std::optional<std::string>& parentRev,
                   fnd::QueuePriority priority, std::optional<svc::dbx::Metadata>* metadata, fnd::Error* error);
    bool deleteFile(const std::string& path, fnd::QueuePriority priority, fnd::Error* error);
    // Restores the file at `pathLower` to `rev` (priority high, the read limit).
    std::optional<fnd::Error> restoreFile(const std::string& pathLower, const std::string& rev);

    // `dropboxPath` joined with a file name.
    std::string pathForFilename(const std::string& filename) const;

private:
    std::string dropboxPath_;
    ClientProvider clients_;
    Limits limits_;
    std::shared_ptr<fnd::OperationQueue> accessQueue_;
    fnd::DispatchQueuePtr apiQueue_;
};

} // namespace vd_dropbox
