// HTMLEntities: character references of HTML 4 text, and the white-space collapse used to compare texts whose
// spacing differs. Free functions over UTF-8 text; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// The text with the double quote, ampersand, apostrophe, less-than and greater-than signs and every character past
// ASCII written as a character reference: the HTML 4 entity name where one exists ("&quot;", "&amp;", "&nbsp;"),
// else the decimal form "&#%d;" of the code point (the apostrophe has no HTML 4 name: "&#39;"). Bytes that are not
// well-formed UTF-8 are replaced by U+FFFD ("&#65533;").
std::string encodeHTMLEntities(std::string_view text);

// The reverse: every named reference of HTML 4 (and "&apos;") and every decimal ("&#39;") or hexadecimal ("&#x27;")
// reference is replaced by its character. References that name nothing, lack their ";" or stand for no character
// (zero, a surrogate, past U+10FFFF) are kept as they are written.
std::string decodeHTMLEntities(std::string_view text);

// The code point of an HTML 4 entity name ("amp" → 38), or nullopt.
std::optional<char32_t> htmlEntityCodePoint(std::string_view name);

// The text with every run of space, tab, line feed, carriage return, form feed, U+0085, U+2028 and U+2029 replaced
// by one space, and none kept at the start or the end.
std::string collapsedWhiteSpace(std::string_view text);

} // namespace fnd
