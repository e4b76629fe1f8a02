/*
 * Turns instants into fixed text layouts and reads them back. Formatting first splits the instant
 * into whole seconds and milliseconds, then breaks the seconds into calendar fields, in UTC for
 * the ISO 8601 kind and in local time elsewhere. EXDateFormatter parses strictly, character by
 * character with range checks, whereas the year-month-day reader relies on sscanf and mktime. The
 * two shared formatters are built on first use, and the ISO helpers go through one of them.
 */
#include "DateAdditions.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// An instant split into whole Unix seconds (rounded down) and the milliseconds after them (0-999).
// The fraction is rounded to whole microseconds first so that 0.25 stored as 0.2499999 still shows 250.
struct SplitInstant {
    std::time_t seconds;
    int milliseconds;
};

SplitInstant split(fnd::Date date) {
    const long long micros = std::llround(date.unixTime() * 1e6);
    long long secs = micros / 1000000;
    long long rest = micros % 1000000;
    // Integer division rounds toward zero, so instants before 1970 need this step down. At -0.25 s
    // the split gives 0 and -250000 microseconds, corrected to second -1 and 750 milliseconds.
    if (rest < 0) {
        rest += 1000000;
        secs -= 1;
    }
    // Milliseconds are cut off, not rounded, so 0.9996 s shows 999 and does not carry into the
    // next second.
    return {static_cast<std::time_t>(secs), static_cast<int>(rest / 1000)};
}

std::tm localFields(std::time_t t) {
    std::tm fields{};
    // The _r form fills the caller's own struct; plain localtime returns a shared buffer that
    // another thread could overwrite.
    localtime_r(&t, &fields);
    return fields;
}

std::tm utcFields(std::time_t t) {
    std::tm fields{};
    gmtime_r(&t, &fields);
    return fields;
}

// The local instant of the given fields; daylight saving is left for the time zone rules to decide.
std::time_t localInstant(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, while the arguments use ordinary calendar
    // numbers.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    // mktime rolls fields beyond their range into the next unit, so month 13 means January of the
    // following year. Callers that want such input rejected must check it first.
    return mktime(&fields);
}

// Reads exactly `count` decimal digits at `pos`.
bool readDigits(const std::string& text, size_t& pos, size_t count, int& value) {
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool readLiteral(const std::string& text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) {
        return false;
    }
    ++pos;
    return true;
}

// The calendar fields of a stored text, checked for range.
struct Fields {
    // Month and day count from 1 here, unlike the month in std::tm.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

bool validDay(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index into kDays.
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    // 2000 and 2024 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Second 60 is refused, so a text carrying a leap second does not parse.
bool validFields(const Fields& f) {
    return validDay(f.year, f.month, f.day) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 &&
           f.second >= 0 && f.second <= 59;
}

} // namespace

std::string EXDateFormatter::stringFromDate(fnd::Date date) const {
    const SplitInstant instant = split(date);
    char buffer[64];
    if (kind_ == Kind::ISO8601) {
        const std::tm f = utcFields(instant.seconds);
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", f.tm_year + 1900, f.tm_mon + 1,
                      f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, instant.milliseconds);
    } else {
        // This layout has no room for milliseconds or a time zone: the fraction is dropped, and
        // the text reads back correctly only under the same local time zone rules.
        const std::tm f = localFields(instant.seconds);
        std::snprintf(buffer, sizeof buffer, "%04d:%02d:%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                      f.tm_hour, f.tm_min, f.tm_sec);
    }
    return buffer;
}

std::optional<fnd::Date> EXDateFormatter::dateFromString(const std::string& text) const {
    Fields f;
    size_t pos = 0;
    const char dateSeparator = kind_ == Kind::ISO8601 ? '-' : ':';
    const char middle = kind_ == Kind::ISO8601 ? 'T' : ' ';
    // Each step moves the position forward and the chain stops at the first mismatch, so the order
    // of the calls is the layout itself. Digit counts are exact: "2024-3-05" fails at the month.
    bool ok = readDigits(text, pos, 4, f.year) && readLiteral(text, pos, dateSeparator) &&
              readDigits(text, pos, 2, f.month) && readLiteral(text, pos, dateSeparator) &&
              readDigits(text, pos, 2, f.day) && readLiteral(text, pos, middle) && readDigits(text, pos, 2, f.hour) &&
              readLiteral(text, pos, ':') && readDigits(text, pos, 2, f.minute) && readLiteral(text, pos, ':') &&
              readDigits(text, pos, 2, f.second);
    if (ok && kind_ == Kind::ISO8601) {
        ok = readLiteral(text, pos, '.') && readDigits(text, pos, 3, f.milliseconds) && readLiteral(text, pos, 'Z');
    }
    // Requiring the end of the text rejects trailing characters. The range check has to come
    // before the conversion, which would otherwise turn 30 February into a day in March.
    if (!ok || pos != text.size() || !validFields(f)) {
        return std::nullopt;
    }
    if (kind_ == Kind::ISO8601) {
        std::tm fields{};
        fields.tm_year = f.year - 1900;
        fields.tm_mon = f.month - 1;
        fields.tm_mday = f.day;
        fields.tm_hour = f.hour;
        fields.tm_min = f.minute;
        fields.tm_sec = f.second;
        // timegm reads the fields as UTC, matching the gmtime_r used for formatting; mktime would
        // shift the result by the local offset.
        const std::time_t t = timegm(&fields);
        return fnd::Date::fromUnixTime(static_cast<double>(t) + f.milliseconds / 1000.0);
    }
    const std::time_t t = localInstant(f.year, f.month, f.day, f.hour, f.minute, f.second);
    return fnd::Date::fromUnixTime(static_cast<double>(t));
}

std::string ex_standardYearMonthDayRepresentation(fnd::Date date) {
    const std::tm f = localFields(split(date).seconds);
    char buffer[48];
    // The precision pads with zeros, so March prints as 03. The day is the local one and may
    // differ from the UTC day of the same instant.
    std::snprintf(buffer, sizeof buffer, "%4.4ld-%2.2ld-%2.2ld", long(f.tm_year) + 1900, long(f.tm_mon) + 1,
                  long(f.tm_mday));
    return buffer;
}

std::optional<fnd::Date> ex_dateWithStandardYearMonthDayRepresentation(const std::string& text) {
    int year = 0, month = 0, day = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3) {
        return std::nullopt;
    }
    // The result is local midnight at the start of the day. Ranges are left to mktime, so
    // 2024-02-30 becomes 1 March.
    return fnd::Date::fromUnixTime(static_cast<double>(localInstant(year, month, day, 0, 0, 0)));
}

std::string ex_standardYearMonthDayHourMinuteRepresentation(fnd::Date date) {
    const std::tm f = localFields(split(date).seconds);
    char buffer[64];
    // Fixed widths, largest unit first, make these texts sort in time order for four-digit years,
    // apart from hours repeated when clocks go back.
    std::snprintf(buffer, sizeof buffer, "%4.4ld-%2.2ld-%2.2ld-%2.2ld-%2.2ld", long(f.tm_year) + 1900,
                  long(f.tm_mon) + 1, long(f.tm_mday), long(f.tm_hour), long(f.tm_min));
    return buffer;
}

std::string ex_accurateLoggingRepresentation(fnd::Date date) {
    const SplitInstant instant = split(date);
    const std::tm f = localFields(instant.seconds);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%4.4ld-%2.2ld-%2.2ld %2.2ld:%2.2ld:%2.2ld.%3.3d", long(f.tm_year) + 1900,
                  long(f.tm_mon) + 1, long(f.tm_mday), long(f.tm_hour), long(f.tm_min), long(f.tm_sec),
                  instant.milliseconds);
    return buffer;
}

std::string ex_accurateLoggingRepresentationNoDay(fnd::Date date) {
    const SplitInstant instant = split(date);
    const std::tm f = localFields(instant.seconds);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%2.2ld:%2.2ld:%2.2ld.%3.3d", long(f.tm_hour), long(f.tm_min), long(f.tm_sec),
                  instant.milliseconds);
    return buffer;
}

fnd::Date ex_dateWithYear(int year, int month, int day, int hour, int minute, int second) {
    // Out-of-range arguments roll over as in localInstant: day 0 is the last day of the previous
    // month.
    return fnd::Date::fromUnixTime(static_cast<double>(localInstant(year, month, day, hour, minute, second)));
}

const EXDateFormatter& ex_simplifiedISO8601DateFormatter() {
    // A function-local static is initialised once even when several threads call first, and the
    // returned reference stays valid until the program exits.
    static const EXDateFormatter formatter(EXDateFormatter::Kind::ISO8601);
    return formatter;
}

std::string ex_ISORepresentation(fnd::Date date) {
    return ex_simplifiedISO8601DateFormatter().stringFromDate(date);
}

std::optional<fnd::Date> ex_dateFromISORepresentation(const std::string& text) {
    return ex_simplifiedISO8601DateFormatter().dateFromString(text);
}

const EXDateFormatter& ex_exifDateFormatter() {
    static const EXDateFormatter formatter(EXDateFormatter::Kind::EXIF);
    return formatter;
}
