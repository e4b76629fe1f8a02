// VDStoreTransaction: one local change of a note (create, remove, tag, date, annotation, info, image or thumbnail
// change), typed and time-stamped, kept in the store's transactions table until it has been pushed. The creator
// makes it empty and fills it; the store inserts it (which sets the row id).
//
// Ownership: std::shared_ptr, held by the store's maps of pending and queued transactions.
// Threads: every accessor is safe from any thread (each record guards its fields with its own mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Value.h"
#include "VDNote.h"

enum VDStoreTransactionType : std::uint32_t {
    VDStoreTransactionTypeCreate = 0,
    VDStoreTransactionTypeRemove = 1,
    VDStoreTransactionTypeAddTags = 2,
    VDStoreTransactionTypeRemoveTags = 3,
    VDStoreTransactionTypeSetCreationDate = 4,
    VDStoreTransactionTypeSetAnnotation = 5,
    VDStoreTransactionTypeSetInfo = 6,
    VDStoreTransactionTypeSetImage = 7,
    VDStoreTransactionTypeSetThumbnail = 8,
};

class VDStoreTransaction {
public:
    VDStoreTransaction() = default;
    VDStoreTransaction(const VDStoreTransaction&) = delete;
    VDStoreTransaction& operator=(const VDStoreTransaction&) = delete;

    // The name of a type ("create", "remove", ...), nullopt above 8.
    static std::optional<std::string> descriptionForType(std::uint32_t type);
    // The name of this record's type ("" for an unknown type).
    std::string typeDescription() const;
    // "Transaction 0x...: rowId=... type='...' noteId=... creationDate=..., annotation=..., info=..., tags=(...),
    // transientImageName=..., transientThumbnailName=...".
    std::string description() const;

    std::int64_t timestamp() const;
    void setTimestamp(std::int64_t timestamp);
    std::uint32_t type() const;
    void setType(std::uint32_t type);
    std::int64_t rowId() const;
    void setRowId(std::int64_t rowId);
    fnd::Value rowIdNumber() const { return fnd::Value(rowId()); }
    std::optional<std::string> noteId() const;
    void setNoteId(std::optional<std::string> noteId);
    std::optional<std::string> transientImageName() const;
    void setTransientImageName(std::optional<std::string> name);
    std::optional<std::string> transientThumbnailName() const;
    void setTransientThumbnailName(std::optional<std::string> name);
    std::optional<VDTagSet> tags() const;
    void setTags(std::optional<VDTagSet> tags);
    std::optional<fnd::Date> creationDate() const;
    void setCreationDate(std::optional<fnd::Date> date);
    std::optional<std::string> annotation() const;
    void setAnnotation(std::optional<std::string> annotation);
    std::optional<fnd::Dictionary> info() const;
    void setInfo(std::optional<fnd::Dictionary> info);

private:
    mutable std::mutex mutex_;
    std::int64_t timestamp_ = 0;
    std::uint32_t type_ = 0;
    std::int64_t rowId_ = 0;
    std::optional<std::string> noteId_;
    std::optional<std::string> transientImageName_;
    std::optional<std::string> transientThumbnailName_;
    std::optional<VDTagSet> tags_;
    std::optional<fnd::Date> creationDate_;
    std::optional<std::string> annotation_;
    std::optional<fnd::Dictionary> info_;
};

using VDStoreTransactionPtr = std::shared_ptr<VDStoreTransaction>;

// Transactions in ascending timestamp (the order of equal timestamps is not fixed).
std::vector<VDStoreTransactionPtr> vd_sortedTransactionArray(const std::vector<VDStoreTransactionPtr>& transactions);
// The transactions of one note (an absent note identifier matches transactions without one).
std::vector<VDStoreTransactionPtr>
vd_filteredTransactionArrayWithStoreId(const std::vector<VDStoreTransactionPtr>& transactions,
                                       const std::optional<std::string>& storeId);

// Applies one local change to an entry: marks it modified with store hash 0 and writes the change's fields, unless
// the entry's time for a field is strictly newer (annotation, info, image, thumbnail). A change of another note is
// skipped. Pure; any thread. (Defined with the rest of the merging, in VDNoteStoreMerge.cpp.)
VDNoteEntry vd_noteEntryByModifying(const VDNoteEntry& entry, const VDStoreTransactionPtr& transaction);
// Applies changes in ascending time order; raises "transaction.timestamp < t" when they are not.
VDNoteEntry vd_noteEntryByModifying(const VDNoteEntry& entry, const std::vector<VDStoreTransactionPtr>& transactions);
