// Notes added and written to their rows (statements in VDNoteRows), and the transactions table (the store's
// outbox): the statements behind every local change, with the coalescing of obsolete transactions and the delayed
// feeding of the transaction queue.
#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/QueueCheck.h"
#include "VDFallbackFeeding.h"
#include "VDNoteStore.h"

// ---- Note rows: the store's statements are its VDNoteRows' -----------------------------------------------------

std::int64_t VDNoteStore::rowIdForNoteWithStoreId(const std::string& storeId, bool* isModified, bool* hasReference,
                                                  fnd::SQLiteConnection& db, fnd::Error* error) {
    // The lookups of this group that call VDNoteRows statically make no queue check themselves;
    // the row writers further down do, through checkInDatabaseBlock.
    return VDNoteRows::rowIdForStoreId(storeId, isModified, hasReference, db, error);
}

std::int64_t VDNoteStore::rowIdForNoteWithStoreId(const std::string& storeId, bool modified, fnd::SQLiteConnection& db,
                                                  fnd::Error* error) {
    return VDNoteRows::rowIdForStoreId(storeId, modified, db, error);
}

std::int64_t VDNoteStore::referenceRowIdForNoteWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                           fnd::Error* error) {
    return VDNoteRows::referenceRowIdForStoreId(storeId, db, error);
}

std::int64_t VDNoteStore::modifiedRowIdForNoteWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                          fnd::Error* error) {
    return VDNoteRows::modifiedRowIdForStoreId(storeId, db, error);
}

std::optional<VDNoteEntry> VDNoteStore::referenceNoteEntryForStoreId(const std::string& storeId,
                                                                     fnd::SQLiteConnection& db, fnd::Error* error) {
    return VDNoteRows::referenceEntryForStoreId(storeId, db, error);
}

// The writing methods below call this first, before any statement is run, so a call from outside
// the database queue's block is caught before it has changed anything. A store without a database
// object yet has no queue to compare with, and the check is skipped. The text passed in only names
// the operation for the check.
void VDNoteStore::checkInDatabaseBlock(const char* what) const {
    // A connection used beside the database queue's own block would interleave two writers' statements.
    if (database_) {
        fnd::checkQueue(*database_->queue(), what);
    }
}

// Returns the new row's id. Callers read 0 as failure, so 0 can never stand for a stored row.
std::int64_t VDNoteStore::insertNoteEntry(const VDNoteEntry& entry, fnd::SQLiteConnection& db, fnd::Error* error) {
    checkInDatabaseBlock("a note row's insertion");
    return rows_.insertEntry(entry, db, error);
}

bool VDNoteStore::updateNoteEntry(const VDNoteEntry& entry, std::int64_t rowId, fnd::SQLiteConnection& db,
                                  fnd::Error* error) {
    checkInDatabaseBlock("a note row's update");
    return rows_.updateEntry(entry, rowId, db, error);
}

bool VDNoteStore::updateTags(const std::optional<VDTagSet>& tags, std::int64_t rowId, fnd::SQLiteConnection& db,
                             fnd::Error* error) {
    checkInDatabaseBlock("a note row's tags");
    return VDNoteRows::updateTags(tags, rowId, db, error);
}

bool VDNoteStore::deleteNoteEntryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    checkInDatabaseBlock("a note row's removal");
    return rows_.deleteRow(rowId, db, error);
}

VDTagSet VDNoteStore::tagsForNoteRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    return VDNoteRows::tagsForRowId(rowId, db, error);
}

std::optional<VDNoteEntry> VDNoteStore::noteEntryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                                          fnd::Error* error) {
    return VDNoteRows::entryForRowId(rowId, db, error);
}

void VDNoteStore::requestSpotlightUpdateForNoteWithRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                                         fnd::Error* error) {
    rows_.requestSearchUpdateForRowId(rowId, db, error);
}

std::int64_t VDNoteStore::rowIdForSpotlightReferenceWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                                fnd::Error* error) {
    return VDNoteRows::searchRowIdForStoreId(storeId, db, error);
}

// ---- Notes in memory and in their rows ---------------------------------------------------------------------------

bool VDNoteStore::addNote(const VDNotePtr& note, fnd::SQLiteConnection& db, fnd::Error* error) {
    // The row is written first and the objects in memory change only after that. A failed
    // insertion leaves the note with row id 0 and out of fetchedNotes_, so the same object can be
    // passed in again.
    checkInDatabaseBlock("the addition of a note");
    EXLogVerbose("Adding note to DB + Object");
    // A row id other than 0 means the note already has a row, and a second insertion would give
    // one object two rows.
    if (note->rowId() != 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "note.rowId != 0");
    }
    if (!note->modified()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "note.modified == NO");
    }
    std::int64_t rowId = insertNoteEntry(note->noteEntry(), db, error);
    if (rowId == 0) {
        return false;
    }
    // Taken only once the statement has run, so threads that need fetchedNotes_ do not wait for
    // the insertion.
    VDRecursiveMutexLock lock(lock_);
    note->setRowId(rowId);
    fetchedNotes_[note->storeId()] = note;
    return true;
}

// Chooses the row by store id and modified flag together, not by the note's own row id. If a store
// id has only an unmodified row, say 5, and the note is now modified, the lookup gives 0 and a new
// row is inserted while row 5 stays as it is.
bool VDNoteStore::updateNote(const VDNotePtr& note, fnd::SQLiteConnection& db, fnd::Error* error) {
    checkInDatabaseBlock("the update of a note");
    // A row id of 0 can mean "no such row" or "the lookup failed". The separate error tells the
    // two apart; without it a failed lookup would lead to an insertion and possibly a duplicate
    // row.
    fnd::Error lookupError;
    std::int64_t rowId = rowIdForNoteWithStoreId(note->storeId(), note->modified(), db, &lookupError);
    if (lookupError.code != 0) {
        fnd::setError(error, lookupError);
        return false;
    }
    VDNoteEntry entry = note->noteEntry();
    if (rowId != 0) {
        return updateNoteEntry(entry, rowId, db, error);
    }
    // The new row's id is reduced to success or failure here and is not set on the note.
    return insertNoteEntry(entry, db, error) != 0;
}

// ---- Transactions ----------------------------------------------------------------------------------------------

namespace {
// The innermost fallback-feeding scope open on this thread.
thread_local VDFallbackFeedingScope* openFeedingScope = nullptr;

// Each call starts a timer of its own and nothing here merges them; the scopes below exist to keep
// their number down.
void scheduleFeedingNow(const std::shared_ptr<VDNoteStore>& store) {
    // The timer keeps the store alive until it fires.
    fnd::DispatchQueue::global()->after(1.0, [store] { store->feedQueueIfHungry(); });
}
} // namespace

// Scopes form a chain through outer_, one chain per thread. They have to end on the thread that
// opened them and in reverse order, since the destructor simply puts the outer scope back.
VDFallbackFeedingScope::VDFallbackFeedingScope(std::shared_ptr<VDNoteStore> store)
    : store_(std::move(store)), outer_(openFeedingScope) {
    openFeedingScope = this;
}

VDFallbackFeedingScope::~VDFallbackFeedingScope() {
    // Unlinking comes before scheduling. Otherwise scheduleFeeding would find this very scope,
    // mark it while it is being destroyed, and the feeding would be lost. With it unlinked, a
    // nested scope hands its wish to an outer scope of the same store, and the outermost one
    // starts the timer.
    openFeedingScope = outer_;
    if (wanted_) {
        scheduleFeeding(store_);
    }
}

// Searches from the innermost scope outwards for one of the same store; scopes of other stores are
// passed over. A hundred transactions added inside one scope therefore mark it a hundred times and
// start a single timer when it ends, while without a scope each would start its own.
void VDFallbackFeedingScope::scheduleFeeding(const std::shared_ptr<VDNoteStore>& store) {
    for (auto* scope = openFeedingScope; scope; scope = scope->outer_) {
        if (scope->store_ == store) {
            scope->wanted_ = true;
            return;
        }
    }
    scheduleFeedingNow(store);
}

bool VDNoteStore::addTransaction(const VDStoreTransactionPtr& transaction, fnd::SQLiteConnection& db,
                                 fnd::Error* error) {
    checkInDatabaseBlock("the addition of a transaction");
    // A transaction that has a row id is already in the table; adding it again would queue the
    // same change twice.
    if (transaction->rowId() != 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "transaction.rowId != 0");
    }
    EXLogVerbose("Adding transaction");
    // Whatever happens, the queue looks for work one second later, as a fallback to the feeding that follows the
    // change's commit (once per change when the change opened a scope).
    struct ScheduleFeeding {
        std::shared_ptr<VDNoteStore> store;
        // Running in a destructor covers success, failure and an exception thrown further down
        // alike. The two checks above come earlier, so a call they reject schedules nothing.
        ~ScheduleFeeding() { VDFallbackFeedingScope::scheduleFeeding(store); }
    } schedule{shared_from_this()};

    std::optional<fnd::Error> failure;
    fnd::Error insertError;
    // The new row is written before older transactions are examined, but the object joins the
    // outbox only at the end, so the loop below cannot mark the new transaction as obsolete.
    std::int64_t insertedRowId = VDNoteRows::insertTransaction(*transaction, db, &insertError);
    if (insertedRowId == 0) {
        failure = insertError;
    } else {
        std::int64_t rowId = insertedRowId;
        VDRecursiveMutexLock lock(lock_);
        const std::uint32_t type = transaction->type();
        // Only a removal or a setting of a value makes older transactions obsolete; a creation, or tags added or
        // removed, looks at none, which keeps a batch of creations linear in its size.
        const bool mayObsolete = type == VDStoreTransactionTypeRemove || type >= VDStoreTransactionTypeSetCreationDate;
        // The test on the type relies on the numeric order of the constants: everything from
        // VDStoreTransactionTypeSetCreationDate upwards is treated as the setting of a value. A
        // new type must be numbered with that in mind.
        if (mayObsolete && usesTransactionCoalescing()) {
            std::vector<std::int64_t> marked;
            for (const auto& [olderRowId, older] : outbox_.pending()) {
                if (older->noteId() != transaction->noteId()) {
                    continue;
                }
                // A transaction already handed to the queue may be running, so it is kept even
                // when the new one supersedes it.
                if (outbox_.isQueued(older)) {
                    continue;
                }
                if (older->rowId() == 0) {
                    throw fnd::Exception(fnd::kInvalidArgumentException, "older.rowId == 0");
                }
                // Suppose a note has rows 11 and 12 pending, two settings of different types. A
                // new setting of row 11's type marks only 11; a removal marks both, whatever their
                // types.
                bool obsolete = type == VDStoreTransactionTypeRemove ||
                                (type >= VDStoreTransactionTypeSetCreationDate && older->type() == type);
                if (obsolete) {
                    EXLogVerbose("Marking transaction for removal (input coalescing) %s", older->description().c_str());
                    // Row ids are collected and removed after the loop, so the outbox is not
                    // altered while it is being walked and one call deletes all the rows.
                    marked.push_back(older->rowId());
                }
            }
            if (!marked.empty()) {
                fnd::Error deleteError;
                // The outbox follows the table: entries leave memory only when their rows are
                // gone. If the deletion fails, they stay pending and the new transaction is not
                // taken into the outbox.
                if (!VDNoteRows::deleteTransactions(marked, db, &deleteError)) {
                    failure = deleteError;
                } else {
                    for (std::int64_t rowId : marked) {
                        outbox_.remove(rowId);
                    }
                }
            }
        }
        if (!failure) {
            // Set on success only, so a transaction whose addition failed still has row id 0 and
            // passes the check at the top when tried again.
            transaction->setRowId(rowId);
            outbox_.add(transaction);
            return true;
        }
    }
    EXLogError("Could not insert transaction into DB (%s)", failure->description().c_str());
    fnd::setError(error, *failure);
    return false;
}

bool VDNoteStore::removeTransactions(const std::vector<VDStoreTransactionPtr>& transactions, fnd::SQLiteConnection& db,
                                     fnd::Error* error) {
    checkInDatabaseBlock("the removal of transactions");
    // All ids are checked before the first deletion, so one transaction without a row stops the
    // call while table, outbox and files are still untouched.
    for (const auto& transaction : transactions) {
        vd_raiseForRowZero(transaction->rowId(), "transaction.rowId == 0");
    }
    // Transient files and outbox entries go only after the rows are deleted. In the other order a
    // failed deletion would leave rows whose files no longer exist.
    if (!deleteTransactionRows(transactions, db, error)) {
        return false;
    }
    forgetTransactions(transactions);
    return true;
}

bool VDNoteStore::deleteTransactionRows(const std::vector<VDStoreTransactionPtr>& transactions,
                                        fnd::SQLiteConnection& db, fnd::Error* error) {
    std::vector<std::int64_t> rowIds;
    for (const auto& transaction : transactions) {
        rowIds.push_back(transaction->rowId());
    }
    return VDNoteRows::deleteTransactions(rowIds, db, error);
}

// The in-memory and file half of a removal; it runs no statement itself. Call it only when the
// rows have been deleted, as removeTransactions does.
void VDNoteStore::forgetTransactions(const std::vector<VDStoreTransactionPtr>& transactions) {
    VDRecursiveMutexLock lock(lock_);
    for (const auto& transaction : transactions) {
        removeTransientFilesOfTransaction(*transaction);
        outbox_.remove(transaction->rowId());
    }
}
