#include "VDStoreSettingsRules.h"

#include <cmath>
#include <limits>

#include "EXDebug.h"
#include "Foundation/ByteCountFormatter.h"
#include "Foundation/Locale.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "VDNoteStore.h"

namespace {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// A statistics value as a count: integers from 0, and reals from 0 below 2^63 (truncated). Anything else is
// refused.
std::optional<std::uint64_t> countFromValue(const fnd::Value& value) {
    if (const auto* integer = value.getInteger()) {
        if (*integer >= 0) {
            return static_cast<std::uint64_t>(*integer);
        }
        return std::nullopt;
    }
    if (const auto* real = value.getReal()) {
        if (std::isfinite(*real) && *real >= 0 && *real < 9223372036854775808.0) {
            return static_cast<std::uint64_t>(*real);
        }
    }
    return std::nullopt;
}

std::string sizeText(std::uint64_t bytes) {
    const auto clamped = std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
    return fnd::stringFromByteCount(static_cast<std::int64_t>(clamped), fnd::ByteCountFormatterCountStyleFile);
}

} // namespace

std::string vd_settingsText(const std::string& key) {
    return ex_translate(key);
}

std::string vd_settingsFormat(const std::string& key, const std::vector<std::string>& arguments) {
    return ex_substitutingObjects(vd_settingsText(key), arguments);
}

void VDStoreStatistics::add(const VDStoreStatistics& other) {
    noteCount = saturatingAdd(noteCount, other.noteCount);
    localSize = saturatingAdd(localSize, other.localSize);
    totalSize = saturatingAdd(totalSize, other.totalSize);
}

VDStoreStatistics vd_storeStatisticsFromRecord(const std::optional<fnd::Value>& record, const std::string& folder) {
    VDStoreStatistics statistics;
    if (!record) {
        return statistics;
    }
    const auto* dictionary = record->getDictionary();
    if (!dictionary) {
        EXLogWarning("The statistics of %s are not a dictionary: counted as 0", folder.c_str());
        return statistics;
    }
    const std::pair<const char*, std::uint64_t*> fields[] = {
        {"noteCount", &statistics.noteCount},
        {"localSize", &statistics.localSize},
        {"totalSize", &statistics.totalSize},
    };
    for (const auto& [key, target] : fields) {
        const auto it = dictionary->find(key);
        if (it == dictionary->end()) {
            continue;
        }
        if (const auto count = countFromValue(it->second)) {
            *target = *count;
        } else {
            EXLogWarning("The statistics value \"%s\" of %s is not a count: counted as 0", key, folder.c_str());
        }
    }
    return statistics;
}

VDStoreStatistics vd_storeStatisticsOfFolders(const std::vector<std::filesystem::path>& folders) {
    VDStoreStatistics sum;
    for (const auto& folder : folders) {
        const auto record = VDNoteStore::statisticsForStoreAtURL(folder);
        sum.add(vd_storeStatisticsFromRecord(record ? std::optional<fnd::Value>(*record) : std::nullopt,
                                             folder.filename().string()));
    }
    return sum;
}

std::optional<std::string> vd_storeFooterString(const std::string& storeType,
                                                const std::optional<VDStoreStatistics>& statistics) {
    if (!statistics) {
        return std::nullopt;
    }
    if (statistics->noteCount == 0) {
        return vd_settingsText("storesettings_notesfooter_empty");
    }
    std::string text = statistics->noteCount == 1 ? vd_settingsFormat("storesettings_notesfooter_01", {"1"})
                                                  : vd_settingsFormat("storesettings_notesfooter_multi",
                                                                      {std::to_string(statistics->noteCount)});
    text += " ";
    if (storeType == "local") {
        text += vd_settingsFormat("storesettings_notesfooter_details_local", {sizeText(statistics->totalSize)});
    } else {
        text += vd_settingsFormat("storesettings_notesfooter_details",
                                  {sizeText(statistics->localSize), sizeText(statistics->totalSize)});
    }
    return text;
}

std::string vd_storeFoldersSummary(std::size_t storeCount) {
    return vd_settingsFormat(storeCount < 2 ? "storesettings_storefolders_summary_01"
                                            : "storesettings_storefolders_summary_multi",
                             {std::to_string(storeCount)});
}

bool vd_isDefaultDropboxFolder(const std::string& dropboxPath) {
    return fnd::compareStrings(dropboxPath, "/Apps/Vindel", fnd::CaseInsensitiveSearch) == 0;
}

bool vd_storeDisplayOrderLess(const VDStoreOrderKey& a, const VDStoreOrderKey& b) {
    // A rank, not a pairwise test, keeps the order strict and weak in lists that mix kinds too.
    const auto rank = [](const VDStoreOrderKey& key) {
        return key.dropboxPath && vd_isDefaultDropboxFolder(*key.dropboxPath) ? 0 : 1;
    };
    if (rank(a) != rank(b)) {
        return rank(a) < rank(b);
    }
    return a.storeURLPath < b.storeURLPath;
}

namespace {
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
} // namespace

std::optional<std::string> vd_configureCloudKit(const std::string& container, const std::string& environment,
                                                const std::string& apiToken) {
    const std::string identifier = trimmed(container), where = trimmed(environment), token = trimmed(apiToken);
    if (!identifier.starts_with("iCloud.") || identifier.size() <= 7) {
        return vd_settingsText("storesettings_icloudsetup_invalid_container");
    }
    if (where != "development" && where != "production") {
        return vd_settingsText("storesettings_icloudsetup_invalid_environment");
    }
    if (token.empty()) {
        return vd_settingsText("storesettings_icloudsetup_invalid_token");
    }
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(vd_cloudkit::kCloudKitContainerDefault, fnd::Value(identifier));
    defaults.setObject(vd_cloudkit::kCloudKitEnvironmentDefault, fnd::Value(where));
    defaults.setObject(vd_cloudkit::kCloudKitAPITokenDefault, fnd::Value(token));
    defaults.synchronize();
    vd_cloudkit::CloudKitAccount::reloadShared();
    return std::nullopt;
}
