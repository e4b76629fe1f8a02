/*
 * Looks up user-visible text and picks device-dependent names. The lookup passes the key as its
 * own default value, so a result equal to the key is the sign of a missing translation and leads
 * on to the fallback language. Filling in placeholders is a separate step that the caller applies
 * to the text it got.
 */
#include "Localization.h"

#include <set>

#include "DeviceAdditions.h"
#include "EXDebug.h"

namespace {

// Words whose text is the same in every language; an unchanged lookup of one of them is not a missing
// translation.
const std::set<std::string>& untranslatableWords() {
    static const std::set<std::string> words{"OK", "On", "Off", "Auto"};
    return words;
}

} // namespace

std::string ex_translate(const std::string& key) {
    return ex_localizedStringFrom(key, fnd::Bundle::main(), "translate", "en").value_or(key);
}

std::string ex_substitutingObjects(const std::string& text, const std::vector<std::string>& objects) {
    std::string result;
    std::size_t from = 0;
    for (const auto& object : objects) {
        // The search resumes behind the last placeholder of the original text, so an object that
        // itself holds "%@" is not filled in. "%@ of %@" with "3" and "10" gives "3 of 10";
        // surplus objects are ignored.
        const auto at = text.find("%@", from);
        if (at == std::string::npos) {
            break;
        }
        result += text.substr(from, at - from) + object;
        from = at + 2;
    }
    return result + text.substr(from);
}

std::optional<std::string> ex_localizedStringFrom(const std::string& key, const std::shared_ptr<fnd::Bundle>& bundle,
                                                  const std::optional<std::string>& table,
                                                  const std::optional<std::string>& fallbackLanguage) {
    if (!bundle) {
        return std::nullopt;
    }
    const std::string tableName = table.value_or("translate");
    const std::string fallback = fallbackLanguage.value_or("en");

    std::string text = bundle->localizedStringForKey(key, key, tableName);
    if (text != key) {
        return text;
    }
    const std::vector<std::string> localizations = bundle->preferredLocalizations();
    // An English user sees the key as it is, without a warning, since the text still equals the
    // key here.
    if (localizations.empty() || localizations.front() == "en" || untranslatableWords().contains(text)) {
        return text;
    }
    EXLogWarning("Missing translation for language \"%s\" for key \"%s\", fallback to \"en\"",
                 localizations.front().c_str(), key.c_str());
    if (bundle->pathForResource(fallback, "lproj")) {
        if (auto strings = bundle->stringTable(tableName, fallback)) {
            // A fallback table that lacks the key leaves the key as the text.
            if (auto it = strings->find(key); it != strings->end()) {
                text = it->second;
            }
        }
    }
    return text;
}

std::string ex_applicationLocale() {
    const std::vector<std::string> localizations = fnd::Bundle::main()->preferredLocalizations();
    return localizations.empty() ? fnd::currentLocaleIdentifier() : localizations.front();
}

std::string ex_nibNameForCurrentDevice(const std::string& name) {
    return ex_isiPad() ? name + "_iPad" : name;
}
