/*
 * Tests the arithmetic on times held as 64-bit ticks, a 32-bit scale of ticks per second and a
 * special kind for zero, undefined and the infinities. Most tests run tables of cases through one
 * function and print the raw fields on a mismatch. Comparison is exact across scales, while
 * addition and subtraction truncate to the first operand's scale and saturate at the 64-bit
 * limits. The predicates and the hash have to agree with the comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EXTimeValue.h"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The largest power of two that fits the signed 64-bit type; multiplied by a scale of 2 or more it
// no longer fits, which is what the overflow cases rely on.
constexpr std::int64_t k2to62 = std::int64_t{1} << 62;

EXTimeValue ticks(std::int64_t value, std::int32_t scale) {
    return {value, scale, EXTimeValueSpecialNone};
}

std::string timeValueText(EXTimeValue v) {
    return "{" + std::to_string(v.timeValue) + ", " + std::to_string(v.timeScale) + ", " + std::to_string(v.special) +
           "}";
}

TEST(EXTimeValue, MakeWithSecondsTruncatesTowardZeroAndSaturates) {
    struct Case {
        double seconds;
        std::int32_t scale;
        std::int64_t expected;
    };
    // -1.5 ticks become -1, where rounding down would give -2. NaN gives 0 ticks, values out of
    // range stop at the nearest limit, and a negative scale is simply multiplied in: 2.5 * -4 =
    // -10.
    const Case cases[] = {
        {1.5, 1000, 1500},
        {1.0 / 3.0, 1000, 333},
        {-1.5 / 1000, 1000, -1},
        {std::nan(""), 1000, 0},
        {1e300, 1000, kMax},
        {-1e300, 1000, kMin},
        {std::numeric_limits<double>::infinity(), 1, kMax},
        {2.5, -4, -10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EXTimeValueMakeWithSeconds(c.seconds, c.scale), ticks(c.expected, c.scale))
            << c.seconds << " s at " << c.scale;
    }
}

TEST(EXTimeValue, GetSecondsOfEveryKind) {
    EXPECT_EQ(EXTimeValueGetSeconds(ticks(1500, 1000)), 1.5);
    // The special kind decides alone: the 99 ticks at scale 7 do not count.
    EXPECT_EQ(EXTimeValueGetSeconds(EXTimeValue{99, 7, EXTimeValueSpecialZero}), 0.0);
    // The infinities map to the largest finite float and its negative, so std::isinf does not
    // recognise them; a caller has to look at the special kind.
    EXPECT_EQ(EXTimeValueGetSeconds(EXTimeValuePositiveInfinity), 3.4028234663852886e38);
    EXPECT_EQ(EXTimeValueGetSeconds(EXTimeValueNegativeInfinity), -3.4028234663852886e38);
    EXPECT_TRUE(std::isnan(EXTimeValueGetSeconds(EXTimeValueUndefined)));
    // A special kind that is not known reads like an undefined time.
    EXPECT_TRUE(std::isnan(EXTimeValueGetSeconds(EXTimeValue{1, 1, 9})));
    EXPECT_TRUE(std::isinf(EXTimeValueGetSeconds(ticks(1, 0)))) << "scale 0 divides as IEEE does";
}

TEST(EXTimeValue, CompareOrdersEveryPair) {
    const EXTimeValue fiveSeconds = ticks(5000, 1000);
    struct Case {
        EXTimeValue a, b;
        std::int32_t expected;
    };
    // The results are -1, 0 and 1, plus 2 for a pair without an order. Undefined is unordered
    // against ordinary times, yet equal to itself and placed between the two infinities. 1/3
    // against 1/2 compares 1 * 2 with 1 * 3 and gives -1; converting 1/2 to thirds, as addition
    // does, would truncate it to one tick and call them equal. In the last pair both cross
    // products are 2^63, one more than the type holds, and must still come out equal.
    const Case cases[] = {
        {ticks(1, 2), ticks(500, 1000), 0},
        {ticks(0, 7), EXTimeValueZero, 0},
        {EXTimeValueZero, ticks(0, 1000), 0},
        {ticks(0, 0), ticks(0, 3), 0},
        {ticks(1, 3), ticks(1, 2), -1},
        {ticks(-1, 2), EXTimeValueZero, -1},
        {EXTimeValueUndefined, fiveSeconds, 2},
        {fiveSeconds, EXTimeValueUndefined, 2},
        {EXTimeValueUndefined, EXTimeValueNegativeInfinity, 1},
        {EXTimeValueUndefined, EXTimeValuePositiveInfinity, -1},
        {EXTimeValueNegativeInfinity, EXTimeValueUndefined, -1},
        {EXTimeValueUndefined, EXTimeValueUndefined, 0},
        {EXTimeValuePositiveInfinity, EXTimeValuePositiveInfinity, 0},
        {EXTimeValueNegativeInfinity, fiveSeconds, -1},
        {fiveSeconds, EXTimeValuePositiveInfinity, -1},
        {EXTimeValuePositiveInfinity, EXTimeValueNegativeInfinity, 1},
        // Products beyond 64 bits: 2^62 ticks at 1000 per second come before 2^62 ticks at 999 per second.
        {ticks(k2to62, 1000), ticks(k2to62, 999), -1},
        {ticks(k2to62, 999), ticks(k2to62, 1000), 1},
        {ticks(-k2to62, 1000), ticks(-k2to62, 999), 1},
        {ticks(k2to62, 999), ticks(3 * (k2to62 / 4), 1000), 1},
        {ticks(3 * (k2to62 / 4), 1000), ticks(k2to62, 7), -1},
        {ticks(kMax, 1000), ticks(kMin, 1), 1},
        {ticks(k2to62, 4), ticks(k2to62 / 2, 2), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EXTimeValueCompare(c.a, c.b), c.expected) << timeValueText(c.a) << " vs " << timeValueText(c.b);
    }
}

TEST(EXTimeValue, PredicatesFollowTheComparisonAndRefuseUnorderedPairs) {
    const EXTimeValue one = ticks(1, 1), two = ticks(2000, 1000);
    EXPECT_TRUE(EXTimeValueIsLess(one, two));
    EXPECT_TRUE(EXTimeValueIsLessOrEqual(one, two));
    EXPECT_TRUE(EXTimeValueIsLessOrEqual(one, ticks(1000, 1000)));
    EXPECT_TRUE(EXTimeValueIsGreater(two, one));
    EXPECT_TRUE(EXTimeValueIsGreaterOrEqual(two, two));
    EXPECT_TRUE(EXTimeValueIsEqual(two, ticks(2, 1)));
    EXPECT_FALSE(EXTimeValueIsGreaterOrEqual(one, two));
    // An unordered pair compares as 2, so a predicate that merely tested for a result above or not
    // below 0 would call undefined greater than one second. All five must answer false.
    const EXTimeValue undefined = EXTimeValueUndefined;
    EXPECT_FALSE(EXTimeValueIsEqual(undefined, one));
    EXPECT_FALSE(EXTimeValueIsLess(undefined, one));
    EXPECT_FALSE(EXTimeValueIsLessOrEqual(undefined, one));
    EXPECT_FALSE(EXTimeValueIsGreater(undefined, one));
    EXPECT_FALSE(EXTimeValueIsGreaterOrEqual(undefined, one));
}

TEST(EXTimeValue, AddAndSubtract) {
    struct Case {
        const char* name;
        EXTimeValue (*operation)(EXTimeValue, EXTimeValue);
        EXTimeValue a, b, expected;
    };
    const EXTimeValue plusInf = EXTimeValuePositiveInfinity, minusInf = EXTimeValueNegativeInfinity;
    const EXTimeValue undefined = EXTimeValueUndefined;
    // Carries ticks and a scale that mean nothing for a zero, to show that they are ignored in the
    // arithmetic and yet returned untouched where this operand is the result.
    const EXTimeValue oddZero{7, 9, EXTimeValueSpecialZero};
    // 1/3 + 1/2 converts b to 1 * 3 / 2 = 1 tick and gives 2/3. An infinite a wins over b, and an
    // infinite b wins over an undefined or ordinary a. Zero returns the other operand as it is, or
    // negated at its own scale when it is subtracted from. For -2^62 at scale 2 plus 2^62 at scale
    // 4 the product 2^62 * 2 needs more than 64 bits, but after dividing by 4 it is 2^61 and the
    // sum is -2^61, so saturating before the division would be wrong.
    const Case cases[] = {
        {"b's tick truncated to a's scale", EXTimeValueAdd, ticks(1, 3), ticks(1, 2), ticks(2, 3)},
        {"same scale", EXTimeValueAdd, ticks(5, 10), ticks(-7, 10), ticks(-2, 10)},
        {"+inf + -inf", EXTimeValueAdd, plusInf, minusInf, plusInf},
        {"-inf + +inf", EXTimeValueAdd, minusInf, plusInf, minusInf},
        {"undefined + inf", EXTimeValueAdd, undefined, plusInf, plusInf},
        {"zero + b keeps b", EXTimeValueAdd, oddZero, undefined, undefined},
        {"a + zero keeps a", EXTimeValueAdd, ticks(3, 4), oddZero, ticks(3, 4)},
        {"undefined + ordinary", EXTimeValueAdd, undefined, ticks(1, 1), undefined},
        {"b of scale 0", EXTimeValueAdd, ticks(4, 2), ticks(9, 0), ticks(4, 2)},
        {"sum saturates", EXTimeValueAdd, ticks(kMax, 1), ticks(1, 1), ticks(kMax, 1)},
        {"converted ticks beyond 64 bits saturate", EXTimeValueAdd, ticks(1, 4), ticks(kMax, 1), ticks(kMax, 4)},
        {"product beyond 64 bits, result within", EXTimeValueAdd, ticks(-k2to62, 2), ticks(k2to62, 4),
         ticks(-k2to62 / 2, 2)},
        {"a - b at a's scale", EXTimeValueSubtract, ticks(1, 3), ticks(1, 2), ticks(0, 3)},
        {"+inf - +inf", EXTimeValueSubtract, plusInf, plusInf, plusInf},
        {"zero - ordinary negates", EXTimeValueSubtract, EXTimeValueZero, ticks(5, 10), ticks(-5, 10)},
        {"zero - most negative saturates", EXTimeValueSubtract, EXTimeValueZero, ticks(kMin, 1), ticks(kMax, 1)},
        {"zero - zero keeps b", EXTimeValueSubtract, EXTimeValueZero, oddZero, oddZero},
        {"zero - +inf", EXTimeValueSubtract, EXTimeValueZero, plusInf, minusInf},
        {"zero - undefined", EXTimeValueSubtract, ticks(0, 5), undefined, undefined},
        {"a - zero keeps a", EXTimeValueSubtract, ticks(3, 4), EXTimeValueZero, ticks(3, 4)},
        {"ordinary - +inf", EXTimeValueSubtract, ticks(3, 4), plusInf, minusInf},
        {"undefined - -inf", EXTimeValueSubtract, undefined, minusInf, plusInf},
        {"ordinary - undefined", EXTimeValueSubtract, ticks(3, 4), undefined, undefined},
        {"difference saturates", EXTimeValueSubtract, ticks(kMin, 1), ticks(1, 1), ticks(kMin, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.operation(c.a, c.b), c.expected) << c.name << ": got " << timeValueText(c.operation(c.a, c.b));
    }
}

TEST(EXTimeValue, HashAgreesForEqualValuesAtMultipleScales) {
    // 1/2 and 500/1000 compare equal and so must share a hash. The literal pins the formula as
    // well: a changed hash fails here even if it still agrees across scales.
    EXPECT_EQ(EXTimeValueHash(ticks(1, 2)), 552u);
    EXPECT_EQ(EXTimeValueHash(ticks(500, 1000)), 552u);
    EXPECT_EQ(EXTimeValueHash(ticks(3, 1)), EXTimeValueHash(ticks(3000, 1000)));
    EXPECT_EQ(EXTimeValueHash(EXTimeValueZero), 0u);
    EXPECT_EQ(EXTimeValueHash(ticks(0, 1000)), 0u);
    EXPECT_EQ(EXTimeValueHash(EXTimeValueUndefined), 2u);
    EXPECT_EQ(EXTimeValueHash(EXTimeValuePositiveInfinity), 4u);
    // Sharing the hash of zero is a collision and not a statement of equality; the same goes for
    // the large tick count below, whose low 32 bits are 1.
    EXPECT_EQ(EXTimeValueHash(ticks(5, 0)), 0u) << "every quotient by 0 counts as 0";
    // Only the low 32 bits of the ticks count.
    EXPECT_EQ(EXTimeValueHash(ticks((std::int64_t{1} << 32) + 1, 2)), 552u);
}

} // namespace
