/*
 * Keeps the fields of a note behind a mutex of its own and converts them to and from entries, the
 * keyed form. A new note is filled from an entry or straight from row fields; a live one takes an
 * entry key by key, writes the values that differ and then tells its store which keys changed.
 * Changes to the fields a notes list shows also move two counters and drop the folded search text,
 * under that same lock. The mutex is not recursive, so code that holds it reads members directly
 * and calls no locking accessor.
 */
#include "VDNote.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <span>

#include "DateAdditions.h"
#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Locale.h"
#include "StringAdditions.h"
#include "VDNoteStore.h"

namespace {

// A seventh field time would need a place here, in kUpdateKeys, in the bit order of VDNoteFields
// and in both key chains of VDNote. The order within this array has no effect, since it is only
// searched and maximised over.
constexpr std::array<const char*, 6> kTimestampKeys = {
    VDNoteEntryKeyAnnotationTimestamp, VDNoteEntryKeyCreationDateTimestamp, VDNoteEntryKeyImageTimestamp,
    VDNoteEntryKeyTagsTimestamp,       VDNoteEntryKeyThumbnailTimestamp,    VDNoteEntryKeyInfoTimestamp,
};

// The keys an update compares, in order: the row id, then every key a note entry carries.
constexpr std::array<const char*, 17> kUpdateKeys = {
    VDNoteEntryKeyRowId,
    VDNoteEntryKeyAnnotation,
    VDNoteEntryKeyAnnotationTimestamp,
    VDNoteEntryKeyInfo,
    VDNoteEntryKeyInfoTimestamp,
    VDNoteEntryKeyCreationDate,
    VDNoteEntryKeyCreationDateTimestamp,
    VDNoteEntryKeyImageTimestamp,
    VDNoteEntryKeyThumbnailTimestamp,
    VDNoteEntryKeyStoreId,
    VDNoteEntryKeyTags,
    VDNoteEntryKeyTagsTimestamp,
    VDNoteEntryKeyTransientImageName,
    VDNoteEntryKeyTransientThumbnailName,
    VDNoteEntryKeyModified,
    VDNoteEntryKeyDeleted,
    VDNoteEntryKeyCreated,
};

// The comparison is between a std::string and a character pointer, so it goes by content and not
// by address.
bool isTimestampKey(const std::string& key) {
    return std::find_if(kTimestampKeys.begin(), kTimestampKeys.end(), [&](const char* k) { return key == k; }) !=
           kTimestampKeys.end();
}

// Equality in the manner of value objects: numbers compare by value whatever their kind (a flag read from an
// integer column equals the boolean), everything else by type and content.
bool looselyEqual(const fnd::Value& a, const fnd::Value& b) {
    // Two integers are compared as integers, because a double cannot hold every 64-bit value
    // exactly. Once either side is real both go through double, so 2 equals 2.0, and a column
    // value of 1 equals true.
    if (a.isNumber() && b.isNumber()) {
        if (a.isReal() || b.isReal()) {
            return a.doubleValue() == b.doubleValue();
        }
        return a.integerValue() == b.integerValue();
    }
    return a == b;
}

// A value of another type, null included, gives no string, so setting a number on an optional text
// field clears that field.
std::optional<std::string> optionalString(const fnd::Value& value) {
    if (const auto* s = value.getString()) {
        return *s;
    }
    return std::nullopt;
}

} // namespace

// The set iterates in ascending order without repeats, so equal tag sets give equal arrays. The
// comparison in updateWithNoteEntry depends on that.
fnd::Value vd_valueFromTags(const VDTagSet& tags) {
    fnd::Array array;
    array.reserve(tags.size());
    for (const auto& tag : tags) {
        array.emplace_back(tag);
    }
    return fnd::Value(std::move(array));
}

VDTagSet vd_tagsFromValue(const fnd::Value& value) {
    VDTagSet tags;
    if (const auto* array = value.getArray()) {
        for (const auto& element : *array) {
            // An element that is no string is skipped and the rest are kept; repeated tags
            // collapse in the set.
            if (const auto* s = element.getString()) {
                tags.insert(*s);
            }
        }
    }
    return tags;
}

std::uint64_t vd_storeHash(const VDNoteEntry& entry) {
    auto it = entry.find(VDNoteEntryKeyStoreHash);
    // The entry holds the hash as a signed 64-bit integer and the cast restores the unsigned
    // value: -1 reads as 18446744073709551615. A result of 0 does not tell a missing hash from one
    // that is 0.
    return it == entry.end() ? 0 : static_cast<std::uint64_t>(it->second.integerValue());
}

std::int64_t vd_latestTimestamp(const VDNoteEntry& entry) {
    std::int64_t latest = 0;
    bool first = true;
    for (const char* key : kTimestampKeys) {
        auto it = entry.find(key);
        std::int64_t t = it == entry.end() ? 0 : it->second.integerValue();
        // The first time is taken as it is, not compared with 0, so the result can be negative,
        // but only when all six are present and negative. With five times at -3 and one missing,
        // the missing one counts as 0 and the result is 0.
        latest = first ? t : std::max(latest, t);
        first = false;
    }
    return latest;
}

VDNoteEntry vd_noteEntryByReplacingKey(const VDNoteEntry& entry, const std::string& key, const fnd::Value& value) {
    VDNoteEntry copy = entry;
    // Null removes the key instead of being stored under it, so the copy reads like an entry that
    // never had the field.
    if (value.isNull()) {
        copy.erase(key);
    } else {
        copy[key] = value;
    }
    return copy;
}

std::string vd_stringWithQuestionMarkSequence(std::size_t count) {
    if (count == 0) {
        return {};
    }
    std::string out = "?";
    // Each placeholder after the first adds three characters, so the final length is 3 * count -
    // 2: for 3 it is "?, ?, ?", 7 characters within the 9 reserved.
    out.reserve(count * 3);
    for (std::size_t i = 1; i < count; ++i) {
        out += ", ?";
    }
    return out;
}

std::string vd_shortenedForLog(const std::string& text) {
    // Count characters, not bytes, so that a multi-byte character is never cut in half.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In UTF-8 a continuation byte has the form 10xxxxxx, so any other byte starts a
        // character. "é" is C3 A9: C3 counts, A9 does not.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut comes only at the start of a thirteenth character, so a text of exactly 12
            // is returned whole.
            if (characters == 12) {
                return text.substr(0, i) + "…";
            }
            ++characters;
        }
    }
    return text;
}

namespace {

// An identifier no other note of this process has: one random identifier drawn per process and a counter. It keys
// caches and index maps in memory only, and a store opening makes one per note, where asking the kernel for fresh
// random bytes each time was a system call per note.
std::string newNoteUniqueId() {
    // The static is initialised once even when several threads make their first note together. Ids
    // then run base-0, base-1 and so on.
    static const std::string base = ex_stringWithNewUUID() + "-";
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough: the addition is atomic, so no two calls get the same number, and no
    // other data is published through the counter.
    return base + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// The keys of kUpdateKeys as strings made once: entries are maps keyed by strings, and a look-up by a character
// pointer would build a string for each.
const std::array<std::string, kUpdateKeys.size()>& updateKeyStrings() {
    // The strings keep the order of kUpdateKeys and live until the process ends, so callers may
    // hold the reference.
    static const std::array<std::string, kUpdateKeys.size()> strings = [] {
        std::array<std::string, kUpdateKeys.size()> out;
        for (std::size_t i = 0; i < kUpdateKeys.size(); ++i) {
            out[i] = kUpdateKeys[i];
        }
        return out;
    }();
    return strings;
}

} // namespace

// The id is const and is given here, so it stays the same however often the note's fields are
// replaced.
VDNote::VDNote() : uniqueId_(newNoteUniqueId()) {}

std::shared_ptr<VDNote> VDNote::noteFromNoteEntry(const VDNoteEntry& entry) {
    auto note = std::make_shared<VDNote>();
    // What updateWithNoteEntry does to a new note, without comparing each field with its default first: a note
    // without a store reports no change to anyone.
    const auto deleted = entry.find(VDNoteEntryKeyDeleted);
    // A deleted entry contributes nothing else: the new note keeps its default row id and an empty
    // store id.
    if (deleted != entry.end() && deleted->second.boolValue()) {
        note->setDeleted(true);
        return note;
    }
    for (const std::string& key : updateKeyStrings()) {
        const auto it = entry.find(key);
        if (it == entry.end() || it->second.isNull()) {
            // Absent fields keep their defaults (a missing field time is 0, and said so).
            if (isTimestampKey(key)) {
                EXLogError("Missing timestamp, working around.");
            }
            continue;
        }
        // This goes through the same conversion as a later update, so a value of the wrong type
        // ends up the same way in both.
        note->setValueForKey(key, it->second);
    }
    return note;
}

// The store hash of the fields is not taken over, as a note has no member for it, and the status
// keeps its default, local.
std::shared_ptr<VDNote> VDNote::noteFromFields(VDNoteFields&& fields) {
    auto note = std::make_shared<VDNote>();
    // What noteFromNoteEntry does with the fields' entry: a deleted note is only marked deleted.
    if (fields.deleted.value_or(false)) {
        note->deleted_ = true;
        return note;
    }
    // One mask test spares a complete row the loop. Otherwise each clear bit logs one line: 0x3d
    // lacks only bit 1, the thumbnail time, and logs once. The time itself needs no repair, since
    // a missing one is already 0 in the fields.
    if ((fields.presentTimestamps & VDNoteFields::kAllTimestamps) != VDNoteFields::kAllTimestamps) {
        for (unsigned bit = 0; bit < 6; ++bit) {
            if (!(fields.presentTimestamps & (1u << bit))) {
                EXLogError("Missing timestamp, working around.");
            }
        }
    }
    // The note is not shared yet: no other thread can see it, so its fields are set without the lock.
    note->rowId_ = fields.rowId;
    // Writing the members directly skips listingFieldChanged, so the note's listing version is
    // still 0 when it is returned; setStore counts the first change. The folded search text starts
    // out as not current, so the first search builds it.
    note->storeId_ = std::move(fields.storeId);
    note->creationDate_ = fields.creationDate;
    note->annotation_ = std::move(fields.annotation);
    note->info_ = std::move(fields.info);
    // Only the pointer moves, so notes whose rows have the same tags go on sharing one set.
    note->tags_ = std::move(fields.tags);
    note->imageTimestamp_ = fields.imageTimestamp;
    note->thumbnailTimestamp_ = fields.thumbnailTimestamp;
    note->creationDateTimestamp_ = fields.creationDateTimestamp;
    note->annotationTimestamp_ = fields.annotationTimestamp;
    note->tagsTimestamp_ = fields.tagsTimestamp;
    note->infoTimestamp_ = fields.infoTimestamp;
    note->transientImageName_ = std::move(fields.transientImageName);
    note->transientThumbnailName_ = std::move(fields.transientThumbnailName);
    note->modified_ = fields.modified;
    note->created_ = fields.created;
    return note;
}

// Row id, store id, modified and created are written whatever their value; the other fields appear
// only when the row had them. So an empty store id is present here, while VDNote::noteEntry leaves
// it out.
VDNoteEntry VDNoteFields::entry() const {
    VDNoteEntry entry;
    entry.emplace(VDNoteEntryKeyRowId, fnd::Value(rowId));
    entry.emplace(VDNoteEntryKeyStoreId, fnd::Value(storeId));
    if (storeHash) {
        entry.emplace(VDNoteEntryKeyStoreHash, fnd::Value(*storeHash));
    }
    if (creationDate) {
        entry.emplace(VDNoteEntryKeyCreationDate, fnd::Value(*creationDate));
    }
    if (annotation) {
        entry.emplace(VDNoteEntryKeyAnnotation, fnd::Value(*annotation));
    }
    if (info) {
        entry.emplace(VDNoteEntryKeyInfo, fnd::Value(*info));
    }
    if (tags) {
        entry.emplace(VDNoteEntryKeyTags, vd_valueFromTags(*tags));
    }
    // The order must match the bits of presentTimestamps: bit 0 is the image time, bit 5 the info
    // time. Swapping two lines would store times under the wrong keys.
    const std::pair<const char*, std::int64_t> times[] = {
        {VDNoteEntryKeyImageTimestamp, imageTimestamp},
        {VDNoteEntryKeyThumbnailTimestamp, thumbnailTimestamp},
        {VDNoteEntryKeyCreationDateTimestamp, creationDateTimestamp},
        {VDNoteEntryKeyAnnotationTimestamp, annotationTimestamp},
        {VDNoteEntryKeyTagsTimestamp, tagsTimestamp},
        {VDNoteEntryKeyInfoTimestamp, infoTimestamp},
    };
    for (unsigned bit = 0; bit < 6; ++bit) {
        // The bit decides, not the value: a time of 0 that the row really had is written, and a
        // missing one is left out. With 0x01 only the image time goes in.
        if (presentTimestamps & (1u << bit)) {
            entry.emplace(times[bit].first, fnd::Value(times[bit].second));
        }
    }
    if (transientImageName) {
        entry.emplace(VDNoteEntryKeyTransientImageName, fnd::Value(*transientImageName));
    }
    if (transientThumbnailName) {
        entry.emplace(VDNoteEntryKeyTransientThumbnailName, fnd::Value(*transientThumbnailName));
    }
    entry.emplace(VDNoteEntryKeyModified, fnd::Value(modified));
    if (deleted) {
        entry.emplace(VDNoteEntryKeyDeleted, fnd::Value(*deleted));
    }
    entry.emplace(VDNoteEntryKeyCreated, fnd::Value(created));
    return entry;
}

bool VDNote::updateWithNoteEntry(const VDNoteEntry& entry) {
    auto deleted = entry.find(VDNoteEntryKeyDeleted);
    // The deleted flag is looked at before anything else, so the other fields keep their old
    // values, and this path neither calls the store nor reports a change.
    if (deleted != entry.end() && deleted->second.boolValue()) {
        setDeleted(true);
        return false;
    }
    std::set<std::string> changed;
    for (const char* key : kUpdateKeys) {
        auto it = entry.find(key);
        // An absent key is treated as null, so the entry stands for the whole note: an annotation
        // it lacks is cleared, and a missing row id sets the note's to 0. A partial entry is
        // therefore no way to change a single field.
        const fnd::Value& newValue = it == entry.end() ? fnd::nullValue() : it->second;
        const bool timestampKey = isTimestampKey(key);
        if (newValue.isNull() && timestampKey) {
            // An absent field time always counts as a change, so that the store hears of the gap.
            EXLogError("Missing timestamp, working around.");
            setValueForKey(key, fnd::Value(std::int64_t{0}));
            changed.insert(key);
            continue;
        }
        fnd::Value current = valueForKey(key);
        // Equal values are not written again, so an entry that brings nothing new for the listed
        // fields leaves the listing version and the folded text alone.
        if (looselyEqual(current, newValue)) {
            continue;
        }
        setValueForKey(key, newValue);
        changed.insert(key);
    }
    // The note's mutex is free here, because valueForKey and setValueForKey hold it only for their
    // own duration; the store can read the note while it handles the call. The call is made even
    // when the set of changed keys is empty. shared_from_this requires that a std::shared_ptr owns
    // the note.
    if (auto store = this->store()) {
        store->notifyChangesForNote(shared_from_this(), changed, 1);
    }
    return !changed.empty();
}

VDNoteEntry VDNote::noteEntry() const {
    VDNoteEntry entry;
    // Everything an update compares but the row id, which the entry of a note object does not carry.
    const auto keys = std::span(kUpdateKeys).subspan(1);
    // The row id is skipped by position, so it has to stay first in kUpdateKeys.
    for (const char* key : keys) {
        fnd::Value value = valueForKey(key);
        // Null fields leave no key at all. An empty store id reads as null and is left out too,
        // whereas an empty tag set is present as an empty array.
        if (!value.isNull()) {
            entry[key] = std::move(value);
        }
    }
    return entry;
}

std::string VDNote::tagStringFromTags(const std::optional<VDTagSet>& tags) {
    if (!tags || tags->empty()) {
        return {};
    }
    std::vector<std::string> sorted(tags->begin(), tags->end());
    // The set delivers the tags in byte order and the stable sort keeps it for tags that differ
    // only in case, so the string is the same each time: Work, home and work give
    // "home,Work,work".
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return fnd::asciiLowercased(a) < fnd::asciiLowercased(b);
    });
    std::string out;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) {
            out += ",";
        }
        out += sorted[i];
    }
    return out;
}

VDTagSet VDNote::tagsFromTagString(const std::string& tagString) {
    VDTagSet tags;
    // Without this return the loop would insert one empty tag for an empty string.
    if (tagString.empty()) {
        return tags;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t comma = tagString.find(',', start);
        // Pieces are taken as they are, with no trimming and empty ones kept: "b,a,,a" gives the
        // set of "", "a" and "b", and "a, b" gives "a" and " b".
        tags.insert(tagString.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        // After a trailing comma the start equals the length, which substr accepts, giving one
        // last empty tag.
        start = comma + 1;
    }
    return tags;
}

std::int64_t VDNote::timestamp() const {
    // One lock covers all six reads, so the maximum belongs to a single state of the note; six
    // getter calls could mix two.
    std::lock_guard lock(mutex_);
    return std::max({imageTimestamp_, thumbnailTimestamp_, creationDateTimestamp_, annotationTimestamp_, tagsTimestamp_,
                     infoTimestamp_});
}

std::string VDNote::description() const {
    std::lock_guard lock(mutex_);
    // The temporary strings behind the c_str() pointers live until the end of the full expression,
    // so they are valid while ex_format runs. Moving one of them to a pointer variable before the
    // call would leave it dangling.
    return ex_format("Note %p: rowId=%lld mod=%d del=%d storeId=%s creationDate=%s, annotation=%s, tags=(%s), "
                     "transientImageName=%s",
                     static_cast<const void*>(this), static_cast<long long>(rowId_), modified_ ? 1 : 0,
                     deleted_ ? 1 : 0, vd_shortenedForLog(storeId_).c_str(),
                     creationDate_ ? ex_standardYearMonthDayHourMinuteRepresentation(*creationDate_).c_str() : "(null)",
                     annotation_ ? vd_shortenedForLog(*annotation_).c_str() : "(null)",
                     tagStringFromTags(tags_ ? std::optional<VDTagSet>(*tags_) : std::nullopt).c_str(),
                     transientImageName_ ? vd_shortenedForLog(*transientImageName_).c_str() : "(null)");
}

fnd::Value VDNote::valueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto opt = [](const auto& o) -> fnd::Value { return o ? fnd::Value(*o) : fnd::Value(); };
    if (key == VDNoteEntryKeyRowId)
        return fnd::Value(rowId_);
    // An empty store id reads as absent, so a note without one matches an entry without one.
    if (key == VDNoteEntryKeyStoreId)
        return storeId_.empty() ? fnd::Value() : fnd::Value(storeId_);
    if (key == VDNoteEntryKeyCreationDate)
        return opt(creationDate_);
    if (key == VDNoteEntryKeyAnnotation)
        return opt(annotation_);
    if (key == VDNoteEntryKeyInfo)
        return opt(info_);
    // No set and an empty set differ: the first reads as null, the second as an empty array.
    if (key == VDNoteEntryKeyTags)
        return tags_ ? vd_valueFromTags(*tags_) : fnd::Value();
    if (key == VDNoteEntryKeyStatus)
        return fnd::Value(status_);
    if (key == VDNoteEntryKeyImageTimestamp)
        return fnd::Value(imageTimestamp_);
    if (key == VDNoteEntryKeyThumbnailTimestamp)
        return fnd::Value(thumbnailTimestamp_);
    if (key == VDNoteEntryKeyCreationDateTimestamp)
        return fnd::Value(creationDateTimestamp_);
    if (key == VDNoteEntryKeyAnnotationTimestamp)
        return fnd::Value(annotationTimestamp_);
    if (key == VDNoteEntryKeyTagsTimestamp)
        return fnd::Value(tagsTimestamp_);
    if (key == VDNoteEntryKeyInfoTimestamp)
        return fnd::Value(infoTimestamp_);
    if (key == VDNoteEntryKeyTransientImageName)
        return opt(transientImageName_);
    if (key == VDNoteEntryKeyTransientThumbnailName)
        return opt(transientThumbnailName_);
    if (key == VDNoteEntryKeyCreated)
        return fnd::Value(created_);
    if (key == VDNoteEntryKeyDeleted)
        return fnd::Value(deleted_);
    if (key == VDNoteEntryKeyModified)
        return fnd::Value(modified_);
    return fnd::Value();
}

// The branches for store id, creation date, annotation and tags call listingFieldChanged after the
// assignment and with the lock held; a new listed field has to do the same. A date or dictionary
// field given a value of another type is cleared.
void VDNote::setValueForKey(const std::string& key, const fnd::Value& value) {
    std::lock_guard lock(mutex_);
    if (key == VDNoteEntryKeyRowId) {
        rowId_ = value.integerValue();
    } else if (key == VDNoteEntryKeyStoreId) {
        storeId_ = value.stringValue();
        listingFieldChanged();
    } else if (key == VDNoteEntryKeyCreationDate) {
        creationDate_ = value.getDate() ? std::optional<fnd::Date>(*value.getDate()) : std::nullopt;
        listingFieldChanged();
    } else if (key == VDNoteEntryKeyAnnotation) {
        annotation_ = optionalString(value);
        listingFieldChanged();
    } else if (key == VDNoteEntryKeyInfo) {
        info_ = value.getDictionary() ? std::optional<fnd::Dictionary>(*value.getDictionary()) : std::nullopt;
    } else if (key == VDNoteEntryKeyTags) {
        // Only null removes the tags. Another value that is no array leaves the note with an empty
        // set.
        tags_ = value.isNull() ? nullptr : std::make_shared<const VDTagSet>(vd_tagsFromValue(value));
        listingFieldChanged();
    } else if (key == VDNoteEntryKeyStatus) {
        status_ = value.integerValue();
    } else if (key == VDNoteEntryKeyImageTimestamp) {
        imageTimestamp_ = value.integerValue();
    } else if (key == VDNoteEntryKeyThumbnailTimestamp) {
        thumbnailTimestamp_ = value.integerValue();
    } else if (key == VDNoteEntryKeyCreationDateTimestamp) {
        creationDateTimestamp_ = value.integerValue();
    } else if (key == VDNoteEntryKeyAnnotationTimestamp) {
        annotationTimestamp_ = value.integerValue();
    } else if (key == VDNoteEntryKeyTagsTimestamp) {
        tagsTimestamp_ = value.integerValue();
    } else if (key == VDNoteEntryKeyInfoTimestamp) {
        infoTimestamp_ = value.integerValue();
    } else if (key == VDNoteEntryKeyTransientImageName) {
        transientImageName_ = optionalString(value);
    } else if (key == VDNoteEntryKeyTransientThumbnailName) {
        transientThumbnailName_ = optionalString(value);
    } else if (key == VDNoteEntryKeyCreated) {
        created_ = value.boolValue();
    } else if (key == VDNoteEntryKeyDeleted) {
        deleted_ = value.boolValue();
    } else if (key == VDNoteEntryKeyModified) {
        modified_ = value.boolValue();
    }
}

// Getters return copies, so the result stays valid when another thread sets the field. These
// setters do not count a listing change, so a field shown in the notes list needs a setter written
// out like setStoreId.
#define VD_NOTE_ACCESSORS(Type, getter, setter, member)                                                                \
    Type VDNote::getter() const {                                                                                      \
        std::lock_guard lock(mutex_);                                                                                  \
        return member;                                                                                                 \
    }                                                                                                                  \
    void VDNote::setter(Type value) {                                                                                  \
        std::lock_guard lock(mutex_);                                                                                  \
        member = std::move(value);                                                                                     \
    }

VD_NOTE_ACCESSORS(std::int64_t, rowId, setRowId, rowId_)
VD_NOTE_ACCESSORS(std::optional<fnd::Dictionary>, info, setInfo, info_)
VD_NOTE_ACCESSORS(std::int64_t, status, setStatus, status_)
VD_NOTE_ACCESSORS(std::int64_t, imageTimestamp, setImageTimestamp, imageTimestamp_)
VD_NOTE_ACCESSORS(std::int64_t, thumbnailTimestamp, setThumbnailTimestamp, thumbnailTimestamp_)
VD_NOTE_ACCESSORS(std::int64_t, creationDateTimestamp, setCreationDateTimestamp, creationDateTimestamp_)
VD_NOTE_ACCESSORS(std::int64_t, annotationTimestamp, setAnnotationTimestamp, annotationTimestamp_)
VD_NOTE_ACCESSORS(std::int64_t, tagsTimestamp, setTagsTimestamp, tagsTimestamp_)
VD_NOTE_ACCESSORS(std::int64_t, infoTimestamp, setInfoTimestamp, infoTimestamp_)
VD_NOTE_ACCESSORS(std::optional<std::string>, transientImageName, setTransientImageName, transientImageName_)
VD_NOTE_ACCESSORS(std::optional<std::string>, transientThumbnailName, setTransientThumbnailName,
                  transientThumbnailName_)
VD_NOTE_ACCESSORS(bool, created, setCreated, created_)
VD_NOTE_ACCESSORS(bool, deleted, setDeleted, deleted_)
VD_NOTE_ACCESSORS(bool, modified, setModified, modified_)

#undef VD_NOTE_ACCESSORS

std::string VDNote::storeId() const {
    std::lock_guard lock(mutex_);
    return storeId_;
}

void VDNote::setStoreId(std::string storeId) {
    std::lock_guard lock(mutex_);
    storeId_ = std::move(storeId);
    // The change is counted without comparing old and new, so setting the same id again also moves
    // the counters.
    listingFieldChanged();
}

std::optional<fnd::Date> VDNote::creationDate() const {
    std::lock_guard lock(mutex_);
    return creationDate_;
}

void VDNote::setCreationDate(std::optional<fnd::Date> date) {
    std::lock_guard lock(mutex_);
    creationDate_ = date;
    listingFieldChanged();
}

std::optional<std::string> VDNote::annotation() const {
    std::lock_guard lock(mutex_);
    return annotation_;
}

void VDNote::setAnnotation(std::optional<std::string> annotation) {
    std::lock_guard lock(mutex_);
    annotation_ = std::move(annotation);
    listingFieldChanged();
}

std::optional<VDTagSet> VDNote::tags() const {
    std::lock_guard lock(mutex_);
    return tags_ ? std::optional<VDTagSet>(*tags_) : std::nullopt;
}

std::shared_ptr<const VDTagSet> VDNote::sharedTags() const {
    std::lock_guard lock(mutex_);
    // The caller shares ownership of the set, so it stays alive and unchanged even if setTags
    // replaces the note's pointer meanwhile.
    return tags_;
}

void VDNote::setTags(std::optional<VDTagSet> tags) {
    // The new set is built before the lock is taken, which keeps the allocation out of the locked
    // section. No tags gives a null pointer, and an empty set gives a pointer to an empty set.
    std::shared_ptr<const VDTagSet> shared = tags ? std::make_shared<const VDTagSet>(std::move(*tags)) : nullptr;
    std::lock_guard lock(mutex_);
    tags_ = std::move(shared);
    listingFieldChanged();
}

// The searched text and the note's own text must be folded with these same options, because
// matching afterwards compares plain bytes.
std::uint32_t vd_searchFoldingOptions() {
    return fnd::CaseInsensitiveSearch | fnd::DiacriticInsensitiveSearch;
}

bool VDNote::matchesFoldedSearchText(const std::string& foldedText) const {
    // Every string begins with and contains the empty string, so without this test an empty search
    // would match each note that has a tag or even an empty annotation.
    if (foldedText.empty()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // The method is const, but it refills the mutable cache, so the lock covers writes as well as
    // reads. The flag is set only once both parts are rebuilt.
    if (!searchFoldingCurrent_) {
        foldedAnnotation_ = annotation_ ? fnd::foldedString(*annotation_, vd_searchFoldingOptions()) : std::string();
        foldedTags_.clear();
        if (tags_) {
            foldedTags_.reserve(tags_->size());
            for (const auto& tag : *tags_) {
                foldedTags_.push_back(fnd::foldedString(tag, vd_searchFoldingOptions()));
            }
        }
        searchFoldingCurrent_ = true;
    }
    // Tags match at the start only and the annotation anywhere: "ork" does not find the tag "Work"
    // but does find an annotation with "Homework".
    for (const auto& tag : foldedTags_) {
        if (tag.starts_with(foldedText)) {
            return true;
        }
    }
    return foldedAnnotation_.find(foldedText) != std::string::npos;
}

std::shared_ptr<VDNoteStore> VDNote::store() const {
    std::lock_guard lock(mutex_);
    // The result is null when no store was set or the store is gone. Otherwise the returned
    // pointer keeps the store alive while the caller uses it.
    return store_.lock();
}

void VDNote::setStore(const std::weak_ptr<VDNoteStore>& store) {
    std::lock_guard lock(mutex_);
    store_ = store;
    listingFieldChanged();
}

namespace {

std::atomic<std::uint64_t> listingGenerationOfAllNotes{0};

} // namespace

void VDNote::listingFieldChanged() {
    // The flag is cleared for a change of store, store id or date as well; that costs one needless
    // folding but never leaves old text in use.
    searchFoldingCurrent_ = false;
    // The note's version goes up before the shared generation. With release here and acquire in
    // the readers, a thread that sees the new generation also sees the new version of the note
    // that caused it.
    listingVersion_.fetch_add(1, std::memory_order_release);
    listingGenerationOfAllNotes.fetch_add(1, std::memory_order_release);
}

std::uint64_t VDNote::listingGeneration() {
    // A list should read this before it reads the notes. If it read 7 and a note changes while it
    // is being built, the next check finds 8 and the change is not missed.
    return listingGenerationOfAllNotes.load(std::memory_order_acquire);
}

VDNoteListingFields VDNote::listingFields() const {
    std::lock_guard lock(mutex_);
    // Relaxed order is enough, since the version is only raised with this mutex held; the number
    // therefore belongs to exactly these fields.
    return {store_, creationDate_, tags_, listingVersion_.load(std::memory_order_relaxed)};
}

bool VDNote::isReadOnly() const {
    // store() has released the note's lock by the time the store is asked, so the two are not held
    // together through this call.
    auto store = this->store();
    return store ? store->isReadOnly() : false;
}

std::uint64_t VDNote::localChangeCount() const {
    std::lock_guard lock(mutex_);
    return localChangeCount_;
}

void VDNote::countLocalChange() {
    std::lock_guard lock(mutex_);
    // Neither the setters nor updateWithNoteEntry call this, so code that makes a local change has
    // to count it itself.
    ++localChangeCount_;
}

std::vector<VDNotePtr> vd_sortedNotesArray(const std::vector<VDNotePtr>& notes) {
    std::vector<std::pair<std::optional<fnd::Date>, VDNotePtr>> keyed;
    keyed.reserve(notes.size());
    for (const auto& note : notes) {
        // Each date is read once, before sorting. Reading it inside the comparison would take a
        // lock every time, and a date changed by another thread during the sort could make the
        // order inconsistent, which std::stable_sort does not allow.
        keyed.emplace_back(note->creationDate(), note);
    }
    // An empty optional is less than any date, which puts undated notes first; notes with equal
    // dates keep their order from the input.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VDNotePtr> out;
    out.reserve(keyed.size());
    for (auto& [date, note] : keyed) {
        out.push_back(std::move(note));
    }
    return out;
}

std::vector<VDNotePtr> vd_filteredNoteArrayWithKey(const std::vector<VDNotePtr>& notes, const std::string& key,
                                                   const fnd::Value& value) {
    std::vector<VDNotePtr> out;
    for (const auto& note : notes) {
        fnd::Value field = note->valueForKey(key);
        // A null value or a key that is no field of the note gives an empty result. The loose
        // comparison lets 1 select the notes whose flag is true.
        if (!field.isNull() && looselyEqual(field, value)) {
            out.push_back(note);
        }
    }
    return out;
}

std::string VDNoteDescriptor::description() const {
    // The unsigned hash is printed as a signed number, so one with the top bit set appears
    // negative in the log: 18446744073709551615 shows as -1.
    return ex_format("Store Id= %s, hash= %lld, order= %s", storeId.c_str(), static_cast<long long>(noteHash),
                     creationDate ? ex_ISORepresentation(*creationDate).c_str() : "(null)");
}
