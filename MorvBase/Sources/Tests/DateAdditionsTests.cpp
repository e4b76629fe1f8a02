/*
 * Checks how dates are written as text and read back. The local forms follow the time zone of the
 * whole process, so their tests first set one through ScopedTimeZone, while the ISO form must come
 * out the same in whichever zone is set. Most tests share kInstant, whose quarter second is exact
 * in binary, so its milliseconds involve no rounding.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "DateAdditions.h"

namespace {

// Runs each test in a chosen time zone and restores the previous one afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied at once, because the setenv below may invalidate the text that getenv
            // returned.
            saved_ = old;
            hadValue_ = true;
        }
        setenv("TZ", zone, 1);
        // Makes the C library take up the new value; setting the variable alone need not do so.
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadValue_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_;
    // Tells an unset TZ from an empty one, which the C library treats differently.
    bool hadValue_ = false;
};

// 2016-03-07 14:05:09.250 UTC.
const fnd::Date kInstant = fnd::Date::fromUnixTime(1457359509.25);

} // namespace

TEST(DateAdditions, LocalFormsPadFieldsAndShowMilliseconds) {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(ex_standardYearMonthDayRepresentation(kInstant), "2016-03-07");
    EXPECT_EQ(ex_standardYearMonthDayHourMinuteRepresentation(kInstant), "2016-03-07-14-05");
    EXPECT_EQ(ex_accurateLoggingRepresentation(kInstant), "2016-03-07 14:05:09.250");
    EXPECT_EQ(ex_accurateLoggingRepresentationNoDay(kInstant), "14:05:09.250");
    // A fraction just below a whole millisecond in binary still shows that millisecond.
    EXPECT_EQ(ex_accurateLoggingRepresentationNoDay(fnd::Date::fromUnixTime(1457359509.123)), "14:05:09.123");
    // Before the reference date the milliseconds count forward from the whole second below the instant.
    EXPECT_EQ(ex_accurateLoggingRepresentationNoDay(fnd::Date{-0.75}), "23:59:59.250");
}

TEST(DateAdditions, LocalFormsFollowTheCurrentTimeZone) {
    ScopedTimeZone zone("America/New_York");
    // New York is still on standard time on 7 March, five hours behind UTC, so 14:05 becomes
    // 09:05.
    EXPECT_EQ(ex_accurateLoggingRepresentationNoDay(kInstant), "09:05:09.250");
    EXPECT_EQ(ex_exifDateFormatter().stringFromDate(kInstant), "2016:03:07 09:05:09");
    // This form has no fraction, so reading it back gives the whole second without the .250.
    EXPECT_EQ(ex_exifDateFormatter().dateFromString("2016:03:07 09:05:09"), fnd::Date::fromUnixTime(1457359509));
}

TEST(DateAdditions, DayStampReadsBackAsLocalMidnight) {
    ScopedTimeZone zone("Europe/Berlin");
    // Month and day may be given without a leading zero.
    const auto date = ex_dateWithStandardYearMonthDayRepresentation("2016-3-7");
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(*date, ex_dateWithYear(2016, 3, 7, 0, 0, 0));
    EXPECT_EQ(ex_accurateLoggingRepresentation(*date), "2016-03-07 00:00:00.000");
    EXPECT_FALSE(ex_dateWithStandardYearMonthDayRepresentation("2016-03").has_value());
    EXPECT_FALSE(ex_dateWithStandardYearMonthDayRepresentation("").has_value());
}

TEST(DateAdditions, ISOFormIsTheSameInEveryTimeZoneAndRoundTrips) {
    for (const char* zoneName : {"UTC", "Asia/Tokyo", "America/Los_Angeles"}) {
        // Declared inside the loop, so each zone is undone before the next is set.
        ScopedTimeZone zone(zoneName);
        EXPECT_EQ(ex_ISORepresentation(kInstant), "2016-03-07T14:05:09.250Z") << zoneName;
        EXPECT_EQ(ex_dateFromISORepresentation("2016-03-07T14:05:09.250Z"), kInstant) << zoneName;
    }
    // Both calls must return the same object, not equal copies.
    EXPECT_EQ(&ex_simplifiedISO8601DateFormatter(), &ex_simplifiedISO8601DateFormatter());
}

TEST(DateAdditions, ISOParsingRejectsOtherShapes) {
    // 30 February and hour 24 have the right shape but name no valid time. They must be refused
    // and not roll over, which would turn the first into 1 March.
    for (const char* text :
         {"", "2016-03-07", "2016-03-07T14:05:09Z", "2016-03-07T14:05:09.250", "2016-02-30T00:00:00.000Z",
          "2016-03-07T24:00:00.000Z", "2016-03-07T14:05:09.250Z trailing", "2016/03/07T14:05:09.250Z"}) {
        EXPECT_FALSE(ex_dateFromISORepresentation(text).has_value()) << text;
    }
}

TEST(DateAdditions, Comparisons) {
    const fnd::Date later = kInstant.addingTimeInterval(0.001);
    EXPECT_TRUE(ex_isBefore(kInstant, later));
    // Both comparisons are strict, so an instant is neither before nor after itself.
    EXPECT_FALSE(ex_isBefore(kInstant, kInstant));
    EXPECT_TRUE(ex_isAfter(later, kInstant));
    EXPECT_FALSE(ex_isAfter(kInstant, kInstant));
}
