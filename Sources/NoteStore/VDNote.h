// VDNote: the live object that a store keeps for each of its notes; VDNoteDescriptor: the short record a service
// lists for a note; and the note entry, the dictionary form of a note that the database reader, the merge, the
// metadata files and the service stores exchange, with the small operations on entries, note arrays and tag strings.
//
// Ownership: notes live in std::shared_ptr and are owned by their store's map of notes; a note refers back to its
// store weakly. Entries and descriptors are values.
// Threads: every accessor of VDNote is safe from any thread (each note guards its fields with its own mutex);
// entries and descriptors follow the usual rules for values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Value.h"
#include "NoteStoreConstants.h"

class VDNoteStore;

// A set of tags.
using VDTagSet = std::set<std::string>;

// A note entry: entry keys (NoteStoreConstants.h) to values. Integers are 64-bit, flags are booleans, dates are
// dates, the info is a dictionary and "tags" is an array of strings kept sorted and free of duplicates, so that
// two entries with the same tags compare equal whatever order the tags were given in.
using VDNoteEntry = fnd::Dictionary;

// Transfer status of a note.
enum VDNoteStatus : std::int64_t {
    VDNoteStatusLocal = 0,
    VDNoteStatusRemote = 1,
    VDNoteStatusDownloading = 2,
    VDNoteStatusUploading = 3,
};

// The entry form of a tag set (sorted, unique) and back. A value that is no array of strings gives an empty set.
fnd::Value vd_valueFromTags(const VDTagSet& tags);
VDTagSet vd_tagsFromValue(const fnd::Value& value);

// The largest of the six field timestamps of an entry; a missing one counts as 0.
std::int64_t vd_latestTimestamp(const VDNoteEntry& entry);
// The entry's "storeHash" (the service's version of the note), 0 when it has none.
std::uint64_t vd_storeHash(const VDNoteEntry& entry);
// A copy of the entry in which `key` has `value`, or in which `key` is removed when `value` is null.
VDNoteEntry vd_noteEntryByReplacingKey(const VDNoteEntry& entry, const std::string& key, const fnd::Value& value);
// The placeholder list of an SQL IN clause: "?" then ", ?" count - 1 times; "" for 0.
std::string vd_stringWithQuestionMarkSequence(std::size_t count);

// The folding of note search: case- and diacritic-insensitive (fnd::foldedString's options).
std::uint32_t vd_searchFoldingOptions();

// The fields of a note as its notes row holds them, converted as a note converts the row's entry; what the store's
// reload builds a note from without going through an entry. Tags are shared between notes with the same tags.
struct VDNoteFields {
    std::int64_t rowId = 0;
    std::string storeId;
    std::optional<std::int64_t> storeHash;
    std::optional<fnd::Date> creationDate;
    std::optional<std::string> annotation;
    std::optional<fnd::Dictionary> info;
    std::shared_ptr<const VDTagSet> tags; // none: the row has no tags
    std::int64_t imageTimestamp = 0;
    std::int64_t thumbnailTimestamp = 0;
    std::int64_t creationDateTimestamp = 0;
    std::int64_t annotationTimestamp = 0;
    std::int64_t tagsTimestamp = 0;
    std::int64_t infoTimestamp = 0;
    // Which of the six field times the row had (bits in the order above); a missing one reads as 0.
    unsigned presentTimestamps = 0;
    std::optional<std::string> transientImageName;
    std::optional<std::string> transientThumbnailName;
    bool modified = false;
    std::optional<bool> deleted; // none: the column is NULL
    bool created = false;

    static constexpr unsigned kAllTimestamps = 0x3f;

    // The entry of these fields, as the row's entry reads (a missing field time is left out).
    VDNoteEntry entry() const;
};

// What the notes list is built from, read from a note under one lock, with the listing version it belongs to.
struct VDNoteListingFields {
    std::weak_ptr<VDNoteStore> store;
    std::optional<fnd::Date> creationDate;
    std::shared_ptr<const VDTagSet> tags; // null: none
    std::uint64_t listingVersion = 0;
};

class VDNote : public std::enable_shared_from_this<VDNote> {
public:
    VDNote();
    VDNote(const VDNote&) = delete;
    VDNote& operator=(const VDNote&) = delete;

    // A new note to which the entry has been applied (it has no store yet, so that update reports nothing).
    static std::shared_ptr<VDNote> noteFromNoteEntry(const VDNoteEntry& entry);
    // The same from the fields of a row, which it takes over.
    static std::shared_ptr<VDNote> noteFromFields(VDNoteFields&& fields);

    // Applies an entry field by field and reports the changed keys to the store as a change from the service.
    // An entry whose "deleted" is true only marks the note deleted. Returns whether any field changed.
    bool updateWithNoteEntry(const VDNoteEntry& entry);

    // The note's entry: the fields that are present (numbers and flags always are); no rowId, storeHash or status.
    VDNoteEntry noteEntry() const;

    // Tags sorted case-insensitively and joined with ","; an empty or absent set gives "".
    static std::string tagStringFromTags(const std::optional<VDTagSet>& tags);
    // Splits at ","; "" gives the empty set.
    static VDTagSet tagsFromTagString(const std::string& tagString);

    // The largest of the six field timestamps.
    std::int64_t timestamp() const;
    // "Note 0x...: rowId=... mod=... del=... storeId=... creationDate=..., annotation=..., tags=(...), ...".
    std::string description() const;

    // The field of an entry key as a value (null when absent); setting a null value clears an optional field
    // and sets a scalar one to 0. Keys that are no field of the note read as null and are ignored when set.
    fnd::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const fnd::Value& value);

    std::shared_ptr<VDNoteStore> store() const;
    void setStore(const std::weak_ptr<VDNoteStore>& store);

    std::string storeId() const;
    void setStoreId(std::string storeId);
    std::int64_t rowId() const;
    void setRowId(std::int64_t rowId);
    fnd::Value rowIdNumber() const { return fnd::Value(rowId()); }
    std::optional<fnd::Date> creationDate() const;
    void setCreationDate(std::optional<fnd::Date> date);
    std::optional<std::string> annotation() const;
    void setAnnotation(std::optional<std::string> annotation);
    std::optional<VDTagSet> tags() const;
    void setTags(std::optional<VDTagSet> tags);
    // The tags without a copy (null: none); the set never changes, a new one replaces it.
    std::shared_ptr<const VDTagSet> sharedTags() const;
    std::optional<fnd::Dictionary> info() const;
    void setInfo(std::optional<fnd::Dictionary> info);
    std::int64_t status() const;
    void setStatus(std::int64_t status);
    std::int64_t imageTimestamp() const;
    void setImageTimestamp(std::int64_t t);
    std::int64_t thumbnailTimestamp() const;
    void setThumbnailTimestamp(std::int64_t t);
    std::int64_t creationDateTimestamp() const;
    void setCreationDateTimestamp(std::int64_t t);
    std::int64_t annotationTimestamp() const;
    void setAnnotationTimestamp(std::int64_t t);
    std::int64_t tagsTimestamp() const;
    void setTagsTimestamp(std::int64_t t);
    std::int64_t infoTimestamp() const;
    void setInfoTimestamp(std::int64_t t);
    std::optional<std::string> transientImageName() const;
    void setTransientImageName(std::optional<std::string> name);
    std::optional<std::string> transientThumbnailName() const;
    void setTransientThumbnailName(std::optional<std::string> name);
    bool created() const;
    void setCreated(bool created);
    bool deleted() const;
    void setDeleted(bool deleted);
    bool modified() const;
    void setModified(bool modified);
    const std::string& uniqueId() const { return uniqueId_; }
    // The store's read-only flag; false without a store.
    bool isReadOnly() const;

    // Whether a search text, folded by fnd::foldedString with vd_searchFoldingOptions(), is found in the note: some
    // tag begins with it, else the annotation contains it; an empty text is found nowhere. The note folds its
    // annotation and tags on the first search after a change of either and keeps them, so that a search over many
    // notes compares bytes and folds only what changed since the last one.
    bool matchesFoldedSearchText(const std::string& foldedText) const;

    // Every change of a field the notes list is built from (store, storeId, creation date, annotation, tags) adds
    // one to the note's listing version and to the listing generation that all notes share. Both are read without
    // the note's lock: a list that kept what it built from can tell with one number that no note changed since,
    // and else which notes did. Any thread.
    std::uint64_t listingVersion() const { return listingVersion_.load(std::memory_order_acquire); }
    static std::uint64_t listingGeneration();
    VDNoteListingFields listingFields() const;

    // Number of local changes applied to the note so far. A row of the note read before the latest change is stale:
    // the store compares this count before it applies such a row to the note.
    std::uint64_t localChangeCount() const;
    void countLocalChange();

private:
    // Counts a change of a listed field (see listingVersion). REQUIRES: mutex_ held.
    void listingFieldChanged();

    mutable std::mutex mutex_;
    std::weak_ptr<VDNoteStore> store_;
    std::string storeId_;
    std::int64_t rowId_ = 0;
    std::optional<fnd::Date> creationDate_;
    std::optional<std::string> annotation_;
    // Shared with the notes that have the same tags when read from the database (null: none).
    std::shared_ptr<const VDTagSet> tags_;
    std::optional<fnd::Dictionary> info_;
    std::int64_t status_ = VDNoteStatusLocal;
    std::int64_t imageTimestamp_ = 0;
    std::int64_t thumbnailTimestamp_ = 0;
    std::int64_t creationDateTimestamp_ = 0;
    std::int64_t annotationTimestamp_ = 0;
    std::int64_t tagsTimestamp_ = 0;
    std::int64_t infoTimestamp_ = 0;
    std::optional<std::string> transientImageName_;
    std::optional<std::string> transientThumbnailName_;
    bool created_ = false;
    bool deleted_ = false;
    bool modified_ = false;
    std::uint64_t localChangeCount_ = 0;
    // The annotation ("" for none) and tags folded for search; current only while searchFoldingCurrent_, which
    // every change of the annotation or the tags clears.
    mutable std::string foldedAnnotation_;
    mutable std::vector<std::string> foldedTags_;
    mutable bool searchFoldingCurrent_ = false;
    std::atomic<std::uint64_t> listingVersion_{0};
    const std::string uniqueId_;
};

using VDNotePtr = std::shared_ptr<VDNote>;

// Notes in ascending creation date (a note without a date sorts first).
std::vector<VDNotePtr> vd_sortedNotesArray(const std::vector<VDNotePtr>& notes);
// The notes whose field `key` equals `value`; a note whose field is absent never matches.
std::vector<VDNotePtr> vd_filteredNoteArrayWithKey(const std::vector<VDNotePtr>& notes, const std::string& key,
                                                   const fnd::Value& value);

// What a service lists for one of its notes.
struct VDNoteDescriptor {
    std::string storeId;
    std::uint64_t noteHash = 0;
    std::optional<fnd::Date> creationDate;

    static VDNoteDescriptor descriptorWithStoreId(std::string storeId, std::uint64_t hash,
                                                  std::optional<fnd::Date> creationDate = std::nullopt) {
        return VDNoteDescriptor{std::move(storeId), hash, creationDate};
    }
    // "Store Id= <id>, hash= <hash>, order= <date>".
    std::string description() const;
    bool operator==(const VDNoteDescriptor&) const = default;
};

// Shortens a text for log lines: up to 12 characters whole, else the first 12 and "…".
std::string vd_shortenedForLog(const std::string& text);
