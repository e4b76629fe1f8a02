/*
 * Does rational time arithmetic on values that are either a tick count at a scale or one of the
 * special kinds. Adding and subtracting handle two ordinary values first, in 128 bits, then let
 * zero, infinity and undefined decide in a fixed order. Comparing cross-multiplies instead of
 * dividing, so it rounds nothing, and the five predicates are readings of its result. Nothing here
 * keeps state.
 */
#include "EXTimeValue.h"

#include <cmath>
#include <limits>

namespace {

// 128-bit integers hold every product of a 64-bit tick count and a 32-bit scale, and every sum of two such
// quotients, so the arithmetic below never overflows before its result is saturated.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kTicksMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTicksMin = std::numeric_limits<std::int64_t>::min();

std::int64_t saturated(Wide ticks) {
    if (ticks > kTicksMax) {
        return kTicksMax;
    }
    if (ticks < kTicksMin) {
        return kTicksMin;
    }
    return static_cast<std::int64_t>(ticks);
}

bool isZero(EXTimeValue v) {
    return v.special == EXTimeValueSpecialZero || (v.special == EXTimeValueSpecialNone && v.timeValue == 0);
}

bool isInfinite(EXTimeValue v) {
    return v.special == EXTimeValueSpecialNegativeInfinity || v.special == EXTimeValueSpecialPositiveInfinity;
}

bool bothOrdinary(EXTimeValue a, EXTimeValue b) {
    return a.special == EXTimeValueSpecialNone && b.special == EXTimeValueSpecialNone;
}

// b's ticks at a's scale, truncated toward zero; a scale of 0 in b gives 0.
Wide ticksAtScaleOf(EXTimeValue a, EXTimeValue b) {
    // Equal scales return the ticks unchanged, even when both are 0; the next test keeps a 0 out
    // of the division.
    if (a.timeScale == b.timeScale) {
        return b.timeValue;
    }
    if (b.timeScale == 0) {
        return 0;
    }
    return Wide{b.timeValue} * a.timeScale / b.timeScale;
}

EXTimeValue negated(EXTimeValue v) {
    switch (v.special) {
    case EXTimeValueSpecialNone:
        // Negating in 128 bits lets the lowest tick count, which has no positive twin in 64 bits,
        // saturate at the highest.
        return {saturated(-Wide{v.timeValue}), v.timeScale, EXTimeValueSpecialNone};
    case EXTimeValueSpecialZero:
        return v;
    case EXTimeValueSpecialPositiveInfinity:
        return EXTimeValueNegativeInfinity;
    case EXTimeValueSpecialNegativeInfinity:
        return EXTimeValuePositiveInfinity;
    default:
        return EXTimeValueUndefined;
    }
}

} // namespace

EXTimeValue EXTimeValueMakeWithSeconds(double seconds, std::int32_t timeScale) {
    const double ticks = static_cast<double>(timeScale) * seconds;
    std::int64_t timeValue = 0;
    // NaN and out-of-range counts are taken out first, because converting them to an integer is
    // undefined in C++. The bound is 2^63 itself, as the highest 64-bit count has no exact double.
    if (std::isnan(ticks)) {
        timeValue = 0;
    } else if (ticks >= 0x1p63) {
        timeValue = kTicksMax;
    } else if (ticks <= -0x1p63) {
        timeValue = kTicksMin;
    } else {
        timeValue = static_cast<std::int64_t>(ticks);
    }
    return {timeValue, timeScale, EXTimeValueSpecialNone};
}

double EXTimeValueGetSeconds(EXTimeValue value) {
    switch (value.special) {
    case EXTimeValueSpecialNone:
        return static_cast<double>(value.timeValue) / static_cast<double>(value.timeScale);
    case EXTimeValueSpecialZero:
        return 0.0;
    case EXTimeValueSpecialPositiveInfinity:
        // The float limit, unlike the double one, stays finite when EXTime::seconds narrows the
        // result to float.
        return std::numeric_limits<float>::max();
    case EXTimeValueSpecialNegativeInfinity:
        return -std::numeric_limits<float>::max();
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

EXTimeValue EXTimeValueAdd(EXTimeValue a, EXTimeValue b) {
    if (bothOrdinary(a, b)) {
        // Operand order matters for precision: {1, 1} + {1, 2} turns the half second into 0 ticks
        // and gives {1, 1}, while {1, 2} + {1, 1} gives {3, 2}.
        return {saturated(Wide{a.timeValue} + ticksAtScaleOf(a, b)), a.timeScale, EXTimeValueSpecialNone};
    }
    if (isZero(a)) {
        return b;
    }
    // An infinite a is tested before b is looked at for infinity, so even an undefined b leaves
    // the sum infinite.
    if (isZero(b) || isInfinite(a)) {
        return a;
    }
    if (isInfinite(b)) {
        return b;
    }
    return EXTimeValueUndefined;
}

EXTimeValue EXTimeValueSubtract(EXTimeValue a, EXTimeValue b) {
    if (bothOrdinary(a, b)) {
        return {saturated(Wide{a.timeValue} - ticksAtScaleOf(a, b)), a.timeScale, EXTimeValueSpecialNone};
    }
    if (isZero(a)) {
        return negated(b);
    }
    if (isZero(b) || isInfinite(a)) {
        return a;
    }
    if (isInfinite(b)) {
        return negated(b);
    }
    return EXTimeValueUndefined;
}

std::int32_t EXTimeValueCompare(EXTimeValue a, EXTimeValue b) {
    constexpr EXTimeValue kOrdinaryZero{0, 1000, EXTimeValueSpecialNone};
    if (isZero(a)) {
        // The scale must not be 0 here: {0, 0} against {5, 1000} would cross-multiply to 0 and 0
        // and look equal, while {0, 1000} gives 0 against 5000 and sorts before it.
        a = kOrdinaryZero;
    }
    if (isZero(b)) {
        b = kOrdinaryZero;
    }
    if (bothOrdinary(a, b)) {
        const Wide p = Wide{a.timeValue} * b.timeScale;
        const Wide q = Wide{b.timeValue} * a.timeScale;
        return p > q ? 1 : (p == q ? 0 : -1);
    }
    // Two infinities of one sign are settled here, so the tests below can look at one side at a
    // time.
    if (a.special == b.special) {
        return 0;
    }
    if (a.special == EXTimeValueSpecialNegativeInfinity) {
        return -1;
    }
    if (a.special == EXTimeValueSpecialPositiveInfinity || b.special == EXTimeValueSpecialNegativeInfinity) {
        return 1;
    }
    if (b.special == EXTimeValueSpecialPositiveInfinity) {
        return -1;
    }
    return 2;
}

bool EXTimeValueIsEqual(EXTimeValue a, EXTimeValue b) {
    return EXTimeValueCompare(a, b) == 0;
}
bool EXTimeValueIsLess(EXTimeValue a, EXTimeValue b) {
    return EXTimeValueCompare(a, b) == -1;
}
bool EXTimeValueIsLessOrEqual(EXTimeValue a, EXTimeValue b) {
    const std::int32_t order = EXTimeValueCompare(a, b);
    return order == -1 || order == 0;
}
bool EXTimeValueIsGreater(EXTimeValue a, EXTimeValue b) {
    return EXTimeValueCompare(a, b) == 1;
}
bool EXTimeValueIsGreaterOrEqual(EXTimeValue a, EXTimeValue b) {
    // The accepted results are named instead of testing for >= 0, because the unordered result 2
    // must not pass.
    const std::int32_t order = EXTimeValueCompare(a, b);
    return order == 0 || order == 1;
}

std::size_t EXTimeValueHash(EXTimeValue value) {
    if (value.special != EXTimeValueSpecialNone) {
        return value.special == EXTimeValueSpecialZero ? 0 : value.special;
    }
    // Ordinary zero must hash like the special zero, since the two compare equal.
    if (value.timeValue == 0) {
        return 0;
    }
    // Wrapping 32-bit arithmetic on the low word of the ticks; a quotient by 0 counts as 0.
    const std::uint32_t t = static_cast<std::uint32_t>(value.timeValue);
    const std::uint32_t s = static_cast<std::uint32_t>(value.timeScale);
    auto quotient = [](std::uint32_t n, std::uint32_t d) -> std::uint32_t { return d == 0 ? 0 : n / d; };
    // For {1, 2} the terms are 499 + 49 + 4 + 0 + 0 + 0 = 552. {500, 1000} gives the same six,
    // since each quotient depends only on the ratio of ticks to scale while no product wraps.
    const std::uint32_t sum = quotient(t * 999u, s) + quotient(t * 99u, s) + quotient(t * 9u, s) + quotient(t, s) +
                              quotient(t, 9u * s) + quotient(t, 99u * s);
    return sum;
}
