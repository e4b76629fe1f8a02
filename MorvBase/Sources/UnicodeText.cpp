#include "UnicodeText.h"

#include "Foundation/TextEncoding.h"

namespace ex_unicode {

std::optional<std::u32string> decode(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = fnd::decodeUTF8(text, pos);
        if (!c) {
            return std::nullopt;
        }
        out.push_back(*c);
    }
    return out;
}

std::string encode(const std::u32string& codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        fnd::appendUTF8(out, c);
    }
    return out;
}

size_t utf16Length(const std::u32string& codePoints) {
    size_t length = 0;
    for (char32_t c : codePoints) {
        length += c >= 0x10000 ? 2 : 1;
    }
    return length;
}

bool isWhiteSpaceOrNewline(char32_t c) {
    switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case 0x0B:
    case 0x0C:
    case U'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isPunctuation(char32_t c) {
    if (c < 0x80) {
        // The ASCII characters of the Unicode punctuation categories; $ + < = > ^ ` | ~ are symbols.
        switch (c) {
        case U'!':
        case U'"':
        case U'#':
        case U'%':
        case U'&':
        case U'\'':
        case U'(':
        case U')':
        case U'*':
        case U',':
        case U'-':
        case U'.':
        case U'/':
        case U':':
        case U';':
        case U'?':
        case U'@':
        case U'[':
        case U'\\':
        case U']':
        case U'_':
        case U'{':
        case U'}':
            return true;
        default:
            return false;
        }
    }
    switch (c) {
    case 0xA1:
    case 0xA7:
    case 0xAB:
    case 0xB6:
    case 0xB7:
    case 0xBB:
    case 0xBF:
        return true;
    default:
        break;
    }
    return (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x2043) || (c >= 0x2045 && c <= 0x2051) ||
           (c >= 0x2053 && c <= 0x205E) || (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) ||
           (c >= 0xFF01 && c <= 0xFF03) || (c >= 0xFF05 && c <= 0xFF0A) || (c >= 0xFF0C && c <= 0xFF0F);
}

bool isDecimalDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

} // namespace ex_unicode
