#include "VDServiceStoreCommands.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "VDAccountManager.h"
#include "VDErrorWriter.h"
#include "VDNoteStore.h"
#include "VDNotesController.h"
#include "VDServiceErrorText.h"

namespace {

std::string utcText(const std::optional<fnd::Date>& date) {
    if (!date) {
        return "-";
    }
    const std::time_t seconds = static_cast<std::time_t>(date->unixTime());
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// One line of text: tabs and line breaks of user text would break the columns.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

bool anyStarted(const std::optional<std::vector<VDNoteStorePtr>>& stores) {
    if (stores) {
        for (const auto& store : *stores) {
            if (store->syncStatus().get() == VDSyncStatus::Started) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::optional<std::string> VDActivateStoreTypeForRun(VDAppDelegate& delegate, const std::string& storeType,
                                                     double timeout) {
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishLoadingNoteStores(); }, timeout)) {
        return "The note stores did not load in time";
    }
    auto controller = VDNotesController::sharedController();
    bool answered = false;
    std::int64_t result = VDStoreActivationResultFailed;
    std::optional<fnd::Error> failure;
    std::optional<fnd::Error> syncFailure;
    controller->activateStoreType(storeType, [&](std::int64_t r, const auto& records, const std::optional<fnd::Error>& e) {
        answered = true;
        result = r;
        failure = e;
        if (records) {
            for (const auto& record : *records) {
                if (record.syncError && !syncFailure) {
                    syncFailure = record.syncError;
                }
            }
        }
    });
    if (!fnd::MainLoop::runUntil([&] { return answered; }, timeout)) {
        return "The " + storeType + " stores were not turned on in time";
    }
    if (result == VDStoreActivationResultNotLinked) {
        return "No " + storeType + " account is linked: sign in first (vindel --sign-in " + storeType + ")";
    }
    if (result != VDStoreActivationResultDone) {
        // The service's own refusal, when a store's start met one, says what to do (sign in again after a revocation
        // or an expiry, wait, check the network); the activation's error only says that the start failed.
        if (syncFailure) {
            return "The " + storeType + " stores could not be turned on. " +
                   vd_storeProblemMessage(*syncFailure, storeType, VDSyncWaiting{}, fnd::Clock::shared().now(),
                                          VDAccountManager::sharedManager().signInExpiry(storeType),
                                          VDProblemAudience::Command);
        }
        return "The " + storeType + " stores could not be turned on." +
               (failure ? " " + vd_serviceErrorSentence(*failure, storeType) : std::string());
    }
    if (!fnd::MainLoop::runUntil([&] { return anyStarted(controller->noteStoresWithType(storeType)); }, timeout)) {
        std::string why;
        if (auto stores = controller->noteStoresWithType(storeType)) {
            for (const auto& store : *stores) {
                if (auto problem = vd_problemOfStore(*store, VDProblemAudience::Command)) {
                    why = " " + *problem;
                }
            }
        }
        return "No " + storeType + " store started syncing in time." + why;
    }
    return std::nullopt;
}

int VDRunListNotes(VDAppDelegate& delegate, double timeout, std::ostream& out, std::ostream& err) {
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishLoadingNoteStores(); }, timeout)) {
        VDWriteError(err, "the note stores did not load in time");
        return 1;
    }
    // The stores are started after the launch has loaded them; the ones still starting are given the time to, and
    // the ones that stay stopped are named with their cause instead of listed.
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishStartingSyncingNoteStores(); }, timeout)) {
        VDWriteError(err, "the note stores did not start in time");
        return 1;
    }
    auto stores = VDNotesController::sharedController()->noteStores();
    fnd::MainLoop::runUntil(
        [&] {
            for (const auto& store : stores) {
                if (store->syncStatus().get() == VDSyncStatus::Starting) {
                    return false;
                }
            }
            return true;
        },
        timeout);
    int status = 0;
    for (const auto& store : stores) {
        if (store->syncStatus().get() != VDSyncStatus::Started) {
            const auto problem = vd_problemOfStore(*store, VDProblemAudience::Command);
            VDWriteError(err, "the " + store->type() + " store " + store->name() + " is not syncing." +
                                  (problem ? " " + *problem : ""));
            status = 1;
            continue;
        }
        // The service's listing, asked off the main queue (it waits for the service); a store that has no complete
        // listing yet answers so, and is asked again until the time is up.
        struct Listing {
            std::optional<std::set<std::string>> ids;
            fnd::Error error;
            std::atomic<bool> done{false};
        };
        auto listing = std::make_shared<Listing>();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        std::thread asker([listing, store, deadline] {
            while (true) {
                fnd::Error error;
                if (auto descriptors = store->pullNoteDescriptorsWithOptions(std::nullopt, &error)) {
                    listing->ids.emplace();
                    for (const auto& [storeId, descriptor] : *descriptors) {
                        listing->ids->insert(storeId);
                    }
                    break;
                }
                listing->error = error;
                if (std::chrono::steady_clock::now() >= deadline) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            listing->done = true;
        });
        while (!listing->done) {
            fnd::MainLoop::runUntil([&] { return listing->done.load(); }, 1.0);
        }
        asker.join();
        if (!listing->ids) {
            VDWriteError(err, "the " + store->type() + " store " + store->name() + " could not list its notes. " +
                                  vd_serviceErrorSentence(listing->error, store->type()));
            status = 1;
            continue;
        }
        // Caught up: every listed note is in memory and no note waits for its refresh.
        auto caughtUp = [&] {
            if (!store->pendingStoreIds().empty()) {
                return false;
            }
            std::set<std::string> held;
            for (const auto& note : store->notes().get()) {
                held.insert(note->storeId());
            }
            for (const auto& id : *listing->ids) {
                if (!held.count(id)) {
                    return false;
                }
            }
            return true;
        };
        if (!fnd::MainLoop::runUntil(caughtUp, timeout)) {
            VDWriteError(err,
                         "the " + store->type() + " store " + store->name() + " did not refresh its notes in time");
            status = 1;
            continue;
        }
        for (const auto& note : store->notes().get()) {
            std::string tags;
            for (const auto& tag : note->tags().value_or(VDTagSet{})) {
                tags += (tags.empty() ? "" : ",") + tag;
            }
            out << store->type() << '\t' << note->storeId() << '\t' << utcText(note->creationDate()) << '\t'
                << oneLine(note->annotation().value_or("")) << '\t' << oneLine(tags) << '\n';
        }
        // What the store still waits for, beside the listing on the error stream so that the listing stays one note a
        // line. Changes a refused run kept are sent again as the store starts: their answer (sent, or refused with a
        // wait the service named) is awaited, within the run's time, so that what is told is what holds as this run
        // ends. A refusal is told whole: how many changes are kept and when a run can send them.
        const auto settled = [&] {
            const VDSyncWaiting waiting = store->syncWaiting();
            return waiting.pendingChanges == 0 || waiting.retryTime || waiting.lastError || waiting.pushesPaused;
        };
        fnd::MainLoop::runUntil(settled, timeout);
        // A refusal with a wait the service named is recorded before the retry that honours the wait is scheduled;
        // the retry's time is what the user needs to know, and the store reads as stopped only once it is set.
        const auto waitNamed = [&] {
            const VDSyncWaiting waiting = store->syncWaiting();
            const std::optional<fnd::Error>& error = waiting.lastError ? waiting.lastError : waiting.retryCause;
            return !waiting.retryTime && error &&
                   vd_serviceErrorText(*error, store->type()).kind == VDServiceErrorKind::Wait;
        };
        if (waitNamed()) {
            fnd::MainLoop::runUntil(
                [&] {
                    return store->syncWaiting().retryTime.has_value() ||
                           store->syncStatus().get() == VDSyncStatus::Stopped;
                },
                timeout);
        }
        const VDSyncWaiting waiting = store->syncWaiting();
        const std::string named = "the " + store->type() + " store " + store->name();
        if (waiting.pendingChanges > 0 && (waiting.retryCause || waiting.lastError)) {
            if (auto problem = vd_problemOfStore(*store, VDProblemAudience::Command)) {
                VDWriteError(err, named + ": " + *problem);
            }
        } else if (auto line = waiting.pendingChanges > 0
                                   // Changes not sent when the run ends wait for the next one, however busy the store.
                                   ? vd_storeWaitingLine(waiting, store->type(), false, fnd::Clock::shared().now(),
                                                         VDAccountManager::sharedManager().signInExpiry(store->type()))
                                   : vd_waitingLineOfStore(*store)) {
            VDWriteError(err, named + ": " + *line);
        }
    }
    out.flush();
    return status;
}
