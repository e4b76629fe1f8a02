/*
 * Checks the rules that turn note store records into what the settings show: footers with note
 * counts and sizes, folder summaries, statistics read from property lists, and the order of the
 * stores. The statistics tests follow the data from a raw record or a stats.plist through the
 * reader into a sum, and the footer test from a sum into text. Damaged or missing input must count
 * as zero, field by field, and sums must stop at the largest value instead of wrapping round.
 */
#include "VDStoreSettingsRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Foundation/Bundle.h"
#include "Foundation/PropertyList.h"

#include <unistd.h>

namespace {

class StoreSettingsRules : public ::testing::Test {
protected:
    // Expected texts are looked up by key as well, so the resources have to be set before a test
    // body runs.
    void SetUp() override { fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR); }
};

TEST_F(StoreSettingsRules, FootersCountNotesAndWriteSizesWithTheFileStyle) {
    const std::string one = vd_settingsFormat("storesettings_notesfooter_01", {"1"});
    const std::string five = vd_settingsFormat("storesettings_notesfooter_multi", {"5"});
    struct Case {
        const char* type;
        std::optional<VDStoreStatistics> statistics;
        std::optional<std::string> footer;
    };
    // Becomes 3 + 2 = 5 notes, 1,400 bytes local and 5,900 bytes in all, which the last case
    // expects rounded as 1 KB and 6 KB.
    VDStoreStatistics dropbox{3, 1'000, 5'000};
    dropbox.add({2, 400, 900});
    // No statistics gives no footer at all, while statistics of zero give the text for an empty
    // store. The local kind names one size, the total; Dropbox names both.
    const Case cases[] = {
        {"local", std::nullopt, std::nullopt},
        {"iCloud", VDStoreStatistics{}, vd_settingsText("storesettings_notesfooter_empty")},
        {"local", VDStoreStatistics{1, 0, 2'600'000},
         one + " " + vd_settingsFormat("storesettings_notesfooter_details_local", {"2.6 MB"})},
        {"Dropbox", dropbox, five + " " + vd_settingsFormat("storesettings_notesfooter_details", {"1 KB", "6 KB"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_storeFooterString(c.type, c.statistics), c.footer) << c.type;
    }
    // A literal on purpose: the cases above build both sides from the same keys and would not
    // notice a changed text.
    EXPECT_EQ(vd_storeFooterString("local", VDStoreStatistics{1, 0, 2'600'000}), "1 note. They take 2.6 MB.");
    // Zero and one share a key; the plural begins at two.
    EXPECT_EQ(vd_storeFoldersSummary(0), vd_settingsFormat("storesettings_storefolders_summary_01", {"0"}));
    EXPECT_EQ(vd_storeFoldersSummary(1), vd_settingsFormat("storesettings_storefolders_summary_01", {"1"}));
    EXPECT_EQ(vd_storeFoldersSummary(2), vd_settingsFormat("storesettings_storefolders_summary_multi", {"2"}));
}

TEST_F(StoreSettingsRules, DamagedStatisticsValuesCountZeroAndSumsSaturate) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        fnd::Value record;
        VDStoreStatistics expected;
    };
    // Each field falls back to zero by itself: text, a negative number, an array and 9.3e18, which
    // is above the signed 64-bit maximum of about 9.22e18. A whole floating-point 2.0 is taken as
    // 2.
    const Case cases[] = {
        {fnd::Dictionary{{"noteCount", 3}, {"localSize", 10}, {"totalSize", 20}}, {3, 10, 20}},
        {fnd::Dictionary{{"noteCount", 3}}, {3, 0, 0}},
        {fnd::Array{1, 2}, {0, 0, 0}},
        {fnd::Dictionary{{"noteCount", "7"}, {"localSize", -5}, {"totalSize", 9.3e18}}, {0, 0, 0}},
        {fnd::Dictionary{{"noteCount", 2.0}, {"localSize", fnd::Array{}}, {"totalSize", max}},
         {2, 0, static_cast<std::uint64_t>(max)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_storeStatisticsFromRecord(c.record, "Dropbox-x.notestore"), c.expected);
    }
    EXPECT_EQ(vd_storeStatisticsFromRecord(std::nullopt, "none"), VDStoreStatistics{});

    // Two maxima make 2^64 - 2, which still fits; the third would overflow, so the count stays at
    // 2^64 - 1. The total size reaches that limit at the first addition and must not wrap at the
    // second.
    VDStoreStatistics sum{static_cast<std::uint64_t>(max), 1, 1};
    sum.add({static_cast<std::uint64_t>(max), 2, std::numeric_limits<std::uint64_t>::max()});
    sum.add({static_cast<std::uint64_t>(max), 0, 1});
    EXPECT_EQ(sum.noteCount, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(sum.localSize, 3u);
    EXPECT_EQ(sum.totalSize, std::numeric_limits<std::uint64_t>::max());
    // A saturated size still makes a footer.
    EXPECT_TRUE(vd_storeFooterString("Dropbox", sum)->find("EB") != std::string::npos);
}

TEST_F(StoreSettingsRules, FolderStatisticsAreReadFromTheirFilesAndMissingOnesCountZero) {
    // The process id keeps runs at the same time apart.
    const auto root = std::filesystem::temp_directory_path() / ("settings-rules-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "a.notestore");
    std::filesystem::create_directories(root / "b.notestore");
    std::filesystem::create_directories(root / "c.notestore");
    ASSERT_TRUE(fnd::writePropertyListFile(root / "a.notestore" / "stats.plist",
                                           fnd::Dictionary{{"noteCount", 3}, {"localSize", 1000}, {"totalSize", 5000}},
                                           fnd::PropertyListFormat::XML));
    ASSERT_TRUE(fnd::writePropertyListFile(root / "b.notestore" / "stats.plist",
                                           fnd::Dictionary{{"noteCount", 2}, {"localSize", "big"}, {"totalSize", 900}},
                                           fnd::PropertyListFormat::XML));
    // The text "big" spoils only its own field: 1000 + 0 local, but 5000 + 900 in total. Folder c
    // has no stats.plist and adds nothing.
    const auto sum = vd_storeStatisticsOfFolders({root / "a.notestore", root / "b.notestore", root / "c.notestore"});
    EXPECT_EQ(sum, (VDStoreStatistics{5, 1000, 5900}));
    std::filesystem::remove_all(root);
}

TEST_F(StoreSettingsRules, DetailsOrderPutsTheDefaultFolderFirstAndBreaksTiesByFolderPath) {
    std::vector<VDStoreOrderKey> stores = {
        {"/Work", "/s/Note Stores/Dropbox-a.notestore"},        {"/Archive", "/s/Note Stores/Dropbox-c.notestore"},
        {"/apps/vindel", "/s/Note Stores/Dropbox-b.notestore"}, {"/APPS/Vindel", "/s/Note Stores/Dropbox-0.notestore"},
        {std::nullopt, "/s/Note Stores/Local.notestore"},
    };
    std::sort(stores.begin(), stores.end(), vd_storeDisplayOrderLess);
    std::vector<std::string> order;
    for (const auto& store : stores) {
        order.push_back(std::filesystem::path(store.storeURLPath).stem().string());
    }
    // Both spellings of the default folder come first, and their store paths decide between them.
    // Dropbox-a precedes Dropbox-c although "/Archive" sorts before "/Work", so the store path
    // counts there, too. The store without a Dropbox folder is last.
    EXPECT_EQ(order, (std::vector<std::string>{"Dropbox-0", "Dropbox-b", "Dropbox-a", "Dropbox-c", "Local"}));
    // Irreflexive and asymmetric on every pair, including two stores on the default folder.
    for (const auto& a : stores) {
        // std::sort needs a strict ordering; a comparison that is true both ways makes its
        // behaviour undefined.
        EXPECT_FALSE(vd_storeDisplayOrderLess(a, a));
        for (const auto& b : stores) {
            EXPECT_FALSE(vd_storeDisplayOrderLess(a, b) && vd_storeDisplayOrderLess(b, a));
        }
    }
    EXPECT_TRUE(vd_isDefaultDropboxFolder("/APPS/VINDEL"));
    EXPECT_FALSE(vd_isDefaultDropboxFolder("/Apps/Vindel/Sub"));
}

} // namespace
