/*
 * Keeps a yes/no value over time as a list of half-open segments and rewrites that list when
 * values are set or two such objects are combined. Construction from a bool fills the line from
 * minus to plus infinity with one segment. After that, combine overlays one segment at a time,
 * splitting those it overlaps and joining neighbours of equal value, and the Mode picks the value
 * of the overlap. Segments are expected in time order, since joining looks only at neighbours in
 * the list.
 */
#include "EXTimedBoolean.h"

#include "EXDebug.h"

namespace {

constexpr const char* kRangesKey = "EXTimedBoolean_ranges";

bool geq(EXTimeValue a, EXTimeValue b) {
    return EXTimeValueIsGreaterOrEqual(a, b);
}
bool leq(EXTimeValue a, EXTimeValue b) {
    return EXTimeValueIsLessOrEqual(a, b);
}
bool gt(EXTimeValue a, EXTimeValue b) {
    return EXTimeValueIsGreater(a, b);
}
bool lt(EXTimeValue a, EXTimeValue b) {
    return EXTimeValueIsLess(a, b);
}

bool isWholeLine(EXTimeValue from, EXTimeValue to) {
    return from.special == EXTimeValueSpecialNegativeInfinity && to.special == EXTimeValueSpecialPositiveInfinity;
}

} // namespace

std::shared_ptr<EXTimedBoolean> EXTimedBoolean::timedBooleanWithValue(bool value) {
    return std::make_shared<EXTimedBoolean>(value);
}

EXTimedBoolean::EXTimedBoolean(bool value) {
    setValue(value);
}

void EXTimedBoolean::setValue(bool value) {
    setValueFromTo(value, EXTimeValueNegativeInfinity, EXTimeValuePositiveInfinity);
}

void EXTimedBoolean::setValueFromTo(bool value, EXTimeValue from, EXTimeValue to) {
    // Whatever is not strictly ordered changes nothing: empty and reversed spans, and an undefined
    // end against an ordinary one, whose comparison gives 2.
    if (!lt(from, to)) {
        return;
    }
    // Clearing first also replaces the gaps a decoded object may hold; combine alone only rewrites
    // segments already there.
    if (isWholeLine(from, to)) {
        segments_.clear();
    }
    // Without segments combine would have nothing to split, so the new one is stored as it is, and
    // times outside it read as false.
    if (segments_.empty()) {
        segments_.push_back({from, to, value});
    } else {
        combine({from, to, value}, Mode::Set);
    }
}

void EXTimedBoolean::setValueForTimeRanges(bool value, const std::vector<std::shared_ptr<EXTimeRange>>& ranges) {
    for (const auto& range : ranges) {
        if (range) {
            setValueFromTo(value, range->startTimeValue(), range->endTimeValue());
        }
    }
}

bool EXTimedBoolean::valueAtTime(EXTimeValue t) const {
    for (const EXTimedBooleanSegment& segment : segments_) {
        // A boundary belongs to the segment it starts: with NO up to 1 and YES from 1, time 1
        // reads YES. Plus infinity is before no stop, so it reads as false.
        if (geq(t, segment.start) && lt(t, segment.stop)) {
            return segment.value;
        }
    }
    return false;
}

std::vector<std::shared_ptr<EXTimeRange>> EXTimedBoolean::timeRangesForValue(bool value) const {
    std::vector<std::shared_ptr<EXTimeRange>> ranges;
    for (const EXTimedBooleanSegment& segment : segments_) {
        if (segment.value == value) {
            ranges.push_back(EXTimeRange::timeRangeWithStartEnd(segment.start, segment.stop));
        }
    }
    return ranges;
}

void EXTimedBoolean::combine(const EXTimedBooleanSegment& s, Mode mode) {
    // A reversed or empty segment (possible only in a decoded object) covers nothing.
    if (!lt(s.start, s.stop)) {
        return;
    }
    // Gives the value where s overlaps a segment holding g. Outside s the segment keeps g, so And
    // with a NO segment clears only that span, and Or with one changes nothing.
    auto result = [&](bool g) {
        switch (mode) {
        case Mode::Set:
            return s.value;
        case Mode::And:
            return s.value && g;
        case Mode::Or:
            return s.value || g;
        case Mode::AndNot:
            return g && !s.value;
        }
        return g;
    };
    std::vector<EXTimedBooleanSegment> pieces;
    // In an ordered list the start of s splits at most one segment and its stop at most one, hence
    // room for two more pieces.
    pieces.reserve(segments_.size() + 2);
    for (const EXTimedBooleanSegment& g : segments_) {
        const bool r = result(g.value);
        // Strict and non-strict tests are paired so that a shared edge yields no empty piece. With
        // YES on [1, 3) and NO around it, Or with YES on [2, 5) gives YES on [1, 2), [2, 3) and
        // [3, 5), between the NO before 1 and the NO left from 5.
        if (geq(s.start, g.stop) || leq(s.stop, g.start)) {
            pieces.push_back(g); // no overlap
        } else if (gt(s.start, g.start) && lt(s.start, g.stop) && geq(s.stop, g.stop)) {
            pieces.push_back({g.start, s.start, g.value}); // s covers g's tail
            pieces.push_back({s.start, g.stop, r});
        } else if (leq(s.start, g.start) && gt(s.stop, g.start) && lt(s.stop, g.stop)) {
            pieces.push_back({g.start, s.stop, r}); // s covers g's head
            pieces.push_back({s.stop, g.stop, g.value});
        } else if (leq(s.start, g.start) && geq(s.stop, g.stop)) {
            pieces.push_back({g.start, g.stop, r}); // s covers g
        } else if (gt(s.start, g.start) && lt(s.stop, g.stop)) {
            pieces.push_back({g.start, s.start, g.value}); // s inside g
            pieces.push_back({s.start, s.stop, r});
            pieces.push_back({s.stop, g.stop, g.value});
        } else {
            pieces.push_back(g); // a comparison with an undefined time
        }
    }
    // Each run of consecutive pieces with one value becomes one segment, kept when it is not empty.
    segments_.clear();
    // In the example above the three YES pieces form one run and become [1, 5). Only the first
    // start and the last stop survive, so the pieces must follow each other in time.
    for (std::size_t first = 0; first < pieces.size();) {
        std::size_t last = first;
        while (last + 1 < pieces.size() && pieces[last + 1].value == pieces[first].value) {
            ++last;
        }
        if (lt(pieces[first].start, pieces[last].stop)) {
            segments_.push_back({pieces[first].start, pieces[last].stop, pieces[first].value});
        }
        first = last + 1;
    }
}

void EXTimedBoolean::combineAll(const EXTimedBoolean& other, Mode mode) {
    // A copy, so that an object combined with itself reads the segments it started with.
    const std::vector<EXTimedBooleanSegment> others = other.segments_;
    // Each pass rewrites segments_ for one span; times that no segment of other covers keep their
    // value.
    for (const EXTimedBooleanSegment& segment : others) {
        combine(segment, mode);
    }
}

void EXTimedBoolean::intersectWith(const EXTimedBoolean* another) {
    // Tested before anything changes, so a refused call leaves the segments as they were.
    if (!another) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "another == nil");
    }
    combineAll(*another, Mode::And);
}

void EXTimedBoolean::unionWith(const EXTimedBoolean* another) {
    if (!another) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "another == nil");
    }
    combineAll(*another, Mode::Or);
}

std::shared_ptr<EXTimedBoolean> EXTimedBoolean::timeBooleanBySubtracting(const EXTimedBoolean* tb) const {
    if (!tb) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "tb==nil");
    }
    // Working on a copy leaves this object untouched. YES on [1, 5) minus YES on [2, 3) leaves YES
    // on [1, 2) and [3, 5).
    auto result = copy();
    result->combineAll(*tb, Mode::AndNot);
    return result;
}

std::shared_ptr<EXTimedBoolean>
EXTimedBoolean::combinationOf(const std::vector<std::shared_ptr<EXTimedBoolean>>& members, bool start, Mode mode) {
    // The start value must be neutral for the mode, false for Or and true for And; the opposite
    // would decide every result by itself. An empty list, or one of null members, gives start for
    // the whole line.
    auto result = timedBooleanWithValue(start);
    for (const auto& member : members) {
        if (member) {
            result->combineAll(*member, mode);
        }
    }
    return result;
}

std::shared_ptr<EXTimedBoolean>
EXTimedBoolean::orCombinationOf(const std::vector<std::shared_ptr<EXTimedBoolean>>& members) {
    return combinationOf(members, false, Mode::Or);
}

std::shared_ptr<EXTimedBoolean>
EXTimedBoolean::andCombinationOf(const std::vector<std::shared_ptr<EXTimedBoolean>>& members) {
    return combinationOf(members, true, Mode::And);
}

std::shared_ptr<EXTimedBoolean> EXTimedBoolean::copy() const {
    // The Stored constructor is handed the segments directly, where the bool one would fill the
    // whole line.
    return std::shared_ptr<EXTimedBoolean>(new EXTimedBoolean(Stored{}, segments_));
}

std::string EXTimedBoolean::description() const {
    std::string text = ex_format("EXTimedBool 0x%lx: ", reinterpret_cast<unsigned long>(this));
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const EXTimedBooleanSegment& segment = segments_[i];
        // The temporary strings live until the whole statement ends, so their c_str pointers stay
        // valid during the call.
        text += ex_format("%s [%s, %s]%s", segment.value ? "YES" : "NO", EXTime(segment.start).description().c_str(),
                          EXTime(segment.stop).description().c_str(), i + 1 < segments_.size() ? ", " : "");
    }
    return text;
}

void EXTimedBoolean::encodeWithCoder(fnd::Coder& coder) const {
    ex_requireKeyedCoding(coder);
    fnd::Array ranges;
    ranges.reserve(segments_.size());
    for (const EXTimedBooleanSegment& segment : segments_) {
        // The bare times are wrapped in EXTime, because the coder takes objects that know how to
        // encode themselves.
        ranges.push_back(fnd::Value(fnd::Dictionary{{"start", coder.valueForObject(EXTime(segment.start))},
                                                    {"stop", coder.valueForObject(EXTime(segment.stop))},
                                                    {"value", fnd::Value(segment.value)}}));
    }
    coder.encodeValue(fnd::Value(std::move(ranges)), kRangesKey);
}

std::shared_ptr<EXTimedBoolean> EXTimedBoolean::makeWithCoder(fnd::Coder& coder) {
    ex_requireKeyedCoding(coder);
    const fnd::Value& stored = coder.decodeValueForKey(kRangesKey);
    if (!stored.isNull() && !stored.isArray()) {
        coder.failDecoding(std::string(kRangesKey) + " is not an array");
    }
    std::vector<EXTimedBooleanSegment> segments;
    segments.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const fnd::Value& range = stored.at(i);
        const bool* value = range["value"].getBool();
        // A range that is no dictionary reads as one without keys.
        std::shared_ptr<EXTime> start = coder.objectOfClassFromValue<EXTime>(range["start"]);
        std::shared_ptr<EXTime> stop = coder.objectOfClassFromValue<EXTime>(range["stop"]);
        // All three pointers are tested before they are used below, which relies on failDecoding
        // not returning.
        if (!start || !stop || !value) {
            coder.failDecoding(ex_format("segment %zu of %s is not a dictionary with EXTime start and stop and a "
                                         "boolean value",
                                         i, kRangesKey));
        }
        segments.push_back({start->timeValue(), stop->timeValue(), *value});
    }
    return std::shared_ptr<EXTimedBoolean>(new EXTimedBoolean(Stored{}, std::move(segments)));
}
