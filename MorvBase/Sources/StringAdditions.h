// StringAdditions: small operations on UTF-8 strings — standard folder paths, path arithmetic, clean-up,
// digests, type-identifier lookups and version-string comparison. Free functions with no shared state
// (except the folder paths, which read the sandbox root); any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"

// The user's standard folders, under the sandbox root. The folder is created when missing.
// Empty when the folder cannot be found.
std::optional<std::string> ex_documentsFolderPath();
std::optional<std::string> ex_cachesFolderPath();
std::optional<std::string> ex_libraryFolderPath();
std::optional<std::string> ex_applicationSupportFolderPath();
std::optional<std::string> ex_pathToMoviesFolder();
std::optional<std::string> ex_pathToPicturesFolder();
std::optional<std::string> ex_pathToDesktopFolder();

// The string percent-escaped as UTF-8 for use as a URL query value: everything except the unreserved
// characters (letters, digits, "-._~") and the URL delimiters "!$'()*,/:;@" is escaped, including
// "?=&+" and also "#" and "%", which would otherwise end or corrupt the value.
std::string ex_urlEncodedValue(const std::string& string);

// A new random (version 4) UUID: 36 characters, upper-case hex in groups of 8-4-4-4-12.
std::string ex_stringWithNewUUID();

// The digests of the string's UTF-8 bytes.
std::string ex_hexMD5(const std::string& string);
std::string ex_base32MD5(const std::string& string);

// The data scramble of the string's bytes, and the inverse read back as UTF-8 (empty data gives the empty
// string; bytes that are not UTF-8 give an empty result).
fnd::Data ex_scrambledData(const std::string& string);
std::optional<std::string> ex_stringWithScrambledData(const std::optional<fnd::Data>& data);

// The receiver's path relative to the folder `base`: ".." for every base component below the common
// ones, then the receiver's remaining components. The empty string when nothing is left.
std::string ex_relativePathFrom(const std::string& path, const std::string& base);

// True when `other` occurs in `string`; an empty `other` is never found.
bool ex_containsString(const std::string& string, const std::string& other);
// The words of the string (split at white space and line breaks) joined by single blanks.
std::string ex_stringByRemovingWhiteSpaceAndNewLines(const std::string& string);
std::string ex_stringByRemovingPrefix(const std::string& string, const std::string& prefix);
std::string ex_stringByRemovingSuffix(const std::string& string, const std::string& suffix);

// Text encodings for ex_safe_dataUsingEncoding. UTF16 writes a byte-order mark and little-endian units.
enum class EXStringEncoding { ASCII, UTF8, ISOLatin1, UTF16, UTF16BigEndian, UTF16LittleEndian };
// The string's bytes in an encoding. Characters the encoding cannot hold become "?" when lossy
// conversion is allowed and make the result empty otherwise; text that is not UTF-8 gives an empty
// result.
std::optional<fnd::Data> ex_safe_dataUsingEncoding(const std::string& string, EXStringEncoding encoding,
                                                   bool allowLossyConversion);

// Case-insensitive equality; case is folded for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
bool ex_isEqualToStringIgnoringCase(const std::string& string, const std::string& other);
// True when the whole string is an e-mail address of the simple form name@domain.tld.
bool ex_isEmailAddress(const std::string& string);

// Type-identifier conformance and lookups over the platform's identifier table.
bool ex_conformsToUTI(const std::string& identifier, const std::string& parent);
// True when the identifier conforms to any of the parents.
bool ex_conformsToUTIInArray(const std::string& identifier, const std::vector<std::string>& parents);
std::string ex_preferredUTIForExtension(const std::string& extension);
std::string ex_preferredUTIForMIME(const std::string& mimeType);
std::optional<std::string> ex_preferredExtensionForUTI(const std::string& identifier);
std::optional<std::string> ex_preferredMIMEForUTI(const std::string& identifier);

// The character types of version strings.
inline constexpr int EXCharacterTypeDigit = 0;
inline constexpr int EXCharacterTypeOther = 1;     // letters and anything not listed
inline constexpr int EXCharacterTypeSeparator = 2; // ".", white space, line breaks and punctuation
// The type of the first character of the string (EXCharacterTypeOther for the empty string).
int ex_typeOfCharacter(const std::string& character);
// The version string cut into runs of one type; every separator is a token of its own:
// "1.10b3" gives 1, ".", 10, b, 3.
std::vector<std::string> ex_splitVersionString(const std::string& version);
// -1, 0 or 1: `version` against `other`. Numbers compare by value (1.10 is after 1.9), a letter token is
// lower than any other token (2.0b1 is before 2.0), and an extra trailing number makes a version higher.
int ex_compareToVersionString(const std::string& version, const std::string& other);

// The string with each of / \ ? % * | " < > replaced by `replacement`.
std::string ex_sanitizedFileNameWithReplacementString(const std::string& string, const std::string& replacement);

// `length` blanks; the empty string for a length below 1.
std::string ex_spacerOfLength(long length);
// Pads the string to `length` characters (UTF-16 units) with copies of `character`: alignment 2 puts the
// padding first (right-aligned), 0 after (left-aligned), 1 on both sides with the smaller half first
// (centred); any other alignment returns the string unchanged. A string already as long as `length` or
// longer comes back unchanged.
std::string ex_stringByPaddingToLength(const std::string& string, long length, char character, int alignment);
std::string ex_stringByPrePaddingToLength(const std::string& string, long length);
std::string ex_stringByPostPaddingToLength(const std::string& string, long length);
std::string ex_stringByCenteredPaddingToLength(const std::string& string, long length);
