// Date: an instant, as seconds since the reference date 1 January 2001 00:00:00 UTC (may be negative
// or fractional). A plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>

namespace fnd {

struct Date {
    // Seconds between the Unix epoch (1970) and the reference date (2001).
    static constexpr double kReferenceDateUnixTime = 978307200.0;

    double secondsSinceReferenceDate = 0.0;

    static Date fromUnixTime(double seconds) { return Date{seconds - kReferenceDateUnixTime}; }
    double unixTime() const { return secondsSinceReferenceDate + kReferenceDateUnixTime; }

    // The current wall-clock date as the shared clock tells it (a manual clock in tests).
    static Date now();
    // Seconds from other to this date (positive when this date is later).
    double timeIntervalSince(Date other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }
    Date addingTimeInterval(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }

    auto operator<=>(const Date&) const = default;
    bool operator==(const Date&) const = default;
};

} // namespace fnd
