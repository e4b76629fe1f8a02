/*
 * Turns an activity into a store type, a store identifier and a version, and finds the note they
 * name. The reference is read when the operation is made, so the block that runs later does not
 * need the activity. That block refuses an unusable reference at once; otherwise it blocks its own
 * thread, alternating searches and pauses. Every outcome goes to the main queue as a note, an
 * error, or neither when the operation was cancelled.
 */
#include "VDUserActivityRestore.h"

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Semaphore.h"
#include "Localization.h"
#include "VDNoteStoreSyncing.h"
#include "VDNotesController.h"

namespace {

constexpr double kPause = 1.0;
constexpr double kLongestWait = 20.0;

// A field left unset makes the reference incomplete, and the default version 0 is refused, since
// only version 1 is accepted.
struct NoteReference {
    std::optional<std::string> storeType;
    std::optional<std::string> storeId;
    std::int64_t version = 0;
};

NoteReference referenceOf(const sys::UserActivity& activity) {
    NoteReference reference;
    const fnd::Value info(activity.userInfo());
    if (activity.activityType() == VDSelectedNoteActivityType) {
        if (info["storeType"].isString()) {
            reference.storeType = info["storeType"].stringValue();
        }
        if (info["storeId"].isString()) {
            reference.storeId = info["storeId"].stringValue();
        }
        reference.version = info["version"].integerValue();
    } else if (activity.activityType() == sys::kSearchableItemActionType) {
        // The version of a search result is not read from its information; setting 1 lets it pass
        // the version check.
        reference.version = 1;
        const auto& identifier = info[sys::kSearchableItemActivityIdentifier];
        // Splits at the first '@': "local@a@b" gives type "local" and identifier "a@b". With no
        // '@', or nothing after it as in "local@", both fields stay unset and the reference counts
        // as incomplete.
        const auto at = identifier.stringValue().find('@');
        if (identifier.isString() && at != std::string::npos && at + 1 < identifier.stringValue().size()) {
            reference.storeType = identifier.stringValue().substr(0, at);
            reference.storeId = identifier.stringValue().substr(at + 1);
        }
    }
    return reference;
}

fnd::Error restoreError(std::int64_t code) {
    const char* key = code == VDUserActivityErrorVersion      ? "useractivity_versionerror_description"
                      : code == VDUserActivityErrorIncomplete ? "useractivity_incompleteerror_description"
                                                              : "useractivity_missingerror_description";
    const auto text = ex_translate(key);
    return fnd::Error::withDescription(VDUserActivityErrorDomain, code, text);
}

} // namespace

fnd::OperationPtr vd_restoreNoteOperationWithCompletion(const sys::UserActivity& activity,
                                                        VDRestoreNoteCompletion completion,
                                                        std::function<bool()> storesLoaded) {
    const NoteReference reference = referenceOf(activity);
    auto operation = fnd::BlockOperation::create();
    // The operation owns the block, so a strong pointer captured in it would make a cycle and
    // neither would be freed.
    std::weak_ptr<fnd::Operation> weakOperation = operation;
    operation->addExecutionBlock([weakOperation, reference, completion, storesLoaded] {
        auto cancelled = [weakOperation] {
            auto op = weakOperation.lock();
            return !op || op->isCancelled();
        };
        std::optional<fnd::Error> error;
        if (reference.version != 1) {
            error = restoreError(VDUserActivityErrorVersion);
        }
        // Checked second so that it replaces a version error: an activity of another type has
        // version 0 and no identifiers, and is reported as incomplete.
        if (!reference.storeType || !reference.storeId) {
            error = restoreError(VDUserActivityErrorIncomplete);
        }
        if (error) {
            fnd::DispatchQueue::main()->async([completion, error] { completion(nullptr, error); });
            return;
        }
        const double longestWait = std::min(kLongestWait, vd_sync::waitTimeout());
        double waited = 0;
        VDNotePtr found;
        fnd::Semaphore pause;
        while (true) {
            // Read before the search: stores that had loaded by then hold every note they will hold for now.
            const bool loaded = storesLoaded && storesLoaded();
            const auto stores = VDNotesController::sharedController()
                                    ->noteStoresWithType(*reference.storeType)
                                    .value_or(std::vector<VDNoteStorePtr>{});
            for (const auto& store : stores) {
                // A note created just before the reference was made may have been renamed by its push since.
                const std::string storeId = store->currentStoreId(*reference.storeId);
                for (const auto& note : store->notes().get()) {
                    if (note->storeId() == storeId) {
                        found = note;
                        break;
                    }
                    // Asked after each note that does not match, so that cancelling does not wait
                    // for a long list to end.
                    if (cancelled()) {
                        break;
                    }
                }
                if (found || cancelled()) {
                    break;
                }
            }
            if (found || cancelled() || loaded) {
                break;
            }
            // One second on the shared clock (tests advance a manual clock); nothing signals the semaphore.
            (void)pause.wait(kPause);
            waited += kPause;
            // Only pauses are counted, not the time spent searching. With a limit of 20 there are
            // twenty searches, and none after the last pause; a limit of 0.5 still gives one
            // search and one full pause.
            if (waited >= longestWait || cancelled()) {
                break;
            }
        }
        // Read once here, so a later cancellation does not change the outcome. Cancelling wins
        // even over a note already found.
        const bool wasCancelled = cancelled();
        fnd::DispatchQueue::main()->async([completion, wasCancelled, found] {
            if (wasCancelled) {
                completion(nullptr, std::nullopt);
            } else if (found) {
                completion(found, std::nullopt);
            } else {
                completion(nullptr, restoreError(VDUserActivityErrorMissing));
            }
        });
    });
    return operation;
}

bool vd_iOS10OrGreater() {
    return sys::isOperatingSystemAtLeastVersion({10, 0, 0});
}

bool vd_searchContinuationSupported() {
    return vd_iOS10OrGreater();
}

// No type, an older system or a system without a continuation type all answer false.
bool vd_isSearchContinuationActivityType(const std::optional<std::string>& activityType) {
    if (!activityType || !vd_searchContinuationSupported()) {
        return false;
    }
    const auto continuationType = sys::queryContinuationActionType();
    return continuationType && *continuationType == *activityType;
}
