// Locale, calendar, date formatting and string comparison, over ICU.
//
// - Locale: the user's current locale, read from the environment (LC_ALL, LC_MESSAGES, LANG) the first time it is
//   asked for; "en_US_POSIX" when none names one.
// - Calendar: the Gregorian calendar of a locale in a time zone (by default the local one, which TZ names), for the
//   year and month of a date.
// - DateFormatter: a fixed pattern ("MMMM yyyy") in a locale and time zone.
// - String comparison and search with the option bits below: case, diacritic and width insensitivity, anchored and
//   backwards search, numeric comparison of digit runs and forced ordering; and localized case-insensitive
//   comparison through the locale's collator.
//
// Strings are UTF-8; ranges are byte offsets into them. Calendar and DateFormatter objects are not safe to share
// between threads (each user keeps its own); the free functions are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Date.h"

namespace fnd {

class Locale {
public:
    // The locale the environment names, fixed for the process once asked for.
    static const Locale& current();
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}
    // "en_US", "fr_FR", "en_US_POSIX".
    const std::string& identifier() const { return identifier_; }

private:
    std::string identifier_;
};

// The year and month of a date (month 1 to 12).
struct YearMonth {
    std::int32_t year = 0;
    std::int32_t month = 0;
    auto operator<=>(const YearMonth&) const = default;
};

class Calendar {
public:
    // The Gregorian calendar of the current locale in the local time zone (as TZ names it, else the system's).
    static std::unique_ptr<Calendar> current();
    // A time zone by its identifier ("UTC", "Europe/Paris"); an unknown identifier gives UTC.
    Calendar(const Locale& locale, const std::string& timeZoneIdentifier);
    ~Calendar();
    Calendar(const Calendar&) = delete;
    Calendar& operator=(const Calendar&) = delete;

    YearMonth yearMonth(Date date) const;
    // The instant at which that local date and time begins (month 1 to 12, day from 1).
    Date dateFromComponents(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;
    const std::string& timeZoneIdentifier() const { return timeZone_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string timeZone_;
};

// The identifier of the local time zone: TZ when set, else the system's.
std::string localTimeZoneIdentifier();

class DateFormatter {
public:
    // A pattern of date-field letters ("MMMM yyyy": the full month name and the four-digit year) in the locale, in
    // the time zone (empty: the local one).
    DateFormatter(const std::string& pattern, const Locale& locale, const std::string& timeZoneIdentifier = {});
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    std::string stringFromDate(Date date) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Option bits of string comparison and search.
enum StringCompareOptions : std::uint32_t {
    CaseInsensitiveSearch = 1,
    LiteralSearch = 2, // code units as they are (the comparison here is always literal; accepted for completeness)
    BackwardsSearch = 4,
    AnchoredSearch = 8,
    NumericSearch = 64,
    DiacriticInsensitiveSearch = 128,
    WidthInsensitiveSearch = 256,
    ForcedOrderingSearch = 512,
};

// A byte range of a UTF-8 string.
struct StringRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const StringRange&) const = default;
};

// -1, 0 or 1 as `a` orders before, with or after `b` under the options (code point order of the folded strings;
// with NumericSearch runs of ASCII digits compare by value). ForcedOrderingSearch never answers 0 for strings that
// differ: equal ones under the options are then ordered as they are, byte for byte.
int compareStrings(const std::string& a, const std::string& b, std::uint32_t options = 0);
// Where `needle` first occurs in `haystack` under the options (the last occurrence with BackwardsSearch; with
// AnchoredSearch only at the start, or at the end when also backwards). An empty needle is never found.
std::optional<StringRange> rangeOfString(const std::string& haystack, const std::string& needle,
                                         std::uint32_t options = 0);
// The string folded as rangeOfString folds it under the options (case, diacritic and width options; the others do
// not change the folding), as UTF-8. Folding works code point by code point, so a needle is found by rangeOfString
// exactly when its folded string occurs in the haystack's folded string: callers that search many haystacks keep
// their folded strings and search those bytes with a plain substring search (a prefix test for AnchoredSearch).
std::string foldedString(const std::string& string, std::uint32_t options);
// The locale's collation order with case ignored (accents still count): -1, 0 or 1. Strings the collator finds
// equal but that differ in characters it ignores (control characters) are ordered by their case-folded code points.
int localizedCaseInsensitiveCompare(const std::string& a, const std::string& b,
                                    const Locale& locale = Locale::current());

// The string in upper case by the language-neutral full mapping ("ß" becomes "SS").
std::string uppercaseString(const std::string& string);
// The string in upper case by the locale's rules (Turkish "i" becomes "İ"); an unknown locale uses the root rules.
std::string uppercaseString(const std::string& string, const Locale& locale);

} // namespace fnd
