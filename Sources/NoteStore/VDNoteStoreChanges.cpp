// Local note changes: creation (from data or from a note of another store), new image and thumbnail, tags,
// annotation, date, info, and removal. Each change updates the note in memory, announces it, and stores the note's
// modified row with its transactions in one SQL transaction; a failed transaction puts the note back.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <iterator>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Foundation/UnnamedFileWriter.h"
#include "StringAdditions.h"
#include "VDFallbackFeeding.h"
#include "VDNoteFiles.h"
#include "VDNoteStore.h"

namespace {

namespace fs = std::filesystem;

bool isSet(const fnd::Error& error) {
    return error.code != 0 || !error.domain.empty();
}

VDStoreTransactionPtr makeTransaction(std::uint32_t type, const VDNotePtr& note, std::int64_t timestamp) {
    auto transaction = std::make_shared<VDStoreTransaction>();
    transaction->setType(type);
    transaction->setNoteId(note->storeId());
    transaction->setTimestamp(timestamp);
    return transaction;
}

} // namespace

bool VDNoteStore::runNoteChange(const VDNotePtr& note, const std::vector<std::string>& savedKeys,
                                const std::set<std::string>& announced, const DatabaseStep& prepare,
                                const std::function<void()>& apply, const DatabaseStep& work, fnd::Error* error) {
    // Database queue first, then the lock: the order every block on the database queue takes them in.
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        VDRecursiveMutexLock lock(lock_);
        if (prepare && !prepare(db, error)) {
            return false;
        }
        std::map<std::string, fnd::Value> previous;
        for (const auto& key : savedKeys) {
            previous[key] = note->valueForKey(key);
        }
        const std::int64_t previousRowId = note->rowId();
        auto fetched = fetchedNotes_.find(note->storeId());
        const bool wasFetched = fetched != fetchedNotes_.end() && fetched->second == note;
        const auto previousTransactions = outbox_.pending();

        // A row of this note read before now (a commit's or a refresh's update still on its way to the main
        // thread) no longer shows the note as it is: the count tells the update to read the row again.
        note->countLocalChange();
        if (apply) {
            apply();
        }
        notifyChangesForNote(note, announced, 0);

        fnd::Error failure;
        fnd::Error transactionError;
        bool committed = db.inTransaction([&](fnd::SQLiteConnection& connection) { return work(connection, &failure); },
                                          &transactionError);
        if (committed) {
            finishCommittedChange(previousTransactions);
            return true;
        }
        if (!isSet(failure)) {
            failure = isSet(transactionError) ? transactionError : db.lastError();
        }
        // The database is as it was before: so must be the note and the outbox.
        restorePendingTransactions(previousTransactions);
        if (!wasFetched) {
            auto now = fetchedNotes_.find(note->storeId());
            if (now != fetchedNotes_.end() && now->second == note) {
                fetchedNotes_.erase(now);
            }
        }
        note->setRowId(previousRowId);
        for (const auto& [key, value] : previous) {
            note->setValueForKey(key, value);
        }
        notifyChangesForNote(note, announced, 0);
        fnd::setError(error, failure);
        return false;
    });
}

void VDNoteStore::finishCommittedChange(const std::map<std::int64_t, VDStoreTransactionPtr>& previous) {
    // A transaction that the change made obsolete left the table with this commit; its transient files are
    // nobody's now (a newer change wrote files of its own name). Removed only here, since a rolled back change
    // brings the transaction back. Left behind, a thumbnail whose image transaction was queued (and so kept) would
    // stay until the next start's clean-up.
    const auto pendingNow = outbox_.pending();
    for (const auto& [rowId, transaction] : previous) {
        if (!pendingNow.count(rowId)) {
            removeTransientFilesOfTransaction(*transaction);
        }
    }
    // The outbox takes a new transaction as soon as its row is committed, on a worker so that the change's caller
    // does not wait for it; the feeding that adding it scheduled a second later stays as the fallback.
    const bool added = std::any_of(pendingNow.begin(), pendingNow.end(),
                                   [&](const auto& item) { return !previous.count(item.first); });
    if (added && syncEngine_->isStarted()) {
        // A stop may come first (a run that ends right after its change): the stopped engine takes nothing then.
        fnd::DispatchQueue::global()->async([store = shared_from_this()] {
            if (store->syncEngine_->isStarted()) {
                store->feedQueueIfHungry();
            }
        });
    }
}

void VDNoteStore::restorePendingTransactions(const std::map<std::int64_t, VDStoreTransactionPtr>& previous) {
    for (const auto& [rowId, transaction] : outbox_.pending()) {
        if (!previous.count(rowId)) {
            transaction->setRowId(0);
        }
    }
    outbox_.replacePending(previous);
}

void VDNoteStore::removeTransientFilesOfTransaction(const VDStoreTransaction& transaction) {
    for (const bool thumbnail : {false, true}) {
        const auto name = thumbnail ? transaction.transientThumbnailName() : transaction.transientImageName();
        if (name) {
            removeTransientFileLoggingFailure(*name, thumbnail);
        }
    }
}

void VDNoteStore::removeTransientFileLoggingFailure(const std::string& name, bool isThumbnail) {
    fnd::Error error;
    if (removeTransientData(name, isThumbnail, &error)) {
        return;
    }
    // A file already gone is what the caller wanted; any other failure leaves a stray file that the next
    // transient clean-up removes.
    if (error.domain != fnd::kPOSIXErrorDomain || error.code != ENOENT) {
        EXLogWarning("Could not remove transient %s %s: %s", isThumbnail ? "thumbnail" : "image", name.c_str(),
                     error.description().c_str());
    }
}

VDNoteStore::DatabaseStep VDNoteStore::noteAndTransactionsStep(const VDNotePtr& note,
                                                               std::vector<VDStoreTransactionPtr> transactions) {
    return [this, note, transactions = std::move(transactions)](fnd::SQLiteConnection& db, fnd::Error* error) {
        const VDFallbackFeedingScope feeding(shared_from_this());
        if (!updateNote(note, db, error)) {
            return false;
        }
        for (const auto& transaction : transactions) {
            // The note's identifier as it is now: the commit of its first push may have replaced the temporary
            // one while this change waited for the database queue.
            transaction->setNoteId(note->storeId());
            if (!addTransaction(transaction, db, error)) {
                return false;
            }
        }
        return true;
    };
}

// ---- Creation --------------------------------------------------------------------------------------------------

VDNotePtr VDNoteStore::createNoteWithImageData(const fnd::Data& imageData, const fnd::Data& thumbnailData,
                                               const std::optional<VDTagSet>& tags,
                                               const std::optional<std::string>& annotation, fnd::Date creationDate,
                                               fnd::Error* error) {
    // The data is only read during the call: shared without copying it.
    const NewNote newNote{std::shared_ptr<const fnd::Data>(&imageData, [](const fnd::Data*) {}),
                          std::shared_ptr<const fnd::Data>(&thumbnailData, [](const fnd::Data*) {}), tags, annotation,
                          creationDate};
    auto notes = createNotesWithImageData({newNote}, error);
    return notes.empty() ? nullptr : notes.front();
}

namespace {

// A note made on the device and its create transaction, both naming the transient files of `name`.
std::pair<VDNotePtr, VDStoreTransactionPtr> makeCreatedNote(const VDNoteStore::NewNote& newNote,
                                                            const std::string& name, std::int64_t t,
                                                            std::weak_ptr<VDNoteStore> store) {
    auto note = std::make_shared<VDNote>();
    note->setStore(std::move(store));
    note->setStoreId(ex_stringWithNewUUID());
    note->setModified(true);
    note->setTransientImageName(name);
    note->setTransientThumbnailName(name);
    note->setCreationDate(newNote.creationDate);
    note->setTags(newNote.tags);
    note->setAnnotation(newNote.annotation);
    note->setImageTimestamp(t);
    note->setCreationDateTimestamp(t);
    note->setTagsTimestamp(t);
    note->setAnnotationTimestamp(t);

    auto transaction = makeTransaction(VDStoreTransactionTypeCreate, note, t);
    transaction->setTransientImageName(name);
    transaction->setTransientThumbnailName(name);
    transaction->setAnnotation(newNote.annotation);
    transaction->setTags(newNote.tags);
    transaction->setCreationDate(newNote.creationDate);
    return {std::move(note), std::move(transaction)};
}

} // namespace

void VDNoteStore::forgetFailedCreations(const std::vector<VDNotePtr>& notes, const std::vector<fs::path>& placed,
                                        const std::map<std::int64_t, VDStoreTransactionPtr>& previous) {
    // The database is as it was before: so must be the fetched notes, the outbox and the folder of transient files.
    restorePendingTransactions(previous);
    for (const auto& note : notes) {
        auto fetched = fetchedNotes_.find(note->storeId());
        if (fetched != fetchedNotes_.end() && fetched->second == note) {
            fetchedNotes_.erase(fetched);
        }
        note->setRowId(0);
    }
    for (const auto& file : placed) {
        std::error_code ec;
        if (!fs::remove(file, ec) && ec) {
            EXLogError("Could not remove transient file %s (%s)", file.c_str(), ec.message().c_str());
        }
    }
}

// The files of a batch written ahead of its creation: the writer holds them unnamed (or as hidden temporaries) until
// they are named in place, a group at a time as they are written and the rest by placeStagedNotes, else by the
// creation; a batch dropped without its creation removes them, unnamed, named or placed.
//
// The placing may run on one thread while the creation runs on another: the creation inserts its rows meanwhile and
// waits for the placing before its commit, so that a large batch's rows cost no time after its files are durable.
// Whichever of the two reaches the files first places them; the other leaves them alone.
class VDNoteStore::StagedNotes {
public:
    StagedNotes(std::weak_ptr<VDNoteStore> store, std::vector<NewNote> newNotes)
        : store_(std::move(store)), newNotes_(std::move(newNotes)) {}
    StagedNotes(const StagedNotes&) = delete;
    StagedNotes& operator=(const StagedNotes&) = delete;
    ~StagedNotes() {
        // The files go before their names leave the set, so that the clean-up never finds one it may remove
        // while it is still wanted.
        files_.discard();
        removePlacedFiles();
        release();
    }

private:
    friend class VDNoteStore;
    // The names leave the store's set of staged names: from now on the rows (or their absence) decide.
    void release() {
        auto store = store_.lock();
        if (!store || names_.empty()) {
            return;
        }
        VDMutexLock lock(store->stagedNamesMutex_);
        for (const auto& name : names_) {
            store->stagedNames_.erase(name);
        }
        names_.clear();
    }

    void removePlacedFiles() {
        VDMutexLock lock(mutex_);
        for (const auto& file : placedFiles_) {
            std::error_code ec;
            if (!fs::remove(file, ec) && ec) {
                EXLogError("Could not remove transient file %s (%s)", file.c_str(), ec.message().c_str());
            }
        }
        placedFiles_.clear();
    }

    // Who names the files in place: nobody yet, placeStagedNotes (running, then done or failed), or the creation.
    enum class Placement { None, Placing, Placed, Failed, ByCreation };

    // Claims the placing for placeStagedNotes: false when the creation has already claimed it (or placeStagedNotes
    // has placed the files before). Raises when the batch cannot be placed any more.
    bool claimPlacing() {
        VDMutexLock lock(mutex_);
        if (placement_ == Placement::Placed || placement_ == Placement::ByCreation) {
            return false;
        }
        if ((used_ && !creating_) || placement_ != Placement::None) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "notes not staged by this store, or already made");
        }
        placement_ = Placement::Placing;
        return true;
    }

    // The outcome of placeStagedNotes's placing, for a creation that waits for it.
    void finishPlacing(bool placed, std::vector<fs::path> files, const fnd::Error& failure) {
        {
            VDMutexLock lock(mutex_);
            if (placed) {
                placedFiles_ = std::move(files);
                placement_ = Placement::Placed;
            } else {
                placementFailure_ = failure;
                placement_ = Placement::Failed;
                used_ = true;
            }
        }
        placingEnded_.notify_all();
    }

    // For the creation, once its rows are inserted (`place`), or once they failed: the batch's files named in place
    // by this thread when nobody placed them yet (only with `place`), else by the placing another thread runs, which
    // is waited for. The paths named join `placed`, which a failed commit removes. False when the files are not in
    // place, with the error when they could not be placed (none of them is left then).
    bool settlePlacing(std::vector<fs::path>& placed, bool place, const fs::path& folder, fnd::Error* error) {
        {
            VDMutexLock lock(mutex_);
            if (placement_ != Placement::None) {
                if (placement_ == Placement::Placing) {
                    const fnd::detail::BlockingScope waiting;
                    while (placement_ == Placement::Placing) {
                        placingEnded_.wait(mutex_);
                    }
                }
                placed.insert(placed.end(), placedFiles_.begin(), placedFiles_.end());
                placedFiles_.clear();
                if (placement_ == Placement::Failed) {
                    fnd::setError(error, placementFailure_);
                    return false;
                }
                return true;
            }
            placement_ = Placement::ByCreation;
        }
        if (!place) {
            return false;
        }
        fnd::Error failure;
        if (!files_.commit(&placed, &failure)) {
            fnd::setError(error, vd_errorNamingFolderToFix(failure, folder));
            return false;
        }
        return true;
    }

    std::weak_ptr<VDNoteStore> store_;
    std::vector<NewNote> newNotes_;
    std::vector<std::string> names_;
    fnd::UnnamedFileWriter files_;
    // The placing and the creation may run on two threads.
    VDMutex mutex_;
    std::condition_variable_any placingEnded_;
    Placement placement_ VD_GUARDED_BY(mutex_) = Placement::None;
    fnd::Error placementFailure_ VD_GUARDED_BY(mutex_);
    std::vector<fs::path> placedFiles_ VD_GUARDED_BY(mutex_); // which no row names until the creation commits
    bool used_ VD_GUARDED_BY(mutex_) = false;                 // no more notes can join, nor can a creation begin
    bool creating_ VD_GUARDED_BY(mutex_) = false;             // the creation has begun
};

VDNoteStore::StagedNotesPtr VDNoteStore::stageNewNotes(std::vector<NewNote> newNotes, fnd::Error* error,
                                                       StagedNotesPtr batch) {
    for (const auto& newNote : newNotes) {
        if (!newNote.imageData || !newNote.thumbnailData) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "new note without image or thumbnail data");
        }
    }
    if (batch && (batch->store_.lock().get() != this || [&] {
            VDMutexLock lock(batch->mutex_);
            return batch->used_ || batch->placement_ != StagedNotes::Placement::None;
        }())) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "notes not staged by this store, or already made");
    }
    if (!batch) {
        batch = std::make_shared<StagedNotes>(weak_from_this(), std::vector<NewNote>{});
    }
    const std::size_t first = batch->newNotes_.size();
    batch->newNotes_.insert(batch->newNotes_.end(), std::make_move_iterator(newNotes.begin()),
                            std::make_move_iterator(newNotes.end()));
    for (std::size_t i = first; i < batch->newNotes_.size(); ++i) {
        batch->names_.push_back(generateNewTransientName());
    }
    {
        // Known before their files exist, so that a clean-up listing the folder meanwhile keeps them.
        VDMutexLock lock(stagedNamesMutex_);
        stagedNames_.insert(batch->names_.begin() + static_cast<std::ptrdiff_t>(first), batch->names_.end());
    }
    // Until they are pushed, these files are the only copies of the notes' pictures, so they are made durable
    // before any row names them: they are written here as unnamed files, then flushed a group at a time and
    // linked under their names (the last group by placeStagedNotes or as the creation's last step before its
    // commit). Each file costs one change of the folder, and a crash before the commit leaves at most whole files
    // that no row names. A group's files are flushed all at once, each on its own (a flush of each file in turn made
    // a large import wait on the disk several times per note; one of the whole file system waited for every other
    // program writing to it). The notes' files are handed over together, so that the writer writes several at once.
    std::vector<fnd::UnnamedFileWriter::File> files;
    files.reserve(2 * (batch->newNotes_.size() - first));
    fnd::Error failure;
    for (std::size_t i = first; i < batch->newNotes_.size() && !isSet(failure); ++i) {
        const NewNote& newNote = batch->newNotes_[i];
        for (const bool isThumbnail : {false, true}) {
            fs::path url = isThumbnail ? thumbnailURLForTransientName(batch->names_[i])
                                       : imageURLForTransientName(batch->names_[i]);
            if (url.empty()) {
                failure = fnd::Error::posix(ENAMETOOLONG, batch->names_[i]);
                break;
            }
            files.push_back({std::move(url), isThumbnail ? newNote.thumbnailData.get() : newNote.imageData.get()});
        }
    }
    const bool unnamable = isSet(failure);
    if (unnamable || !batch->files_.stage(files, &failure)) {
        // Made unusable: its dropping removes what was written.
        {
            VDMutexLock lock(batch->mutex_);
            batch->used_ = true;
        }
        if (!unnamable) {
            failure = vd_errorNamingFolderToFix(failure, transientResourcesDirectoryURL());
        }
        EXLogError("Could not write transient data (%s)", failure.description().c_str());
        fnd::setError(error, failure);
        return nullptr;
    }
    return batch;
}

std::vector<VDNotePtr> VDNoteStore::createNotesWithImageData(const std::vector<NewNote>& newNotes, fnd::Error* error) {
    if (newNotes.empty()) {
        return {};
    }
    auto staged = stageNewNotes(newNotes, error);
    if (!staged) {
        // As a failed creation: nothing of the batch is left, and the notes are published as they are.
        updateNotesFromFetchedNotesOnMainThread();
        return {};
    }
    return createNotesWithImageData(staged, error);
}

bool VDNoteStore::placeStagedNotes(const StagedNotesPtr& staged, fnd::Error* error) {
    if (!staged || staged->store_.lock().get() != this) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "notes not staged by this store, or already made");
    }
    // Placed before, or by a creation that reached the files first: nothing is left to do here.
    if (!staged->claimPlacing()) {
        return true;
    }
    fnd::Error failure;
    std::vector<fs::path> placed;
    bool ok = false;
    try {
        ok = staged->files_.commit(&placed, &failure);
    } catch (...) {
        // A creation waiting for this placing must not wait forever.
        staged->finishPlacing(false, {}, fnd::Error::posix(EIO, transientResourcesDirectoryURL().string()));
        throw;
    }
    if (!ok) {
        failure = vd_errorNamingFolderToFix(failure, transientResourcesDirectoryURL());
        EXLogError("Could not write transient data (%s)", failure.description().c_str());
        fnd::setError(error, failure);
    }
    staged->finishPlacing(ok, std::move(placed), failure);
    return ok;
}

std::vector<VDNotePtr> VDNoteStore::createNotesWithImageData(const StagedNotesPtr& staged, fnd::Error* error) {
    const bool usable = staged && staged->store_.lock().get() == this && [&] {
        VDMutexLock lock(staged->mutex_);
        if (staged->used_) {
            return false;
        }
        staged->used_ = staged->creating_ = true;
        return true;
    }();
    if (!usable) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "notes not staged by this store, or already made");
    }
    const std::vector<NewNote>& newNotes = staged->newNotes_;
    if (newNotes.empty()) {
        return {};
    }
    EXLogVerbose("Creating %zu note(s)", newNotes.size());
    const std::int64_t t = timestamp();
    std::vector<VDNotePtr> notes;
    std::vector<VDStoreTransactionPtr> transactions;
    notes.reserve(newNotes.size());
    transactions.reserve(newNotes.size());
    for (std::size_t i = 0; i < newNotes.size(); ++i) {
        auto [note, transaction] = makeCreatedNote(newNotes[i], staged->names_[i], t, weak_from_this());
        notes.push_back(std::move(note));
        transactions.push_back(std::move(transaction));
    }

    fnd::Error failure;
    fnd::UnnamedFileWriter& files = staged->files_;
    // Database queue first, then the lock: the order every block on the database queue takes them in.
    const bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        VDRecursiveMutexLock lock(lock_);
        const VDFallbackFeedingScope feeding(shared_from_this());
        const auto previousTransactions = outbox_.pending();
        for (const auto& note : notes) {
            note->countLocalChange();
        }
        // Files named in place, which a failed commit must take away again.
        std::vector<fs::path> placed;
        bool filesSettled = false;
        fnd::Error transactionError;
        const bool committed = db.inTransaction(
            [&](fnd::SQLiteConnection& connection) {
                for (std::size_t i = 0; i < notes.size(); ++i) {
                    if (!addNote(notes[i], connection, &failure) ||
                        !addTransaction(transactions[i], connection, &failure)) {
                        return false;
                    }
                }
                filesSettled = true;
                return staged->settlePlacing(placed, true, transientResourcesDirectoryURL(), &failure);
            },
            &transactionError);
        if (committed) {
            finishCommittedChange(previousTransactions);
        } else {
            if (!isSet(failure)) {
                failure = isSet(transactionError) ? transactionError : db.lastError();
            }
            if (!filesSettled) {
                // A placing that another thread runs ends before the files go.
                (void)staged->settlePlacing(placed, false, {}, nullptr);
            }
            files.discard();
            forgetFailedCreations(notes, placed, previousTransactions);
        }
        // Rows name the files now, or the files are gone: the clean-up may look at these names again.
        staged->release();
        return committed;
    });
    if (ok && usesImageCache()) {
        // The notes show at once without reading their transient files. A cache that cannot take the data only
        // costs a later read.
        for (std::size_t i = 0; i < notes.size(); ++i) {
            cacheDataLoggingFailure(*newNotes[i].imageData, notes[i]->storeId(), VDNoteStoreResourceTypeImage);
            cacheDataLoggingFailure(*newNotes[i].thumbnailData, notes[i]->storeId(), VDNoteStoreResourceTypeThumbnail);
        }
    }
    updateNotesFromFetchedNotesOnMainThread();
    if (!ok) {
        EXLogError("createNote error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return {};
    }
    return notes;
}

void VDNoteStore::createNoteFromExistingNote(const VDNotePtr& source, NoteHandler handler) {
    // One lock for all copies of the process: the second answer of a copy runs the creation while holding it.
    static std::mutex copyLock;
    struct Copy {
        std::optional<fnd::Data> imageData;
        std::optional<fnd::Data> thumbnailData;
        bool imageAnswered = false;
        bool thumbnailAnswered = false;
    };
    auto copy = std::make_shared<Copy>();
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    auto finish = [copy, weakSelf, source, handler] {
        if (!copy->imageAnswered || !copy->thumbnailAnswered) {
            return;
        }
        if (copy->imageData && copy->thumbnailData) {
            auto self = weakSelf.lock();
            if (!self) {
                handler(nullptr, std::nullopt);
                return;
            }
            fnd::Error error;
            auto note = self->createNoteWithImageData(*copy->imageData, *copy->thumbnailData, source->tags(),
                                                      source->annotation(),
                                                      source->creationDate().value_or(fnd::Date::now()), &error);
            handler(note, note ? std::nullopt : std::optional<fnd::Error>(error));
            return;
        }
        if (!copy->imageData) {
            EXLogError("Missing image data");
        }
        if (!copy->thumbnailData) {
            EXLogError("Missing thumbnail data");
        }
        handler(nullptr, fnd::Error(VDErrorDomain, VDErrorCodeDataMissing));
    };
    auto sourceStore = source->store();
    if (!sourceStore) {
        // Nothing can deliver the data of a note without store.
        std::lock_guard lock(copyLock);
        copy->imageAnswered = copy->thumbnailAnswered = true;
        finish();
        return;
    }
    sourceStore->retrieveThumbnailDataForNote(
        source, [copy, finish](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) {
            std::lock_guard lock(copyLock);
            copy->thumbnailData = data;
            copy->thumbnailAnswered = true;
            finish();
        });
    sourceStore->retrieveImageDataForNote(
        source, [copy, finish](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) {
            std::lock_guard lock(copyLock);
            copy->imageData = data;
            copy->imageAnswered = true;
            finish();
        });
}

// ---- Changes ---------------------------------------------------------------------------------------------------

bool VDNoteStore::setImageData(const std::optional<fnd::Data>& imageData, const std::optional<fnd::Data>& thumbnailData,
                               const VDNotePtr& note, fnd::Error* error) {
    const std::int64_t t = timestamp();
    const std::string name = generateNewTransientName();
    EXLogVerbose("set Image/Thumbnail Data");
    if (!imageData && !thumbnailData) {
        return false;
    }
    std::set<std::string> keys;
    std::vector<VDStoreTransactionPtr> transactions;
    if (imageData) {
        keys.insert(VDNoteEntryKeyImageTimestamp);
        transactions.push_back(makeTransaction(VDStoreTransactionTypeSetImage, note, t));
        transactions.back()->setTransientImageName(name);
    }
    if (thumbnailData) {
        keys.insert(VDNoteEntryKeyThumbnailTimestamp);
        transactions.push_back(makeTransaction(VDStoreTransactionTypeSetThumbnail, note, t));
        transactions.back()->setTransientThumbnailName(name);
    }
    fnd::Error failure;
    bool ok = runNoteChange(
        note,
        {VDNoteEntryKeyModified, VDNoteEntryKeyImageTimestamp, VDNoteEntryKeyTransientImageName,
         VDNoteEntryKeyThumbnailTimestamp, VDNoteEntryKeyTransientThumbnailName},
        keys,
        [&](fnd::SQLiteConnection&, fnd::Error* stepError) {
            return (!imageData || writeTransientData(*imageData, false, name, stepError)) &&
                   (!thumbnailData || writeTransientData(*thumbnailData, true, name, stepError));
        },
        [&] {
            note->setModified(true);
            if (imageData) {
                note->setImageTimestamp(t);
                note->setTransientImageName(name);
            }
            if (thumbnailData) {
                note->setThumbnailTimestamp(t);
                note->setTransientThumbnailName(name);
                // Gone before the announcement, so that lists redraw with the new thumbnail.
                sharedThumbnailCache().removeObjectForKey(thumbnailMemoryCacheKeyForNote(note));
            }
        },
        noteAndTransactionsStep(note, transactions), &failure);
    if (!ok) {
        EXLogError("Error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    // Cached only once stored: a rolled-back image must not show as the note's own.
    if (usesImageCache()) {
        if (imageData) {
            cacheDataLoggingFailure(*imageData, note->storeId(), VDNoteStoreResourceTypeImage);
        }
        if (thumbnailData) {
            cacheDataLoggingFailure(*thumbnailData, note->storeId(), VDNoteStoreResourceTypeThumbnail);
        }
    }
    return true;
}

bool VDNoteStore::setTags(const std::optional<VDTagSet>& tags, const VDNotePtr& note, fnd::Error* error) {
    const std::int64_t t = timestamp();
    const VDTagSet oldTags = note->tags().value_or(VDTagSet{});
    const VDTagSet newTags = tags.value_or(VDTagSet{});
    VDTagSet removed, added;
    std::set_difference(oldTags.begin(), oldTags.end(), newTags.begin(), newTags.end(),
                        std::inserter(removed, removed.end()));
    std::set_difference(newTags.begin(), newTags.end(), oldTags.begin(), oldTags.end(),
                        std::inserter(added, added.end()));
    if (removed.empty() && added.empty()) {
        return true;
    }
    std::vector<VDStoreTransactionPtr> transactions;
    if (!removed.empty()) {
        transactions.push_back(makeTransaction(VDStoreTransactionTypeRemoveTags, note, t));
        transactions.back()->setTags(removed);
    }
    if (!added.empty()) {
        transactions.push_back(makeTransaction(VDStoreTransactionTypeAddTags, note, t));
        transactions.back()->setTags(added);
    }
    fnd::Error failure;
    bool ok = runNoteChange(
        note, {VDNoteEntryKeyModified, VDNoteEntryKeyTags, VDNoteEntryKeyTagsTimestamp},
        {VDNoteEntryKeyTags, VDNoteEntryKeyTagsTimestamp}, nullptr,
        [&] {
            note->setModified(true);
            note->setTags(tags);
            note->setTagsTimestamp(t);
        },
        noteAndTransactionsStep(note, transactions), &failure);
    updateTagsFromNotesOnMainThread();
    if (!ok) {
        EXLogError("Error: %s", failure.description().c_str());
        fnd::setError(error, failure);
    }
    return ok;
}

bool VDNoteStore::setNoteValue(const VDNotePtr& note, std::uint32_t type, const char* key, const char* timestampKey,
                               const fnd::Value& value, fnd::Error* error) {
    const std::int64_t t = timestamp();
    auto transaction = makeTransaction(type, note, t);
    if (const auto* date = value.getDate()) {
        transaction->setCreationDate(*date);
    } else if (const auto* text = value.getString()) {
        transaction->setAnnotation(*text);
    } else if (const auto* info = value.getDictionary()) {
        transaction->setInfo(*info);
    }
    fnd::Error failure;
    bool ok = runNoteChange(
        note, {VDNoteEntryKeyModified, key, timestampKey}, {key, timestampKey}, nullptr,
        [&] {
            note->setModified(true);
            note->setValueForKey(key, value);
            note->setValueForKey(timestampKey, fnd::Value(t));
        },
        noteAndTransactionsStep(note, {transaction}), &failure);
    if (!ok) {
        EXLogError("Error: %s", failure.description().c_str());
        fnd::setError(error, failure);
    }
    return ok;
}

bool VDNoteStore::setAnnotation(const std::optional<std::string>& annotation, const VDNotePtr& note,
                                fnd::Error* error) {
    return setNoteValue(note, VDStoreTransactionTypeSetAnnotation, VDNoteEntryKeyAnnotation,
                        VDNoteEntryKeyAnnotationTimestamp, annotation ? fnd::Value(*annotation) : fnd::Value(), error);
}

bool VDNoteStore::setCreationDate(fnd::Date creationDate, const VDNotePtr& note, fnd::Error* error) {
    return setNoteValue(note, VDStoreTransactionTypeSetCreationDate, VDNoteEntryKeyCreationDate,
                        VDNoteEntryKeyCreationDateTimestamp, fnd::Value(creationDate), error);
}

bool VDNoteStore::setInfo(const std::optional<fnd::Dictionary>& info, const VDNotePtr& note, fnd::Error* error) {
    bool valid = !info || fnd::dataFromPropertyList(fnd::Value(*info), fnd::PropertyListFormat::Binary).has_value();
    if (!valid) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "valid == 0");
    }
    return setNoteValue(note, VDStoreTransactionTypeSetInfo, VDNoteEntryKeyInfo, VDNoteEntryKeyInfoTimestamp,
                        info ? fnd::Value(*info) : fnd::Value(), error);
}

// ---- Removal ---------------------------------------------------------------------------------------------------

bool VDNoteStore::removeNote(const VDNotePtr& note, bool propagate, fnd::Error* error) {
    if (!note) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "note == nil");
    }
    auto transaction = makeTransaction(VDStoreTransactionTypeRemove, note, timestamp());
    fnd::Error failure;
    auto step = noteAndTransactionsStep(note, {transaction});
    bool ok = runNoteChange(
        note, {VDNoteEntryKeyModified, VDNoteEntryKeyDeleted}, {}, nullptr,
        [&] {
            note->setModified(true);
            note->setDeleted(true);
        },
        [&](fnd::SQLiteConnection& db, fnd::Error* stepError) {
            if (!step(db, stepError)) {
                return false;
            }
            EXLogVerbose("note marked as removed, transaction recorded.");
            return true;
        },
        &failure);
    if (propagate) {
        updateNotesFromFetchedNotesOnMainThread();
    }
    if (!ok) {
        EXLogError("Error: %s", failure.description().c_str());
        fnd::setError(error, failure);
    }
    return ok;
}

bool VDNoteStore::removeNotes(const std::vector<VDNotePtr>& notes, fnd::Error* error) {
    bool ok = true;
    for (const auto& note : notes) {
        if (!removeNote(note, false, error)) {
            ok = false;
            break;
        }
    }
    updateNotesFromFetchedNotesOnMainThread();
    return ok;
}
