#include "VDInstanceRequests.h"

#include <filesystem>
#include <iostream>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/URL.h"
#include "VDAppDelegate.h"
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

sys::InstanceReply VDPerformInstanceRequests(ui::Application& application, const std::vector<std::string>& words) {
    sys::InstanceReply reply;
    auto add = [&reply](int status, const std::string& line) {
        reply.status = std::max(reply.status, status);
        reply.message += (reply.message.empty() ? "" : "\n") + line;
    };
    if (words.size() % 2 != 0) {
        add(1, "malformed request");
        return reply;
    }
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const std::string& kind = words[i];
        const std::string& value = words[i + 1];
        if (kind == "open") {
            if (application.handleOpenURL(value)) {
                add(0, "opening " + value);
            } else {
                // As a run of its own ends: 1 for a file of a kind the program does not read, 2 for a link that
                // nothing takes (a wrong command line).
                const auto url = fnd::URL::parse(value);
                const bool link = url && !url->scheme().empty() && !url->isFileURL();
                add(link ? 2 : 1, "no handler takes " + value +
                                      " (Not a picture, nor a note archive, a note package or a vindel: link)");
            }
        } else if (kind == "shortcut") {
            bool handled = false;
            application.performActionForShortcutItem(ui::ApplicationShortcutItem{value, "", {}},
                                                     [&handled](bool done) { handled = done; });
            add(handled ? 0 : 1, handled ? "shortcut " + value : "the shortcut " + value + " was not taken");
        } else if (kind == "continue-note") {
            const auto activity = VDContinuedNoteActivity(value);
            if (activity && application.continueUserActivity(*activity)) {
                add(0, "continuing the note " + value);
            } else {
                add(1, activity ? "the note " + value + " was not continued (a note is being restored)"
                                : "the note reference " + value + " is not TYPE@ID");
            }
        } else if (kind == "continue-search") {
            const auto activity = VDContinuedSearchActivity(value);
            if (activity && application.continueUserActivity(*activity)) {
                add(0, "searching the notes for \"" + value + "\"");
            } else {
                add(1, "the search for \"" + value + "\" was not continued");
            }
        } else if (kind == "activate") {
            add(0, "the running vindel is open");
        } else {
            add(1, "unknown request " + kind);
        }
    }
    return reply;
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
        std::cerr << "vindel: " << error.localizedDescription() << std::endl;
        return 1;
    }
    if (forwardable) {
        // A missing file is told here, as a run of its own would tell it.
        if (arguments.picture && !hasURLScheme(arguments.picture->string())) {
            std::error_code ec;
            const fs::path path = fs::absolute(*arguments.picture, ec);
            if (ec || (!fs::exists(path, ec) && !ec)) {
                std::cerr << "vindel: No such file: " << arguments.picture->string() << std::endl;
                return 1;
            }
        }
        fnd::Error sendError;
        if (const auto reply =
                sys::SingleInstance::send(folder, VDInstanceRequestWords(arguments), timeout, &sendError)) {
            (reply->status == 0 ? std::cout : std::cerr)
                << (reply->status == 0 ? "" : "vindel: ")
                << "Handed to the vindel running in this sandbox: " << reply->message << std::endl;
            return reply->status;
        }
        if (sendError.code != 3) {
            std::cerr << "vindel: " << sendError.localizedDescription() << std::endl;
            return 1;
        }
    } else if (sys::SingleInstance::send(folder, {}, 5, nullptr)) {
        // A program with a window keeps the stores as long as it is open.
        std::cerr << "vindel: another vindel is open in this sandbox; close it first (or run in another sandbox, "
                     "VINDEL_SANDBOX)"
                  << std::endl;
        return 1;
    }
    std::cerr << "vindel: waiting for the other vindel of this sandbox to finish" << std::endl;
    // The other run's own waits are bounded by the same timeout, a few times over for a download or an import.
    *instance = sys::SingleInstance::acquire(folder, 4 * timeout + 120, &error);
    if (!*instance) {
        std::cerr << "vindel: the other vindel of this sandbox did not finish in time: " << error.localizedDescription()
                  << std::endl;
        return 1;
    }
    return -1;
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
            err << "vindel: the note " << *arguments.continueNote << " could not be continued now" << std::endl;
            return 1;
        }
        if (waits) {
            // The restore operation looks for the note for at most 20 seconds once the stores have loaded.
            if (!fnd::MainLoop::runUntil([&] { return outcome->done; }, timeout + 30)) {
                err << "vindel: the note " << *arguments.continueNote << " was not found in time" << std::endl;
                return 1;
            }
            if (!outcome->note) {
                err << "vindel: the note " << *arguments.continueNote << " could not be opened: "
                    << (outcome->error ? outcome->error->localizedDescription() : "cancelled") << std::endl;
                return 1;
            }
            out << "Note " << outcome->note->storeId() << " is shown and opened." << std::endl;
        }
    }
    if (arguments.continueSearch) {
        const auto activity = VDContinuedSearchActivity(*arguments.continueSearch);
        if (!activity || !application.continueUserActivity(*activity)) {
            err << "vindel: the search could not be continued now" << std::endl;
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
                err << "vindel: the note stores did not load in time" << std::endl;
                return 1;
            }
            out << "The notes list searches for \"" << *arguments.continueSearch << "\"." << std::endl;
        }
    }
    return 0;
}
