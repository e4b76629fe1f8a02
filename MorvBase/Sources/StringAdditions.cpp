/*
 * Implements small string helpers, most of them thin layers over fnd and ex_unicode. Functions
 * that must see whole characters decode with codePointsOf, work on the code points and, where they
 * return text, go back through textOf with the original string. Relative paths are worked out on
 * component lists that pathComponents makes and joinPathComponents puts together. Version
 * comparison first splits both strings into tokens of one character type, then compares them pair
 * by pair. The functions share no state and can be called in any order.
 */
#include "StringAdditions.h"

#include <algorithm>
#include <climits>

#include "DataAdditions.h"
#include "Foundation/Sandbox.h"
#include "Foundation/TextEncoding.h"
#include "Foundation/TypeIdentifiers.h"
#include "Foundation/UUID.h"
#include "UnicodeText.h"

namespace {

std::optional<std::string> folderPath(fnd::Sandbox::Folder folder) {
    std::string path = fnd::Sandbox::path(folder).string();
    // An empty path is how a folder that could not be found shows up here; turning it into nullopt
    // keeps callers from building paths on an empty base.
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

// The path's components: "/" first for an absolute path, then the names between slashes (empty names
// from doubled or trailing slashes are dropped).
std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> components;
    if (!path.empty() && path.front() == '/') {
        components.emplace_back("/");
    }
    size_t start = 0;
    // The bound includes path.size() so that the pass after a trailing slash, or on an empty path,
    // ends normally: find gets a valid start, nothing is added, and start moves past the end.
    // "/a//b/" gives "/", "a", "b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            components.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return components;
}

// Joins with single slashes, adding none after a root. A "/" component restarts the path, so
// whatever came before it is dropped: "..", "/", "a" gives "/a", which is what an absolute path
// against a relative base comes to.
std::string joinPathComponents(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) {
        if (component == "/") {
            path = "/";
            continue;
        }
        if (!path.empty() && path.back() != '/') {
            path.push_back('/');
        }
        path += component;
    }
    return path;
}

// The text's code points; text that is not UTF-8 is read one byte per character so that the ASCII
// operations still work on it.
std::u32string codePointsOf(const std::string& text) {
    if (auto decoded = ex_unicode::decode(text)) {
        return *decoded;
    }
    // One element per byte; textOf narrows them again, so bytes from 0x80 up come back unchanged.
    return std::u32string(text.begin(), text.end());
}

// Reverses codePointsOf. The original string is needed because it decides which way the code
// points were made; encoding widened bytes as UTF-8 would change them.
std::string textOf(const std::u32string& codePoints, const std::string& original) {
    return fnd::isValidUTF8(original) ? ex_unicode::encode(codePoints)
                                      : std::string(codePoints.begin(), codePoints.end());
}

// A simple case fold (to lower case) for the common alphabets.
char32_t foldCase(char32_t c) {
    // In these ranges the lower-case letter lies 32 above the capital: U+0410 becomes U+0430. 0xD7
    // is the multiplication sign, which would otherwise turn into the division sign at 0xF7.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 32;
    }
    // This Cyrillic row has its lower case 80 further on: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 80;
    }
    // Capitals are even here and the small letter follows, so setting the low bit folds both to
    // the same value: 0x100 and 0x101 give 0x101.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return c | 1;
    }
    // Here the capitals are odd instead: 0x139 becomes 0x13A, while 0x13A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return (c & 1) ? c + 1 : c;
    }
    // The one capital of this block whose small letter lies outside it, in Latin-1.
    if (c == 0x178) {
        return 0xFF;
    }
    return c;
}

int characterType(char32_t c) {
    if (ex_unicode::isDecimalDigit(c)) {
        return EXCharacterTypeDigit;
    }
    if (c == U'.' || ex_unicode::isWhiteSpaceOrNewline(c) || ex_unicode::isPunctuation(c)) {
        return EXCharacterTypeSeparator;
    }
    return EXCharacterTypeOther;
}

// The value of a digit token as a 32-bit integer, saturating like the platform's intValue.
long long digitValue(const std::string& token) {
    long long value = 0;
    for (char c : token) {
        // Capping at each step, not once at the end, keeps value * 10 + 9 well inside long long
        // however long the token is. Two numbers above INT_MAX therefore compare as equal, and
        // leading zeros do not count: "007" is 7.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return value;
}

// The pad of `count` copies of `character`; nothing for a count below 1.
std::string pad(long count, char character) {
    // The sign is tested before the cast, since a negative count would become a huge size_t.
    return count > 0 ? std::string(size_t(count), character) : "";
}

} // namespace

std::optional<std::string> ex_documentsFolderPath() {
    return folderPath(fnd::Sandbox::Folder::Documents);
}
std::optional<std::string> ex_cachesFolderPath() {
    return folderPath(fnd::Sandbox::Folder::Caches);
}
std::optional<std::string> ex_libraryFolderPath() {
    return folderPath(fnd::Sandbox::Folder::Library);
}
std::optional<std::string> ex_applicationSupportFolderPath() {
    return folderPath(fnd::Sandbox::Folder::ApplicationSupport);
}
std::optional<std::string> ex_pathToMoviesFolder() {
    return folderPath(fnd::Sandbox::Folder::Movies);
}
std::optional<std::string> ex_pathToPicturesFolder() {
    return folderPath(fnd::Sandbox::Folder::Pictures);
}
std::optional<std::string> ex_pathToDesktopFolder() {
    return folderPath(fnd::Sandbox::Folder::Desktop);
}

std::string ex_urlEncodedValue(const std::string& string) {
    // The second argument lists the characters to leave unescaped besides letters and digits.
    // Adding "&", "=", "+" or "#" to it would let a value spill into the rest of the URL.
    return fnd::percentEncoded(string, "-._~!$'()*,/:;@");
}

std::string ex_stringWithNewUUID() {
    return fnd::UUID().string();
}

std::string ex_hexMD5(const std::string& string) {
    // Converting to fnd::Data selects the other overload; passing the string itself would call
    // this function again without end. The two functions below rely on the same conversion.
    return ex_hexMD5(fnd::Data(string.begin(), string.end()));
}

std::string ex_base32MD5(const std::string& string) {
    return ex_base32MD5(fnd::Data(string.begin(), string.end()));
}

fnd::Data ex_scrambledData(const std::string& string) {
    return ex_scrambledData(fnd::Data(string.begin(), string.end()));
}

std::optional<std::string> ex_stringWithScrambledData(const std::optional<fnd::Data>& data) {
    if (!data) {
        return std::nullopt;
    }
    const fnd::Data bytes = ex_unscrambledData(*data);
    std::string text(bytes.begin(), bytes.end());
    // The check has to follow the unscrambling, as it is the restored bytes that must be UTF-8.
    if (!fnd::isValidUTF8(text)) {
        return std::nullopt;
    }
    return text;
}

std::string ex_relativePathFrom(const std::string& path, const std::string& base) {
    const std::vector<std::string> components = pathComponents(path);
    const std::vector<std::string> baseComponents = pathComponents(base);
    // The receiver's last component is never counted as common, so the result names at least it.
    const size_t limit = std::min(components.empty() ? 0 : components.size() - 1, baseComponents.size());
    size_t common = 0;
    // Components are compared as plain names, so "." and ".." inside the paths are not resolved
    // and case matters.
    while (common < limit && components[common] == baseComponents[common]) {
        ++common;
    }
    // For "/a/b/c" from "/a/d", "/" and "a" are common, which leaves one ".." for "d" and then "b"
    // and "c": "../b/c". A path equal to its base gives its own name behind "..": "/a/b" from
    // "/a/b" is "../b".
    std::vector<std::string> relative(baseComponents.size() - common, "..");
    relative.insert(relative.end(), components.begin() + static_cast<std::ptrdiff_t>(common), components.end());
    return joinPathComponents(relative);
}

bool ex_containsString(const std::string& string, const std::string& other) {
    // std::string::find reports an empty string at position 0, so that case is ruled out first.
    return !other.empty() && string.find(other) != std::string::npos;
}

std::string ex_stringByRemovingWhiteSpaceAndNewLines(const std::string& string) {
    const std::u32string characters = codePointsOf(string);
    std::u32string out;
    bool pendingBlank = false;
    for (char32_t c : characters) {
        if (ex_unicode::isWhiteSpaceOrNewline(c)) {
            // A blank is only noted here and written when the next visible character arrives. That
            // drops trailing white space, and the test on out drops leading white space: "  a \n b
            // " becomes "a b".
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) {
            out.push_back(U' ');
            pendingBlank = false;
        }
        out.push_back(c);
    }
    return textOf(out, string);
}

std::string ex_stringByRemovingPrefix(const std::string& string, const std::string& prefix) {
    // Removes one occurrence at most: "aab" without "a" is "ab". An empty prefix matches and
    // changes nothing.
    return string.starts_with(prefix) ? string.substr(prefix.size()) : string;
}

std::string ex_stringByRemovingSuffix(const std::string& string, const std::string& suffix) {
    return string.ends_with(suffix) ? string.substr(0, string.size() - suffix.size()) : string;
}

std::optional<fnd::Data> ex_safe_dataUsingEncoding(const std::string& string, EXStringEncoding encoding,
                                                   bool allowLossyConversion) {
    // Decoding comes first for UTF-8 output too, where it serves purely as the validity check.
    const auto characters = ex_unicode::decode(string);
    if (!characters) {
        return std::nullopt;
    }
    fnd::Data out;
    switch (encoding) {
    case EXStringEncoding::UTF8:
        return fnd::Data(string.begin(), string.end());
    case EXStringEncoding::ASCII:
    case EXStringEncoding::ISOLatin1: {
        // Both encodings store a code point as one byte of the same value, so the highest allowed
        // value is all that differs between them.
        const char32_t limit = encoding == EXStringEncoding::ASCII ? 0x7F : 0xFF;
        for (char32_t c : *characters) {
            if (c > limit && !allowLossyConversion) {
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(c > limit ? '?' : c));
        }
        return out;
    }
    case EXStringEncoding::UTF16:
    case EXStringEncoding::UTF16BigEndian:
    case EXStringEncoding::UTF16LittleEndian: {
        const bool bigEndian = encoding == EXStringEncoding::UTF16BigEndian;
        // Writes one 16-bit unit, so larger code points must be split before they get here. Plain
        // UTF16 counts as little-endian.
        auto put = [&](char32_t unit) {
            const auto high = static_cast<std::uint8_t>(unit >> 8), low = static_cast<std::uint8_t>(unit & 0xFF);
            out.push_back(bigEndian ? high : low);
            out.push_back(bigEndian ? low : high);
        };
        // The byte-order mark comes out as FF FE. The two variants with a named byte order get no
        // mark.
        if (encoding == EXStringEncoding::UTF16) {
            put(0xFEFF);
        }
        for (char32_t c : *characters) {
            if (c >= 0x10000) {
                // A surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and
                // lower ten bits DE00.
                put(0xD800 + ((c - 0x10000) >> 10));
                put(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                put(c);
            }
        }
        return out;
    }
    }
    return std::nullopt;
}

bool ex_isEqualToStringIgnoringCase(const std::string& string, const std::string& other) {
    const std::u32string a = codePointsOf(string), b = codePointsOf(other);
    // The sizes must be compared first, because std::equal reads as many elements of b as a has.
    // Folding maps one character to one, so "ß" and "ss" are not equal.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char32_t x, char32_t y) { return foldCase(x) == foldCase(y); });
}

bool ex_isEmailAddress(const std::string& string) {
    // The whole string must read [A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4}. Neither character class
    // holds "@", and the top-level part holds no ".", so the address splits at its only "@" and the
    // domain at its last ".": checked in one pass, with no backtracking on long input.
    const size_t at = string.find('@');
    // Refuses an address with no "@", with nothing before it, or with a second one.
    if (at == std::string::npos || at == 0 || string.find('@', at + 1) != std::string::npos) {
        return false;
    }
    auto isAlphanumeric = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    for (size_t i = 0; i < at; ++i) {
        const unsigned char c = string[i];
        if (!isAlphanumeric(c) && std::string_view("._%+-").find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    const std::string domain = string.substr(at + 1);
    for (unsigned char c : domain) {
        if (!isAlphanumeric(c) && c != '.' && c != '-') {
            return false;
        }
    }
    const size_t dot = domain.rfind('.');
    // The domain needs a last dot with something before it. This test also keeps the subtraction
    // below from running on npos.
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    // For "b.co.uk" the last dot is at 4 and the size is 7, so the top-level part has 2 letters. A
    // longer ending such as "museum" is refused.
    const size_t topLength = domain.size() - dot - 1;
    return topLength >= 2 && topLength <= 4 &&
           std::all_of(domain.begin() + static_cast<std::ptrdiff_t>(dot) + 1, domain.end(),
                       [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool ex_conformsToUTI(const std::string& identifier, const std::string& parent) {
    return fnd::TypeIdentifiers::conformsTo(identifier, parent);
}

bool ex_conformsToUTIInArray(const std::string& identifier, const std::vector<std::string>& parents) {
    // An empty list of parents gives false.
    return std::any_of(parents.begin(), parents.end(),
                       [&](const std::string& parent) { return ex_conformsToUTI(identifier, parent); });
}

std::string ex_preferredUTIForExtension(const std::string& extension) {
    return fnd::TypeIdentifiers::preferredIdentifierForExtension(extension);
}

std::string ex_preferredUTIForMIME(const std::string& mimeType) {
    return fnd::TypeIdentifiers::preferredIdentifierForMIMEType(mimeType);
}

std::optional<std::string> ex_preferredExtensionForUTI(const std::string& identifier) {
    return fnd::TypeIdentifiers::preferredExtension(identifier);
}

std::optional<std::string> ex_preferredMIMEForUTI(const std::string& identifier) {
    return fnd::TypeIdentifiers::preferredMIMEType(identifier);
}

int ex_typeOfCharacter(const std::string& character) {
    const std::u32string characters = codePointsOf(character);
    // Looking at the first character is enough for a token from ex_splitVersionString, as its
    // characters share one type.
    return characters.empty() ? EXCharacterTypeOther : characterType(characters.front());
}

std::vector<std::string> ex_splitVersionString(const std::string& version) {
    std::vector<std::string> tokens;
    const std::u32string characters = codePointsOf(version);
    if (characters.empty()) {
        return tokens;
    }
    // Starting with the first character gives the loop a previous one to look at and means that no
    // empty token is ever stored.
    std::u32string token(1, characters.front());
    for (size_t i = 1; i < characters.size(); ++i) {
        const int previous = characterType(characters[i - 1]);
        // A separator is cut off even from another separator, so ".." makes two tokens, while
        // digits and letters are cut only where the type changes.
        if (previous == EXCharacterTypeSeparator || previous != characterType(characters[i])) {
            tokens.push_back(textOf(token, version));
            token.clear();
        }
        token.push_back(characters[i]);
    }
    tokens.push_back(textOf(token, version));
    return tokens;
}

// Returns at the first pair of tokens that differs; the lengths matter only when the shared tokens
// are equal. "1.10" against "1.9" is decided by 10 and 9 and gives 1. A result of 0 does not mean
// identical strings: "1.0" and "1.00" compare as equal.
int ex_compareToVersionString(const std::string& version, const std::string& other) {
    const std::vector<std::string> a = ex_splitVersionString(version);
    const std::vector<std::string> b = ex_splitVersionString(other);
    const size_t shared = std::min(a.size(), b.size());
    for (size_t i = 0; i < shared; ++i) {
        const int typeA = ex_typeOfCharacter(a[i]), typeB = ex_typeOfCharacter(b[i]);
        if (typeA != typeB) {
            // A letter token sorts before anything else; a number sorts after a separator.
            if (typeA == EXCharacterTypeOther) {
                return -1;
            }
            if (typeB == EXCharacterTypeOther) {
                return 1;
            }
            // Letters are dealt with above, so one token is a number and the other a separator.
            return typeA == EXCharacterTypeDigit ? 1 : -1;
        }
        // Letter tokens compare by bytes, so "B" comes before "b". Two separators match whatever
        // they are: "1.2" and "1 2" give 0.
        if (typeA == EXCharacterTypeOther) {
            const int order = a[i].compare(b[i]);
            if (order != 0) {
                return order < 0 ? -1 : 1;
            }
        } else if (typeA == EXCharacterTypeDigit) {
            const long long valueA = digitValue(a[i]), valueB = digitValue(b[i]);
            if (valueA != valueB) {
                return valueA < valueB ? -1 : 1;
            }
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // The first extra token decides: a letter (1.0b) makes the longer version lower, anything else higher.
    const bool firstIsLonger = a.size() > b.size();
    // The sizes differ at this point, so the longer list does have a token at index shared.
    const std::string& extra = firstIsLonger ? a[shared] : b[shared];
    const int longerIsHigher = ex_typeOfCharacter(extra) == EXCharacterTypeOther ? -1 : 1;
    // The sign is worked out for the longer string and flipped when that is other. "2.0b1" against
    // "2.0" gives -1; "1.0" against "1.0.1" has "." as its extra token and gives -1 as well.
    return firstIsLonger ? longerIsHigher : -longerIsHigher;
}

std::string ex_sanitizedFileNameWithReplacementString(const std::string& string, const std::string& replacement) {
    static constexpr std::string_view kUnsafe = "/\\?%*|\"<>";
    std::string out;
    out.reserve(string.size());
    // Going byte by byte is fine for UTF-8: the characters looked for are ASCII, and the bytes of
    // longer sequences are 0x80 or above. An empty replacement simply drops the characters.
    for (char c : string) {
        if (kUnsafe.find(c) != std::string_view::npos) {
            out += replacement;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string ex_spacerOfLength(long length) {
    return pad(length, ' ');
}

std::string ex_stringByPaddingToLength(const std::string& string, long length, char character, int alignment) {
    // Counted in UTF-16 units, so a character above U+FFFF takes two places. The pad character is
    // a single byte and has to be ASCII for the result to stay UTF-8.
    const long current = static_cast<long>(ex_unicode::utf16Length(codePointsOf(string)));
    const long missing = length - current;
    if (missing <= 0) {
        return string;
    }
    switch (alignment) {
    case 2:
        return pad(missing, character) + string;
    case 1:
        // The odd character goes after the text: 3 missing gives 1 before and 2 behind, and the
        // halves add up to the missing count for odd and even values.
        return pad(missing / 2, character) + string + pad((missing + 1) / 2, character);
    case 0:
        return string + pad(missing, character);
    default:
        return string;
    }
}

std::string ex_stringByPrePaddingToLength(const std::string& string, long length) {
    return ex_stringByPaddingToLength(string, length, ' ', 2);
}

std::string ex_stringByPostPaddingToLength(const std::string& string, long length) {
    return ex_stringByPaddingToLength(string, length, ' ', 0);
}

std::string ex_stringByCenteredPaddingToLength(const std::string& string, long length) {
    return ex_stringByPaddingToLength(string, length, ' ', 1);
}
