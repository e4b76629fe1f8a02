/*
 * Works out what the move sheet offers and carries out the move. The run's loop starts one copy at
 * a time through the copyNote hook and sleeps on that copy's condition; finishCopy, called from
 * the hook's handler, removes the source, records the outcome and wakes the loop. Loop and
 * handlers share the result under the run's mutex, while each copy has a mutex of its own for the
 * wait. The running flag tells a handler whether there is still a result to write to.
 */
#include "VDNotesTransfer.h"

#include <algorithm>
#include <condition_variable>

#include "Foundation/Clock.h"
#include "Foundation/Locale.h"
#include "NoteStoreConstants.h"

std::string vd_notesTransferTitleKey(const std::vector<VDNotePtr>& notes) {
    // A null entry counts as read-only, so it never calls for the move title by itself.
    const bool allReadOnly =
        std::all_of(notes.begin(), notes.end(), [](const VDNotePtr& note) { return !note || note->isReadOnly(); });
    if (allReadOnly) {
        return "notetransfer_copy_title";
    }
    return notes.size() < 2 ? "notetransfer_title_1" : "notetransfer_title_n";
}

std::vector<VDNoteStorePtr> vd_notesTransferTargetStores(const std::vector<VDNoteStorePtr>& loadedStores,
                                                         const std::vector<VDNotePtr>& notes) {
    VDNoteStorePtr onlySource;
    bool oneSource = !notes.empty();
    for (const auto& note : notes) {
        const auto store = note ? note->store() : nullptr;
        // A note without a store ends the one-source case for good: for stores A, none, A nothing
        // is left out and A stays on offer.
        if (!onlySource) {
            onlySource = store;
        }
        if (!store || store != onlySource) {
            oneSource = false;
        }
    }
    std::vector<VDNoteStorePtr> stores;
    for (const auto& store : loadedStores) {
        if (store && !store->isReadOnly() && !(oneSource && store == onlySource)) {
            stores.push_back(store);
        }
    }
    std::stable_sort(stores.begin(), stores.end(), [](const VDNoteStorePtr& a, const VDNoteStorePtr& b) {
        const bool aLocal = a->type() == "local", bLocal = b->type() == "local";
        if (aLocal != bLocal) {
            return aLocal;
        }
        if (aLocal) {
            return false; // two local stores keep their order
        }
        return fnd::compareStrings(a->name(), b->name(),
                                   fnd::CaseInsensitiveSearch | fnd::NumericSearch | fnd::WidthInsensitiveSearch |
                                       fnd::ForcedOrderingSearch) < 0;
    });
    return stores;
}

// One copy: its source, and whether its handler has run. Shared with the handler, which may outlive the wait.
struct VDNotesTransferRun::Copy {
    VDNotePtr source;
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};

VDNotesTransferRun::VDNotesTransferRun(Hooks hooks) : hooks_(std::move(hooks)) {}

// The removal runs with no lock held, as it calls out to the store. With notes {a, b}, a copy c of
// a leaves {c, b} in the result.
void VDNotesTransferRun::finishCopy(const std::shared_ptr<Copy>& copy, VDNotePtr newNote,
                                    const std::optional<fnd::Error>& error) {
    std::optional<fnd::Error> removalError;
    if (!error && newNote && !copy->source->isReadOnly()) {
        // Also after the run gave up waiting: the copy exists, so the source must go.
        if (const auto store = copy->source->store()) {
            fnd::Error failure;
            if (!hooks_.removeNote(*store, copy->source, &failure)) {
                // A removal that fails without describing itself still needs an entry, so a
                // general error stands in.
                removalError = failure.domain.empty() ? fnd::Error(VDErrorDomain, 0) : failure;
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Once the run has ended, its result is handed out and reset, so a late handler leaves it
        // alone.
        if (running_) {
            if (error) {
                result_.error = *error;
            }
            if (removalError) {
                result_.removalFailures.push_back({copy->source->store(), *removalError});
            }
            auto& notes = result_.notes;
            const auto place = std::find(notes.begin(), notes.end(), copy->source);
            if (!error && newNote && place != notes.end()) {
                *place = newNote;
            } else {
                if (place != notes.end()) {
                    notes.erase(place);
                }
                if (newNote) {
                    notes.push_back(newNote);
                }
            }
        }
    }
    {
        std::lock_guard lock(copy->mutex);
        copy->done = true;
    }
    copy->condition.notify_all();
}

VDNotesTransferRun::Result VDNotesTransferRun::run(const std::vector<VDNotePtr>& notes, const VDNoteStorePtr& target,
                                                   double copyTimeout) {
    {
        std::lock_guard lock(mutex_);
        result_ = Result{};
        result_.notes = notes;
        running_ = true;
    }
    cancelPendingTransfer_.store(false);
    double progress = 0;
    // Each handler keeps the run alive, so a copy that ends after the timeout still has its hooks
    // and mutex.
    auto self = shared_from_this();
    for (const auto& note : notes) {
        if (note && note->store() != target) {
            auto copy = std::make_shared<Copy>();
            copy->source = note;
            hooks_.copyNote(target, note, [self, copy](VDNotePtr newNote, const std::optional<fnd::Error>& error) {
                self->finishCopy(copy, std::move(newNote), error);
            });
            // Taken only after the hook returns: a handler called from inside copyNote locks the
            // same mutex and would deadlock.
            std::unique_lock lock(copy->mutex);
            const bool finished =
                fnd::waitOnClock(lock, copy->condition, copy, copyTimeout, [&] { return copy->done; });
            if (!finished) {
                // finishCopy never holds both mutexes at once, so nesting them here cannot
                // deadlock.
                std::lock_guard resultLock(mutex_);
                result_.error = fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable);
            }
        }
        // Four notes add 0.25 each; an empty list never gets here, so nothing is divided by zero.
        progress += 1.0 / static_cast<double>(notes.size());
        if (hooks_.progress) {
            hooks_.progress(progress);
        }
        bool failed = false;
        {
            std::lock_guard lock(mutex_);
            failed = result_.error.has_value();
        }
        if (failed || cancelPendingTransfer_.load()) {
            break;
        }
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    Result result = std::move(result_);
    // An error outranks a cancel; the two are never reported together.
    result.cancelled = cancelPendingTransfer_.load() && !result.error;
    result_ = Result{};
    return result;
}
