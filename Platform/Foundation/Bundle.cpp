#include "Foundation/Bundle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unistd.h>

#include "Foundation/PropertyList.h"
#include "Foundation/PropertyListText.h"
#include "Foundation/ResourcesLocation.h"
#include "Foundation/TextEncoding.h"

namespace fnd {

namespace {

constexpr const char* kMainBundleName = "Vindel.bundle";
constexpr const char* kDefaultTable = "Localizable";
constexpr const char* kDevelopmentLanguage = "en";

std::mutex gBundleMutex;
std::filesystem::path gResourcesOverride;
std::vector<std::string> gLanguagesOverride;
std::shared_ptr<Bundle> gMain;
// Every bundle opened, for lookups by identifier; a bundle nobody holds any longer drops out.
std::vector<std::weak_ptr<Bundle>> gOpened;

void rememberOpened(const std::shared_ptr<Bundle>& bundle) {
    std::erase_if(gOpened, [](const std::weak_ptr<Bundle>& weak) { return weak.expired(); });
    gOpened.push_back(bundle);
}

// "fr_FR.UTF-8" -> "fr", "de@euro" -> "de", "C" and "POSIX" -> "en"; "" for an empty entry.
std::string languageOfLocale(std::string locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") {
        return kDevelopmentLanguage;
    }
    locale = locale.substr(0, locale.find_first_of("_-"));
    std::transform(locale.begin(), locale.end(), locale.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return locale;
}

std::vector<std::string> environmentLanguages() {
    std::vector<std::string> languages;
    auto add = [&](const std::string& locale) {
        std::string language = languageOfLocale(locale);
        if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(std::move(language));
        }
    };
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string all(list);
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = all.find(':', start);
            add(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    if (languages.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* locale = std::getenv(name); locale && *locale) {
                add(locale);
                break;
            }
        }
    }
    if (languages.empty()) {
        languages.push_back(kDevelopmentLanguage);
    }
    return languages;
}

// --- Text of .strings files ---

// UTF-16 (from the given offset, in the given byte order) to UTF-8; nullopt on odd length or a lone surrogate.
std::optional<std::string> utf16ToUTF8(const Data& bytes, std::size_t offset, bool bigEndian) {
    if ((bytes.size() - offset) % 2 != 0) {
        return std::nullopt;
    }
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
    };
    std::string out;
    for (std::size_t i = offset; i < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 3 >= bytes.size()) {
                return std::nullopt;
            }
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(out, cp);
    }
    return out;
}

// The text of a strings file as UTF-8, from a byte-order mark, from the zero bytes of UTF-16 without one,
// or as UTF-8 when it validates.
std::optional<std::string> decodeText(const Data& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return utf16ToUTF8(bytes, 2, false);
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return utf16ToUTF8(bytes, 2, true);
    }
    std::size_t start = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
    } else if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) {
        return utf16ToUTF8(bytes, 0, false);
    } else if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0) {
        return utf16ToUTF8(bytes, 0, true);
    }
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    if (!isValidUTF8(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<std::map<std::string, std::string>> parseStringsFile(const Data& bytes) {
    // Tables may also be stored as property-list dictionaries of strings.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 6));
    if (head == "bplist" || head.starts_with("<?xml") || head.starts_with("<plist")) {
        auto value = propertyListFromData(bytes);
        if (!value || !value->isDictionary()) {
            return std::nullopt;
        }
        std::map<std::string, std::string> table;
        for (const auto& [key, text] : *value->getDictionary()) {
            if (!text.isString()) {
                return std::nullopt;
            }
            table[key] = text.stringValue();
        }
        return table;
    }
    auto text = decodeText(bytes);
    if (!text) {
        return std::nullopt;
    }
    return stringsTableFromText(*text);
}

std::vector<std::string> preferredLanguages() {
    {
        std::lock_guard lock(gBundleMutex);
        if (!gLanguagesOverride.empty()) {
            return gLanguagesOverride;
        }
    }
    return environmentLanguages();
}

void setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(gBundleMutex);
    gLanguagesOverride = std::move(languages);
}

std::string currentLocaleIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = std::getenv(name); locale && *locale) {
            std::string identifier(locale);
            identifier = identifier.substr(0, identifier.find_first_of(".@"));
            if (identifier.empty() || identifier == "C" || identifier == "POSIX") {
                break;
            }
            return identifier;
        }
    }
    return "en_US";
}

// --- Bundle ---

Bundle::Bundle(std::filesystem::path path) : path_(std::move(path)) {
    auto info = readPropertyListFile(path_ / "Info.plist");
    if (info && info->isDictionary()) {
        info_ = std::move(*info->getDictionary());
    }
}

std::filesystem::path Bundle::resourcesDirectory() {
    {
        std::lock_guard lock(gBundleMutex);
        if (!gResourcesOverride.empty()) {
            return gResourcesOverride;
        }
    }
    return searchedResourcesDirectory();
}

void Bundle::setResourcesDirectory(const std::filesystem::path& dir) {
    std::lock_guard lock(gBundleMutex);
    gResourcesOverride = dir;
    gMain.reset();
}

std::shared_ptr<Bundle> Bundle::main() {
    const std::filesystem::path path = resourcesDirectory() / kMainBundleName;
    std::lock_guard lock(gBundleMutex);
    if (!gMain || gMain->path() != path) {
        // The main bundle exists even when its folder is missing, with an empty information list, so
        // that lookups fall back to keys rather than failing.
        gMain = std::shared_ptr<Bundle>(new Bundle(path));
        rememberOpened(gMain);
    }
    return gMain;
}

std::shared_ptr<Bundle> Bundle::named(const std::string& name) {
    return atPath(resourcesDirectory() / (name + ".bundle"));
}

std::shared_ptr<Bundle> Bundle::atPath(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        return nullptr;
    }
    auto bundle = std::shared_ptr<Bundle>(new Bundle(path));
    std::lock_guard lock(gBundleMutex);
    rememberOpened(bundle);
    return bundle;
}

std::shared_ptr<Bundle> Bundle::withIdentifier(const std::string& identifier) {
    if (identifier.empty()) {
        return nullptr;
    }
    auto main = Bundle::main();
    if (main->bundleIdentifier() == identifier) {
        return main;
    }
    {
        std::lock_guard lock(gBundleMutex);
        for (const auto& weak : gOpened) {
            if (auto bundle = weak.lock(); bundle && bundle->bundleIdentifier() == identifier) {
                return bundle;
            }
        }
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(resourcesDirectory(), ec)) {
        if (entry.path().extension() == ".bundle" && entry.path() != main->path() && entry.is_directory(ec)) {
            auto bundle = atPath(entry.path());
            if (bundle && bundle->bundleIdentifier() == identifier) {
                return bundle;
            }
        }
    }
    return nullptr;
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    auto it = info_.find(key);
    return it == info_.end() ? Value() : it->second;
}

std::string Bundle::bundleIdentifier() const {
    return objectForInfoDictionaryKey("CFBundleIdentifier").stringValue();
}

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> languages;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
        if (entry.is_directory(ec) && entry.path().extension() == ".lproj") {
            languages.push_back(entry.path().stem().string());
        }
    }
    std::sort(languages.begin(), languages.end());
    return languages;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    const std::vector<std::string> available = localizations();
    std::vector<std::string> ordered;
    auto take = [&](const std::string& localization) {
        if (std::find(ordered.begin(), ordered.end(), localization) == ordered.end()) {
            ordered.push_back(localization);
        }
    };
    for (const std::string& language : preferredLanguages()) {
        if (std::find(available.begin(), available.end(), language) != available.end()) {
            take(language);
            continue;
        }
        for (const std::string& localization : available) {
            if (languageOfLocale(localization) == language) {
                take(localization);
            }
        }
    }
    std::string development = objectForInfoDictionaryKey("CFBundleDevelopmentRegion").stringValue();
    if (development.empty()) {
        development = kDevelopmentLanguage;
    }
    if (std::find(available.begin(), available.end(), development) != available.end()) {
        take(development);
    }
    for (const std::string& localization : available) {
        take(localization);
    }
    return ordered;
}

std::optional<std::map<std::string, std::string>> Bundle::stringTable(const std::string& table,
                                                                      const std::string& language) const {
    const std::string cacheKey = language + "/" + table;
    {
        std::lock_guard lock(mutex_);
        if (auto it = tables_.find(cacheKey); it != tables_.end()) {
            return it->second;
        }
    }
    std::optional<std::map<std::string, std::string>> parsed;
    const std::filesystem::path folder = language.empty() ? path_ : path_ / (language + ".lproj");
    if (auto bytes = readFileData(folder / (table + ".strings"))) {
        parsed = parseStringsFile(*bytes);
    }
    std::lock_guard lock(mutex_);
    return tables_.emplace(cacheKey, std::move(parsed)).first->second;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
    const std::string tableName = table.empty() ? kDefaultTable : table;
    std::vector<std::string> languages = preferredLanguages();
    languages.push_back(kDevelopmentLanguage);
    for (const std::string& language : languages) {
        if (auto strings = stringTable(tableName, language)) {
            if (auto it = strings->find(key); it != strings->end()) {
                return it->second;
            }
        }
    }
    return value.empty() ? key : value;
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::string& table) const {
    const std::string tableName = table.empty() ? kDefaultTable : table;
    auto lookUp = [&](const std::string& language) -> std::optional<std::string> {
        if (auto strings = stringTable(tableName, language)) {
            if (auto it = strings->find(key); it != strings->end()) {
                return it->second;
            }
        }
        return std::nullopt;
    };
    const std::vector<std::string> localizations = preferredLocalizations();
    if (!localizations.empty()) {
        if (auto text = lookUp(localizations.front())) {
            return *text;
        }
    }
    if (auto text = lookUp({})) {
        return *text;
    }
    return value.empty() ? key : value;
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name,
                                                             const std::string& extension) const {
    std::string file = name;
    if (!extension.empty()) {
        file += extension.front() == '.' ? extension : "." + extension;
    }
    std::error_code ec;
    if (std::filesystem::exists(path_ / file, ec)) {
        return path_ / file;
    }
    std::vector<std::string> languages = preferredLanguages();
    languages.push_back(kDevelopmentLanguage);
    for (const std::string& language : languages) {
        const std::filesystem::path candidate = path_ / (language + ".lproj") / file;
        if (std::filesystem::exists(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace fnd
