/*
 * Checks the text written for byte counts in four numbered styles, and upper-casing that depends
 * on the locale.
 */
#include "Foundation/ByteCountFormatter.h"

#include <gtest/gtest.h>

#include <limits>

#include "Foundation/Locale.h"

namespace {

struct Case {
    std::int64_t count;
    int style;
    const char* text;
};

TEST(ByteCountFormatter, FileStyleUsesDecimalUnitsRoundedToTheUnitsPrecision) {
    // KB are whole, MB keep one decimal and GB two, without trailing zeros. Rounding can move a
    // count up a unit: 999,999,999 would be 1000 MB and becomes 1 GB. Styles 1 and 3 divide by
    // 1024, so 1,000 stays in bytes. The lowest 64-bit value has no positive counterpart in its
    // type.
    const Case cases[] = {
        {0, 0, "Zero KB"},
        {1, 0, "1 byte"},
        {999, 0, "999 bytes"},
        {1'000, 0, "1 KB"},
        {1'499, 0, "1 KB"},
        {1'500, 0, "2 KB"},
        {5'900, 0, "6 KB"},
        {999'499, 0, "999 KB"},
        {999'500, 0, "1 MB"}, // rounds up to 1000 KB: written in the next unit
        {2'600'000, 0, "2.6 MB"},
        {2'000'000, 0, "2 MB"},
        {2'649'999, 0, "2.6 MB"},
        {1'234'567'890, 0, "1.23 GB"},
        {1'500'000'000, 0, "1.5 GB"},
        {999'999'999, 0, "1 GB"},
        {std::numeric_limits<std::int64_t>::max(), 0, "9.22 EB"},
        {-2'600'000, 0, "-2.6 MB"},
        {std::numeric_limits<std::int64_t>::min(), 0, "-9.22 EB"},
        {1'024, 1, "1 KB"},
        {1'000, 1, "1000 bytes"},
        {3 * 1'048'576, 3, "3 MB"},
        {1'000, 2, "1 KB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnd::stringFromByteCount(c.count, c.style), c.text) << c.count << " style " << c.style;
    }
}

// Upper-casing can lengthen the text, as ß becomes SS, and Turkish turns i into a dotted capital.
TEST(LocaleUppercase, FollowsTheLocalesRules) {
    EXPECT_EQ(fnd::uppercaseString("straße", fnd::Locale("en_US")), "STRASSE");
    EXPECT_EQ(fnd::uppercaseString("istanbul", fnd::Locale("tr_TR")), "İSTANBUL");
    EXPECT_EQ(fnd::uppercaseString("istanbul", fnd::Locale("en_US")), "ISTANBUL");
    EXPECT_EQ(fnd::uppercaseString("", fnd::Locale("tr_TR")), "");
}

} // namespace
