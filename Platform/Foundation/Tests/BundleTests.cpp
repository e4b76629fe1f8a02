/*
 * Checks the parser for strings files, the choice of preferred languages from the environment, and
 * how bundles and their resources directory are found. Parser tests feed bytes straight in; the
 * bundle tests read either the application's own resources or a temporary folder that they fill
 * and remove. Environment variables, preferred languages and the resources directory are shared by
 * the whole process, so a scoped object restores the first and the tests or the fixture clear the
 * others. An explicit setting wins over the environment, so it has to be cleared before the
 * environment can be tested.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Foundation/Bundle.h"
#include "Foundation/ResourcesLocation.h"

using fnd::Bundle;
using fnd::Data;
using Table = std::map<std::string, std::string>;

namespace {

Data bundleBytes(std::string_view text) {
    return Data(text.begin(), text.end());
}

// The UTF-16 bytes of a text, in the given byte order, after a byte-order mark.
Data utf16(std::u16string_view text, bool bigEndian) {
    Data out = bigEndian ? Data{0xFE, 0xFF} : Data{0xFF, 0xFE};
    // Units are copied as they stand, so a surrogate pair stays two units and a lone surrogate
    // reaches the parser unrepaired. U+00FC becomes 00 FC in big-endian order and FC 00 in
    // little-endian order.
    for (char16_t unit : text) {
        const auto high = static_cast<std::uint8_t>(unit >> 8);
        const auto low = static_cast<std::uint8_t>(unit & 0xFF);
        out.push_back(bigEndian ? high : low);
        out.push_back(bigEndian ? low : high);
    }
    return out;
}

// Sets environment variables for the life of the object and restores them after.
class ScopedEnvironment {
public:
    // A null value means that the variable is to be unset, which differs from setting it to an
    // empty string.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied before the change, because setenv may invalidate the pointer
            // that getenv returned. An empty optional records that the variable was not set.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        // Restores in the order of saving, so the names given to one object must differ: for a
        // repeated name the last value saved would be the one this object had set itself.
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(StringsFile, ParsesTheTextForms) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Table> expected;
    };
    // An empty table and no table are different results: an empty or comment-only file parses to
    // no entries, while an error refuses the whole file, even after a valid pair as in "stray
    // text". In the escapes, \U takes four hexadecimal digits, the pair D83D DE00 joins into
    // U+1F600, and \101 is octal for 65, the letter A.
    const Case cases[] = {
        {"pairs", R"("a" = "b"; "c"="d";)", Table{{"a", "b"}, {"c", "d"}}},
        {"comments", "/* note */ \"a\" = /* inline */ \"b\"; // rest of line\n// \"x\" = \"y\";\n", Table{{"a", "b"}}},
        {"escapes", R"("k" = "q\" b\\ n\n t\t \U00E9 \U2713 \UD83D\UDE00 \101";)",
         Table{{"k", "q\" b\\ n\n t\t é ✓ 😀 A"}}},
        {"UTF-8 text and key", "\"Zoë\" = \"Zoë ✓\";", Table{{"Zoë", "Zoë ✓"}}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", Table{{"a", "b"}}},
        {"bare words and key-only entry", "key = value; \"same\";", Table{{"key", "value"}, {"same", "same"}}},
        {"empty file", "", Table{}},
        {"only comments", "/* nothing */\n// here\n", Table{}},
        {"the last duplicate wins", R"("a" = "1"; "a" = "2";)", Table{{"a", "2"}}},
        {"missing semicolon", R"("a" = "b")", std::nullopt},
        {"missing value", R"("a" = ;)", std::nullopt},
        {"unterminated string", R"("a" = "b;)", std::nullopt},
        {"unterminated comment", "\"a\" = \"b\"; /* open", std::nullopt},
        {"bad escape digits", R"("a" = "\U00G1";)", std::nullopt},
        {"lone surrogate escape", R"("a" = "\UD83D";)", std::nullopt},
        {"invalid UTF-8", "\"a\" = \"\xFF\";", std::nullopt},
        {"stray text", R"("a" = "b"; ?)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnd::parseStringsFile(bundleBytes(c.text)), c.expected) << c.name;
    }
}

TEST(StringsFile, ReadsUTF16WithEitherByteOrder) {
    // The compiler stores U+1F600 as two units, so this also checks surrogate pairs in both byte
    // orders.
    const std::u16string text = u"/* flag */\n\"ERROR\" = \"Fehler \u00FC \U0001F600\";";
    for (bool bigEndian : {false, true}) {
        EXPECT_EQ(fnd::parseStringsFile(utf16(text, bigEndian)), (Table{{"ERROR", "Fehler ü 😀"}})) << bigEndian;
    }
    Data odd = utf16(u"\"a\" = \"b\";", false);
    // One extra byte makes the length odd, so the data no longer divides into 16-bit units.
    odd.push_back('x');
    EXPECT_FALSE(fnd::parseStringsFile(odd));
    EXPECT_FALSE(fnd::parseStringsFile(utf16(u"\"a\" = \"\xD800\";", true))) << "lone surrogate";
}

TEST(PreferredLanguages, ComeFromTheLocaleEnvironment) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::vector<std::string> expected;
    };
    // The first variable that is set and not empty decides, in the order of the columns. LANGUAGE
    // may list several: "sv:nb_NO:sv_SE" loses its regions and the repeated sv, leaving sv and nb.
    // A "C" locale counts as a decision for English, so "C.UTF-8" in LC_ALL hides it_IT behind it.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", {"fr"}},
        {nullptr, nullptr, nullptr, "C", {"en"}},
        {nullptr, nullptr, nullptr, "POSIX", {"en"}},
        {nullptr, nullptr, nullptr, nullptr, {"en"}},
        {nullptr, nullptr, nullptr, "de_DE@euro", {"de"}},
        {"sv:nb_NO:sv_SE", nullptr, nullptr, "fr_FR.UTF-8", {"sv", "nb"}},
        {"", "pt_BR.UTF-8", "it_IT", "fr_FR", {"pt"}},
        {nullptr, "", "it_IT.UTF-8", "fr_FR", {"it"}},
        {nullptr, "C.UTF-8", "it_IT", "fr_FR", {"en"}},
    };
    // An explicit list would hide the environment, so it is cleared first.
    fnd::setPreferredLanguages({});
    for (const auto& c : cases) {
        // Each case sets or unsets all four variables, so the locale of the host cannot leak in.
        // They are restored at the end of each pass.
        ScopedEnvironment env{
            {"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        EXPECT_EQ(fnd::preferredLanguages(), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
    fnd::setPreferredLanguages({"ja"});
    EXPECT_EQ(fnd::preferredLanguages(), std::vector<std::string>{"ja"});
    fnd::setPreferredLanguages({});
}

// Points the bundles at the configured resources for each test, and afterwards clears the
// directory and languages so that other tests start from the defaults.
class BundleTest : public testing::Test {
protected:
    void SetUp() override { Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR); }
    void TearDown() override {
        Bundle::setResourcesDirectory({});
        fnd::setPreferredLanguages({});
    }
};

TEST_F(BundleTest, MainBundleDescribesTheApplicationAndHoldsTheLogFlagWords) {
    // Fixes the language so that the en.lproj path expected below does not depend on the host's
    // locale.
    fnd::setPreferredLanguages({"en"});
    auto bundle = Bundle::main();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleDisplayName"), fnd::Value("Vindel"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), fnd::Value("Vindel"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"), fnd::Value("1.0"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), fnd::Value("1"));
    EXPECT_EQ(bundle->bundleIdentifier(), "com.morvane.vindel");
    for (const char* word : {"ERROR", "WARNING", "INFO"}) {
        EXPECT_EQ(bundle->localizedString(word), word);
    }
    EXPECT_EQ(bundle->localizedString("no such key"), "no such key");
    // A missing key gives the fallback if there is one, otherwise the key itself.
    EXPECT_EQ(bundle->localizedString("no such key", "fallback"), "fallback");
    EXPECT_EQ(Bundle::main(), bundle) << "the main bundle is loaded once";
    EXPECT_EQ(bundle->pathForResource("Info", "plist"), bundle->path() / "Info.plist");
    // The extension may carry its dot or not, and a localised resource is found inside its
    // language folder.
    EXPECT_EQ(bundle->pathForResource("Localizable", ".strings"), bundle->path() / "en.lproj" / "Localizable.strings");
    EXPECT_FALSE(bundle->pathForResource("Missing", "png"));
}

TEST_F(BundleTest, LookupFollowsPreferredLanguagesThenEnglish) {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/bundle-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path resources = pattern;
    const auto bundlePath = resources / "Extra.bundle";
    std::filesystem::create_directories(bundlePath / "en.lproj");
    std::filesystem::create_directories(bundlePath / "fr.lproj");
    std::ofstream(bundlePath / "en.lproj" / "Localizable.strings") << R"("hello" = "Hello"; "only.en" = "English";)";
    std::ofstream(bundlePath / "fr.lproj" / "Localizable.strings") << R"("hello" = "Bonjour";)";
    std::ofstream(bundlePath / "fr.lproj" / "Menus.strings") << R"("file" = "Fichier";)";
    // The text stops after the equals sign, so this table cannot be parsed.
    std::ofstream(bundlePath / "en.lproj" / "Broken.strings") << R"("file" = )";
    Bundle::setResourcesDirectory(resources);

    auto bundle = Bundle::named("Extra");
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->infoDictionary().empty());
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en", "fr"}));

    // The bundle has no German, so French leads.
    fnd::setPreferredLanguages({"de", "fr"});
    EXPECT_EQ(bundle->localizedString("hello"), "Bonjour");
    // Missing from the French table, so the search goes on to English; localizedStringForKey, by
    // contrast, stops at the first localisation.
    EXPECT_EQ(bundle->localizedString("only.en"), "English");
    EXPECT_EQ(bundle->localizedString("file", "", "Menus"), "Fichier");
    fnd::setPreferredLanguages({"en"});
    EXPECT_EQ(bundle->localizedString("hello"), "Hello");
    // An unreadable table acts like a missing key here and yields the fallback, while stringTable
    // reports it as no table.
    EXPECT_EQ(bundle->localizedString("file", "File", "Broken"), "File");
    EXPECT_FALSE(bundle->stringTable("Broken", "en"));
    EXPECT_FALSE(Bundle::named("Absent"));

    std::filesystem::remove_all(resources);
}

TEST_F(BundleTest, ResourcesDirectoryFollowsTheEnvironmentUnlessSet) {
    // Undoes the directory that SetUp set, which would win over the variable.
    Bundle::setResourcesDirectory({});
    {
        ScopedEnvironment env{{"VINDEL_RESOURCES", "/somewhere/Resources"}};
        EXPECT_EQ(Bundle::resourcesDirectory(), "/somewhere/Resources");
        EXPECT_EQ(Bundle::main()->path(), "/somewhere/Resources/Vindel.bundle");
        // The main bundle exists as an object even when its folder does not; it then has a path
        // but no information.
        EXPECT_TRUE(Bundle::main()->infoDictionary().empty());
        // The variable is still set here, so this shows that the explicit directory wins, and that
        // main() gives a bundle from the new place instead of the one loaded before.
        Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        EXPECT_EQ(Bundle::resourcesDirectory(), VINDEL_RESOURCES_DIR);
        EXPECT_EQ(Bundle::main()->bundleIdentifier(), "com.morvane.vindel");
    }
}

TEST_F(BundleTest, WithoutTheEnvironmentTheConfiguredFolderIsFoundAndAFolderWithoutTheBundleIsNotFound) {
    Bundle::setResourcesDirectory({});
    // Paths compare by their parts and not by the folder they reach, so "a/../b" differs from "b"
    // until normalised.
    const std::filesystem::path configured = std::filesystem::path(VINDEL_RESOURCES_DIR).lexically_normal();
    {
        // The test program lies in a build folder with no resources beside it: the configured folder serves.
        ScopedEnvironment env{{"VINDEL_RESOURCES", nullptr}};
        // Stops the test on an empty list, for which back() below would be undefined.
        ASSERT_FALSE(fnd::resourcesSearchPath().empty());
        EXPECT_EQ(fnd::resourcesSearchPath().back(), configured);
        EXPECT_EQ(Bundle::resourcesDirectory(), configured);
        EXPECT_TRUE(fnd::holdsResources(Bundle::resourcesDirectory()));
        EXPECT_EQ(Bundle::main()->bundleIdentifier(), "com.morvane.vindel");
    }
    char pattern[] = "/tmp/bundle-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    {
        // The environment overrides every other place, also when it names a folder without the bundle.
        ScopedEnvironment env{{"VINDEL_RESOURCES", pattern}};
        EXPECT_EQ(fnd::resourcesSearchPath(), std::vector<std::filesystem::path>{pattern});
        EXPECT_EQ(Bundle::resourcesDirectory(), pattern);
        EXPECT_FALSE(fnd::holdsResources(Bundle::resourcesDirectory()));
        // An empty folder with the right name is enough, and the next check sees it at once, so
        // the answer is not remembered from the call above.
        std::filesystem::create_directories(std::filesystem::path(pattern) / "Vindel.bundle");
        EXPECT_TRUE(fnd::holdsResources(Bundle::resourcesDirectory()));
    }
    std::filesystem::remove_all(pattern);
}

} // namespace
