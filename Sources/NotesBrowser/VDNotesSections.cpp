#include "VDNotesSections.h"

#include <algorithm>
#include <utility>

#include "StringAdditions.h"

namespace {

constexpr const char* kSectionDatePattern = "MMMM yyyy";

struct SortKey {
    fnd::Date date;
    VDNotePtr note;
};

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

} // namespace

VDNotesSectionsBuilder::VDNotesSectionsBuilder()
    : VDNotesSectionsBuilder(fnd::Locale::current(), fnd::localTimeZoneIdentifier()) {}

VDNotesSectionsBuilder::VDNotesSectionsBuilder(const fnd::Locale& locale, const std::string& timeZoneIdentifier)
    : calendar_(std::make_unique<fnd::Calendar>(locale, timeZoneIdentifier)),
      sectionDateFormatter_(std::make_unique<fnd::DateFormatter>(kSectionDatePattern, locale, timeZoneIdentifier)) {}

bool vd_noteMatchesSearchText(const VDNote& note, const std::string& searchText) {
    return note.matchesFoldedSearchText(fnd::foldedString(searchText, vd_searchFoldingOptions()));
}

VDNotesSections VDNotesSectionsBuilder::build(const std::vector<VDNotePtr>& notes,
                                              const std::optional<std::string>& searchText,
                                              const std::optional<VDTagSet>& filteredTags,
                                              const VDNoteStorePtr& filteredStore) const {
    const bool searching = searchText && !ex_stringByRemovingWhiteSpaceAndNewLines(*searchText).empty();
    const bool tagFiltering = filteredTags && !filteredTags->empty();
    // The text is folded once; each note's folded annotation and tags are kept by the note between keystrokes.
    const std::string needle = searching ? fnd::foldedString(*searchText, vd_searchFoldingOptions()) : std::string();

    // The filters run before the sort, so that a narrow search sorts only what it found. Each read of a note takes
    // its lock, so every field is read once.
    std::vector<SortKey> sorted;
    sorted.reserve(notes.size());
    for (const auto& note : notes) {
        if (!note) {
            continue;
        }
        const auto store = note->store();
        if (!store || (filteredStore && store != filteredStore)) {
            continue;
        }
        if (tagFiltering) {
            const auto tags = note->tags();
            if (!tags || !std::includes(tags->begin(), tags->end(), filteredTags->begin(), filteredTags->end())) {
                continue;
            }
        }
        if (searching && !note->matchesFoldedSearchText(needle)) {
            continue;
        }
        sorted.push_back({note->creationDate().value_or(fnd::Date{}), note});
    }
    // Newest first; notes of the same date by storeId, read only for those ties.
    std::sort(sorted.begin(), sorted.end(), [](const SortKey& a, const SortKey& b) { return a.date > b.date; });
    for (auto run = sorted.begin(); run != sorted.end();) {
        const fnd::Date date = run->date;
        const auto end = std::find_if(run, sorted.end(), [date](const SortKey& k) { return k.date != date; });
        if (end - run > 1) {
            std::vector<std::pair<std::string, VDNotePtr>> ties;
            for (auto it = run; it != end; ++it) {
                ties.emplace_back(it->note->storeId(), std::move(it->note));
            }
            std::sort(ties.begin(), ties.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& tie : ties) {
                (run++)->note = std::move(tie.second);
            }
        }
        run = end;
    }

    auto sections = std::make_shared<std::vector<VDNotesSection>>();
    MonthCache months(*calendar_);
    for (auto& key : sorted) {
        const fnd::YearMonth month = months.monthOf(key.date);
        if (sections->empty() || sections->back().index != month) {
            sections->push_back({month, sectionDateFormatter_->stringFromDate(key.date), {}});
        }
        sections->back().notes.push_back(std::move(key.note));
    }
    return sections;
}
