#include "ServiceStores/Dropbox/DropboxFileAccess.h"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "Foundation/AsciiCase.h"
#include "Foundation/Clock.h"
#include "MorvCore/Logging.h"
#include "NoteStore/NoteStoreConstants.h"
#include "StringAdditions.h"

namespace vd_dropbox {

namespace fs = std::filesystem;
using MorvCore::logError;
using MorvCore::logVerbose;
using MorvCore::logWarning;
using svc::dbx::DropboxError;
using svc::dbx::Metadata;

namespace {

constexpr int kMaximumAccessRuns = 3;

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The state of one attempt: a completion that comes after its attempt ran out of time touches only this.
struct Attempt {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::optional<fnd::Error> error;
};

} // namespace

DropboxFileAccess::DropboxFileAccess(std::string dropboxPath, ClientProvider clients)
    : dropboxPath_(std::move(dropboxPath)), clients_(std::move(clients)), accessQueue_(fnd::OperationQueue::create()),
      apiQueue_(fnd::DispatchQueue::serial("com.morvane.dropbox.api")) {
    accessQueue_->setMaxConcurrentOperationCount(4);
}

std::string DropboxFileAccess::pathForFilename(const std::string& filename) const {
    if (dropboxPath_.empty() || dropboxPath_.back() != '/') {
        return dropboxPath_ + "/" + filename;
    }
    return dropboxPath_ + filename;
}

std::optional<fnd::Error> DropboxFileAccess::performAccess(fnd::QueuePriority priority, float timeLimit,
                                                           const AccessBlock& block) {
    std::optional<fnd::Error> result;
    const Limits limits = limits_;
    auto operation = fnd::BlockOperation::create([&] {
        for (int attempt = 1;;) {
            auto client = clients_();
            if (!client) {
                // No linked account: nothing would ever answer.
                result = fnd::Error(VDErrorDomain, 514);
                return;
            }
            auto state = std::make_shared<Attempt>();
            block(*client, apiQueue_, [state](std::optional<fnd::Error> error) {
                std::lock_guard lock(state->mutex);
                if (!state->done) {
                    state->error = std::move(error);
                    state->done = true;
                }
                state->condition.notify_all();
            });
            std::unique_lock lock(state->mutex);
            fnd::detail::BlockingScope blocking;
            if (!fnd::waitOnClock(lock, state->condition, state, timeLimit, [&] { return state->done; })) {
                state->done = true; // a late answer is dropped
                logWarning("Access timeout");
                result = fnd::Error(VDErrorDomain, 512);
                return;
            }
            result = state->error;
            lock.unlock();
            if (!result || result->domain != kDropboxErrorDomain || result->code != kDropboxErrorRetryLater) {
                return;
            }
            double pause = limits.rateLimitPause;
            if (auto named = result->userInfo.find(VDErrorRetryAfterKey); named != result->userInfo.end()) {
                pause = named->second.doubleValue();
                if (pause > limits.maxRetryPause) {
                    logWarning("Access rate limiting: the service asks for " + std::to_string(pause) + " s");
                    return;
                }
            }
            logWarning("Access rate limiting (#" + std::to_string(attempt) + ")");
            fnd::pauseOnClock(pause);
            if (++attempt > kMaximumAccessRuns) {
                return;
            }
            result.reset();
        }
    });
    operation->setQueuePriority(priority);
    accessQueue_->addOperations({operation}, true);
    return result;
}

std::optional<Metadata> DropboxFileAccess::retrieveMeta(const std::string& path, fnd::QueuePriority priority,
                                                        fnd::Error* error) {
    auto held = std::make_shared<std::optional<Metadata>>();
    auto failure = performAccess(
        priority, static_cast<float>(limits_.read),
        [&path, held](svc::dbx::DropboxClient& client, const fnd::DispatchQueuePtr& queue, Completion done) {
            client.getMetadata(path, false, queue, [held, done](std::optional<Metadata> result, const DropboxError* e) {
                if (result) {
                    *held = std::move(result);
                    return done(std::nullopt);
                }
                done(vd_errorForRouteError(Route::GetMetadata, *e));
            });
        });
    if (failure) {
        if (error) {
            logError("Error while retrieving file at path " + path + ", error: " + failure->description());
            *error = *failure;
        }
        return std::nullopt;
    }
    return *held;
}

std::optional<std::string> DropboxFileAccess::readFile(const std::string& path, fnd::QueuePriority priority,
                                                       std::optional<Metadata>* metadata, fnd::Error* error) {
    const fs::path temporary = fs::temp_directory_path() / (ex_stringWithNewUUID() + ".dropbox");
    auto heldMetadata = std::make_shared<std::optional<Metadata>>();
    auto contents = std::make_shared<std::optional<std::string>>();
    auto failure =
        performAccess(priority, static_cast<float>(limits_.read),
                      [&](svc::dbx::DropboxClient& client, const fnd::DispatchQueuePtr& queue, Completion done) {
                          logVerbose("Read sync access");
                          client.download(path, temporary, queue,
                                          [heldMetadata, contents, temporary, done](std::optional<Metadata> result,
                                                                                    const DropboxError* e) {
                                              std::optional<fnd::Error> mapped;
                                              if (result) {
                                                  *heldMetadata = std::move(result);
                                                  std::ifstream in(temporary, std::ios::binary);
                                                  *contents = std::string(std::istreambuf_iterator<char>(in), {});
                                              } else {
                                                  mapped = vd_errorForRouteError(Route::Download, *e);
                                              }
                                              std::error_code ignored;
                                              fs::remove(temporary, ignored);
                                              done(mapped);
                                          });
                      });
    if (metadata) {
        *metadata = failure ? std::nullopt : *heldMetadata;
    }
    if (failure) {
        if (error) {
            if (!(failure->domain == kDropboxErrorDomain && failure->code == kDropboxErrorNotFound)) {
                logError("Error while reading file at path " + path + ", error: " + failure->description());
            }
            *error = *failure;
        }
        return std::nullopt;
    }
    return *contents;
}

bool DropboxFileAccess::writeFile(const std::string& path, const Contents& contents,
                                  const std::optional<std::string>& parentRev, fnd::QueuePriority priority,
                                  std::optional<Metadata>* metadata, fnd::Error* error) {
    fs::path upload;
    std::optional<fs::path> temporary;
    if (const auto* data = std::get_if<std::string>(&contents)) {
        temporary = fs::temp_directory_path() / (ex_stringWithNewUUID() + ".db.up");
        std::ofstream out(*temporary, std::ios::binary | std::ios::trunc);
        out.write(data->data(), static_cast<std::streamsize>(data->size()));
        upload = *temporary;
    } else {
        upload = std::get<fs::path>(contents);
    }
    auto newMetadata = std::make_shared<std::optional<Metadata>>();
    auto conflicted = std::make_shared<std::optional<Metadata>>();
    auto failure = performAccess(
        priority, static_cast<float>(limits_.write),
        [&](svc::dbx::DropboxClient& client, const fnd::DispatchQueuePtr& queue, Completion done) {
            auto mode = parentRev ? svc::dbx::WriteMode::Update : svc::dbx::WriteMode::Add;
            client.upload(upload, path, mode, parentRev.value_or(""), true, true, queue,
                          [newMetadata, conflicted, path, done](std::optional<Metadata> result, const DropboxError* e) {
                              std::optional<fnd::Error> mapped;
                              if (result && fnd::asciiLowercased(result->pathLower) == fnd::asciiLowercased(path)) {
                                  *newMetadata = std::move(result);
                              } else if (result) {
                                  logWarning("Dropbox conflict: " + result->pathLower + " - " + path);
                                  mapped = fnd::Error(VDErrorDomain, 523,
                                                      {{"description", fnd::Value("Dropbox conflict" +
                                                                                  result->pathLower + " - " + path)}});
                                  *conflicted = std::move(result);
                              } else {
                                  mapped = vd_errorForRouteError(Route::Upload, *e);
                              }
                              if (mapped) {
                                  logError("Dropbox write error: " + mapped->description());
                              }
                              done(mapped);
                          });
        });
    if (temporary) {
        std::error_code ignored;
        fs::remove(*temporary, ignored);
    }
    // The stray copy is removed only when it lies directly in the store's folder; the change itself is pushed
    // again later.
    if (*conflicted && !(*conflicted)->pathLower.empty() &&
        parentOf((*conflicted)->pathLower) == fnd::asciiLowercased(dropboxPath_)) {
        logWarning("Deleting conflicted version (reapplying transaction at a later time): " + (*conflicted)->pathLower);
        (void)deleteFile((*conflicted)->pathLower, priority, nullptr);
    }
    if (metadata) {
        *metadata = *newMetadata;
    }
    if (error && failure) {
        logError("Error while writing file at path " + path + ", error: " + failure->description());
        *error = *failure;
    }
    return newMetadata->has_value();
}

bool DropboxFileAccess::deleteFile(const std::string& path, fnd::QueuePriority priority, fnd::Error* error) {
    auto failure =
        performAccess(priority, static_cast<float>(limits_.read),
                      [&path](svc::dbx::DropboxClient& client, const fnd::DispatchQueuePtr& queue, Completion done) {
                          client.deleteFile(path, queue, [done](std::optional<Metadata> result, const DropboxError* e) {
                              done(result ? std::nullopt : std::optional(vd_errorForRouteError(Route::Delete, *e)));
                          });
                      });
    if (error && failure) {
        logError("Error while deleting file at path " + path + ", error: " + failure->description());
        *error = *failure;
    }
    return !failure;
}

std::optional<fnd::Error> DropboxFileAccess::restoreFile(const std::string& pathLower, const std::string& rev) {
    return performAccess(
        fnd::QueuePriority::High, static_cast<float>(limits_.read),
        [&](svc::dbx::DropboxClient& client, const fnd::DispatchQueuePtr& queue, Completion done) {
            client.restore(pathLower, rev, queue, [done](std::optional<Metadata> result, const DropboxError* e) {
                done(result ? std::nullopt : std::optional(vd_errorForRouteError(Route::Restore, *e)));
            });
        });
}

} // namespace vd_dropbox
