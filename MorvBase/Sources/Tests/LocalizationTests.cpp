/*
 * Checks translated string lookup, bundle search, version and locale queries, device-dependent nib
 * names and placeholder substitution, mostly against small resource folders written to disk. The
 * fixture builds a main bundle with a second bundle inside it, points the process-wide resources
 * directory at its parent folder and adds a capturing logger. A test can therefore compare both
 * the returned text and the warnings it caused. Preferred languages, resources directory and
 * current device are global state, so the fixture puts them back after a test. The last two tests
 * do without the fixture: one reads the shipped resources, the other needs no files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "BundleAdditions.h"
#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "EXDebugInternal.h"
#include "Foundation/Device.h"
#include "Foundation/Tests/TestFolders.h"
#include "Localization.h"
#include "LogFramework.h"

namespace {

namespace fs = std::filesystem;

// Keeps the text of messages whose flag is exactly the warning flag. The logging thread may call
// write() while a test reads, so both sides take the mutex.
class WarningCapture : public logfw::Logger {
public:
    std::vector<std::string> warnings() {
        // Queued lines may still be waiting, so they are written out first. The flush must stay
        // ahead of the lock: write() takes the same mutex, and flushing while holding it would
        // wait for a thread that cannot go on.
        logfw::Log::flush();
        std::lock_guard lock(mutex_);
        return warnings_;
    }

protected:
    void write(const std::string& text, const logfw::LogMessage& message) override {
        std::lock_guard lock(mutex_);
        if (message.flag == EXDebugFlagWarning) {
            warnings_.push_back(text);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> warnings_;
};

// Creates the missing parent folders first, because an ofstream does not. The stream is a
// temporary, closed at the end of its statement, so the text is in the file when the function
// returns.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The entries go in unescaped, so the caller passes complete key and value elements.
std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

// A resources folder of its own per test: a main bundle with English and French tables and a resource
// bundle "Lib.ios" inside it with the same two languages. Warnings are captured.
class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources_ = fnd::test::freshTestFolder("localization");
        main_ = resources_ / "Vindel.bundle";
        writeFile(main_ / "Info.plist", infoPlist("<key>CFBundleIdentifier</key><string>com.morvane.vindel</string>"
                                                  "<key>CFBundleName</key><string>Vindel</string>"
                                                  "<key>CFBundleShortVersionString</key><string>2.4</string>"
                                                  "<key>CFBundleVersion</key><string>311</string>"));
        writeFile(main_ / "en.lproj/translate.strings", R"("Note" = "Note";)");
        writeFile(main_ / "fr.lproj/translate.strings", R"("Note" = "Note";)");
        const fs::path lib = main_ / "Lib.ios.bundle";
        writeFile(lib / "Info.plist", infoPlist("<key>CFBundleIdentifier</key><string>com.morvane.Lib.ios</string>"));
        // "K" and "Menu" exist in English only, while "Both" is in the two tables. Under French,
        // "Both" is found directly and "K" has to fall back.
        writeFile(lib / "en.lproj/translate.strings",
                  "/* English */\n\"K\" = \"English K\";\n\"Both\" = \"Both\";\n\"Menu\" = \"Menu\";\n");
        writeFile(lib / "fr.lproj/translate.strings", "\"Both\" = \"Les deux\";\n");
        writeFile(lib / "en.lproj/Menus.strings", "\"File\" = \"File\";\n");
        writeFile(lib / "fr.lproj/Menus.strings", "\"File\" = \"Fichier\";\n");
        fnd::Bundle::setResourcesDirectory(resources_);

        EXDebugResetForTesting();
        // A new capture per test, so warning counts start at zero.
        capture_ = std::make_shared<WarningCapture>();
        logfw::Log::addLogger(capture_);
    }

    void TearDown() override {
        EXDebugResetForTesting();
        fnd::setPreferredLanguages({});
        fnd::Bundle::setResourcesDirectory({});
        fnd::Device::setCurrentForTesting(std::nullopt);
        ex_resetDeviceAdditionsForTesting();
        // Removed last, once the resources directory no longer points into it.
        fs::remove_all(resources_);
    }

    // Opens the bundle by its path, without the name search and cache behind ex_bundleNamed.
    std::shared_ptr<fnd::Bundle> lib() const { return fnd::Bundle::atPath(main_ / "Lib.ios.bundle"); }

    fs::path resources_;
    fs::path main_;
    std::shared_ptr<WarningCapture> capture_;
};

// One lookup and its outcome. A warning of nullopt means that no new warning may appear, not that
// warnings go unchecked.
struct LookupCase {
    std::vector<std::string> languages;
    std::string key;
    std::string expected;
    std::optional<std::string> warning;
};

TEST_F(LocalizationTest, UserLanguageThenEnglishWithOneWarningPerMissingTranslation) {
    const LookupCase cases[] = {
        {{"fr"}, "Both", "Les deux", std::nullopt},
        {{"fr"}, "K", "English K", R"(Missing translation for language "fr" for key "K", fallback to "en")"},
        // Missing in every table: the key itself, still reported.
        {{"fr"}, "Nowhere", "Nowhere", R"(Missing translation for language "fr" for key "Nowhere", fallback to "en")"},
        // The words kept untranslated are not reported.
        {{"fr"}, "OK", "OK", std::nullopt},
        {{"fr"}, "Auto", "Auto", std::nullopt},
        // An English user reads the English table and never falls back.
        {{"en", "fr"}, "K", "English K", std::nullopt},
        {{"en"}, "Nowhere", "Nowhere", std::nullopt},
        // A language the bundle lacks leaves English first: no fallback either.
        {{"de"}, "Nowhere", "Nowhere", std::nullopt},
        {{"de", "fr"}, "Both", "Les deux", std::nullopt},
    };
    auto bundle = lib();
    ASSERT_TRUE(bundle);
    // The capture is not cleared between cases, so this holds the running total. After "Both" it
    // is 0, after "K" 1, after "Nowhere" 2, and the "OK" case must leave it at 2.
    std::size_t reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.front() + " " + c.key);
        fnd::setPreferredLanguages(c.languages);
        EXPECT_EQ(ex_localizedStringFrom(c.key, bundle, "translate", "en"), c.expected);
        const auto warnings = capture_->warnings();
        // Fatal on a mismatch, so back() below is not reached with an empty list.
        ASSERT_EQ(warnings.size(), reported + (c.warning ? 1 : 0));
        if (c.warning) {
            EXPECT_EQ(warnings.back(), *c.warning);
        }
        reported = warnings.size();
    }
}

TEST_F(LocalizationTest, DefaultsTablesAndBundlesWithoutFallbackFolder) {
    fnd::setPreferredLanguages({"fr"});
    auto bundle = lib();
    // No table and no fallback language mean "translate" and "en".
    EXPECT_EQ(ex_localizedStringFrom("K", bundle), "English K");
    EXPECT_EQ(ex_localizedStringFrom("File", bundle, "Menus"), "Fichier");
    // Without a bundle there is no value at all, unlike a missing translation, which gives the
    // key.
    EXPECT_EQ(ex_localizedStringFrom("K", nullptr), std::nullopt);

    // A French-only bundle has no English folder to fall back to: the key, after the warning.
    writeFile(resources_ / "FrenchOnly/fr.lproj/translate.strings", "\"A\" = \"Un\";");
    auto frenchOnly = fnd::Bundle::atPath(resources_ / "FrenchOnly");
    EXPECT_EQ(ex_localizedStringFrom("B", frenchOnly), "B");
    EXPECT_EQ(ex_localizedStringFrom("A", frenchOnly), "Un");

    // A bundle without any localisation gives the key and no warning.
    fs::create_directories(resources_ / "Bare");
    EXPECT_EQ(ex_localizedStringFrom("B", fnd::Bundle::atPath(resources_ / "Bare")), "B");
    // The two warnings come from "K" in the library bundle and "B" in the French-only one. "File"
    // and "A" were found in French, and the null and bare bundles report nothing.
    EXPECT_EQ(capture_->warnings().size(), 2u);
}

TEST_F(LocalizationTest, BundlesAreFoundInsideTheMainBundleOrByIdentifierAndKept) {
    auto inside = ex_bundleNamed("Lib.ios");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->path(), main_ / "Lib.ios.bundle");
    // Compares shared pointers, so it must be the same object and not merely a bundle with the
    // same path.
    EXPECT_EQ(ex_bundleNamed("Lib.ios"), inside) << "opened once, then served from the cache";

    // Beside the main bundle, found by its identifier "com.morvane.<name>" only.
    writeFile(resources_ / "Side.bundle/Info.plist",
              infoPlist("<key>CFBundleIdentifier</key><string>com.morvane.SideKit</string>"));
    // The folder is called "Side.bundle", so a search by file name cannot match "SideKit"; the
    // identifier in its Info.plist has to.
    auto side = ex_bundleNamed("SideKit");
    ASSERT_TRUE(side);
    EXPECT_EQ(side->path(), resources_ / "Side.bundle");

    // A name found nowhere is not remembered: it is searched again on the next call.
    EXPECT_EQ(ex_bundleNamed("Late.ios"), nullptr);
    // The folder is empty, without an Info.plist, so here the name and the place inside the main
    // bundle are enough.
    fs::create_directories(main_ / "Late.ios.bundle");
    auto late = ex_bundleNamed("Late.ios");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->path(), main_ / "Late.ios.bundle");
}

TEST_F(LocalizationTest, VersionsNameAndApplicationLocale) {
    EXPECT_EQ(ex_marketingVersion(), "2.4");
    EXPECT_EQ(ex_buildVersion(), "311");
    EXPECT_EQ(ex_name(), "Vindel");
    // The library's Info.plist holds an identifier only; a missing entry gives nullopt and not an
    // empty string.
    EXPECT_EQ(ex_marketingVersion(*lib()), std::nullopt);
    EXPECT_EQ(ex_buildVersion(*lib()), std::nullopt);

    fnd::setPreferredLanguages({"fr", "en"});
    EXPECT_EQ(ex_applicationLocale(), "fr");
    // The main bundle has no German table, so the answer is one of the languages it has, here
    // English.
    fnd::setPreferredLanguages({"de"});
    EXPECT_EQ(ex_applicationLocale(), "en");
    // With both language folders gone the bundle offers nothing to choose from, and the current
    // locale identifier is used. The answers given above must not be remembered for this to hold.
    fs::remove_all(main_ / "en.lproj");
    fs::remove_all(main_ / "fr.lproj");
    EXPECT_EQ(ex_applicationLocale(), fnd::currentLocaleIdentifier());
}

TEST_F(LocalizationTest, NibNamesFollowTheDeviceKeptOncePerProcess) {
    // Code that ran earlier in the process may have left an answer behind; the reset forces a new
    // one.
    ex_resetDeviceAdditionsForTesting();
    EXPECT_EQ(ex_nibNameForCurrentDevice("StylePanel"), "StylePanel_iPad") << "the program presents a tablet";

    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    phone.model = "iPhone";
    // Changing the device has no effect by itself: the nib lookup above already fixed the tablet
    // answer, which ex_isiPad() shares until the next reset.
    fnd::Device::setCurrentForTesting(phone);
    EXPECT_TRUE(ex_isiPad()) << "the first answer is kept";
    ex_resetDeviceAdditionsForTesting();
    EXPECT_FALSE(ex_isiPad());
    EXPECT_EQ(ex_nibNameForCurrentDevice("StylePanel"), "StylePanel");
}

// The program's own resources: the in-house resource bundles ship inside the main bundle with their
// identifiers and an English table.
TEST(ShippedResources, ResourceBundlesAreFoundByName) {
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    for (const std::string name :
         {"MorvUIResources.ios", "MorvCameraResources.ios", "MorvVisionResources.ios", "MorvDiagnosisResources.ios"}) {
        SCOPED_TRACE(name);
        auto bundle = ex_bundleNamed(name);
        ASSERT_TRUE(bundle);
        // A bundle can be found by its place alone, so the identifier is checked separately.
        EXPECT_EQ(bundle->bundleIdentifier(), "com.morvane." + name);
        EXPECT_TRUE(bundle->stringTable("translate", "en"));
    }
    EXPECT_TRUE(fnd::Bundle::main()->stringTable("translate", "en"));
    fnd::Bundle::setResourcesDirectory({});
}

// Translated texts carry "%@" for each object; they are never printf formats, whatever else they hold.
TEST(SubstitutingObjects, PlaceholdersTakeTheObjectsInOrderAndNothingElseIsAFormat) {
    struct Case {
        std::string text;
        std::vector<std::string> objects;
        std::string expected;
    } cases[] = {
        {"Move %@ notes", {"3"}, "Move 3 notes"},
        {"%@ of %@", {"1", "2"}, "1 of 2"},
        {"%@ of %@", {"1"}, "1 of %@"},
        {"No placeholder", {"x"}, "No placeholder"},
        {"100%s %n %@", {"%@"}, "100%s %n %@"},
        {"", {}, ""},
    };
    // Placeholders without an object stay, as in "1 of %@", and surplus objects are ignored. An
    // object goes in as it stands, even when its text is itself "%@".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ex_substitutingObjects(c.text, c.objects), c.expected);
    }
}

} // namespace
