// TextEncoding: small helpers for UTF-8 and hexadecimal text shared by the readers and writers of this layer.
// Free functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// The code point of the UTF-8 sequence at text[pos] (REQUIRES: pos < text.size()), moving pos past it; nullopt,
// with pos unchanged, when the sequence is not well-formed (see isValidUTF8).
std::optional<char32_t> decodeUTF8(std::string_view text, std::size_t& pos);

// True when the bytes are well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isValidUTF8(std::string_view text);

// Appends a code point (REQUIRES: at most U+10FFFF and not a surrogate) as UTF-8.
void appendUTF8(std::string& out, std::uint32_t codePoint);

// The text with every byte percent-escaped ("%2F", upper-case hex digits) except the ASCII letters and digits and
// the characters listed in `kept`.
std::string percentEncoded(std::string_view text, std::string_view kept);

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace fnd
