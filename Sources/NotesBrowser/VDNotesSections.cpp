/*
 * Turns a flat list of notes into month sections in one pass. A build prepares the search text,
 * has the index refresh and then select, and cuts the selected positions into runs of equal month.
 * Each section holds only a range into a listing shared by the whole build, so no notes are
 * copied.
 */
#include "VDNotesSections.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "StringAdditions.h"

namespace {

constexpr const char* kSectionDatePattern = "MMMM yyyy";

} // namespace

VDNotesSectionsBuilder::VDNotesSectionsBuilder()
    : VDNotesSectionsBuilder(fnd::Locale::current(), fnd::localTimeZoneIdentifier()) {}

// The index keeps a reference to the calendar, so calendar_ has to be declared, and so
// constructed, before index_.
VDNotesSectionsBuilder::VDNotesSectionsBuilder(const fnd::Locale& locale, const std::string& timeZoneIdentifier)
    : calendar_(std::make_unique<fnd::Calendar>(locale, timeZoneIdentifier)),
      sectionDateFormatter_(std::make_unique<fnd::DateFormatter>(kSectionDatePattern, locale, timeZoneIdentifier)),
      index_(std::make_unique<VDNotesListIndex>(*calendar_)) {}

// The clock is read only at every 64th note folded, so even zero seconds folds up to 63 notes.
bool VDNotesSectionsBuilder::prepareSearch(double seconds) const {
    return index_->foldSome(
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

bool vd_noteMatchesSearchText(const VDNote& note, const std::string& searchText) {
    return note.matchesFoldedSearchText(fnd::foldedString(searchText, vd_searchFoldingOptions()));
}

VDNotesSections VDNotesSectionsBuilder::build(const std::vector<VDNotePtr>& notes,
                                              const std::optional<std::string>& searchText,
                                              const std::optional<VDTagSet>& filteredTags,
                                              const VDNoteStorePtr& filteredStore) const {
    // Blank text leaves the needle unset, which lists every note passing the filters; a needle
    // that is set but folds to nothing lists none.
    const bool searching = searchText && !ex_stringByRemovingWhiteSpaceAndNewLines(*searchText).empty();
    // The text is folded once; the index keeps each note's folded annotation and tags between keystrokes.
    std::optional<std::string> needle;
    if (searching) {
        needle = fnd::foldedString(*searchText, vd_searchFoldingOptions());
    }
    index_->update(notes);
    const std::vector<std::uint32_t>& picked = index_->select(needle, filteredTags, filteredStore);
    const auto& entries = index_->entries();

    // The sections refer to the index's notes by position: one shared array of positions for the whole build.
    auto listing = std::make_shared<VDSectionNotes::Listing>();
    listing->notes = index_->notesInOrder();
    // Copied, because the next select replaces the vector that picked refers to.
    listing->positions = picked;
    const std::shared_ptr<const VDSectionNotes::Listing> shared = listing;

    auto sections = std::make_shared<std::vector<VDNotesSection>>();
    // The picked entries are in list order, so a month's notes are adjacent.
    for (std::size_t start = 0; start < picked.size();) {
        const VDNotesListIndex::Entry& first = entries[picked[start]];
        // Months March, March, February give the ranges [0, 2) and [2, 3).
        std::size_t end = start + 1;
        while (end < picked.size() && entries[picked[end]].month == first.month) {
            ++end;
        }
        // The pattern shows only month and year, so any date of the month yields the same title.
        auto title = titles_.find(first.month);
        if (title == titles_.end()) {
            title = titles_.emplace(first.month, sectionDateFormatter_->stringFromDate(first.date)).first;
        }
        sections->push_back({first.month, title->second, VDSectionNotes(shared, start, end)});
        start = end;
    }
    return sections;
}

bool operator==(const VDSectionNotes& a, const VDSectionNotes& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Sizes are equal here, so the same listing and start mean the same range.
    if (a.listing_ == b.listing_ && a.begin_ == b.begin_) {
        return true;
    }
    return std::equal(a.begin(), a.end(), b.begin());
}
