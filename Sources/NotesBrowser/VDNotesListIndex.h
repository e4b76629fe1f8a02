// VDNotesListIndex: what the notes list is built from, kept between builds so that a keystroke of search reads no
// note it already knows. It holds the notes it was last given, sorted as the list shows them (creation date, newest
// first, then storeId), each with its month, store, tags and listing version, and every annotation folded into one
// text buffer and every distinct tag folded once (folded ahead by foldSome, or when a search first asks).
//
// An update compares the notes given with the ones held (pointers, in order) and the notes' listing generation with
// the one last seen: the same notes and no change since read nothing from any note. A changed generation re-reads
// only the notes whose listing version moved (their text to be folded again); other notes are
// read again in full.
//
// The index holds its notes strongly until it is given others. Owned by VDNotesSectionsBuilder; main queue only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Foundation/Locale.h"
#include "VDNote.h"
#include "VDNoteStore.h"

class VDNotesListIndex {
public:
    struct Entry {
        VDNotePtr note;
        fnd::Date date; // the creation date; the reference date for a note without one
        fnd::YearMonth month;
        std::uint64_t listingVersion = 0;
        std::uint32_t store = 0; // in stores_; kNoStore when the note had no live store when read
        std::shared_ptr<const VDTagSet> tags;
        // The folded annotation: text_[textBegin, textEnd); the folded tags: tagIds_[tagsBegin, tagsEnd). Current
        // while not textStale.
        std::size_t textBegin = 0, textEnd = 0;
        std::uint32_t tagsBegin = 0, tagsEnd = 0;
        bool textStale = false;
    };

    // `calendar` gives each note its month; it must outlive the index.
    explicit VDNotesListIndex(const fnd::Calendar& calendar) : calendar_(calendar) {}
    VDNotesListIndex(const VDNotesListIndex&) = delete;
    VDNotesListIndex& operator=(const VDNotesListIndex&) = delete;

    // Brings the index up to date with `notes` (null pointers are skipped).
    void update(const std::vector<VDNotePtr>& notes);

    // The entries (indexes into entries(), in list order) whose store is still there and is `filteredStore` when one
    // is given, that carry every tag of `filteredTags` (none or empty: no tag filter), and, when `foldedSearch` is
    // given, that match it: some folded tag begins with it, else the folded annotation contains it (an empty text
    // matches nothing). A search that extends the previous one, with the same filters and no note changed since,
    // looks only at the previous result: whatever matches the longer text matched the shorter one.
    // The reference stays valid until the next call.
    const std::vector<std::uint32_t>& select(const std::optional<std::string>& foldedSearch,
                                             const std::optional<VDTagSet>& filteredTags,
                                             const VDNoteStorePtr& filteredStore);

    // Folds the text of notes not folded yet (all of them at first, then those read again) until `deadline`, so that
    // a first search finds them folded; true once none is left. Searching folds what is left at once.
    bool foldSome(std::chrono::steady_clock::time_point deadline);

    const std::vector<Entry>& entries() const { return entries_; }
    // The entries' notes in the same order, as one shared array: the same array from one update to the next until
    // the notes or their order change, so that what refers to them by position holds one reference, not one per note.
    const std::shared_ptr<const std::vector<VDNotePtr>>& notesInOrder();
    // How many entries the last select looked at (all of them, or fewer when it narrowed the previous result).
    std::size_t lastCandidateCount() const { return lastCandidateCount_; }

private:
    static constexpr std::uint32_t kNoStore = UINT32_MAX;

    struct StoreSlot {
        std::weak_ptr<VDNoteStore> store;
        const VDNoteStore* address = nullptr;
    };

    void rebuild(const std::vector<VDNotePtr>& notes);
    // Re-reads the entries whose note's listing version moved; whether any did.
    bool refreshChanged();
    void read(Entry& entry, VDNoteListingFields fields);
    std::uint32_t storeSlot(const std::weak_ptr<VDNoteStore>& store);
    void sortAndAssignMonths();
    // Folds what is not folded yet.
    void fold();
    void foldEntry(Entry& entry);
    std::uint32_t tagId(const std::string& tag);
    bool matches(const Entry& entry, std::string_view needle) const;

    const fnd::Calendar& calendar_;
    std::vector<const VDNote*> given_; // the notes of the last update, in the order given
    std::uint64_t generation_ = 0;
    std::vector<Entry> entries_;
    std::shared_ptr<const std::vector<VDNotePtr>> notesInOrder_; // made when asked; dropped when entries_ is remade
    std::vector<StoreSlot> stores_;

    bool anyStale_ = false;
    std::string text_;
    std::size_t liveTextBytes_ = 0;
    std::vector<std::uint32_t> tagIds_;
    std::unordered_map<std::string, std::uint32_t> tagIdByTag_;
    std::vector<std::string> foldedTags_; // by tag id
    std::vector<char> tagMatches_;        // by tag id, for the current search

    // The last selection and what it was made with, for narrowing.
    std::vector<std::uint32_t> selection_;
    bool selectionReusable_ = false;
    std::optional<std::string> selectionSearch_;
    std::optional<VDTagSet> selectionTags_;
    std::weak_ptr<VDNoteStore> selectionStore_; // empty: no store filter
    std::vector<char> storePasses_;
    std::size_t lastCandidateCount_ = 0;
};
