/*
 * Builds, prints and archives single times and half-open time ranges on top of the plain
 * EXTimeValue functions. Archiving runs through one pair of helpers: a value is flattened to 16
 * little-endian bytes under a key, and reading checks the block before it takes the fields back
 * out. Both types refuse a coder without keys before they write or read. The range's own methods
 * reach its ends through the locking accessors.
 */
#include "EXTime.h"

#include "EXDebug.h"

namespace {

constexpr std::size_t kEncodedTimeValueSize = 16;

template <typename T> void appendLittleEndian(fnd::Data& bytes, T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    // One byte per turn, lowest first: the 32-bit value 1000 (0x3E8) becomes E8 03 00 00.
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

template <typename T> T readLittleEndian(const fnd::Data& bytes, std::size_t offset) {
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // The byte is widened before the shift; as a plain int it could not be shifted by the 56
        // bits that the last byte of a 64-bit field needs.
        bits |= static_cast<std::make_unsigned_t<T>>(bytes[offset + i]) << (8 * i);
    }
    return static_cast<T>(bits);
}

} // namespace

void ex_requireKeyedCoding(const fnd::Coder& coder) {
    if (!coder.allowsKeyedCoding()) {
        throw fnd::Exception(kEXKeyedCodingRequiredException, "");
    }
}

void ex_encodeTimeValue(fnd::Coder& coder, EXTimeValue value, const std::string& key) {
    fnd::Data bytes;
    bytes.reserve(kEncodedTimeValueSize);
    // The order of these appends fixes the offsets 0, 8 and 12 that ex_decodeTimeValueForKey reads
    // from.
    appendLittleEndian(bytes, value.timeValue);
    appendLittleEndian(bytes, value.timeScale);
    appendLittleEndian(bytes, value.special);
    coder.encodeBytes(bytes, key);
}

EXTimeValue ex_decodeTimeValueForKey(fnd::Coder& coder, const std::string& key) {
    const fnd::Data* bytes = coder.decodeValueForKey(key).getData();
    // The size must be tested first, because readLittleEndian indexes the block without a check of
    // its own.
    if (!bytes || bytes->size() != kEncodedTimeValueSize) {
        throw fnd::Exception(kEXTimeValueEncodingMismatchException, "");
    }
    return {readLittleEndian<std::int64_t>(*bytes, 0), readLittleEndian<std::int32_t>(*bytes, 8),
            readLittleEndian<std::uint32_t>(*bytes, 12)};
}

// ---- EXTime

std::shared_ptr<EXTime> EXTime::timeWithSeconds(float seconds) {
    return std::make_shared<EXTime>(EXTimeValueMakeWithSeconds(seconds, 1000));
}

std::shared_ptr<EXTime> EXTime::timeWithTimeValue(EXTimeValue value) {
    return std::make_shared<EXTime>(value);
}

std::string EXTime::description() const {
    switch (value_.special) {
    case EXTimeValueSpecialUndefined:
        return "Undef";
    case EXTimeValueSpecialPositiveInfinity:
        return "+Inf";
    case EXTimeValueSpecialNegativeInfinity:
        return "-Inf";
    default:
        // Equality also catches an ordinary value without ticks, so {0, 0, 0} prints "0" and never
        // reaches the division 0 / 0.
        if (EXTimeValueIsEqual(value_, EXTimeValueZero)) {
            return "0";
        }
        return ex_format("%fs", static_cast<double>(seconds()));
    }
}

void EXTime::encodeWithCoder(fnd::Coder& coder) const {
    ex_requireKeyedCoding(coder);
    ex_encodeTimeValue(coder, value_, "EXTimeValue");
}

std::shared_ptr<EXTime> EXTime::makeWithCoder(fnd::Coder& coder) {
    ex_requireKeyedCoding(coder);
    // A malformed block under this key throws; it does not fall through to the keys below.
    if (coder.containsValueForKey("EXTimeValue")) {
        return timeWithTimeValue(ex_decodeTimeValueForKey(coder, "EXTimeValue"));
    }
    if (coder.containsValueForKey("time")) {
        return timeWithSeconds(static_cast<float>(coder.decodeDoubleForKey("time")));
    }
    if (coder.containsValueForKey("EXTime_timeScale")) {
        return timeWithTimeValue({coder.decodeInt64ForKey("EXTime_timeValue"),
                                  coder.decodeInt32ForKey("EXTime_timeScale"), EXTimeValueSpecialNone});
    }
    return timeWithTimeValue({0, 0, EXTimeValueSpecialNone});
}

// ---- EXTimeRange

std::shared_ptr<EXTimeRange> EXTimeRange::timeRangeWithStartEnd(EXTimeValue start, EXTimeValue end) {
    return std::make_shared<EXTimeRange>(start, end);
}

std::shared_ptr<EXTimeRange> EXTimeRange::timeRangeWithStartDuration(EXTimeValue start, EXTimeValue duration) {
    // The sum keeps the scale of start: {1500, 1000} plus {1, 3} adds 333 ticks and ends at {1833,
    // 1000}.
    return std::make_shared<EXTimeRange>(start, EXTimeValueAdd(start, duration));
}

EXTimeValue EXTimeRange::start() const {
    std::lock_guard lock(mutex_);
    return start_;
}

void EXTimeRange::setStart(EXTimeValue start) {
    std::lock_guard lock(mutex_);
    start_ = start;
}

EXTimeValue EXTimeRange::end() const {
    std::lock_guard lock(mutex_);
    return end_;
}

void EXTimeRange::setEnd(EXTimeValue end) {
    std::lock_guard lock(mutex_);
    end_ = end;
}

EXTimeValue EXTimeRange::durationTimeValue() const {
    // Each accessor takes and releases mutex_ itself; holding it here would deadlock, since
    // std::mutex is not recursive.
    return EXTimeValueSubtract(end(), start());
}

bool EXTimeRange::containsTimeValue(EXTimeValue t) const {
    return EXTimeValueIsGreaterOrEqual(t, start()) && EXTimeValueIsLess(t, end());
}

bool EXTimeRange::intersectsTimeRange(const EXTimeRange* other) const {
    // When two half-open ranges overlap, one of the starts lies inside the other range, so two
    // tests suffice. [0, 2) and [2, 4) only touch: 2 is not before 2 and 0 is not at or after 2,
    // hence false.
    return other && (containsTimeValue(other->start()) || other->containsTimeValue(start()));
}

std::string EXTimeRange::description() const {
    return ex_format("[%fs, %fs]", EXTimeValueGetSeconds(start()), EXTimeValueGetSeconds(end()));
}

void EXTimeRange::encodeWithCoder(fnd::Coder& coder) const {
    ex_requireKeyedCoding(coder);
    ex_encodeTimeValue(coder, start(), "EXTimeRange_start");
    ex_encodeTimeValue(coder, end(), "EXTimeRange_end");
}

std::shared_ptr<EXTimeRange> EXTimeRange::makeWithCoder(fnd::Coder& coder) {
    ex_requireKeyedCoding(coder);
    const EXTimeValue start = ex_decodeTimeValueForKey(coder, "EXTimeRange_start");
    return timeRangeWithStartEnd(start, ex_decodeTimeValueForKey(coder, "EXTimeRange_end"));
}
