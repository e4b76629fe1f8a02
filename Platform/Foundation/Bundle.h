// Bundle: a folder of resources with an information property list ("Info.plist") and string tables
// in "<language>.lproj/<table>.strings" files. The main bundle is Resources/Vindel.bundle of the
// program (found beside the executable, through $VINDEL_RESOURCES, or the source tree's Resources/);
// named bundles are sibling folders "<name>.bundle". Any thread; bundles are immutable once loaded
// except for their string-table cache, which is guarded.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace fnd {

class Bundle {
public:
    // The application's main bundle.
    static std::shared_ptr<Bundle> main();
    // The bundle "<name>.bundle" in the resources folder, or nullptr when there is none.
    static std::shared_ptr<Bundle> named(const std::string& name);
    // The folder that holds the main bundle and the named bundles.
    static std::filesystem::path resourcesDirectory();
    // Moves the resources folder (tests); an empty path returns to the default search.
    static void setResourcesDirectory(const std::filesystem::path& dir);

    // A bundle over an existing folder; nullptr when the folder does not exist.
    static std::shared_ptr<Bundle> atPath(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // The information property list (empty when the bundle has none).
    const Dictionary& infoDictionary() const { return info_; }
    // A value of the information property list, e.g. "CFBundleDisplayName".
    Value objectForInfoDictionaryKey(const std::string& key) const;
    std::string bundleIdentifier() const;

    // Languages that have a "<language>.lproj" folder in this bundle.
    std::vector<std::string> localizations() const;

    // The table "<table>.strings" (default table "Localizable") of a language, parsed; nullopt when
    // the bundle has no such file or it cannot be read.
    std::optional<std::map<std::string, std::string>> stringTable(const std::string& table,
                                                                  const std::string& language) const;

    // The localised text of a key in the preferred language, falling back to "en": the table's text,
    // else value when it is not empty, else the key itself.
    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = {}) const;

    // The path of a resource file "<name>.<extension>" at the bundle's top or in "<language>.lproj".
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& extension) const;

private:
    explicit Bundle(std::filesystem::path path);

    std::filesystem::path path_;
    Dictionary info_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::optional<std::map<std::string, std::string>>> tables_;
};

// Parses the text of a ".strings" file: "key" = "value"; pairs with C and C++ comments and the usual
// escapes (\" \\ \n \t \r \UXXXX). UTF-8, or UTF-16 with a byte-order mark. nullopt when malformed.
std::optional<std::map<std::string, std::string>> parseStringsFile(const Data& bytes);

// The user's preferred languages, from $LANGUAGE, $LC_ALL, $LC_MESSAGES and $LANG ("fr_FR.UTF-8" gives
// "fr"), or the list set by setPreferredLanguages; "en" when none is known.
std::vector<std::string> preferredLanguages();
void setPreferredLanguages(std::vector<std::string> languages);

} // namespace fnd
