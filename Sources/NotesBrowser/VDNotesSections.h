// The notes list's month sections: from the merged notes of the loaded stores, the store and tag filters the
// sidebar sets and the search text of search mode, the array of month sections the grid shows, newest first.
//
// VDNotesSectionsBuilder holds the calendar and the section-title formatter, both made once with the locale and
// time zone current at that moment and kept for the builder's life (a locale change later is not followed), and
// the index of the notes it last built from (VDNotesListIndex): sorted, with their months and, once searched, their
// folded text, so that the next build reads only the notes that changed since. The sections returned depend only on
// the arguments, never on earlier builds. Main queue only (the calendar, formatter and index are not shared between
// threads).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Locale.h"
#include "VDNote.h"
#include "VDNoteStore.h"
#include "VDNotesListIndex.h"

// One month section: the month (year and month of its first note's creation date in the builder's calendar), its
// title (that date formatted "MMMM yyyy") and its notes, newest first. Never empty.
struct VDNotesSection {
    fnd::YearMonth index;
    std::string title;
    std::vector<VDNotePtr> notes;
};

// A sections array. Its identity matters: the list rebuilds its index-path map only when it is given another one.
using VDNotesSections = std::shared_ptr<const std::vector<VDNotesSection>>;

class VDNotesSectionsBuilder {
public:
    // The current locale and the local time zone.
    VDNotesSectionsBuilder();
    VDNotesSectionsBuilder(const fnd::Locale& locale, const std::string& timeZoneIdentifier);

    // The sections of the notes that pass the filters, newest month first:
    // - notes sort by creation date, newest first, then by storeId (plain byte order); a note without a date sorts
    //   as if made at the reference date (1 January 2001);
    // - a note is kept when its store is still there, it belongs to `filteredStore` (the very object) when one is
    //   given, it carries every tag of `filteredTags` (none or empty: no tag filter), and it matches the search;
    // - a search applies only when the text holds more than white space; the text as typed (blanks included) is
    //   then matched against the note's tags (by prefix) and annotation (anywhere), case- and
    //   diacritic-insensitively. The text is plain text: no character has a meaning of its own.
    VDNotesSections build(const std::vector<VDNotePtr>& notes, const std::optional<std::string>& searchText,
                          const std::optional<VDTagSet>& filteredTags, const VDNoteStorePtr& filteredStore) const;

    // Folds the search text of the notes of the last build for about `seconds` (the first search then finds it
    // ready); true once all of it is.
    bool prepareSearch(double seconds) const;

    const fnd::Calendar& calendar() const { return *calendar_; }
    // The section title of a date ("March 2017" in English).
    std::string sectionTitle(fnd::Date date) const { return sectionDateFormatter_->stringFromDate(date); }

private:
    std::unique_ptr<fnd::Calendar> calendar_;
    std::unique_ptr<fnd::DateFormatter> sectionDateFormatter_;
    std::unique_ptr<VDNotesListIndex> index_;
};

// Whether a note matches a search text: some tag begins with it, else its annotation contains it; compared
// case- and diacritic-insensitively. Tags are tried first.
bool vd_noteMatchesSearchText(const VDNote& note, const std::string& searchText);
