// EXTime wraps one EXTimeValue as an object; EXTimeRange holds a half-open interval [start, end) of two values
// (no order between them is enforced). Both archive themselves through keyed coders only (Foundation/Coder.h): a
// coder without keys is refused with an exception named "Keyed coding required" (empty reason), on writing and on
// reading. The coder additions ex_encodeTimeValue / ex_decodeTimeValueForKey store a value as a 16-byte block.
//
// Values made from seconds by these objects use 1000 ticks per second. EXTime belongs to one thread at a time;
// EXTimeRange's start and end are read and written under a lock, so its accessors may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "EXTimeValue.h"
#include "Foundation/Coder.h"

// Exception names of the time coding.
inline constexpr const char* kEXKeyedCodingRequiredException = "Keyed coding required";
inline constexpr const char* kEXTimeValueEncodingMismatchException = "EXTimeValue encoding mismatch";

// Throws "Keyed coding required" unless the coder has keys.
void ex_requireKeyedCoding(const fnd::Coder& coder);

// Stores the value under the key as 16 bytes: timeValue (8), timeScale (4), special (4), each little-endian.
void ex_encodeTimeValue(fnd::Coder& coder, EXTimeValue value, const std::string& key);
// Reads such a block back. Throws "EXTimeValue encoding mismatch" (empty reason) unless the key holds a byte block
// of exactly 16 bytes (a missing key included).
EXTimeValue ex_decodeTimeValueForKey(fnd::Coder& coder, const std::string& key);

class EXTime : public fnd::Coding {
public:
    static constexpr const char* kCodingClassName = "EXTime";

    static std::shared_ptr<EXTime> timeWithSeconds(float seconds);
    static std::shared_ptr<EXTime> timeWithReal(float seconds) { return timeWithSeconds(seconds); }
    static std::shared_ptr<EXTime> timeWithTimeValue(EXTimeValue value);
    static std::shared_ptr<EXTime> zeroTime() { return timeWithTimeValue(EXTimeValueZero); }

    // Zero seconds at 1000 ticks per second, {0, 1000, 0}.
    EXTime() : value_(EXTimeValueMakeWithSeconds(0, 1000)) {}
    explicit EXTime(EXTimeValue value) : value_(value) {}

    float time() const { return seconds(); }
    float seconds() const { return static_cast<float>(EXTimeValueGetSeconds(value_)); }
    void setTime(float seconds) { setSeconds(seconds); }
    void setSeconds(float seconds) { value_ = EXTimeValueMakeWithSeconds(seconds, 1000); }
    EXTimeValue timeValue() const { return value_; }
    void setTimeValue(EXTimeValue value) { value_ = value; }

    // false for nullptr, else EXTimeValueIsEqual of the two values.
    bool isEqualTo(const EXTime* other) const { return other && EXTimeValueIsEqual(value_, other->value_); }
    std::size_t hash() const { return EXTimeValueHash(value_); }
    // EXTimeValueCompare: -1, 0, 1, or 2 for an unordered pair.
    std::int64_t compare(const EXTime& other) const { return EXTimeValueCompare(value_, other.value_); }
    std::shared_ptr<EXTime> copy() const { return timeWithTimeValue(value_); }
    // "Undef", "+Inf", "-Inf", "0" for a zero value, else the seconds as "%fs" ("1.500000s").
    std::string description() const;

    // Writes the value under "EXTimeValue". Reading takes, in this order of preference, "EXTimeValue"; "time"
    // (seconds as a double, narrowed to float, at 1000 ticks per second); "EXTime_timeScale" with
    // "EXTime_timeValue"; with none of them the value is {0, 0, 0}, which counts as zero.
    std::string classNameForCoder() const override { return kCodingClassName; }
    void encodeWithCoder(fnd::Coder& coder) const override;
    static std::shared_ptr<EXTime> makeWithCoder(fnd::Coder& coder);

private:
    EXTimeValue value_;
};

class EXTimeRange : public fnd::Coding {
public:
    static constexpr const char* kCodingClassName = "EXTimeRange";

    static std::shared_ptr<EXTimeRange> timeRangeWithStartEnd(EXTimeValue start, EXTimeValue end);
    // The range from start to EXTimeValueAdd(start, duration).
    static std::shared_ptr<EXTimeRange> timeRangeWithStartDuration(EXTimeValue start, EXTimeValue duration);

    EXTimeRange(EXTimeValue start, EXTimeValue end) : start_(start), end_(end) {}

    EXTimeValue start() const;
    void setStart(EXTimeValue start);
    EXTimeValue end() const;
    void setEnd(EXTimeValue end);
    EXTimeValue startTimeValue() const { return start(); }
    EXTimeValue endTimeValue() const { return end(); }
    // EXTimeValueSubtract(end, start).
    EXTimeValue durationTimeValue() const;

    // start <= t < end.
    bool containsTimeValue(EXTimeValue t) const;
    // false for nullptr; else whether either range contains the other's start.
    bool intersectsTimeRange(const EXTimeRange* other) const;
    // "[%fs, %fs]" with the seconds of start and end.
    std::string description() const;

    // Writes start under "EXTimeRange_start" and end under "EXTimeRange_end"; reading requires both (a missing one
    // throws "EXTimeValue encoding mismatch").
    std::string classNameForCoder() const override { return kCodingClassName; }
    void encodeWithCoder(fnd::Coder& coder) const override;
    static std::shared_ptr<EXTimeRange> makeWithCoder(fnd::Coder& coder);

private:
    mutable std::mutex mutex_;
    EXTimeValue start_;
    EXTimeValue end_;
};
