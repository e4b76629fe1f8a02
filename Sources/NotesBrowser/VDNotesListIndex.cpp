#include "VDNotesListIndex.h"

#include <algorithm>
#include <utility>

namespace {

// The months of dates asked for mostly in order: the calendar is consulted once per month, and dates inside the
// month last found are answered from its bounds.
class MonthCache {
public:
    explicit MonthCache(const fnd::Calendar& calendar) : calendar_(calendar) {}

    fnd::YearMonth monthOf(fnd::Date date) {
        if (valid_ && date >= start_ && date < end_) {
            return month_;
        }
        month_ = calendar_.yearMonth(date);
        start_ = calendar_.dateFromComponents(month_.year, month_.month, 1);
        end_ = month_.month == 12 ? calendar_.dateFromComponents(month_.year + 1, 1, 1)
                                  : calendar_.dateFromComponents(month_.year, month_.month + 1, 1);
        // Bounds that do not hold the date (a calendar oddity) are not trusted for the next one.
        valid_ = date >= start_ && date < end_;
        return month_;
    }

private:
    const fnd::Calendar& calendar_;
    fnd::YearMonth month_;
    fnd::Date start_, end_;
    bool valid_ = false;
};

bool sameStore(const std::weak_ptr<VDNoteStore>& a, const std::weak_ptr<VDNoteStore>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

void VDNotesListIndex::update(const std::vector<VDNotePtr>& notes) {
    // The generation is read before any note: a change made while this update reads moves it past the value kept,
    // so the next update looks again.
    const std::uint64_t generation = VDNote::listingGeneration();
    const bool sameNotes = given_.size() == notes.size() &&
                           std::equal(notes.begin(), notes.end(), given_.begin(),
                                      [](const VDNotePtr& note, const VDNote* g) { return note.get() == g; });
    if (!sameNotes) {
        rebuild(notes);
        selectionReusable_ = false;
    } else if (generation != generation_ && refreshChanged()) {
        selectionReusable_ = false;
    }
    generation_ = generation;
}

void VDNotesListIndex::rebuild(const std::vector<VDNotePtr>& notes) {
    // A note held already and unchanged keeps its entry, folded text included: a note added while one searches
    // does not fold every other note again.
    std::unordered_map<const VDNote*, std::uint32_t> held;
    held.reserve(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        held.emplace(entries_[i].note.get(), i);
    }
    std::vector<Entry> previous = std::move(entries_);
    entries_.clear();
    entries_.reserve(notes.size());
    given_.clear();
    given_.reserve(notes.size());
    for (const auto& note : notes) {
        given_.push_back(note.get());
        if (!note) {
            continue;
        }
        const auto found = held.find(note.get());
        // A note given twice finds its former entry taken (moved from) the second time and is read again.
        if (found != held.end() && previous[found->second].note &&
            previous[found->second].listingVersion == note->listingVersion()) {
            entries_.push_back(std::move(previous[found->second]));
            continue;
        }
        Entry entry;
        entry.note = note;
        read(entry, note->listingFields());
        entries_.push_back(std::move(entry));
    }
    sortAndAssignMonths();
}

bool VDNotesListIndex::refreshChanged() {
    bool changed = false, reorder = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (entry.note->listingVersion() == entry.listingVersion) {
            continue;
        }
        const fnd::Date date = entry.date;
        read(entry, entry.note->listingFields());
        changed = true;
        // A note keeps its place unless its date moved, or it shares its date with a neighbour and so is placed by
        // its storeId, which may have changed.
        reorder = reorder || entry.date != date || (i > 0 && entries_[i - 1].date == date) ||
                  (i + 1 < entries_.size() && entries_[i + 1].date == date);
    }
    if (reorder) {
        sortAndAssignMonths();
    }
    return changed;
}

void VDNotesListIndex::read(Entry& entry, VDNoteListingFields fields) {
    entry.date = fields.creationDate.value_or(fnd::Date{});
    entry.store = storeSlot(fields.store);
    entry.tags = std::move(fields.tags);
    entry.listingVersion = fields.listingVersion;
    entry.textStale = true;
    anyStale_ = true;
}

std::uint32_t VDNotesListIndex::storeSlot(const std::weak_ptr<VDNoteStore>& weakStore) {
    const auto store = weakStore.lock();
    if (!store) {
        // A store gone stays gone: the note is listed again only once given another store, which changes its version.
        return kNoStore;
    }
    for (std::uint32_t i = 0; i < stores_.size(); ++i) {
        if (stores_[i].address == store.get() && !stores_[i].store.expired()) {
            return i;
        }
    }
    stores_.push_back({weakStore, store.get()});
    return static_cast<std::uint32_t>(stores_.size() - 1);
}

void VDNotesListIndex::sortAndAssignMonths() {
    // Newest first, sorting small keys and moving each entry once.
    std::vector<std::pair<fnd::Date, std::uint32_t>> order;
    order.reserve(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        order.emplace_back(entries_[i].date, i);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Notes of the same date by storeId, read only for those ties.
    for (auto run = order.begin(); run != order.end();) {
        const fnd::Date date = run->first;
        const auto end = std::find_if(run, order.end(), [date](const auto& key) { return key.first != date; });
        if (end - run > 1) {
            std::vector<std::pair<std::string, std::uint32_t>> ties;
            for (auto it = run; it != end; ++it) {
                ties.emplace_back(entries_[it->second].note->storeId(), it->second);
            }
            std::sort(ties.begin(), ties.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& tie : ties) {
                (run++)->second = tie.second;
            }
        }
        run = end;
    }
    std::vector<Entry> sorted;
    sorted.reserve(entries_.size());
    MonthCache months(calendar_);
    for (const auto& [date, index] : order) {
        sorted.push_back(std::move(entries_[index]));
        sorted.back().month = months.monthOf(date);
    }
    entries_ = std::move(sorted);
    notesInOrder_.reset();
}

const std::shared_ptr<const std::vector<VDNotePtr>>& VDNotesListIndex::notesInOrder() {
    if (!notesInOrder_) {
        auto notes = std::make_shared<std::vector<VDNotePtr>>();
        notes->reserve(entries_.size());
        for (const auto& entry : entries_) {
            notes->push_back(entry.note);
        }
        notesInOrder_ = std::move(notes);
    }
    return notesInOrder_;
}

void VDNotesListIndex::fold() {
    (void)foldSome(std::chrono::steady_clock::time_point::max());
}

bool VDNotesListIndex::foldSome(std::chrono::steady_clock::time_point deadline) {
    if (!anyStale_) {
        return true;
    }
    // A note folded again appends its text; the former bytes stay unused until they outweigh the used ones. The
    // clock is read every 64 notes folded.
    std::size_t usedText = 0, usedTags = 0, folded = 0;
    for (auto& entry : entries_) {
        if (entry.textStale) {
            if (++folded % 64 == 0 && std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            foldEntry(entry);
        }
        usedText += entry.textEnd - entry.textBegin;
        usedTags += entry.tagsEnd - entry.tagsBegin;
    }
    anyStale_ = false;
    if (text_.size() > 2 * usedText + 65536 || tagIds_.size() > 2 * usedTags + 4096) {
        std::string text;
        std::vector<std::uint32_t> tagIds;
        text.reserve(usedText);
        tagIds.reserve(usedTags);
        for (auto& entry : entries_) {
            const std::size_t textBegin = text.size();
            text.append(text_, entry.textBegin, entry.textEnd - entry.textBegin);
            entry.textBegin = textBegin;
            entry.textEnd = text.size();
            const auto tagsBegin = static_cast<std::uint32_t>(tagIds.size());
            tagIds.insert(tagIds.end(), tagIds_.begin() + entry.tagsBegin, tagIds_.begin() + entry.tagsEnd);
            entry.tagsBegin = tagsBegin;
            entry.tagsEnd = static_cast<std::uint32_t>(tagIds.size());
        }
        text_ = std::move(text);
        tagIds_ = std::move(tagIds);
    }
    return true;
}

void VDNotesListIndex::foldEntry(Entry& entry) {
    // The annotation is read now, after the version: if it changed since, the version moved too and the next update
    // reads the note again.
    const auto annotation = entry.note->annotation();
    entry.textBegin = text_.size();
    if (annotation) {
        text_ += fnd::foldedString(*annotation, vd_searchFoldingOptions());
    }
    entry.textEnd = text_.size();
    entry.tagsBegin = static_cast<std::uint32_t>(tagIds_.size());
    if (entry.tags) {
        for (const auto& tag : *entry.tags) {
            tagIds_.push_back(tagId(tag));
        }
    }
    entry.tagsEnd = static_cast<std::uint32_t>(tagIds_.size());
    entry.textStale = false;
}

std::uint32_t VDNotesListIndex::tagId(const std::string& tag) {
    const auto [it, added] = tagIdByTag_.try_emplace(tag, static_cast<std::uint32_t>(foldedTags_.size()));
    if (added) {
        foldedTags_.push_back(fnd::foldedString(tag, vd_searchFoldingOptions()));
    }
    return it->second;
}

bool VDNotesListIndex::matches(const Entry& entry, std::string_view needle) const {
    for (std::uint32_t k = entry.tagsBegin; k < entry.tagsEnd; ++k) {
        if (tagMatches_[tagIds_[k]]) {
            return true;
        }
    }
    return std::string_view(text_).substr(entry.textBegin, entry.textEnd - entry.textBegin).find(needle) !=
           std::string_view::npos;
}

const std::vector<std::uint32_t>& VDNotesListIndex::select(const std::optional<std::string>& foldedSearch,
                                                           const std::optional<VDTagSet>& filteredTags,
                                                           const VDNoteStorePtr& filteredStore) {
    const bool tagFiltering = filteredTags && !filteredTags->empty();
    std::weak_ptr<VDNoteStore> storeFilter;
    if (filteredStore) {
        storeFilter = filteredStore;
    }
    const bool narrowing =
        selectionReusable_ && foldedSearch && selectionSearch_ && foldedSearch->starts_with(*selectionSearch_) &&
        selectionTags_ == (tagFiltering ? filteredTags : std::nullopt) && sameStore(selectionStore_, storeFilter);

    std::vector<std::uint32_t> picked;
    if (foldedSearch && foldedSearch->empty()) {
        // A text that folds to nothing (a mark alone) is found nowhere.
        lastCandidateCount_ = 0;
    } else {
        if (foldedSearch) {
            fold();
            tagMatches_.resize(foldedTags_.size());
            for (std::size_t id = 0; id < foldedTags_.size(); ++id) {
                tagMatches_[id] = foldedTags_[id].starts_with(*foldedSearch);
            }
        }
        storePasses_.resize(stores_.size());
        for (std::size_t i = 0; i < stores_.size(); ++i) {
            // A live store's address is its identity.
            storePasses_[i] =
                !stores_[i].store.expired() && (!filteredStore || stores_[i].address == filteredStore.get());
        }
        auto passes = [&](const Entry& entry) {
            if (entry.store == kNoStore || !storePasses_[entry.store]) {
                return false;
            }
            if (tagFiltering && (!entry.tags || !std::includes(entry.tags->begin(), entry.tags->end(),
                                                               filteredTags->begin(), filteredTags->end()))) {
                return false;
            }
            return !foldedSearch || matches(entry, *foldedSearch);
        };
        if (narrowing) {
            picked.reserve(selection_.size());
            for (const std::uint32_t i : selection_) {
                if (passes(entries_[i])) {
                    picked.push_back(i);
                }
            }
            lastCandidateCount_ = selection_.size();
        } else {
            picked.reserve(entries_.size());
            for (std::uint32_t i = 0; i < entries_.size(); ++i) {
                if (passes(entries_[i])) {
                    picked.push_back(i);
                }
            }
            lastCandidateCount_ = entries_.size();
        }
    }
    selection_ = std::move(picked);
    // Every text extends the empty one, yet the empty one found nothing: no narrowing from it.
    selectionReusable_ = !(foldedSearch && foldedSearch->empty());
    selectionSearch_ = foldedSearch;
    selectionTags_ = tagFiltering ? filteredTags : std::nullopt;
    selectionStore_ = storeFilter;
    return selection_;
}
