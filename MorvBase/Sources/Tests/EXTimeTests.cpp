/*
 * Tests the time and time range objects wrapped around a value of ticks, scale and special kind,
 * and how both are archived. The first tests cover equality, text and range arithmetic; the coding
 * tests send objects through the keyed archiver and back, or feed the unarchiver forged archives
 * that hold hand-picked keys. Failures come in two forms: a malformed value block or a coder
 * without keys raises an exception, whereas a corrupt archive gives a null result and an error
 * code.
 */
#include <gtest/gtest.h>

#include "EXTime.h"
#include "ForgedArchive.h"

using fnd::Data;
using fnd::Value;

namespace {

EXTimeValue timeTicks(std::int64_t value, std::int32_t scale) {
    return {value, scale, EXTimeValueSpecialNone};
}
// Goes through the conversion under test at 1000 ticks per second, so seconds(1.5) is {1500,
// 1000}; fractions below a millisecond are cut off.
EXTimeValue seconds(double s) {
    return EXTimeValueMakeWithSeconds(s, 1000);
}

// The classes an archive may contain. Being listed does not make a class the one asked for: a
// stored range is still refused where an EXTime is requested.
std::vector<fnd::CodingClass> timeClasses() {
    return {fnd::codingClassOf<EXTime>(), fnd::codingClassOf<EXTimeRange>()};
}

// Runs `body` and answers the name of the exception it threw ("" when none).
template <typename Body> std::string exceptionName(Body body) {
    try {
        body();
    } catch (const fnd::Exception& exception) {
        // The reason is appended when there is one, so a test that expects the bare name also
        // checks that the exception carries no reason.
        return exception.name() + (exception.reason().empty() ? "" : ": " + exception.reason());
    }
    return "";
}

TEST(EXTime, ValuesEqualityAndDescriptions) {
    EXPECT_EQ(EXTime().timeValue(), timeTicks(0, 1000));
    EXPECT_TRUE(EXTime::zeroTime()->isEqualTo(std::make_shared<EXTime>().get()));
    // Objects that compare equal must hash alike, or they could not serve together as keys in a
    // hashed collection.
    EXPECT_EQ(EXTime::zeroTime()->hash(), EXTime().hash());
    EXPECT_EQ(EXTime::timeWithSeconds(1.5f)->timeValue(), timeTicks(1500, 1000));
    EXPECT_FALSE(EXTime().isEqualTo(nullptr));
    // 2 is the answer for a pair without an order, here undefined against an ordinary time.
    EXPECT_EQ(EXTime(EXTimeValueUndefined).compare(*EXTime::timeWithSeconds(5)), 2);

    EXTime time;
    time.setSeconds(0.25f);
    EXPECT_EQ(time.timeValue(), timeTicks(250, 1000));
    // 0.25 is exact in binary, so the way through 250 ticks and back can be compared without a
    // tolerance.
    EXPECT_EQ(time.seconds(), 0.25f);
    auto copy = time.copy();
    time.setSeconds(1);
    EXPECT_EQ(copy->timeValue(), timeTicks(250, 1000)) << "a copy is independent";

    // Ordinary values print as seconds with six decimals, so -1 tick at 4 per second gives
    // -0.250000s. Zero ticks print as a bare 0 at any of the scales tried, just like the special
    // zero.
    const std::pair<EXTimeValue, const char*> descriptions[] = {
        {seconds(1.5), "1.500000s"},
        {timeTicks(-1, 4), "-0.250000s"},
        {EXTimeValueZero, "0"},
        {timeTicks(0, 3), "0"},
        {EXTimeValueUndefined, "Undef"},
        {EXTimeValuePositiveInfinity, "+Inf"},
        {EXTimeValueNegativeInfinity, "-Inf"},
    };
    for (const auto& [value, expected] : descriptions) {
        EXPECT_EQ(EXTime(value).description(), expected);
    }
}

TEST(EXTimeRange, ContainsIsHalfOpenAndIntersectionNeedsOverlap) {
    auto oneToTwo = EXTimeRange::timeRangeWithStartEnd(seconds(1), seconds(2));
    EXPECT_TRUE(oneToTwo->containsTimeValue(seconds(1)));
    // 3/2 s is 1.5 s at another scale than the bounds, so containment has to compare times and not
    // raw ticks.
    EXPECT_TRUE(oneToTwo->containsTimeValue(timeTicks(3, 2)));
    EXPECT_FALSE(oneToTwo->containsTimeValue(seconds(2)));
    EXPECT_FALSE(oneToTwo->containsTimeValue(seconds(0.999)));
    // An undefined time has no order against ordinary bounds and so lies in no such range.
    EXPECT_FALSE(oneToTwo->containsTimeValue(EXTimeValueUndefined));
    EXPECT_EQ(oneToTwo->description(), "[1.000000s, 2.000000s]");

    struct Case {
        double aStart, aEnd, bStart, bEnd;
        bool intersects;
    };
    // The first two pairs merely touch at 2, which the half-open rule gives to the later range
    // alone. The others overlap partly or contain one another, each in both orders, since the
    // answer must not depend on which range is asked.
    const Case cases[] = {
        {1, 2, 2, 3, false}, {2, 3, 1, 2, false}, {1, 3, 2, 4, true},
        {2, 4, 1, 3, true},  {1, 4, 2, 3, true},  {2, 3, 1, 4, true},
    };
    for (const Case& c : cases) {
        auto a = EXTimeRange::timeRangeWithStartEnd(seconds(c.aStart), seconds(c.aEnd));
        auto b = EXTimeRange::timeRangeWithStartEnd(seconds(c.bStart), seconds(c.bEnd));
        EXPECT_EQ(a->intersectsTimeRange(b.get()), c.intersects) << a->description() << " " << b->description();
    }
    EXPECT_FALSE(oneToTwo->intersectsTimeRange(nullptr));

    // The sum is kept at the start's scale: 1 tick of 2 per second becomes 1 * 1000 / 2 = 500
    // ticks, and the end is 1000 + 500 = 1500. The duration then reads back as {500, 1000}, not as
    // the {1, 2} passed in.
    auto byDuration = EXTimeRange::timeRangeWithStartDuration(seconds(1), timeTicks(1, 2));
    EXPECT_EQ(byDuration->end(), timeTicks(1500, 1000));
    EXPECT_EQ(byDuration->durationTimeValue(), timeTicks(500, 1000));
    byDuration->setEnd(EXTimeValuePositiveInfinity);
    EXPECT_EQ(byDuration->durationTimeValue(), EXTimeValuePositiveInfinity);
}

TEST(EXTimeCoding, TimesAndRangesRoundTripWithEveryKindOfValue) {
    // Includes a negative scale, the smallest tick count and the unknown special kind 77: coding
    // must store the fields as they are, without normalising or rejecting them.
    for (EXTimeValue value :
         {seconds(2.5), timeTicks(-7, 3), timeTicks(std::numeric_limits<std::int64_t>::min(), -1), EXTimeValueZero,
          EXTimeValueUndefined, EXTimeValueNegativeInfinity, EXTimeValue{5, 6, 77}}) {
        fnd::Error error;
        auto data = fnd::KeyedArchiver::archivedDataWithRootObject(EXTime(value), &error);
        ASSERT_TRUE(data) << error.description();
        auto time = fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTime>(timeClasses(), *data, &error);
        ASSERT_TRUE(time) << error.description();
        EXPECT_EQ(time->timeValue(), value) << "the fields come back exactly";

        // The start may be undefined or infinite here; building and decoding a range does not
        // demand ordered bounds.
        auto range = EXTimeRange::timeRangeWithStartEnd(value, EXTimeValuePositiveInfinity);
        data = fnd::KeyedArchiver::archivedDataWithRootObject(*range, &error);
        ASSERT_TRUE(data) << error.description();
        auto back = fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTimeRange>(timeClasses(), *data, &error);
        ASSERT_TRUE(back) << error.description();
        EXPECT_EQ(back->start(), value);
        EXPECT_EQ(back->end(), EXTimeValuePositiveInfinity);
    }
}

TEST(EXTimeCoding, OlderFormsOfATimeAreRead) {
    struct Case {
        const char* name;
        fnd::Dictionary values;
        EXTimeValue expected;
    };
    // With several forms present the 16-byte block wins, so the 9.0 seconds beside it are ignored.
    // Plain seconds become ticks at 1000 per second: 2.5 gives 2500. Without any known key
    // decoding still succeeds, with zero ticks at scale 0 and not at the default 1000.
    const Case cases[] = {
        {"seconds", {{"time", Value(2.5)}}, timeTicks(2500, 1000)},
        {"seconds narrowed to float", {{"time", Value(0.1)}}, timeTicks(100, 1000)},
        {"ticks and scale",
         {{"EXTime_timeScale", Value(600)}, {"EXTime_timeValue", Value(-1234)}},
         timeTicks(-1234, 600)},
        {"the newest form first",
         {{"time", Value(9.0)}, {"EXTimeValue", Value(Data{3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0})}},
         timeTicks(3, 4)},
        {"nothing", {}, timeTicks(0, 0)},
    };
    for (const Case& c : cases) {
        fnd::Error error;
        auto time = fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTime>(
            timeClasses(), forgedArchive(ForgedObject("EXTime", c.values)), &error);
        ASSERT_TRUE(time) << c.name << ": " << error.description();
        EXPECT_EQ(time->timeValue(), c.expected) << c.name;
    }
    auto nothing = fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTime>(
        timeClasses(), forgedArchive(ForgedObject("EXTime", fnd::Dictionary{})));
    EXPECT_TRUE(nothing->isEqualTo(EXTime::zeroTime().get())) << "{0, 0, 0} counts as zero";
}

TEST(EXTimeCoding, BadBlocksRaiseAndBadArchivesFail) {
    const std::string mismatch = "EXTimeValue encoding mismatch";
    // The block must be exactly 16 bytes; 15 and 17 are its neighbours, and 0 shows that an empty
    // block is an error and not a missing one.
    for (std::size_t length : {0, 15, 17}) {
        const Data block(length, 0);
        EXPECT_EQ(exceptionName([&] {
                      (void)fnd::KeyedUnarchiver::unarchivedObjectOfClasses(
                          timeClasses(), forgedArchive(ForgedObject("EXTime", {{"EXTimeValue", Value(block)}})));
                  }),
                  mismatch)
            << length << " bytes";
    }
    // The text is 16 characters long, so its length would pass and the type of the value has to be
    // what fails.
    EXPECT_EQ(exceptionName([&] {
                  (void)fnd::KeyedUnarchiver::unarchivedObjectOfClasses(
                      timeClasses(),
                      forgedArchive(ForgedObject("EXTime", {{"EXTimeValue", Value("16 characters!!!")}})));
              }),
              mismatch)
        << "a string is no byte block";
    // The start alone is well formed. Unlike a time, which falls back to older keys or zero when
    // its block is absent, a range has no fallback for a missing end.
    EXPECT_EQ(exceptionName([&] {
                  (void)fnd::KeyedUnarchiver::unarchivedObjectOfClasses(
                      timeClasses(),
                      forgedArchive(ForgedObject("EXTimeRange", {{"EXTimeRange_start", Value(Data(16))}})));
              }),
              mismatch)
        << "a range without its end";

    // The coder's errors: an archive of another class, a truncated archive, seconds that are no number.
    auto range =
        fnd::KeyedArchiver::archivedDataWithRootObject(*EXTimeRange::timeRangeWithStartEnd(seconds(1), seconds(2)));
    const std::vector<Data> bad = {
        *range,
        Data(range->begin(), range->end() - 3),
        forgedArchive(ForgedObject("EXTime", {{"time", Value("2.5")}})),
    };
    // None of these raises: the caller gets null plus the error. The text "2.5" in particular is
    // not converted to a number.
    for (const Data& data : bad) {
        fnd::Error error;
        EXPECT_EQ(fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTime>(timeClasses(), data, &error), nullptr);
        EXPECT_EQ(error.code, fnd::kCoderReadCorruptError);
    }
}

TEST(EXTimeCoding, CodersWithoutKeysAreRefused) {
    const std::string required = "Keyed coding required";
    EXPECT_EQ(exceptionName([] { (void)fnd::SequentialArchiver::archivedDataWithRootObject(EXTime()); }), required);
    EXPECT_EQ(exceptionName([] {
                  (void)fnd::SequentialArchiver::archivedDataWithRootObject(
                      *EXTimeRange::timeRangeWithStartEnd(EXTimeValueZero, EXTimeValueZero));
              }),
              required);
    // A real time already raises while encoding, so a forged object that writes nothing under the
    // class name is used to get an archive whose decoding can be refused.
    for (const char* className : {"EXTime", "EXTimeRange"}) {
        auto data = fnd::SequentialArchiver::archivedDataWithRootObject(ForgedObject(className, [](fnd::Coder&) {}));
        EXPECT_EQ(exceptionName(
                      [&] { (void)fnd::SequentialUnarchiver::unarchivedObjectOfClasses(timeClasses(), data.value()); }),
                  required)
            << className;
    }
}

} // namespace
