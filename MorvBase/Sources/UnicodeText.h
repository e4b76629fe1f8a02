// UnicodeText: the Unicode the base library's string operations need beyond the foundation's UTF-8
// helpers (Foundation/TextEncoding.h): decoding to code points and the character classes white space,
// punctuation and decimal digit. The classes are fixed tables, independent of the process locale: ASCII
// plus the common Unicode white space (the Zs separators, NEL and the line and paragraph separators) and
// the common Unicode punctuation blocks (Latin-1, General Punctuation, CJK, full-width forms). Decimal
// digits are the ASCII digits only, so that a digit run always has an integer value. Pure functions; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ex_unicode {

// The code points of well-formed UTF-8 text (no overlong forms, surrogates or values above U+10FFFF);
// empty when the text is not well-formed.
std::optional<std::u32string> decode(const std::string& text);
std::string encode(const std::u32string& codePoints);
// The number of UTF-16 code units the text needs (its length as the platform's string type counts it).
size_t utf16Length(const std::u32string& codePoints);

bool isWhiteSpaceOrNewline(char32_t c);
bool isPunctuation(char32_t c);
bool isDecimalDigit(char32_t c);

} // namespace ex_unicode
