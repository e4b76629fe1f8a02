#include <gtest/gtest.h>

#include "Foundation/Locale.h"

using namespace fnd;

TEST(Calendar, YearAndMonthFollowTheTimeZone) {
    const Calendar utc(Locale("en_US"), "UTC");
    const Calendar tokyo(Locale("en_US"), "Asia/Tokyo");
    // 31 January 2017 20:00 UTC is already 1 February in Tokyo.
    const Date date = utc.dateFromComponents(2017, 1, 31, 20);
    EXPECT_EQ(utc.yearMonth(date), (YearMonth{2017, 1}));
    EXPECT_EQ(tokyo.yearMonth(date), (YearMonth{2017, 2}));
    // An unknown zone is UTC.
    EXPECT_EQ(Calendar(Locale("en_US"), "Nowhere/Atlantis").yearMonth(date), (YearMonth{2017, 1}));
    EXPECT_EQ(utc.dateFromComponents(2001, 1, 1).secondsSinceReferenceDate, 0.0);
}

TEST(DateFormatter, MonthAndYearPatternInTheLocale) {
    const Calendar utc(Locale("en_US"), "UTC");
    const Date march = utc.dateFromComponents(2017, 3, 14, 12);
    EXPECT_EQ(DateFormatter("MMMM yyyy", Locale("en_US"), "UTC").stringFromDate(march), "March 2017");
    EXPECT_EQ(DateFormatter("MMMM yyyy", Locale("fr_FR"), "UTC").stringFromDate(march), "mars 2017");
    EXPECT_EQ(DateFormatter("MMMM yyyy", Locale("de_DE"), "UTC").stringFromDate(march), "März 2017");
}

TEST(StringSearch, OptionsDecideWhatMatches) {
    constexpr std::uint32_t prefix = CaseInsensitiveSearch | AnchoredSearch | DiacriticInsensitiveSearch;
    constexpr std::uint32_t contains = CaseInsensitiveSearch | DiacriticInsensitiveSearch;
    struct Case {
        const char* haystack;
        const char* needle;
        std::uint32_t options;
        std::optional<StringRange> range;
    } cases[] = {
        {"École", "e", prefix, StringRange{0, 2}},
        {"École", "éC", prefix, StringRange{0, 3}},
        {"École", "cole", prefix, std::nullopt},
        {"une école", "cole", contains, StringRange{6, 4}},
        {"une école", "ECOLE", contains, StringRange{4, 6}},
        {"une école", "ecole", CaseInsensitiveSearch, std::nullopt},
        {"une école", "École", DiacriticInsensitiveSearch, std::nullopt},
        {"e\xCC\x81t\xC3\xA9", "ete", DiacriticInsensitiveSearch, StringRange{0, 6}}, // decomposed accents
        {"Straße", "STRASSE", CaseInsensitiveSearch, StringRange{0, 7}},
        {"ＡＢＣ", "abc", WidthInsensitiveSearch | CaseInsensitiveSearch, StringRange{0, 9}},
        {"ＡＢＣ", "ABC", 0, std::nullopt},
        {"abcabc", "abc", BackwardsSearch, StringRange{3, 3}},
        {"abcab", "ab", AnchoredSearch | BackwardsSearch, StringRange{3, 2}},
        {"xabc", "abc", AnchoredSearch, std::nullopt},
        {"abc", "", 0, std::nullopt},
        {"", "a", 0, std::nullopt},
        {"'; DROP TABLE notes; --", "drop", contains, StringRange{3, 4}},
        {"tag:*", "%", contains, std::nullopt},
        {" leading", " lead", prefix, StringRange{0, 5}},
        {"leading", " lead", prefix, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeOfString(c.haystack, c.needle, c.options), c.range) << c.haystack << " / " << c.needle;
    }
}

TEST(StringSearch, FoldedStringsFindWhatRangeOfStringFinds) {
    // A plain byte search in folded strings must agree with rangeOfString, including where folding changes the
    // length (ß, ligatures, decomposed marks), where a mark stands alone and where the bytes are no UTF-8.
    constexpr std::uint32_t options = CaseInsensitiveSearch | DiacriticInsensitiveSearch;
    struct Case {
        const char* haystack;
        const char* needle;
        bool found;
    } cases[] = {
        {"une École", "ecole", true},
        {"une e\xCC\x81"
         "cole",
         "ÉCOLE", true},
        {"Straße", "strasse", true},
        {"STRASSE", "straße", true},
        {"ﬁle", "FILE", true},
        {"Ölpreis", "olp", true},
        {"naïve", "NAIVE", true},
        {"\xE2\x84\xAA", "k", true},      // Kelvin sign
        {"e\xCC\x81", "\xCC\x81", false}, // a lone mark folds to nothing: never found
        {"ab\xFF"
         "cd",
         "\xFF", true}, // a stray byte is the replacement character on both sides
        {"ab\xFF"
         "cd",
         "\xEF\xBF\xBD", true},
        {"\xC3\xA9t\xC3\xA9", "\xA9", false}, // a lone continuation byte is a stray byte: not in "été"
        {"abc", "abcd", false},
        {"Αθήνα", "ΑΘΗ", true},
        {"résumé", "resume x", false},
    };
    for (const auto& c : cases) {
        const std::string haystack = foldedString(c.haystack, options), needle = foldedString(c.needle, options);
        const bool byBytes = !needle.empty() && haystack.find(needle) != std::string::npos;
        EXPECT_EQ(rangeOfString(c.haystack, c.needle, options).has_value(), c.found) << c.haystack << " / " << c.needle;
        EXPECT_EQ(byBytes, c.found) << c.haystack << " / " << c.needle;
    }
    EXPECT_EQ(foldedString("Ünïcödé ABC", options), "unicode abc");
    EXPECT_EQ(foldedString("ＡＢＣ", WidthInsensitiveSearch | CaseInsensitiveSearch), "abc");
    EXPECT_EQ(foldedString("École", 0), "École");
}

TEST(StringCompare, OptionsDecideTheOrder) {
    struct Case {
        const char* a;
        const char* b;
        std::uint32_t options;
        int result;
    } cases[] = {
        {"abc", "abd", 0, -1},
        {"b", "B", 0, 1},
        {"b", "B", CaseInsensitiveSearch, 0},
        {"b", "B", CaseInsensitiveSearch | ForcedOrderingSearch, 1},
        {"résumé", "resume", DiacriticInsensitiveSearch, 0},
        {"note 9", "note 10", 0, 1},
        {"note 9", "note 10", NumericSearch, -1},
        {"note 007", "note 7", NumericSearch, 0},
        {"note 007", "note 7", NumericSearch | ForcedOrderingSearch, -1},
        {"ＡＢＣ", "ABC", WidthInsensitiveSearch, 0},
        {"", "a", 0, -1},
        {"same", "same", ForcedOrderingSearch, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareStrings(c.a, c.b, c.options), c.result) << c.a << " / " << c.b;
    }
}

TEST(StringCompare, LocalizedCaseInsensitiveFollowsTheLocale) {
    const Locale english("en_US");
    EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "Banana", english), -1);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Apple", "apple", english), 0);
    EXPECT_EQ(localizedCaseInsensitiveCompare("école", "ecole", english), 1); // accents still count
    EXPECT_EQ(localizedCaseInsensitiveCompare("école", "ezra", english), -1); // but after the letters
    // Swedish sorts "ö" after "z"; English beside "o".
    EXPECT_EQ(localizedCaseInsensitiveCompare("öl", "zebra", Locale("sv_SE")), 1);
    EXPECT_EQ(localizedCaseInsensitiveCompare("öl", "zebra", english), -1);
    // Control characters and very long strings compare like any other.
    const std::string longTag(10000, 'x');
    EXPECT_EQ(localizedCaseInsensitiveCompare(longTag, longTag + "y", english), -1);
    EXPECT_NE(localizedCaseInsensitiveCompare("\x01tag", "tag", english), 0);
}
