#include "VDInstanceRequests.h"

#include <filesystem>
#include <iostream>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/URL.h"
#include "VDAppDelegate.h"
#include "VDDocumentOpening.h"
#include "VDErrorWriter.h"
#include "VDUserActivityRestore.h"

namespace fs = std::filesystem;

namespace {

bool hasURLScheme(const std::string& text) {
    const auto url = fnd::URL::parse(text);
    return url && !url->scheme().empty();
}

} // namespace

std::vector<std::string> VDInstanceRequestWords(const VDLaunchArguments& arguments) {
    std::vector<std::string> words;
    if (arguments.picture) {
        std::string document = arguments.picture->string();
        if (!hasURLScheme(document)) {
            std::error_code ignored;
            document = fs::absolute(*arguments.picture, ignored).lexically_normal().string();
        }
        words.insert(words.end(), {"open", document});
    }
    if (arguments.shortcut) {
        words.insert(words.end(), {"shortcut", *arguments.shortcut});
    }
    if (arguments.continueNote) {
        words.insert(words.end(), {"continue-note", *arguments.continueNote});
    }
    if (arguments.continueSearch) {
        words.insert(words.end(), {"continue-search", *arguments.continueSearch});
    }
    if (words.empty()) {
        words.insert(words.end(), {"activate", ""});
    }
    return words;
}

std::optional<sys::UserActivity> VDContinuedNoteActivity(const std::string& reference) {
    const auto at = reference.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == reference.size()) {
        return std::nullopt;
    }
    sys::UserActivity activity(VDSelectedNoteActivityType);
    activity.setUserInfo({{"storeType", fnd::Value(reference.substr(0, at))},
                          {"storeId", fnd::Value(reference.substr(at + 1))},
                          {"version", fnd::Value(std::int64_t(1))}});
    return activity;
}

std::optional<sys::UserActivity> VDContinuedSearchActivity(const std::string& text) {
    const auto type = sys::queryContinuationActionType();
    if (!type) {
        return std::nullopt;
    }
    sys::UserActivity activity(*type);
    activity.setUserInfo({{sys::kSearchableQueryString, fnd::Value(text)}});
    return activity;
}

namespace {

// How bad a request's status is: taken, cancelled in the window, refused or failed, a link nothing takes.
int severity(int status) {
    switch (status) {
    case 0:
        return 0;
    case VDCancelledInWindowStatus:
        return 1;
    case 1:
        return 2;
    default:
        return 3;
    }
}

// The requests from `index` on, one after another; `reply` gathers their lines and the worst status.
void performFrom(std::shared_ptr<VDAppDelegate> delegate, std::vector<std::string> words, std::size_t index,
                 sys::InstanceReply reply, std::function<void(sys::InstanceReply)> done,
                 std::function<void(const std::string&)> asking) {
    auto add = [](sys::InstanceReply& reply, int status, const std::string& line) {
        if (severity(status) > severity(reply.status)) {
            reply.status = status;
        }
        reply.message += (reply.message.empty() ? "" : "\n") + line;
    };
    if (index >= words.size()) {
        done(std::move(reply));
        return;
    }
    auto& application = ui::Application::sharedApplication();
    const std::string kind = words[index];
    const std::string value = words[index + 1];
    // The next request, once this one has ended with `status` and `line`.
    auto next = [delegate, words, index, done, add, asking](sys::InstanceReply reply, int status,
                                                            const std::string& line) {
        add(reply, status, line);
        performFrom(delegate, words, index + 2, std::move(reply), done, asking);
    };
    if (kind == "open") {
        VDOpenDocumentInWindow(
            *delegate, value,
            [next, reply](const VDDocumentOutcome& outcome) { next(reply, outcome.status, outcome.message); }, asking);
    } else if (kind == "shortcut") {
        bool handled = false;
        application.performActionForShortcutItem(ui::ApplicationShortcutItem{value, "", {}},
                                                 [&handled](bool done) { handled = done; });
        next(reply, handled ? 0 : 1, handled ? "shortcut " + value : VDRefusedShortcutMessage(value));
    } else if (kind == "continue-note") {
        const auto activity = VDContinuedNoteActivity(value);
        if (!activity) {
            next(reply, 1, "the note reference " + value + " is not TYPE@ID");
            return;
        }
        if (!application.continueUserActivity(*activity)) {
            next(reply, 1, "the note " + value + " was not continued (a note is being restored)");
            return;
        }
        // The note is looked for on a queue of its own and its end comes later, on the main queue: the answer waits
        // until it is shown, or could not be found.
        delegate->setRestorationEndHandler(
            [delegate, next, reply, value](const VDNotePtr& note, const std::optional<fnd::Error>& error) {
                const auto proceed = next;
                const auto answer = reply;
                const std::string reference = value;
                delegate->setRestorationEndHandler(nullptr);
                if (note) {
                    proceed(answer, 0, "Note " + note->storeId() + " is shown and opened.");
                } else {
                    proceed(answer, 1,
                            "the note " + reference + " could not be opened: " +
                                (error ? error->localizedDescription() : std::string("cancelled")));
                }
            });
    } else if (kind == "continue-search") {
        const auto activity = VDContinuedSearchActivity(value);
        const bool taken = activity && application.continueUserActivity(*activity);
        next(reply, taken ? 0 : 1,
             taken ? "searching the notes for \"" + value + "\""
                   : "the search for \"" + value + "\" was not continued");
    } else if (kind == "activate") {
        next(reply, 0, "the running vindel is open");
    } else {
        next(reply, 1, "unknown request " + kind);
    }
}

} // namespace

std::string VDRefusedShortcutMessage(const std::string& type) {
    return "the shortcut " + type + " is not one vindel has (" + VDAppDelegate::kAddNoteShortcutType + " or " +
           VDAppDelegate::kSearchShortcutType + ")";
}

void VDPerformInstanceRequests(const std::shared_ptr<VDAppDelegate>& delegate, const std::vector<std::string>& words,
                               std::function<void(sys::InstanceReply)> done,
                               std::function<void(const std::string& question)> asking) {
    if (words.size() % 2 != 0 || !delegate) {
        done({1, "malformed request"});
        return;
    }
    performFrom(delegate, words, 0, {}, std::move(done), std::move(asking));
}

std::string VDHandOffNoticeSentence(const sys::InstanceNotice& notice) {
    if (notice.kind == sys::InstanceNotice::Kind::Asking) {
        return "The window asks " + notice.text + "; answer it there.";
    }
    if (notice.text.empty()) {
        return "The window is busy with an earlier request; this one waits for it.";
    }
    return "The window asks about an earlier request " + notice.text + "; this one waits until that is answered there.";
}

int VDClaimSandbox(const VDLaunchArguments& arguments, bool forwardable, double timeout,
                   std::unique_ptr<sys::SingleInstance>* instance) {
    const fs::path folder = fnd::Sandbox::root() / "run";
    fnd::Error error;
    *instance = sys::SingleInstance::tryAcquire(folder, &error);
    if (*instance) {
        return -1;
    }
    if (error.code != 6) {
        VDWriteError(error.localizedDescription());
        return 1;
    }
    if (forwardable) {
        // A missing file is told here, as a run of its own would tell it.
        if (arguments.picture && !hasURLScheme(arguments.picture->string())) {
            std::error_code ec;
            const fs::path path = fs::absolute(*arguments.picture, ec);
            if (ec || (!fs::exists(path, ec) && !ec)) {
                VDWriteError("No such file: " + arguments.picture->string());
                return 1;
            }
        }
        fnd::Error sendError;
        // The window answers once the request has ended there (an archive imported, a note found), within the
        // bound a run of its own would have. A question the window puts to the user is said at once, and its
        // answer waited for as long as the user takes.
        if (const auto reply = sys::SingleInstance::send(
                folder, VDInstanceRequestWords(arguments), VDInstanceReplyTimeout(timeout) + 30, &sendError,
                [](const sys::InstanceNotice& notice) { VDWriteError(VDHandOffNoticeSentence(notice)); })) {
            const std::string handed = "Handed to the vindel running in this sandbox: " + reply->message;
            if (reply->status == 0 || reply->status == VDCancelledInWindowStatus) {
                std::cout << handed << std::endl;
            } else {
                VDWriteError(handed);
            }
            return reply->status;
        }
        if (sendError.code != 3) {
            VDWriteError(sendError.localizedDescription());
            return 1;
        }
    } else if (sys::SingleInstance::send(folder, {}, 5, nullptr)) {
        // A program with a window keeps the stores as long as it is open.
        VDWriteError("another vindel is open in this sandbox; close it first (or run in another sandbox, "
                     "VINDEL_SANDBOX)");
        return 1;
    }
    VDWriteError("waiting for the other vindel of this sandbox to finish");
    // The other run's own waits are bounded by the same timeout, a few times over for a download or an import.
    *instance = sys::SingleInstance::acquire(folder, 4 * timeout + 120, &error);
    if (!*instance) {
        VDWriteError("the other vindel of this sandbox did not finish in time: " + error.localizedDescription());
        return 1;
    }
    return -1;
}

double VDInstanceReplyTimeout(double timeout) {
    return 2 * timeout + 120;
}

int VDRunContinuation(VDAppDelegate& delegate, const VDLaunchArguments& arguments, bool waits, double timeout,
                      std::ostream& out, std::ostream& err) {
    auto& application = ui::Application::sharedApplication();
    if (arguments.continueNote) {
        struct Outcome {
            bool done = false;
            VDNotePtr note;
            std::optional<fnd::Error> error;
        };
        auto outcome = std::make_shared<Outcome>();
        delegate.setRestorationEndHandler([outcome](const VDNotePtr& note, const std::optional<fnd::Error>& error) {
            outcome->done = true;
            outcome->note = note;
            outcome->error = error;
        });
        const auto activity = VDContinuedNoteActivity(*arguments.continueNote);
        if (!activity || !application.continueUserActivity(*activity)) {
            VDWriteError(err, "the note " + *arguments.continueNote + " could not be continued now");
            return 1;
        }
        if (waits) {
            // The restore operation looks for the note for at most 20 seconds once the stores have loaded.
            if (!fnd::MainLoop::runUntil([&] { return outcome->done; }, timeout + 30)) {
                VDWriteError(err, "the note " + *arguments.continueNote + " was not found in time");
                return 1;
            }
            if (!outcome->note) {
                VDWriteError(err, "the note " + *arguments.continueNote + " could not be opened: " +
                                      (outcome->error ? outcome->error->localizedDescription() : "cancelled"));
                return 1;
            }
            out << "Note " << outcome->note->storeId() << " is shown and opened." << std::endl;
        }
    }
    if (arguments.continueSearch) {
        const auto activity = VDContinuedSearchActivity(*arguments.continueSearch);
        if (!activity || !application.continueUserActivity(*activity)) {
            VDWriteError(err, "the search could not be continued now");
            return 1;
        }
        if (waits) {
            // A search that came before the stores had loaded waits for them.
            if (!fnd::MainLoop::runUntil(
                    [&] {
                        return delegate.hasFinishLoadingNoteStores() &&
                               !delegate.spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded();
                    },
                    timeout)) {
                VDWriteError(err, "the note stores did not load in time");
                return 1;
            }
            out << "The notes list searches for \"" << *arguments.continueSearch << "\"." << std::endl;
        }
    }
    return 0;
}
