/*
 * Checks the string helpers: standard folder paths, version comparison, path and file name
 * handling, clean-up, addresses, encodings, padding and type identifiers. Most tests are tables or
 * rows of input and expected result, and loops print the input so that a failure names its case.
 * Only the folder test needs shared state, for which its fixture points the sandbox at a fresh
 * folder and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "StringAdditions.h"

namespace {

// Gives the test a sandbox root of its own, so the folder functions do not touch the user's real
// folders.
class SandboxFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fnd::test::freshTestFolder("string-additions");
        fnd::Sandbox::setRoot(root_);
    }
    // The root is cleared before the folder is deleted, so the sandbox never points at a directory
    // that is already gone.
    void TearDown() override {
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

} // namespace

TEST_F(SandboxFolders, StandardFoldersLieUnderTheSandboxRoot) {
    struct Case {
        // A plain function pointer lets one loop check all the folder functions, which share this
        // signature.
        std::optional<std::string> (*function)();
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {ex_documentsFolderPath, "Documents"}, {ex_cachesFolderPath, "Library/Caches"},
        {ex_libraryFolderPath, "Library"},     {ex_applicationSupportFolderPath, "Library/Application Support"},
        {ex_pathToMoviesFolder, "Movies"},     {ex_pathToPicturesFolder, "Pictures"},
        {ex_pathToDesktopFolder, "Desktop"},
    };
    for (const Case& c : cases) {
        const auto path = c.function();
        // Has to be an ASSERT: the lines below dereference the optional.
        ASSERT_TRUE(path.has_value()) << c.expected;
        EXPECT_EQ(std::filesystem::path(*path), root_ / c.expected);
        // The path alone is not enough; the folder must exist by the time the function has
        // returned it.
        EXPECT_TRUE(std::filesystem::is_directory(*path)) << *path;
    }
}

TEST(StringAdditions, VersionComparison) {
    struct Case {
        const char* version;
        const char* other;
        int expected;
    };
    // Versions are compared part by part, numbers by value: 1.10 and 1.9 agree up to the dot, then
    // 10 beats 9, although plain text order would say otherwise. When one version has parts left
    // over, their kind decides. In 2.0b1 the rest begins with a letter, so it is older than 2.0;
    // in 1.0.1 it begins with a separator, so it is newer than 1.0. Which separator is used does
    // not matter, hence "1 2" equals "1.2".
    const Case cases[] = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"2.0b1", "2.0", -1},
        {"2.0", "2.0b1", 1},
        {"1.0", "1.0", 0},
        {"1.0a", "1.0b", -1},
        {"1.0.1", "1.0", 1},
        {"1.0", "1.0.1", -1},
        {"1.0b", "1.0", -1},
        {"", "", 0},
        {"2", "10", -1},
        {"1 2", "1.2", 0},
        // A letter sorts before a number or separator; a number sorts after a separator.
        {"1.a", "1.1", -1},
        {"1.1", "1..", 1},
        // Numbers beyond 32 bits saturate rather than wrap.
        {"99999999999", "2147483647", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ex_compareToVersionString(c.version, c.other), c.expected) << c.version << " vs " << c.other;
    }
}

TEST(StringAdditions, VersionSplittingAndCharacterTypes) {
    using Tokens = std::vector<std::string>;
    // Neighbouring digits form one part, and so do neighbouring letters, but each separator stands
    // alone: two dots in a row give two parts.
    EXPECT_EQ(ex_splitVersionString("1.10b3"), (Tokens{"1", ".", "10", "b", "3"}));
    EXPECT_EQ(ex_splitVersionString("1..2"), (Tokens{"1", ".", ".", "2"}));
    EXPECT_EQ(ex_splitVersionString("beta-12"), (Tokens{"beta", "-", "12"}));
    EXPECT_EQ(ex_splitVersionString(""), Tokens{});
    EXPECT_EQ(ex_typeOfCharacter("7"), EXCharacterTypeDigit);
    EXPECT_EQ(ex_typeOfCharacter("x"), EXCharacterTypeOther);
    EXPECT_EQ(ex_typeOfCharacter("+"), EXCharacterTypeOther); // a symbol, not punctuation
    // The last three take two or three bytes in UTF-8, so the whole character has to be
    // classified, not its first byte.
    for (const char* separator : {".", " ", "\n", ",", "-", "\u00a0", "\u2014", "\u3001"}) {
        EXPECT_EQ(ex_typeOfCharacter(separator), EXCharacterTypeSeparator) << separator;
    }
}

TEST(StringAdditions, PathArithmetic) {
    EXPECT_EQ(ex_relativePathFrom("/a/b/c/file.txt", "/a/b"), "c/file.txt");
    EXPECT_EQ(ex_relativePathFrom("/a/x/file.txt", "/a/b"), "../x/file.txt");
    // Shared leading folders are dropped, and each remaining folder of the base becomes one "..":
    // after /a, b and c are left, which gives "../../". The slash at the end of the base does not
    // count as a folder.
    EXPECT_EQ(ex_relativePathFrom("/a/x/file.txt", "/a/b/c/"), "../../x/file.txt");
    EXPECT_EQ(ex_relativePathFrom("docs/file.txt", "docs"), "file.txt");
    EXPECT_EQ(ex_stringByRemovingPrefix("prefix-name", "prefix-"), "name");
    // Text without the prefix or suffix comes back unchanged.
    EXPECT_EQ(ex_stringByRemovingPrefix("name", "prefix-"), "name");
    EXPECT_EQ(ex_stringByRemovingSuffix("name.plist", ".plist"), "name");
    EXPECT_EQ(ex_stringByRemovingSuffix("name", ".plist"), "name");
    // Nine different characters are replaced, one for one; the colon is kept.
    EXPECT_EQ(ex_sanitizedFileNameWithReplacementString("a/b\\c?d%e*f|g\"h<i>j:k", "_"), "a_b_c_d_e_f_g_h_i_j:k");
    EXPECT_EQ(ex_sanitizedFileNameWithReplacementString("x/y", ""), "xy");
}

TEST(StringAdditions, CleanUpAndComparison) {
    EXPECT_EQ(ex_stringByRemovingWhiteSpaceAndNewLines(" one  two\n"), "one two");
    // Runs of white space shrink to one space and the ends are trimmed. Space, line end and
    // no-break space between a and b become a single space, and the ideographic space at the end
    // goes.
    EXPECT_EQ(ex_stringByRemovingWhiteSpaceAndNewLines("\t a \r\n\u00a0b\u3000"), "a b");
    EXPECT_EQ(ex_stringByRemovingWhiteSpaceAndNewLines("   "), "");
    EXPECT_TRUE(ex_containsString("notestore", "store"));
    EXPECT_FALSE(ex_containsString("notestore", "Store"));
    // An empty search text counts as not contained, unlike std::string::find, which finds it at
    // position 0.
    EXPECT_FALSE(ex_containsString("notestore", ""));
    // Case is ignored beyond ASCII too, here for an accented Latin and a Cyrillic letter.
    EXPECT_TRUE(ex_isEqualToStringIgnoringCase("Caf\u00c9 \u0414om", "cAf\u00e9 \u0434OM"));
    EXPECT_FALSE(ex_isEqualToStringIgnoringCase("abc", "abcd"));
}

TEST(StringAdditions, EmailAddresses) {
    for (const char* valid : {"anna@example.com", "a.b_c%d+e-f@mail.example.info", "X@Y.de"}) {
        EXPECT_TRUE(ex_isEmailAddress(valid)) << valid;
    }
    // The ending must consist of letters and be short: "info" passes above, "museum" does not, nor
    // does "c0m" with its digit. The leading space shows that the whole text has to match, not
    // just a part of it.
    for (const char* invalid : {"", "anna", "anna@example", "@example.com", "anna@example.museum", "anna@@example.com",
                                "anna@exa mple.com", "anna@example.c0m", "anna@.com", " anna@example.com"}) {
        EXPECT_FALSE(ex_isEmailAddress(invalid)) << invalid;
    }
    // A long non-address is answered quickly and without deep recursion.
    EXPECT_FALSE(ex_isEmailAddress("a@" + std::string(1 << 20, 'a') + ".a"));
}

TEST(StringAdditions, URLEncodingAndUUIDs) {
    // A space becomes %20 and not a plus sign, while slash and colon pass through. Text beyond
    // ASCII is escaped byte by byte from its UTF-8 form.
    EXPECT_EQ(ex_urlEncodedValue("a b?c=d&e+f#g%h/i:j"), "a%20b%3Fc%3Dd%26e%2Bf%23g%25h/i:j");
    EXPECT_EQ(ex_urlEncodedValue("M\u00fcller"), "M%C3%BCller");

    const std::string uuid = ex_stringWithNewUUID();
    ASSERT_EQ(uuid.size(), 36u);
    for (size_t i = 0; i < uuid.size(); ++i) {
        // The hyphens split the 32 hex digits into groups of 8, 4, 4, 4 and 12. The digits must be
        // upper case.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(uuid[i], '-');
        } else {
            EXPECT_TRUE(std::isdigit(uuid[i]) || (uuid[i] >= 'A' && uuid[i] <= 'F')) << uuid;
        }
    }
    EXPECT_NE(ex_stringWithNewUUID(), uuid);
}

TEST(StringAdditions, DigestsAndScrambleOfText) {
    EXPECT_EQ(ex_hexMD5(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // An MD5 digest has 128 bits and a base32 character carries 5, so 25.6 is rounded up to 26
    // characters, with no padding.
    EXPECT_EQ(ex_base32MD5(std::string("abc")).size(), 26u);
    // Only the round trip is fixed here, not the scrambled bytes. Empty data gives empty text,
    // whereas a missing value stays missing.
    EXPECT_EQ(ex_stringWithScrambledData(ex_scrambledData(std::string("Gr\u00fc\u00dfe"))), "Gr\u00fc\u00dfe");
    EXPECT_EQ(ex_stringWithScrambledData(fnd::Data{}), "");
    EXPECT_EQ(ex_stringWithScrambledData(std::nullopt), std::nullopt);
}

TEST(StringAdditions, SafeEncodingConversions) {
    using Data = fnd::Data;
    EXPECT_EQ(ex_safe_dataUsingEncoding("h\u00e9", EXStringEncoding::UTF8, false), (Data{'h', 0xc3, 0xa9}));
    EXPECT_EQ(ex_safe_dataUsingEncoding("h\u00e9", EXStringEncoding::ISOLatin1, false), (Data{'h', 0xe9}));
    // The last argument permits loss. Without it, a character the encoding lacks makes the whole
    // conversion fail; with it, the character becomes a question mark.
    EXPECT_EQ(ex_safe_dataUsingEncoding("h\u00e9", EXStringEncoding::ASCII, false), std::nullopt);
    EXPECT_EQ(ex_safe_dataUsingEncoding("h\u00e9", EXStringEncoding::ASCII, true), (Data{'h', '?'}));
    // U+1F600 does not fit in 16 bits and becomes a surrogate pair: less 0x10000 it is 0xF600,
    // whose upper ten bits give 0xD83D and lower ten 0xDE00.
    EXPECT_EQ(ex_safe_dataUsingEncoding("a\U0001F600", EXStringEncoding::UTF16BigEndian, false),
              (Data{0x00, 'a', 0xd8, 0x3d, 0xde, 0x00}));
    // Without a named byte order, the result starts with the byte order mark FF FE and is
    // little-endian; the big-endian form above has no mark.
    EXPECT_EQ(ex_safe_dataUsingEncoding("a", EXStringEncoding::UTF16, false), (Data{0xff, 0xfe, 'a', 0x00}));
    // Input that is not valid UTF-8 fails even when loss is permitted.
    EXPECT_EQ(ex_safe_dataUsingEncoding("\xff", EXStringEncoding::UTF8, true), std::nullopt);
}

TEST(StringAdditions, Padding) {
    struct Case {
        std::string text;
        long length;
        int alignment;
        std::string expected;
    };
    const Case cases[] = {
        {"ab", 5, 2, "   ab"},  {"ab", 5, 0, "ab   "},  {"ab", 5, 1, " ab  "}, {"ab", 2, 2, "ab"},
        {"abcd", 2, 2, "abcd"}, {"abcd", 2, 1, "abcd"}, {"ab", 5, 7, "ab"},    {"\u00e9", 3, 2, "  \u00e9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ex_stringByPaddingToLength(c.text, c.length, ' ', c.alignment), c.expected)
            << c.text << " " << c.length << " " << c.alignment;
    }
    EXPECT_EQ(ex_stringByPaddingToLength("7", 3, '0', 2), "007");
    EXPECT_EQ(ex_stringByPrePaddingToLength("ab", 4), "  ab");
    EXPECT_EQ(ex_stringByPostPaddingToLength("ab", 4), "ab  ");
    EXPECT_EQ(ex_stringByCenteredPaddingToLength("ab", 5), " ab  ");
    EXPECT_EQ(ex_spacerOfLength(3), "   ");
    EXPECT_EQ(ex_spacerOfLength(0), "");
    // A negative length has to be caught before it is used as an unsigned size, where it would
    // turn into a huge number.
    EXPECT_EQ(ex_spacerOfLength(-2), "");
}

TEST(StringAdditions, TypeIdentifierLookups) {
    // The extension is matched regardless of case.
    EXPECT_EQ(ex_preferredUTIForExtension("PNG"), "public.png");
    EXPECT_EQ(ex_preferredUTIForMIME("image/jpeg"), "public.jpeg");
    EXPECT_EQ(ex_preferredExtensionForUTI("public.jpeg"), "jpeg");
    EXPECT_EQ(ex_preferredMIMEForUTI("com.adobe.pdf"), "application/pdf");
    EXPECT_TRUE(ex_conformsToUTI("public.png", "public.image"));
    // One matching entry in the list is enough, and JSON matches through its parent type, text. An
    // empty list matches nothing.
    EXPECT_TRUE(ex_conformsToUTIInArray("public.json", {"public.image", "public.text"}));
    EXPECT_FALSE(ex_conformsToUTIInArray("public.json", {"public.image", "com.adobe.pdf"}));
    EXPECT_FALSE(ex_conformsToUTIInArray("public.json", {}));
}
