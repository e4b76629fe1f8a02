// EXTimedBoolean: a boolean that is a function of time. The time line is cut into half-open segments
// [start, stop), each with a value; the object answers the value at a time and the ranges where a value holds,
// and combines with other timed booleans by and, or and and-not. A new object holds one segment from minus to
// plus infinity.
//
// The operations keep the segments in time order without overlap, with every segment non-empty and consecutive
// segments of different values. Parts of the line that no segment covers read as NO and are never filled by a
// combination; only setting a value over the whole line, or decoding, changes what is covered. A decoded object
// holds its segments as they were stored (unsorted, unmerged).
//
// Archived through keyed coders only ("Keyed coding required" otherwise): under "EXTimedBoolean_ranges", one
// dictionary per segment with "start" and "stop" (EXTime objects) and "value" (a boolean). An archive whose
// segments are not of that form fails to unarchive with the coder's error.
//
// One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EXTime.h"

struct EXTimedBooleanSegment {
    EXTimeValue start; // included
    EXTimeValue stop;  // excluded
    bool value = false;
};

class EXTimedBoolean : public fnd::Coding {
public:
    static constexpr const char* kCodingClassName = "EXTimedBoolean";

    static std::shared_ptr<EXTimedBoolean> timedBooleanWithValue(bool value);
    // A new object holding `value` over the whole line.
    explicit EXTimedBoolean(bool value = false);

    // The value over the whole line: one segment from minus to plus infinity.
    void setValue(bool value);
    // The value on [from, to). Setting it over the whole line replaces every segment; otherwise the segment is
    // laid over the existing ones (or becomes the only one when there are none). An empty or reversed range
    // (from >= to) changes nothing.
    void setValueFromTo(bool value, EXTimeValue from, EXTimeValue to);
    void setValueFrom(bool value, EXTimeValue from) { setValueFromTo(value, from, EXTimeValuePositiveInfinity); }
    void setValueTo(bool value, EXTimeValue to) { setValueFromTo(value, EXTimeValueNegativeInfinity, to); }
    // setValueFromTo over each range in order.
    void setValueForTimeRanges(bool value, const std::vector<std::shared_ptr<EXTimeRange>>& ranges);

    // The value of the first segment holding t; NO when none does.
    bool valueAtTime(EXTimeValue t) const;
    // One [start, stop) per segment holding the value, in segment order.
    std::vector<std::shared_ptr<EXTimeRange>> timeRangesForValue(bool value) const;
    const std::vector<EXTimedBooleanSegment>& segments() const { return segments_; }

    // This and another, in place. Throws an invalid-argument exception "another == nil" for nullptr.
    void intersectWith(const EXTimedBoolean* another);
    // This or another, in place. Throws "another == nil" for nullptr.
    void unionWith(const EXTimedBoolean* another);
    // A new object, this and not tb; this object is unchanged. Throws an invalid-argument exception "tb==nil" for
    // nullptr.
    std::shared_ptr<EXTimedBoolean> timeBooleanBySubtracting(const EXTimedBoolean* tb) const;
    // NO everywhere, or-ed with every member in order (null members are skipped).
    static std::shared_ptr<EXTimedBoolean> orCombinationOf(const std::vector<std::shared_ptr<EXTimedBoolean>>& members);
    // YES everywhere, and-ed with every member in order (null members are skipped).
    static std::shared_ptr<EXTimedBoolean>
    andCombinationOf(const std::vector<std::shared_ptr<EXTimedBoolean>>& members);

    std::shared_ptr<EXTimedBoolean> copy() const;
    // "EXTimedBool 0x<address>: " then "YES [start, stop]" or "NO [start, stop]" per segment, ", "-separated,
    // with the times described as EXTime describes them ("NO [-Inf, +Inf]" for a new NO object).
    std::string description() const;

    std::string classNameForCoder() const override { return kCodingClassName; }
    void encodeWithCoder(fnd::Coder& coder) const override;
    static std::shared_ptr<EXTimedBoolean> makeWithCoder(fnd::Coder& coder);

private:
    enum class Mode { Set, And, Or, AndNot };
    struct Stored {}; // tag of the constructor that takes segments as they are
    EXTimedBoolean(Stored, std::vector<EXTimedBooleanSegment> segments) : segments_(std::move(segments)) {}

    // Lays `s` over the segments in `mode`, then merges runs of equal values and drops empty segments.
    void combine(const EXTimedBooleanSegment& s, Mode mode);
    // Combines every segment of `other` in `mode`.
    void combineAll(const EXTimedBoolean& other, Mode mode);
    // A new object of value `start` into which every member is combined in `mode`.
    static std::shared_ptr<EXTimedBoolean> combinationOf(const std::vector<std::shared_ptr<EXTimedBoolean>>& members,
                                                         bool start, Mode mode);

    std::vector<EXTimedBooleanSegment> segments_;
};
