// VDStoreSettingsRules: the rules the store settings screens follow that need no screen: the texts (table
// "translate", English when the language has none), the summed statistics of a kind's store folders and the footers
// made from them, the store folders summary, and the display order of the stores on the store details screen.
// Any thread (the statistics read files; the rest are pure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"

std::string vd_settingsText(const std::string& key);
// The text of `key` with its "%@" placeholders replaced by `arguments` in order.
std::string vd_settingsFormat(const std::string& key, const std::vector<std::string>& arguments);

// The saved statistics of store folders, or their sum. Sums saturate at the largest value instead of wrapping.
struct VDStoreStatistics {
    std::uint64_t noteCount = 0;
    std::uint64_t localSize = 0;
    std::uint64_t totalSize = 0;

    void add(const VDStoreStatistics& other);
    bool operator==(const VDStoreStatistics&) const = default;
};

// One folder's record ("stats.plist": "noteCount", "localSize", "totalSize"). A missing record or value counts 0. A
// record that is no dictionary, or a value that is not a number, is negative or reaches 2^63, counts 0 with a
// warning naming `folder`.
VDStoreStatistics vd_storeStatisticsFromRecord(const std::optional<fnd::Value>& record, const std::string& folder);
// The sum over store folders of their saved statistics (a folder without "stats.plist" counts 0).
VDStoreStatistics vd_storeStatisticsOfFolders(const std::vector<std::filesystem::path>& folders);

// The footer of a kind's section: nothing without statistics; "storesettings_notesfooter_empty" without notes;
// otherwise the note count ("_01" or "_multi"), a space and the sizes (the total for "local", else the local and the
// total size), written by the byte-count formatter's file style.
std::optional<std::string> vd_storeFooterString(const std::string& storeType,
                                                const std::optional<VDStoreStatistics>& statistics);
// The store folders row's detail: "storesettings_storefolders_summary_01" below 2 stores, "…_multi" from 2 on.
std::string vd_storeFoldersSummary(std::size_t storeCount);

// Keeps what the user gave to connect iCloud (the CloudKit container, its environment and the API token made for that
// environment) in the user defaults and makes the program's iCloud account again from them. Nullopt when kept; else
// the sentence that says what is wrong, and nothing is kept. Main queue only.
std::optional<std::string> vd_configureCloudKit(const std::string& container, const std::string& environment,
                                                const std::string& apiToken);

// Whether a Dropbox folder is the default folder "/Apps/Vindel"; Dropbox ignores case, and so does this.
bool vd_isDefaultDropboxFolder(const std::string& dropboxPath);

// What orders a store on the store details screen: its Dropbox folder (nothing for other stores) and the path of its
// folder on the device.
struct VDStoreOrderKey {
    std::optional<std::string> dropboxPath;
    std::string storeURLPath;
};
// A strict weak order: Dropbox stores on the default folder come first; the rest, and the ties among the first, are
// ordered by the device folder's path, byte for byte.
bool vd_storeDisplayOrderLess(const VDStoreOrderKey& a, const VDStoreOrderKey& b);
