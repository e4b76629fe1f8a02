// Moving notes to another store, without views: the move sheet's title and target stores, and the run that copies
// each note into the target and removes its source (a read-only source stays beside its copy).
//
// The run works on a worker thread, one copy at a time in the notes' order. Each copy is awaited at most the
// given timeout; past it the run fails with VDErrorCodeServiceUnavailable, and a copy that completes later still
// removes its own source, so that no note is lost or doubled. Cancelling (any thread) stops the run after the
// copy in progress. Failed removals of sources are collected, not hidden.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "VDNote.h"
#include "VDNoteEdits.h"
#include "VDNoteStore.h"

// "notetransfer_copy_title" when every note is read-only (also for none), else "notetransfer_title_1" for fewer
// than two notes, else "notetransfer_title_n" (a format taking the count).
std::string vd_notesTransferTitleKey(const std::vector<VDNotePtr>& notes);

// The writable loaded stores, less the notes' store when they all lie in one; local first, then by name (case
// and width ignored, digits by value, a fixed order for otherwise equal names).
std::vector<VDNoteStorePtr> vd_notesTransferTargetStores(const std::vector<VDNoteStorePtr>& loadedStores,
                                                         const std::vector<VDNotePtr>& notes);

class VDNotesTransferRun : public std::enable_shared_from_this<VDNotesTransferRun> {
public:
    struct Hooks {
        // Starts copying `source` into `target`; `handler` is called once, on any thread (the application starts
        // the copy on the main queue with the target's createNoteFromExistingNote).
        std::function<void(const VDNoteStorePtr& target, const VDNotePtr& source, VDNoteStore::NoteHandler handler)>
            copyNote;
        // Removes a moved source from its store (the application: the store's removeNote).
        std::function<bool(VDNoteStore& store, const VDNotePtr& note, fnd::Error* error)> removeNote;
        // The share done so far, 0 to 1, after each note (notes already in the target count too). Optional.
        std::function<void(double progress)> progress;
    };

    struct Result {
        std::vector<VDNotePtr> notes; // the notes as they now are: copies in place of moved sources
        std::optional<fnd::Error> error;
        bool cancelled = false;
        std::vector<VDNoteEditFailure> removalFailures; // sources left beside their copies
        bool succeeded() const { return !error && !cancelled; }
    };

    explicit VDNotesTransferRun(Hooks hooks);

    // Copies the notes into `target`, blocking until done; call on a worker thread. `copyTimeout` in seconds of
    // the shared clock (the application passes VDNoteStore::serviceWaitTimeout()).
    Result run(const std::vector<VDNotePtr>& notes, const VDNoteStorePtr& target, double copyTimeout);

    // Stops the run after the note in progress. Any thread.
    void cancel() { cancelPendingTransfer_.store(true); }
    bool cancelPendingTransfer() const { return cancelPendingTransfer_.load(); }

private:
    struct Copy;
    void finishCopy(const std::shared_ptr<Copy>& copy, VDNotePtr newNote, const std::optional<fnd::Error>& error);

    Hooks hooks_;
    std::atomic<bool> cancelPendingTransfer_{false};
    std::mutex mutex_; // guards the result while a run is on, and the run's end for late copies
    Result result_;
    bool running_ = false;
};
