// DateAdditions: fixed text forms of dates (day stamps, ISO 8601 timestamps in UTC, EXIF dates, log time
// stamps), date construction and comparison. Calendar arithmetic is Gregorian in the process's current
// time zone ($TZ) unless a form says UTC. None of the forms depends on the user's locale or calendar, so
// texts written on one device read back on any other. Free functions and two immutable shared
// formatters; any thread.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Date.h"

// A formatter with one fixed pattern, for texts that are stored and read back. Immutable; any thread.
class EXDateFormatter {
public:
    enum class Kind {
        ISO8601, // "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC
        EXIF,    // "yyyy:MM:dd HH:mm:ss" in the current time zone
    };

    explicit EXDateFormatter(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    std::string stringFromDate(fnd::Date date) const;
    // Empty when the text does not have the formatter's shape or names no valid date.
    std::optional<fnd::Date> dateFromString(const std::string& text) const;

private:
    Kind kind_;
};

// "2016-03-07": year, month and day in the current time zone.
std::string ex_standardYearMonthDayRepresentation(fnd::Date date);
// Reads "year-month-day" (single digits allowed) and gives the local midnight starting that day;
// empty unless all three numbers are present.
std::optional<fnd::Date> ex_dateWithStandardYearMonthDayRepresentation(const std::string& text);
// "2016-03-07-14-05": year, month, day, hour and minute.
std::string ex_standardYearMonthDayHourMinuteRepresentation(fnd::Date date);
// "2016-03-07 14:05:09.250".
std::string ex_accurateLoggingRepresentation(fnd::Date date);
// "14:05:09.250": the time prefix of log lines.
std::string ex_accurateLoggingRepresentationNoDay(fnd::Date date);

// The date of the given local fields (out-of-range fields carry over, e.g. month 13 is January).
fnd::Date ex_dateWithYear(int year, int month, int day, int hour, int minute, int second);

inline bool ex_isBefore(fnd::Date date, fnd::Date other) {
    return date < other;
}
inline bool ex_isAfter(fnd::Date date, fnd::Date other) {
    return date > other;
}

// The shared ISO 8601 formatter (UTC, three fraction digits, trailing "Z").
const EXDateFormatter& ex_simplifiedISO8601DateFormatter();
// "2016-03-07T14:05:09.250Z".
std::string ex_ISORepresentation(fnd::Date date);
std::optional<fnd::Date> ex_dateFromISORepresentation(const std::string& text);
// The shared EXIF formatter ("2016:03:07 14:05:09", current time zone).
const EXDateFormatter& ex_exifDateFormatter();
