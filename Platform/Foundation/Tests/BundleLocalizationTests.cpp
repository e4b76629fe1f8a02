/*
 * Checks which localisation of a bundle serves a list of user languages, how resources and loaded
 * bundles are found, and what device is reported. The tests build small bundles in a folder of
 * their own and compare the lookups with what they wrote. The languages, the resources directory
 * and the posed device are set through calls that outlast a test, so the fixture resets the first
 * two after each test and the device test undoes its own change.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Bundle.h"
#include "Foundation/Device.h"
#include "Foundation/Tests/TestFolders.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Makes the parent folders first, because an output stream does not create them. The temporary
// stream closes at the end of its statement, so the text is on disk before a bundle reads it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class BundleLocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fnd::test::freshTestFolder("bundle-l10n");
        fs::create_directories(root_);
    }
    // Clears the settings before the folder goes, so that no later test looks for resources in a
    // removed folder.
    void TearDown() override {
        fnd::setPreferredLanguages({});
        fnd::Bundle::setResourcesDirectory({});
        fs::remove_all(root_);
    }

    // A bundle folder with an empty "translate" table per localisation and an optional development region.
    std::shared_ptr<fnd::Bundle> makeBundle(const std::string& name, const Strings& localizations,
                                            const std::string& developmentRegion = {}) {
        const fs::path path = root_ / name;
        fs::create_directories(path);
        for (const auto& localization : localizations) {
            writeFile(path / (localization + ".lproj") / "translate.strings", "");
        }
        if (!developmentRegion.empty()) {
            // Without a region no Info.plist is written, which is how the cases test a bundle that
            // names no development language.
            writeFile(path / "Info.plist", "<plist version=\"1.0\"><dict><key>CFBundleDevelopmentRegion</key><string>" +
                                               developmentRegion + "</string></dict></plist>");
        }
        return fnd::Bundle::atPath(path);
    }

    fs::path root_;
};

// The user's languages that the bundle has come first, then the development region or else
// English, then the rest. For user "it" and de, en, fr this gives en, de, fr; with region "fr" it
// gives fr, de, en. A plain "pt" also matches "pt-BR".
TEST_F(BundleLocalizationTest, PreferredLocalizationsFollowTheUserThenTheDevelopmentLanguage) {
    struct Case {
        Strings user, available;
        std::string developmentRegion;
        Strings expected;
    } cases[] = {
        {{"fr"}, {"de", "en", "fr"}, "", {"fr", "en", "de"}},
        {{"de", "fr"}, {"en", "fr"}, "", {"fr", "en"}},
        {{"en"}, {"en", "fr"}, "", {"en", "fr"}},
        {{"it"}, {"de", "en", "fr"}, "", {"en", "de", "fr"}},
        {{"it"}, {"de", "en", "fr"}, "fr", {"fr", "de", "en"}},
        {{"pt"}, {"en", "pt-BR"}, "", {"pt-BR", "en"}},
        {{"fr"}, {}, "", {}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        // The index gives each case a new folder (B0, B1 and so on), so localisations of an
        // earlier case cannot show up in a later one.
        auto bundle = makeBundle("B" + std::to_string(index++), c.available, c.developmentRegion);
        // Set after the bundle is opened: an order fixed on opening would follow the previous
        // case's languages.
        fnd::setPreferredLanguages(c.user);
        EXPECT_EQ(bundle->preferredLocalizations(), c.expected);
    }
}

TEST_F(BundleLocalizationTest, LocalizedStringForKeyReadsOnlyTheFirstLocalizationThenTheUnlocalizedTable) {
    // The bundle is opened while its folder holds no tables, so the lookups below depend on the
    // folder being read later.
    auto bundle = makeBundle("Texts", {});
    writeFile(bundle->path() / "en.lproj/translate.strings", R"("a" = "A en"; "b" = "B en";)");
    writeFile(bundle->path() / "fr.lproj/translate.strings", R"("a" = "A fr";)");
    writeFile(bundle->path() / "translate.strings", R"("c" = "C";)");
    fnd::setPreferredLanguages({"fr"});
    EXPECT_EQ(bundle->localizedStringForKey("a", "a", "translate"), "A fr");
    EXPECT_EQ(bundle->localizedStringForKey("b", "b", "translate"), "b") << "no fallback to another language";
    EXPECT_EQ(bundle->localizedStringForKey("c", "c", "translate"), "C");
    // With an empty fallback a missing key comes back as itself.
    EXPECT_EQ(bundle->localizedStringForKey("d", "", "translate"), "d");
    // An empty localisation selects the table that lies directly in the bundle folder, without the
    // entries of en or fr.
    EXPECT_EQ(bundle->stringTable("translate", ""), (std::map<std::string, std::string>{{"c", "C"}}));
}

TEST_F(BundleLocalizationTest, FolderResourcesAndLoadedBundlesByIdentifier) {
    const fs::path resources = root_ / "Resources";
    writeFile(
        resources / "Vindel.bundle/Info.plist",
        "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.main</string></dict></plist>");
    // Both are folders, so the lookups below show that a resource need not be a plain file.
    fs::create_directories(resources / "Vindel.bundle/Inner.bundle");
    fs::create_directories(resources / "Vindel.bundle/fr.lproj");
    writeFile(
        resources / "Beside.bundle/Info.plist",
        "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.beside</string></dict></plist>");
    fnd::Bundle::setResourcesDirectory(resources);

    auto main = fnd::Bundle::main();
    EXPECT_EQ(main->pathForResource("Inner", "bundle"), main->path() / "Inner.bundle");
    EXPECT_EQ(main->pathForResource("fr", "lproj"), main->path() / "fr.lproj");
    EXPECT_EQ(main->pathForResource("de", "lproj"), std::nullopt);

    // Shared pointers compare by address: the lookup must return the very object that main() gave,
    // not a second bundle for the same path.
    EXPECT_EQ(fnd::Bundle::withIdentifier("com.example.main"), main);
    // The test has not opened this bundle; it is found through the resources directory.
    auto beside = fnd::Bundle::withIdentifier("com.example.beside");
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->path(), resources / "Beside.bundle");

    // A bundle opened elsewhere counts as loaded while it is held.
    writeFile(
        root_ / "Elsewhere/Info.plist",
        "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.else</string></dict></plist>");
    auto elsewhere = fnd::Bundle::atPath(root_ / "Elsewhere");
    EXPECT_EQ(fnd::Bundle::withIdentifier("com.example.else"), elsewhere);
    // Drops the test's only reference. The lookup below then finds nothing, so whatever tracks
    // loaded bundles must not keep them alive.
    elsewhere.reset();
    EXPECT_EQ(fnd::Bundle::withIdentifier("com.example.else"), nullptr);
    EXPECT_EQ(fnd::Bundle::withIdentifier(""), nullptr);
}

TEST(Device, PresentsATabletUnlessATestPosesAsAnotherDevice) {
    struct utsname host {};
    ASSERT_EQ(::uname(&host), 0);
    const fnd::Device device = fnd::Device::current();
    EXPECT_EQ(device.userInterfaceIdiom, fnd::UserInterfaceIdiom::Pad);
    EXPECT_EQ(device.model, "iPad");
    // The machine name is the real host's, while the idiom, model and system version are fixed.
    EXPECT_EQ(device.machine, host.machine);
    EXPECT_EQ(device.systemVersion, "10.3");

    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    fnd::Device::setCurrentForTesting(phone);
    EXPECT_EQ(fnd::Device::current().userInterfaceIdiom, fnd::UserInterfaceIdiom::Phone);
    // An empty optional ends the pose; without this, later tests in the process would still see a
    // phone.
    fnd::Device::setCurrentForTesting(std::nullopt);
    EXPECT_EQ(fnd::Device::current().userInterfaceIdiom, fnd::UserInterfaceIdiom::Pad);
}

} // namespace
