#include "VDNotesSections.h"

#include <algorithm>
#include <utility>

#include "StringAdditions.h"

namespace {

constexpr const char* kSectionDatePattern = "MMMM yyyy";

struct SortKey {
    fnd::Date date;
    std::string storeId;
    VDNotePtr note;
};

} // namespace

VDNotesSectionsBuilder::VDNotesSectionsBuilder()
    : VDNotesSectionsBuilder(fnd::Locale::current(), fnd::localTimeZoneIdentifier()) {}

VDNotesSectionsBuilder::VDNotesSectionsBuilder(const fnd::Locale& locale, const std::string& timeZoneIdentifier)
    : calendar_(std::make_unique<fnd::Calendar>(locale, timeZoneIdentifier)),
      sectionDateFormatter_(std::make_unique<fnd::DateFormatter>(kSectionDatePattern, locale, timeZoneIdentifier)) {}

bool vd_noteMatchesSearchText(const VDNote& note, const std::string& searchText) {
    constexpr std::uint32_t tagOptions =
        fnd::CaseInsensitiveSearch | fnd::AnchoredSearch | fnd::DiacriticInsensitiveSearch;
    constexpr std::uint32_t annotationOptions = fnd::CaseInsensitiveSearch | fnd::DiacriticInsensitiveSearch;
    if (const auto tags = note.tags()) {
        for (const auto& tag : *tags) {
            if (fnd::rangeOfString(tag, searchText, tagOptions)) {
                return true;
            }
        }
    }
    const auto annotation = note.annotation();
    return annotation && fnd::rangeOfString(*annotation, searchText, annotationOptions).has_value();
}

VDNotesSections VDNotesSectionsBuilder::build(const std::vector<VDNotePtr>& notes,
                                              const std::optional<std::string>& searchText,
                                              const std::optional<VDTagSet>& filteredTags,
                                              const VDNoteStorePtr& filteredStore) const {
    const bool searching = searchText && !ex_stringByRemovingWhiteSpaceAndNewLines(*searchText).empty();
    const bool tagFiltering = filteredTags && !filteredTags->empty();

    // The sort keys are read once per note: each read of a note takes its lock.
    std::vector<SortKey> sorted;
    sorted.reserve(notes.size());
    for (const auto& note : notes) {
        if (note) {
            sorted.push_back({note->creationDate().value_or(fnd::Date{}), note->storeId(), note});
        }
    }
    std::sort(sorted.begin(), sorted.end(), [](const SortKey& a, const SortKey& b) {
        if (a.date != b.date) {
            return a.date > b.date;
        }
        return a.storeId < b.storeId;
    });

    auto sections = std::make_shared<std::vector<VDNotesSection>>();
    for (auto& key : sorted) {
        const VDNote& note = *key.note;
        const auto store = note.store();
        if (!store || (filteredStore && store != filteredStore)) {
            continue;
        }
        if (tagFiltering) {
            const auto tags = note.tags();
            if (!tags || !std::includes(tags->begin(), tags->end(), filteredTags->begin(), filteredTags->end())) {
                continue;
            }
        }
        if (searching && !vd_noteMatchesSearchText(note, *searchText)) {
            continue;
        }
        const fnd::YearMonth month = calendar_->yearMonth(key.date);
        if (sections->empty() || sections->back().index != month) {
            sections->push_back({month, sectionDateFormatter_->stringFromDate(key.date), {}});
        }
        sections->back().notes.push_back(std::move(key.note));
    }
    return sections;
}
