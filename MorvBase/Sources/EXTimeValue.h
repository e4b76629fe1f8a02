// EXTimeValue: a rational time, a count of ticks at a number of ticks per second, with four special values
// (zero, undefined, minus and plus infinity), and the plain functions that make, convert, add, subtract, compare
// and hash such values. A plain 16-byte value passed by value; every function is pure and safe on any thread.
//
// Arithmetic on two ordinary values converts the second operand's ticks to the first operand's scale and keeps
// that scale. Products and sums are worked in 128 bits, so comparisons are exact for every pair of values; a
// result of addition or subtraction beyond the 64-bit tick range saturates at the nearest limit.
#pragma once

#include <cstddef>
#include <cstdint>

enum EXTimeValueSpecial : std::uint32_t {
    EXTimeValueSpecialNone = 0,             // timeValue / timeScale seconds
    EXTimeValueSpecialZero = 1,             // zero, whatever the other fields hold
    EXTimeValueSpecialUndefined = 2,        // no time at all; unordered against ordinary values
    EXTimeValueSpecialNegativeInfinity = 3, // before every other value
    EXTimeValueSpecialPositiveInfinity = 4, // after every other value
};

struct EXTimeValue {
    std::int64_t timeValue = 0;
    std::int32_t timeScale = 0;
    std::uint32_t special = EXTimeValueSpecialNone;

    bool operator==(const EXTimeValue&) const = default; // the same fields; EXTimeValueIsEqual compares times
};
static_assert(sizeof(EXTimeValue) == 16);

inline constexpr EXTimeValue EXTimeValueZero{0, 0, EXTimeValueSpecialZero};
inline constexpr EXTimeValue EXTimeValueUndefined{0, 0, EXTimeValueSpecialUndefined};
inline constexpr EXTimeValue EXTimeValueNegativeInfinity{0, 0, EXTimeValueSpecialNegativeInfinity};
inline constexpr EXTimeValue EXTimeValuePositiveInfinity{0, 0, EXTimeValueSpecialPositiveInfinity};

// An ordinary value of timeScale × seconds ticks, truncated toward zero; the count saturates at the 64-bit limits
// and a NaN gives 0 ticks.
EXTimeValue EXTimeValueMakeWithSeconds(double seconds, std::int32_t timeScale);
// Seconds as a double: ticks / scale for an ordinary value (an infinity or NaN for scale 0), 0 for zero, the largest
// single-precision value with its sign for the infinities, NaN for undefined and unknown kinds.
double EXTimeValueGetSeconds(EXTimeValue value);

// a + b and a - b. Rules for special operands: zero is the neutral element (0 - b negates b); an infinite first
// operand wins (so +inf + -inf is +inf and +inf - +inf is +inf); otherwise an infinite second operand wins (negated
// by subtraction); anything else involving undefined is undefined. A scale of 0 in the second operand of a mixed
// pair contributes 0 ticks.
EXTimeValue EXTimeValueAdd(EXTimeValue a, EXTimeValue b);
EXTimeValue EXTimeValueSubtract(EXTimeValue a, EXTimeValue b);

// -1, 0 or 1 as a is before, at or after b; 2 when the pair has no order (undefined against an ordinary value).
// Zero values of any scale are equal; two undefined values are equal; undefined lies between the infinities.
std::int32_t EXTimeValueCompare(EXTimeValue a, EXTimeValue b);
// The comparison is 0; -1; -1 or 0; 1; 0 or 1. An unordered pair answers false to all five.
bool EXTimeValueIsEqual(EXTimeValue a, EXTimeValue b);
bool EXTimeValueIsLess(EXTimeValue a, EXTimeValue b);
bool EXTimeValueIsLessOrEqual(EXTimeValue a, EXTimeValue b);
bool EXTimeValueIsGreater(EXTimeValue a, EXTimeValue b);
bool EXTimeValueIsGreaterOrEqual(EXTimeValue a, EXTimeValue b);

// A hash in which equal ordinary values whose ticks are exact multiples of each other's scales agree ({1, 2} and
// {500, 1000} both give 552); zero values give 0 and the other special values their code.
std::size_t EXTimeValueHash(EXTimeValue value);
