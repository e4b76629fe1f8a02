/*
 * Exercises a boolean that changes along a time line and is held as segments, each with a start,
 * an excluded end and a value. The first group of tests edits and combines such lines, and checks
 * them mainly through the text of their description, which shows the exact segments. The coding
 * tests then send the same segments through archives, some written by the class itself and some
 * forged by hand to hold state the class would not produce. Malformed structure has to come back
 * as a null object with an error, while missing arguments, damaged time blocks and coders without
 * keys have to raise.
 */
#include <gtest/gtest.h>

#include "EXDebug.h"
#include "EXTimedBoolean.h"
#include "ForgedArchive.h"

using fnd::Array;
using fnd::Data;
using fnd::Dictionary;
using fnd::Value;

namespace {

EXTimeValue s(double seconds) {
    return EXTimeValueMakeWithSeconds(seconds, 1000);
}
const EXTimeValue kMinusInf = EXTimeValueNegativeInfinity;
const EXTimeValue kPlusInf = EXTimeValuePositiveInfinity;

// The segments as text, "NO [-Inf, 1.000000s], YES [...]": what the description shows after its prefix.
std::string segmentsText(const EXTimedBoolean& tb) {
    // The prefix holds the object's address, which differs between two objects with equal
    // segments. Cutting after the first ": " leaves text that can be compared across objects.
    const std::string description = tb.description();
    return description.substr(description.find(": ") + 2);
}

// NO everywhere but YES on [from, to).
std::shared_ptr<EXTimedBoolean> yesOn(double from, double to) {
    // The line starts as one NO segment and the edit splits it, so a fault in setValueFromTo also
    // shows up wherever this helper supplies the expected value.
    auto tb = EXTimedBoolean::timedBooleanWithValue(false);
    tb->setValueFromTo(true, s(from), s(to));
    return tb;
}

std::vector<fnd::CodingClass> timedBooleanClasses() {
    return {fnd::codingClassOf<EXTimedBoolean>()};
}

TEST(EXTimedBoolean, ANewObjectHoldsItsValueOverTheWholeLine) {
    EXTimedBoolean no;
    // The address is known only at run time, so the expected text is built from &no. The cast
    // gives the argument the type that %lx requires.
    EXPECT_EQ(no.description(), ex_format("EXTimedBool 0x%lx: NO [-Inf, +Inf]", reinterpret_cast<unsigned long>(&no)));
    EXPECT_FALSE(no.valueAtTime(kMinusInf));
    auto yes = EXTimedBoolean::timedBooleanWithValue(true);
    EXPECT_TRUE(yes->valueAtTime(s(-1e9)));
    EXPECT_TRUE(yes->valueAtTime(kMinusInf));
    EXPECT_FALSE(yes->valueAtTime(kPlusInf)) << "the line's end is excluded";
    EXPECT_TRUE(yes->valueAtTime(EXTimeValueUndefined)) << "undefined lies between the infinities";
}

TEST(EXTimedBoolean, SettingARangeSplitsTheLine) {
    auto tb = yesOn(1, 2);
    // The samples sit on both boundaries: 1.0 already belongs to YES and 2.0 already to the NO
    // that follows. If the end were included, the last pair would fail.
    for (const auto& [t, expected] : {std::pair{0.0, false}, {1.0, true}, {1.5, true}, {2.0, false}}) {
        EXPECT_EQ(tb->valueAtTime(s(t)), expected) << t;
    }
    EXPECT_EQ(segmentsText(*tb), "NO [-Inf, 1.000000s], YES [1.000000s, 2.000000s], NO [2.000000s, +Inf]");
    auto yesRanges = tb->timeRangesForValue(true);
    ASSERT_EQ(yesRanges.size(), 1u);
    EXPECT_EQ(yesRanges[0]->start(), s(1));
    EXPECT_EQ(yesRanges[0]->end(), s(2));
    // The NO part consists of two separate ranges around the YES one, so the outer ends to check
    // are the start of the first and the end of the second.
    auto noRanges = tb->timeRangesForValue(false);
    ASSERT_EQ(noRanges.size(), 2u);
    EXPECT_EQ(noRanges[0]->start(), kMinusInf);
    EXPECT_EQ(noRanges[1]->end(), kPlusInf);

    // Adjacent ranges of one value merge; setting the whole line leaves one segment.
    tb->setValueFromTo(true, s(2), s(3));
    // YES on [1, 2) and the new YES on [2, 3) touch at 2 and become one segment [1, 3), so the
    // description must not show a boundary at 2.
    EXPECT_EQ(segmentsText(*tb), "NO [-Inf, 1.000000s], YES [1.000000s, 3.000000s], NO [3.000000s, +Inf]");
    // Two open-ended edits: YES from 5 s replaces the tail of the last NO, and NO up to 1.5 s cuts
    // the YES segment [1, 3) down to [1.5, 3). Four alternating segments remain.
    tb->setValueFrom(true, s(5));
    tb->setValueTo(false, s(1.5));
    EXPECT_EQ(segmentsText(*tb),
              "NO [-Inf, 1.500000s], YES [1.500000s, 3.000000s], NO [3.000000s, 5.000000s], YES [5.000000s, +Inf]");
    tb->setValue(false);
    EXPECT_EQ(segmentsText(*tb), "NO [-Inf, +Inf]");
}

TEST(EXTimedBoolean, EmptyOrReversedRangesChangeNothing) {
    auto tb = yesOn(1, 2);
    const std::string before = segmentsText(*tb);
    // These four calls cover a reversed range, an empty one, the whole line reversed and an
    // undefined start. None may raise or leave an empty segment behind, which the unchanged text
    // proves.
    tb->setValueFromTo(true, s(4), s(3));
    tb->setValueFromTo(true, s(4), s(4));
    tb->setValueFromTo(true, kPlusInf, kMinusInf);
    tb->setValueFromTo(true, EXTimeValueUndefined, s(3));
    EXPECT_EQ(segmentsText(*tb), before);

    // Just [3, 4) is usable here. With the existing [1, 2) that makes two YES ranges; if the
    // reversed 6 to 5 were swapped into [5, 6) there would be three. The null entry has to be
    // passed over as well.
    tb->setValueForTimeRanges(true, {EXTimeRange::timeRangeWithStartEnd(s(6), s(5)),
                                     EXTimeRange::timeRangeWithStartEnd(s(3), s(4)), nullptr});
    EXPECT_EQ(tb->timeRangesForValue(true).size(), 2u);
}

TEST(EXTimedBoolean, CombinationsByAndOrAndNot) {
    // The two ranges overlap on [2, 3), with [1, 2) belonging to a alone and [3, 4) to b alone, so
    // each operation gives a different result and a mix-up of operands is noticed.
    auto a = yesOn(1, 3), b = yesOn(2, 4);
    struct Case {
        const char* name;
        std::shared_ptr<EXTimedBoolean> result;
        double yesFrom, yesTo;
    };
    // unionWith and intersectWith change their receiver, so they work on copies. Subtraction
    // returns a new object and can use a and b directly; the copies must not share segments with
    // a, or the check of a further down would fail.
    auto unionAB = a->copy();
    unionAB->unionWith(b.get());
    auto unionBA = b->copy();
    unionBA->unionWith(a.get());
    auto intersectionAB = a->copy();
    intersectionAB->intersectWith(b.get());
    auto intersectionBA = b->copy();
    intersectionBA->intersectWith(a.get());
    const Case cases[] = {
        {"a or b", unionAB, 1, 4},
        {"b or a", unionBA, 1, 4},
        {"a and b", intersectionAB, 2, 3},
        {"b and a", intersectionBA, 2, 3},
        {"a and not b", a->timeBooleanBySubtracting(b.get()), 1, 2},
        {"b and not a", b->timeBooleanBySubtracting(a.get()), 3, 4},
        {"orCombinationOf", EXTimedBoolean::orCombinationOf({a, nullptr, b}), 1, 4},
        {"andCombinationOf", EXTimedBoolean::andCombinationOf({a, b}), 2, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segmentsText(*c.result), segmentsText(*yesOn(c.yesFrom, c.yesTo))) << c.name;
    }
    EXPECT_EQ(segmentsText(*a), segmentsText(*yesOn(1, 3))) << "subtracting leaves the receiver as it was";

    // Receiver and argument are the same object here, so the segments being rewritten are also the
    // ones being read. An implementation that clears or edits its list before it has finished
    // reading the argument would lose the YES range.
    auto self = yesOn(1, 3);
    self->intersectWith(self.get());
    EXPECT_EQ(segmentsText(*self), segmentsText(*yesOn(1, 3)));
    EXPECT_EQ(segmentsText(*self->timeBooleanBySubtracting(self.get())), "NO [-Inf, +Inf]");

    // Combining nothing gives the neutral element of the operation: NO for "or", YES for "and".
    // Code that folds a list piece by piece can therefore start from either result without
    // changing the outcome.
    EXPECT_EQ(segmentsText(*EXTimedBoolean::orCombinationOf({})), "NO [-Inf, +Inf]");
    EXPECT_EQ(segmentsText(*EXTimedBoolean::andCombinationOf({})), "YES [-Inf, +Inf]");
}

TEST(EXTimedBoolean, CombinationsNeverFillWhatNoSegmentCovers) {
    // Decoded from an archive holding only [1 s, 2 s) YES: the rest of the line is uncovered.
    auto data = forgedArchive(ForgedObject("EXTimedBoolean", [](fnd::Coder& coder) {
        // A segment is stored as a dictionary with start, stop and value, where both times are
        // nested EXTime objects. They have to be made by the coder that is writing this archive,
        // which is why the dictionary is built inside the callback.
        Dictionary segment{{"start", coder.valueForObject(EXTime(s(1)))},
                           {"stop", coder.valueForObject(EXTime(s(2)))},
                           {"value", Value(true)}};
        coder.encodeValue(Value(Array{Value(segment)}), "EXTimedBoolean_ranges");
    }));
    auto partial = fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTimedBoolean>(timedBooleanClasses(), data);
    ASSERT_TRUE(partial);
    // The argument is YES everywhere, yet the result still ends at 1 s and 2 s, because a union
    // changes the values of existing segments and adds none.
    partial->unionWith(EXTimedBoolean::timedBooleanWithValue(true).get());
    EXPECT_EQ(segmentsText(*partial), "YES [1.000000s, 2.000000s]");
    // The edit asks for NO on [0, 1.5), but [0, 1) has no segment to change, so just [1, 1.5)
    // turns to NO.
    partial->setValueFromTo(false, s(0), s(1.5));
    EXPECT_EQ(segmentsText(*partial), "NO [1.000000s, 1.500000s], YES [1.500000s, 2.000000s]");
    // Unlike the edits above, setting the whole value replaces the segments, and this brings the
    // uncovered parts of the line back.
    partial->setValue(true);
    EXPECT_EQ(segmentsText(*partial), "YES [-Inf, +Inf]");
}

TEST(EXTimedBoolean, MissingArgumentsRaise) {
    EXTimedBoolean tb;
    struct Case {
        std::function<void()> call;
        const char* reason;
    };
    // The reasons are compared word for word, including the missing spaces in "tb==nil". Rewording
    // a check in the implementation breaks this test.
    const Case cases[] = {
        {[&] { tb.intersectWith(nullptr); }, "another == nil"},
        {[&] { tb.unionWith(nullptr); }, "another == nil"},
        {[&] { (void)tb.timeBooleanBySubtracting(nullptr); }, "tb==nil"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "nothing raised for " << c.reason;
        } catch (const fnd::Exception& exception) {
            EXPECT_EQ(exception.name(), fnd::kInvalidArgumentException);
            EXPECT_EQ(exception.reason(), c.reason);
        }
    }
}

TEST(EXTimedBooleanCoding, RoundTripsSegmentsAsStored) {
    auto tb = yesOn(1, 2);
    // YES from -3.25 s swallows both the YES on [1, 2) and the NO after it. What gets archived is
    // NO up to -3.25 s and YES after it, so infinite ends and a negative fraction all make the
    // trip.
    tb->setValueFrom(true, s(-3.25));
    fnd::Error error;
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(*tb, &error);
    ASSERT_TRUE(data) << error.description();
    auto back = fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTimedBoolean>(timedBooleanClasses(), *data, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(segmentsText(*back), segmentsText(*tb));

    // Segments out of order and of one value side by side are kept as they come.
    data = forgedArchive(ForgedObject("EXTimedBoolean", [](fnd::Coder& coder) {
        Array ranges;
        // Sorting and merging would turn these three into one YES segment [1, 4). Decoding does
        // neither, so the stored order 3, 1, 2 must reappear in the description.
        for (auto [from, to] : {std::pair{3.0, 4.0}, {1.0, 2.0}, {2.0, 3.0}}) {
            ranges.push_back(Value(Dictionary{{"start", coder.valueForObject(EXTime(s(from)))},
                                              {"stop", coder.valueForObject(EXTime(s(to)))},
                                              {"value", Value(true)}}));
        }
        coder.encodeValue(Value(ranges), "EXTimedBoolean_ranges");
    }));
    back = fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTimedBoolean>(timedBooleanClasses(), *data);
    ASSERT_TRUE(back);
    EXPECT_EQ(segmentsText(*back),
              "YES [3.000000s, 4.000000s], YES [1.000000s, 2.000000s], YES [2.000000s, 3.000000s]");
    // 1.5 s lies in the second stored segment, after one that starts at 3 s. A lookup that relied
    // on ascending starts and gave up early would miss it.
    EXPECT_TRUE(back->valueAtTime(s(1.5)));
}

TEST(EXTimedBooleanCoding, MalformedSegmentsFailWithAnError) {
    // Each case writes one element of the ranges array (or the whole value under the key).
    using Writer = std::function<Value(fnd::Coder&)>;
    // Returns a writer instead of a finished value, since a time can be encoded only once the
    // coder of the archive exists. The lambdas capture by copy because they run after the helper
    // that made them has returned.
    auto time = [](double seconds) {
        return [=](fnd::Coder& coder) { return coder.valueForObject(EXTime(s(seconds))); };
    };
    // A null writer or a null value leaves its key out of the dictionary. The same helper thus
    // builds segments with a missing field and segments with a field of the wrong kind.
    auto segment = [](Writer start, Writer stop, Value value) {
        return [=](fnd::Coder& coder) {
            Dictionary d;
            if (!value.isNull()) {
                d["value"] = value;
            }
            if (start) {
                d["start"] = start(coder);
            }
            if (stop) {
                d["stop"] = stop(coder);
            }
            return Value(d);
        };
    };
    // With wholeValue set, the element goes straight under the key instead of being wrapped in an
    // array, which is how the first case stores ranges that are no array.
    struct Case {
        const char* name;
        Writer element;
        bool wholeValue = false;
    };
    const Case cases[] = {
        {"ranges that are no array",
         [](fnd::Coder&) {
             return Value(Dictionary{{"a", Value(1)}});
         },
         true},
        {"a segment that is a number", [](fnd::Coder&) { return Value(7); }},
        {"a segment that is an array", [](fnd::Coder&) { return Value(Array{Value(1)}); }},
        {"no start", segment(nullptr, time(2), Value(true))},
        {"no stop", segment(time(1), nullptr, Value(true))},
        {"no value", segment(time(1), time(2), Value())},
        {"a start that is a number", segment([](fnd::Coder&) { return Value(1.0); }, time(2), Value(true))},
        {"a start that is a range",
         segment([](fnd::Coder& coder) { return coder.valueForObject(EXTimeRange(s(0), s(1))); }, time(2),
                 Value(true))},
        {"a value that is a string", segment(time(1), time(2), Value("YES"))},
        {"a value that is a date", segment(time(1), time(2), Value(fnd::Date{1}))},
    };
    for (const Case& c : cases) {
        auto data = forgedArchive(ForgedObject("EXTimedBoolean", [&](fnd::Coder& coder) {
            coder.encodeValue(c.wholeValue ? c.element(coder) : Value(Array{c.element(coder)}),
                              "EXTimedBoolean_ranges");
        }));
        fnd::Error error;
        // Both halves of the contract are checked: no object is returned, and the error carries
        // the corrupt-data code. An exception here would end the test, as nothing catches it.
        EXPECT_EQ(fnd::KeyedUnarchiver::unarchivedObjectOfClass<EXTimedBoolean>(timedBooleanClasses(), data, &error),
                  nullptr)
            << c.name;
        EXPECT_EQ(error.code, fnd::kCoderReadCorruptError) << c.name;
    }

    // A time inside a segment with a damaged block raises as a time does.
    auto damaged = forgedArchive(ForgedObject("EXTimedBoolean", [&](fnd::Coder& coder) {
        // The segment has all its fields and a good stop time, so the short block in start is the
        // one thing that can fail. It raises instead of being turned into an error like the cases
        // above.
        Value start = coder.valueForObject(ForgedObject("EXTime", {{"EXTimeValue", Value(Data(15))}}));
        coder.encodeValue(
            Value(Array{Value(Dictionary{{"start", start}, {"stop", time(2)(coder)}, {"value", Value(false)}})}),
            "EXTimedBoolean_ranges");
    }));
    try {
        (void)fnd::KeyedUnarchiver::unarchivedObjectOfClasses(timedBooleanClasses(), damaged);
        ADD_FAILURE() << "a 15-byte block was taken";
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.name(), "EXTimeValue encoding mismatch");
    }
}

TEST(EXTimedBooleanCoding, CodersWithoutKeysAreRefused) {
    try {
        (void)fnd::SequentialArchiver::archivedDataWithRootObject(EXTimedBoolean());
        ADD_FAILURE() << "a sequential coder was taken";
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.name(), "Keyed coding required");
        EXPECT_EQ(exception.reason(), "");
    }
    // Archiving a real object already raises with this coder, so a forged one that writes nothing
    // under the class name is needed to reach the decoding side.
    auto data = fnd::SequentialArchiver::archivedDataWithRootObject(ForgedObject("EXTimedBoolean", [](fnd::Coder&) {}));
    EXPECT_THROW((void)fnd::SequentialUnarchiver::unarchivedObjectOfClasses(timedBooleanClasses(), data.value()),
                 fnd::Exception);
}

} // namespace
