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

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Locale.h"
#include "VDNote.h"
#include "VDNoteStore.h"
#include "VDNotesListIndex.h"

// The notes of one month section, newest first, read like a vector. They are positions into the notes of a build
// in list order, shared by every section of that build and by later builds until the notes or their order change:
// a keystroke makes no reference count per listed note. A section copied keeps what it refers to alive.
class VDSectionNotes {
public:
    // What the sections of one build refer to: the notes in list order and the positions of the listed ones.
    struct Listing {
        std::shared_ptr<const std::vector<VDNotePtr>> notes;
        std::vector<std::uint32_t> positions;
    };

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = VDNotePtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const VDNotePtr*;
        using reference = const VDNotePtr&;

        Iterator() = default;
        reference operator*() const { return (*notes_)[*position_]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return (*notes_)[position_[n]]; }
        Iterator& operator++() { return ++position_, *this; }
        Iterator operator++(int) { return Iterator(notes_, position_++); }
        Iterator& operator--() { return --position_, *this; }
        Iterator operator--(int) { return Iterator(notes_, position_--); }
        Iterator& operator+=(difference_type n) { return position_ += n, *this; }
        Iterator& operator-=(difference_type n) { return position_ -= n, *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.position_ - b.position_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.position_ <=> b.position_; }

    private:
        friend class VDSectionNotes;
        Iterator(const std::vector<VDNotePtr>* notes, const std::uint32_t* position)
            : notes_(notes), position_(position) {}
        const std::vector<VDNotePtr>* notes_ = nullptr;
        const std::uint32_t* position_ = nullptr;
    };

    VDSectionNotes() = default;
    // The listing's positions [begin, end).
    VDSectionNotes(std::shared_ptr<const Listing> listing, std::size_t begin, std::size_t end)
        : listing_(std::move(listing)), begin_(begin), end_(end) {}

    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    const VDNotePtr& operator[](std::size_t i) const { return (*listing_->notes)[listing_->positions[begin_ + i]]; }
    const VDNotePtr& front() const { return (*this)[0]; }
    const VDNotePtr& back() const { return (*this)[size() - 1]; }
    Iterator begin() const {
        return empty() ? Iterator() : Iterator(listing_->notes.get(), &listing_->positions[begin_]);
    }
    Iterator end() const { return begin() + static_cast<std::ptrdiff_t>(size()); }
    // The notes as a vector of their own (a reference count per note).
    std::vector<VDNotePtr> vector() const { return {begin(), end()}; }

    // The same notes in the same order (compared by identity).
    friend bool operator==(const VDSectionNotes& a, const VDSectionNotes& b);

private:
    std::shared_ptr<const Listing> listing_;
    std::size_t begin_ = 0, end_ = 0;
};

// One month section: the month (year and month of its first note's creation date in the builder's calendar), its
// title (that date formatted "MMMM yyyy") and its notes, newest first. Never empty.
struct VDNotesSection {
    fnd::YearMonth index;
    std::string title;
    VDSectionNotes notes;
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
    // Section titles by month: formatting a date costs more than the rest of a section.
    mutable std::map<fnd::YearMonth, std::string> titles_;
};

// Whether a note matches a search text: some tag begins with it, else its annotation contains it; compared
// case- and diacritic-insensitively. Tags are tried first.
bool vd_noteMatchesSearchText(const VDNote& note, const std::string& searchText);
