// Localization: the one lookup through which every user-visible text is read, plus the locale of the
// application's language and device-specific interface-file names. Texts live in the string table
// "translate" ("<language>.lproj/translate.strings") of the main bundle or of a resource bundle; when the
// user's language has no translation of a key, the fallback language's text is used and a warning is
// logged. Locales are carried by their identifiers ("fr", "en_US"). Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Bundle.h"

// The text of `key` in `table` (nullopt means "translate") of the bundle, in the first of the bundle's
// preferred localisations. When that gives the key itself, the first preferred localisation is not "en"
// and the key is not one of the words kept untranslated ("OK", "On", "Off", "Auto"), a warning is logged
// and the text comes from the fallback language's folder (nullopt means "en"), or is the key when the
// bundle has no such folder. nullopt without a bundle.
std::optional<std::string> ex_localizedStringFrom(const std::string& key, const std::shared_ptr<fnd::Bundle>& bundle,
                                                  const std::optional<std::string>& table = std::nullopt,
                                                  const std::optional<std::string>& fallbackLanguage = std::nullopt);

// The text of `key` in the main bundle's "translate" table, falling back to English, or the key itself when
// there is no main bundle: the lookup of the application's own texts.
std::string ex_translate(const std::string& key);

// The translated text with its "%@" placeholders replaced by `objects` in order; placeholders beyond the objects
// stay. The text is never used as a printf format, so a translation holding other "%" sequences shows as written.
std::string ex_substitutingObjects(const std::string& text, const std::vector<std::string>& objects);

// The locale identifier of the main bundle's first preferred localisation; the user's current locale when
// the main bundle has no localisation.
std::string ex_applicationLocale();

// The interface-file name followed by "_iPad" on a tablet, else the name unchanged.
std::string ex_nibNameForCurrentDevice(const std::string& name);
