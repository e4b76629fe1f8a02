#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "EXLogCapture.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "VDTypedSettings.h"

namespace {

class TypedSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path root;
    std::shared_ptr<EXLogCapture> log;

    void SetUp() override {
        root =
            std::filesystem::temp_directory_path() / ("typed-settings-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        fnd::Sandbox::setRoot(root);
        fnd::UserDefaults::resetStandard();
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        vd_resetSettingWarnings();
        log = EXLogCapture::add();
    }
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST(TypedSettingsValues, SwitchesAndChoicesAcceptOnlyTheirForms) {
    const fnd::Value null;
    const struct {
        fnd::Value value;
        std::optional<bool> flag;
        std::optional<std::int64_t> integer;
    } cases[] = {
        {true, true, 1},
        {false, false, 0},
        {std::int64_t(2), true, 2},
        {std::int64_t(-1), true, -1},
        {2.0, true, 2},
        {1.5, std::nullopt, std::nullopt},
        {1e30, std::nullopt, std::nullopt}, // never cast: no 64-bit integer holds it
        {-9223372036854775808.0, true, std::numeric_limits<std::int64_t>::min()},
        {9223372036854775808.0, std::nullopt, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt},
        {"YES", true, std::nullopt},
        {"false", false, std::nullopt},
        {"1", true, 1},
        {"2", std::nullopt, 2},
        {"maybe", std::nullopt, std::nullopt},
        {"large", std::nullopt, std::nullopt},
        {"2 ", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {fnd::Data{1, 2}, std::nullopt, std::nullopt},
        {fnd::Dictionary{{"a", 1}}, std::nullopt, std::nullopt},
        {null, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_settingBoolValue(c.value), c.flag) << c.value.description();
        EXPECT_EQ(vd_settingIntegerValue(c.value), c.integer) << c.value.description();
    }
}

TEST_F(TypedSettingsTest, WrongTypesReadAsTheDefaultWithOneWarningPerKeyAndKeepTheFile) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject("saveTakenPicturesToAlbum", fnd::Value("maybe"));
    defaults.setObject("canvasEditingToolOffsetType", fnd::Value(1e30));
    defaults.setObject("storeRibbonStyle", fnd::Value(fnd::Dictionary{{"style", 2}}));
    defaults.setObject("skipWelcomeSheet", fnd::Value(fnd::Data{0x59}));
    fnd::UbiquitousKeyValueStore::defaultStore().setObject("themeBackgroundStyle", fnd::Value("two"));

    for (int read = 0; read < 3; ++read) {
        EXPECT_FALSE(vd_boolSetting("saveTakenPicturesToAlbum", false));
        EXPECT_EQ(vd_integerSetting("canvasEditingToolOffsetType", 0), 0);
        EXPECT_EQ(vd_integerSetting("storeRibbonStyle", 1), 1);
        EXPECT_TRUE(vd_boolSetting("skipWelcomeSheet", true));
        EXPECT_EQ(vd_cloudIntegerSetting("themeBackgroundStyle", 0, 0), 0);
    }
    for (const char* key : {"saveTakenPicturesToAlbum", "canvasEditingToolOffsetType", "storeRibbonStyle",
                            "skipWelcomeSheet", "themeBackgroundStyle"}) {
        EXPECT_EQ(log->count(std::string("\"") + key + "\""), 1u) << key;
    }
    EXPECT_TRUE(log->contains("canvasEditingToolOffsetType", "1e+30"));
    // Reading changed nothing stored.
    EXPECT_EQ(defaults.persistentDomain().at("saveTakenPicturesToAlbum"), fnd::Value("maybe"));
    EXPECT_EQ(defaults.persistentDomain().at("canvasEditingToolOffsetType"), fnd::Value(1e30));
    EXPECT_EQ(fnd::UbiquitousKeyValueStore::defaultStore().objectForKey("themeBackgroundStyle"), fnd::Value("two"));
}

TEST_F(TypedSettingsTest, ValuesOfTheRightTypeAndMissingKeysReadWithoutWarning) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setArguments({"-storeRibbonStyle", "2", "-saveTakenPicturesToAlbum", "YES"});
    defaults.setInteger("canvasEditingToolOffsetType", 7);
    fnd::UbiquitousKeyValueStore::defaultStore().setObject("themeBackgroundStyle", fnd::Value(5));

    EXPECT_EQ(vd_integerSetting("storeRibbonStyle", 0), 2);
    EXPECT_TRUE(vd_boolSetting("saveTakenPicturesToAlbum", false));
    EXPECT_EQ(vd_integerSetting("canvasEditingToolOffsetType", 0), 7); // a choice out of range is the caller's
    EXPECT_EQ(vd_cloudIntegerSetting("themeBackgroundStyle", 0, 0), 5);
    EXPECT_TRUE(vd_boolSetting("absentSwitch", true));
    EXPECT_EQ(log->count("which is not of its type"), 0u);
}

TEST_F(TypedSettingsTest, AChoiceBelowItsMinimumReadsAsTheDefault) {
    fnd::UbiquitousKeyValueStore::defaultStore().setObject("themeBackgroundStyle", fnd::Value(-1));
    EXPECT_EQ(vd_cloudIntegerSetting("themeBackgroundStyle", 0, 0), 0);
    EXPECT_EQ(log->count("\"themeBackgroundStyle\" holds -1"), 1u);
}

} // namespace
