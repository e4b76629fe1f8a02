// Bundle: a folder of resources with an information property list ("Info.plist") and string tables
// in "<language>.lproj/<table>.strings" files. The main bundle is Resources/Vindel.bundle of the
// program (found beside the executable, through $VINDEL_RESOURCES, or the source tree's Resources/);
// named bundles are sibling folders "<name>.bundle". Every bundle opened counts as loaded while someone
// holds it and can be found again by its identifier. Any thread; bundles are immutable once loaded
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

    // A loaded bundle whose "CFBundleIdentifier" is `identifier`: the main bundle, a bundle opened earlier
    // and still held, or one of the "<name>.bundle" folders beside the main bundle (those ship with the
    // program and count as loaded). nullptr when none has it.
    static std::shared_ptr<Bundle> withIdentifier(const std::string& identifier);

    const std::filesystem::path& path() const { return path_; }
    // The information property list (empty when the bundle has none).
    const Dictionary& infoDictionary() const { return info_; }
    // A value of the information property list, e.g. "CFBundleDisplayName".
    Value objectForInfoDictionaryKey(const std::string& key) const;
    std::string bundleIdentifier() const;

    // Languages that have a "<language>.lproj" folder in this bundle.
    std::vector<std::string> localizations() const;
    // The bundle's localisations ordered by the user's preferred languages: first those the user prefers,
    // in the user's order (a localisation "pt-BR" serves a user preferring "pt"), then the development
    // language ("CFBundleDevelopmentRegion", else "en") and the rest alphabetically. Empty when the bundle
    // has no localisation.
    std::vector<std::string> preferredLocalizations() const;

    // The table "<table>.strings" (default table "Localizable") of a language, parsed; nullopt when
    // the bundle has no such file or it cannot be read. An empty language names the unlocalised table at
    // the bundle's top.
    std::optional<std::map<std::string, std::string>> stringTable(const std::string& table,
                                                                  const std::string& language) const;

    // The localised text of a key in the preferred language, falling back to "en": the table's text,
    // else value when it is not empty, else the key itself.
    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = {}) const;

    // The text of a key in the table of the bundle's first preferred localisation, else in its unlocalised
    // table; else value when it is not empty, else the key itself. Unlike localizedString there is no
    // further fallback, so a caller can tell a missing translation from a present one.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::string& table = {}) const;

    // The path of a resource "<name>.<extension>" (a file or a folder such as "fr.lproj" or
    // "Extra.bundle") at the bundle's top or in "<language>.lproj".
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

// The user's locale identifier from $LC_ALL, $LC_MESSAGES or $LANG ("fr_FR.UTF-8" gives "fr_FR"); "en_US"
// when none is set or it is "C" or "POSIX".
std::string currentLocaleIdentifier();

} // namespace fnd
