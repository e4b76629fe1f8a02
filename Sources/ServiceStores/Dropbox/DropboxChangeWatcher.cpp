#include "ServiceStores/Dropbox/DropboxChangeWatcher.h"

#include <cmath>

#include "Foundation/AsciiCase.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "MorvCore/Logging.h"
#include "NoteStore/NoteStoreConstants.h"
#include "NoteStore/VDNoteStore.h"
#include "VDNoteFormats.h"

namespace vd_dropbox {

using MorvCore::logError;
using MorvCore::logVerbose;
using MorvCore::logWarning;
using svc::dbx::DropboxError;
using svc::dbx::Metadata;

namespace {

// The wait for a long poll outlasts the client's own limit for it (timeout, jitter and margin) by this much, so
// that the client's time-out, a passing error, ends it first.
constexpr double kLongPollWaitExtra = 10;
// Passing failures of the listing or the long poll in a row that the loop rides out before it ends the run.
constexpr int kMaximumPassingFailures = 6;
// The pause after the first passing failure that names no wait; it doubles with each further one, up to the cap.
constexpr double kFirstFailurePause = 1;
constexpr double kMaximumFailurePause = 60;
constexpr std::size_t kMaximumPrefixBytes = 255;

bool isNoteFile(const std::string& name) {
    return vd_formats::isMetadataFilename(name) || vd_formats::isImageFilename(name) ||
           vd_formats::isThumbnailFilename(name);
}

// A prefix that can name a note: not empty, not a path step, no separators or control bytes, bounded.
bool usablePrefix(const std::string& prefix) {
    if (prefix.empty() || prefix == "." || prefix == ".." || prefix.size() > kMaximumPrefixBytes) {
        return false;
    }
    return std::none_of(prefix.begin(), prefix.end(),
                        [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// One answer of the client, waited for at most `limit` seconds on the shared clock.
template <typename T> struct Answer {
    std::optional<T> result;
    std::optional<DropboxError> error;
    bool timedOut = false;
};

template <typename T, typename Start> Answer<T> awaitAnswer(Start start, double limit) {
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        Answer<T> answer;
    };
    auto state = std::make_shared<State>();
    start([state](std::optional<T> result, const DropboxError* error) {
        std::lock_guard lock(state->mutex);
        if (state->done) {
            return;
        }
        state->answer.result = std::move(result);
        if (error) {
            state->answer.error = *error;
        }
        state->done = true;
        state->condition.notify_all();
    });
    std::unique_lock lock(state->mutex);
    fnd::detail::BlockingScope blocking;
    if (!fnd::waitOnClock(lock, state->condition, state, limit, [&] { return state->done; })) {
        state->done = true; // a late answer is dropped
        Answer<T> late;
        late.timedOut = true;
        return late;
    }
    return state->answer;
}

fnd::Error timeoutError() {
    return fnd::Error(VDErrorDomain, 512);
}

// A failure the service or the network will most likely get over: a rate limit, an unavailable service (its token
// route included), a failed connection. A long poll, which the client never tries again itself, also gets over a
// server error and no answer in time. A revocation, a refused path or a bad request is not passing.
template <typename T> bool isPassing(const Answer<T>& answer, bool longPoll) {
    if (answer.timedOut) {
        return longPoll;
    }
    if (!answer.error || answer.error->revoked) {
        return false;
    }
    using Kind = DropboxError::Kind;
    const DropboxError& error = *answer.error;
    return error.kind == Kind::RateLimit || error.isTransportFailure() ||
           (error.kind == Kind::InternalServer && (longPoll || error.status == 503));
}

} // namespace

DropboxChangeWatcher::DropboxChangeWatcher(DropboxFileAccess& access, Delegate delegate)
    : access_(access), delegate_(std::move(delegate)) {}

DropboxChangeWatcher::~DropboxChangeWatcher() {
    stop();
}

DropboxChangeWatcher::Index DropboxChangeWatcher::indexedMetadata() const {
    return *indexSnapshot();
}

std::shared_ptr<const DropboxChangeWatcher::Index> DropboxChangeWatcher::indexSnapshot() const {
    std::lock_guard lock(mutex_);
    return index_;
}

std::optional<std::string> DropboxChangeWatcher::currentLongpollCursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

void DropboxChangeWatcher::reset() {
    std::lock_guard lock(mutex_);
    cursor_.reset();
    index_ = std::make_shared<const Index>();
}

void DropboxChangeWatcher::syncFiles(const std::vector<Metadata>& entries, const std::string& folderLower, Index& index,
                                     std::set<std::string>& changedPaths) {
    for (const auto& entry : entries) {
        std::string path = fnd::asciiLowercased(entry.pathLower);
        auto slash = path.rfind('/');
        if (path.empty() || slash == std::string::npos || path.substr(0, slash) != folderLower) {
            continue; // no path, or not directly in the folder
        }
        std::string name = path.substr(slash + 1);
        if (isNoteFile(name)) {
            if (!usablePrefix(vd_formats::prefixFromFilename(name))) {
                continue;
            }
            changedPaths.insert(path);
        }
        if (entry.tag == Metadata::Tag::Deleted) {
            index.erase(name);
        } else if (entry.tag == Metadata::Tag::File) {
            index[name] = entry;
        }
    }
}

bool DropboxChangeWatcher::start(fnd::Error* error) {
    {
        std::lock_guard lock(mutex_);
        setupNeeded_ = true;
        stopRequested_ = false;
    }
    if (!delegate_.isLinked() || !access_.client()) {
        logError("Dropbox account not linked, cannot start syncing");
        setError(error, fnd::Error(VDErrorDomain, 514));
        return false;
    }
    if (!setupFilesystemIfNeeded(error)) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    fnd::DispatchQueue::global()->async([this] {
        fnd::Error failure;
        bool ok = syncLoop(&failure);
        bool stopped;
        {
            std::lock_guard lock(mutex_);
            stopped = stopRequested_;
        }
        // A run whose stop was requested ends quietly (its cancelled poll is no failure).
        if (!ok && !stopped && delegate_.syncingDidFail) {
            delegate_.syncingDidFail(failure);
        }
        std::lock_guard lock(mutex_);
        running_ = false;
        changed_.notify_all();
    });
    return true;
}

void DropboxChangeWatcher::stop() {
    svc::dbx::DropboxClient::TaskPtr call;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        call = callInFlight_;
    }
    changed_.notify_all();
    if (call) {
        logVerbose("Cancelling the call in flight");
        call->cancel();
    }
    logVerbose("Waiting for sync loop termination…");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_; });
    logVerbose("Sync loop terminated!");
}

void DropboxChangeWatcher::setCallInFlight(svc::dbx::DropboxClient::TaskPtr task) {
    std::lock_guard lock(mutex_);
    callInFlight_ = std::move(task);
    if (callInFlight_ && stopRequested_) {
        callInFlight_->cancel();
    }
}

template <typename T, typename Start> auto DropboxChangeWatcher::awaitCall(Start start, double limit) {
    auto answer = awaitAnswer<T>([&](auto handler) { setCallInFlight(start(handler)); }, limit);
    setCallInFlight(nullptr);
    return answer;
}

bool DropboxChangeWatcher::setupFilesystemIfNeeded(fnd::Error* error) {
    {
        std::lock_guard lock(mutex_);
        if (!setupNeeded_) {
            return true;
        }
        setupNeeded_ = false;
    }
    auto client = access_.client();
    if (!client) {
        setError(error, fnd::Error(VDErrorDomain, 514));
        return false;
    }
    const std::string& path = access_.dropboxPath();
    const double limit = VDNoteStore::serviceWaitTimeout();
    auto found = awaitCall<Metadata>(
        [&](auto handler) { return client->getMetadata(path, false, access_.apiQueue(), handler); }, limit);
    if (found.timedOut) {
        setError(error, timeoutError());
        return false;
    }
    if (found.result && found.result->tag == Metadata::Tag::Folder) {
        bool readOnly = found.result->readOnly.value_or(false);
        if (readOnly != delegate_.isReadOnly()) {
            delegate_.setIsReadOnly(readOnly);
            delegate_.permissionsChanged();
        }
        logVerbose(std::string("Dropbox notebook folder already exists (") + (readOnly ? "RO" : "RW") +
                   "), skipping creation");
        return true;
    }
    if (found.result) {
        logError("Error while checking Dropbox folder, the folder path is not a folder in Dropbox");
        setError(error, fnd::Error(VDErrorDomain, 536));
        return false;
    }
    if (found.error->isRouteError("path/not_found")) {
        logVerbose("Dropbox notebook folder does not exist. Creating it…");
        auto created = awaitCall<Metadata>(
            [&](auto handler) { return client->createFolder(path, false, access_.apiQueue(), handler); }, limit);
        if (created.timedOut) {
            setError(error, timeoutError());
            return false;
        }
        if (created.result) {
            logWarning("Dropbox folder created");
            return true;
        }
        if (created.error->kind == DropboxError::Kind::AccessDenied) {
            logVerbose("Dropbox folder already exists!");
            return true;
        }
        fnd::Error mapped = vd_errorForRouteError(Route::CreateFolder, *created.error);
        logWarning("Dropbox folder could not be created, error: " + mapped.description());
        setError(error, mapped);
        return false;
    }
    fnd::Error mapped = vd_errorForRouteError(Route::GetMetadata, *found.error);
    logError("Error while checking Dropbox folder: " + path + " - " + mapped.description());
    setError(error, mapped);
    return false;
}

bool DropboxChangeWatcher::syncLoop(fnd::Error* error) {
    auto client = access_.client();
    if (!client) {
        setError(error, fnd::Error(VDErrorDomain, 514));
        return false;
    }
    const std::string folderLower = fnd::asciiLowercased(access_.dropboxPath());
    const double limit = VDNoteStore::serviceWaitTimeout();
    std::optional<std::string> workingCursor = currentLongpollCursor();
    bool fullListing = !workingCursor;
    bool upToDate = !fullListing;
    bool firstPass = true;
    std::optional<fnd::Error> failure;

    auto apply = [&](const svc::dbx::ListResult& page, Index& working, std::set<std::string>& changed) {
        syncFiles(page.entries, folderLower, working, changed);
        upToDate = !page.hasMore;
        workingCursor = page.cursor;
    };
    auto stopRequested = [&] {
        std::lock_guard lock(mutex_);
        return stopRequested_;
    };
    // Pauses on the clock (a stop ends the pause at once); false when the run should end instead.
    auto pause = [&](double seconds) {
        std::unique_lock lock(mutex_);
        fnd::detail::BlockingScope blocking;
        fnd::waitOnClock(lock, changed_, nullptr, seconds, [&] { return stopRequested_; });
        return !stopRequested_;
    };
    // The loop rides out passing failures in a row with a growing pause (or the wait the service named) and ends
    // the run after too many; true when the failed request is to be made again.
    int passingFailures = 0;
    auto rideOut = [&](auto& answer, const char* what) {
        if (!isPassing(answer, std::string(what) == "long poll") || ++passingFailures > kMaximumPassingFailures) {
            return false;
        }
        double seconds = std::min(kMaximumFailurePause, kFirstFailurePause * std::pow(2.0, passingFailures - 1));
        if (answer.error && answer.error->retryAfter > 0) {
            seconds = answer.error->retryAfter;
        }
        logWarning(std::string("Dropbox ") + what + " failed for now (" +
                   (answer.error ? answer.error->description() : std::string("no answer in time")) +
                   "), trying again in " + std::to_string(seconds) + " s");
        return pause(seconds);
    };

    for (;;) {
        double backoff = 0;
        std::set<std::string> changed;
        // A complete listing starts from nothing: the index is copied only for the continuation of a cursor.
        Index working = fullListing ? Index{} : indexedMetadata();
        bool endRun = false;

        if (fullListing) {
            logVerbose("Starting Dropbox Delta");
            working.clear();
            changed.clear();
            upToDate = false;
            workingCursor.reset();
            auto page = awaitCall<svc::dbx::ListResult>(
                [&](auto handler) {
                    return client->listFolder(access_.dropboxPath(), false, false, access_.apiQueue(), handler);
                },
                limit);
            if (page.result) {
                passingFailures = 0;
                apply(*page.result, working, changed);
            } else if (rideOut(page, "listing")) {
                continue;
            } else if (page.timedOut) {
                failure = timeoutError();
            } else {
                failure = vd_errorForRouteError(Route::ListFolder, *page.error);
            }
        }
        if (stopRequested()) {
            break;
        }
        fullListing = false;
        if (failure) {
            logError("Dropbox Delta Error, leaving sync loop: " + failure->description());
            break;
        }
        while (!upToDate && !failure && !fullListing) {
            std::string cursor = workingCursor.value_or("");
            auto page = awaitCall<svc::dbx::ListResult>(
                [&](auto handler) { return client->listFolderContinue(cursor, access_.apiQueue(), handler); }, limit);
            if (page.result) {
                passingFailures = 0;
                apply(*page.result, working, changed);
            } else if (page.error && page.error->isRouteError("reset")) {
                fullListing = true;
            } else if (rideOut(page, "listing")) {
                continue;
            } else if (stopRequested()) {
                break;
            } else if (page.timedOut) {
                failure = timeoutError();
            } else {
                failure = vd_errorForRouteError(Route::ListFolderContinue, *page.error);
            }
        }
        if (failure) {
            logError("Dropbox Delta Error, leaving sync loop: " + failure->description());
            break;
        }
        if (upToDate && !fullListing) {
            {
                std::lock_guard lock(mutex_);
                if (!changed.empty()) {
                    index_ = std::make_shared<const Index>(std::move(working));
                }
                cursor_ = workingCursor;
            }
            if (firstPass) {
                logVerbose("Notifying full note reload");
                delegate_.didChangeNotes(std::nullopt);
                logVerbose("initial sync is over");
            } else {
                std::set<std::string> prefixes;
                for (const auto& path : changed) {
                    std::string name = path.substr(path.rfind('/') + 1);
                    if (vd_formats::isMetadataFilename(name)) {
                        prefixes.insert(fnd::asciiUppercased(vd_formats::prefixFromFilename(name)));
                    }
                }
                if (!prefixes.empty()) {
                    logVerbose("Notifying note change (" + std::to_string(prefixes.size()) + " notes)");
                    delegate_.didChangeNotes(std::vector<std::string>(prefixes.begin(), prefixes.end()));
                }
            }

            logVerbose("Starting Dropbox long poll");
            std::string cursor = workingCursor.value_or("");
            auto poll = awaitCall<svc::dbx::LongPollResult>(
                [&](auto handler) {
                    return client->listFolderLongPoll(cursor, longPollSeconds_, access_.apiQueue(), handler);
                },
                longPollSeconds_ + client->configuration().longPollJitter + client->configuration().longPollMargin +
                    kLongPollWaitExtra);
            if (poll.result) {
                passingFailures = 0;
                backoff = poll.result->backoff;
                upToDate = !poll.result->changes;
            } else if (poll.error && poll.error->isRouteError("reset")) {
                fullListing = true;
            } else if (!stopRequested() && rideOut(poll, "long poll")) {
                // The poll is made again with the same cursor: nothing was missed.
            } else if (poll.timedOut) {
                failure = timeoutError();
            } else {
                failure = vd_errorForRouteError(Route::ListFolderLongpoll, *poll.error);
            }
            if (failure) {
                if (!stopRequested()) {
                    logError("Dropbox Long Poll Error, leaving sync loop: " + failure->description());
                }
                endRun = true;
            } else if (backoff > 1.0) {
                int seconds = static_cast<int>(std::trunc(backoff));
                logWarning("Dropbox requires a backoff delay. Sleeping for " + std::to_string(seconds));
                // A stop ends the pause at once.
                std::unique_lock lock(mutex_);
                fnd::detail::BlockingScope blocking;
                fnd::waitOnClock(lock, changed_, nullptr, seconds, [&] { return stopRequested_; });
            }
            firstPass = false;
        }
        if (stopRequested()) {
            logVerbose("Caught stop request.");
            break;
        }
        if (endRun) {
            break;
        }
    }
    if (failure) {
        setError(error, *failure);
        return false;
    }
    return true;
}

} // namespace vd_dropbox
