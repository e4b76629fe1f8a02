/*
 * Makes a string fit for display in two stages. Text that alreadyPrintable accepts is copied as it
 * is; the rest is decoded into code points, cut into runs at blanks, line feeds and tabs, and
 * written out again through appendPrintable. Run lengths are counted in code points before
 * escaping, so a run full of escapes can take more columns than longestRun. Nothing is kept
 * between calls.
 */
#include "PrintableText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEllipsis = 0x2026;

// The code point that starts at `text[at]` and how many bytes it takes; U+FFFD for one byte when the bytes there
// are not well-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF, sequences cut short).
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t* length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    *length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t count = 0;
    char32_t value = 0;
    // The least value that needs this many bytes. A smaller result is an overlong form: E0 80 80
    // decodes to 0, below 0x800, and is refused.
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3, value = lead & 0x07, smallest = 0x10000;
    } else {
        // A stray continuation byte (0x80 to 0xBF), C0 or C1, which could start nothing but
        // overlong forms, or F5 and above, which lie beyond U+10FFFF.
        return kReplacement;
    }
    if (at + count >= text.size()) {
        return kReplacement; // fewer bytes left than the lead announces
    }
    for (std::size_t i = 1; i <= count; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            // The length is still 1 here, so the caller goes on at the very next byte and a valid
            // character after a broken lead is not lost.
            return kReplacement;
        }
        // E2 80 A6 goes 0x2, 0x80, 0x2026.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kReplacement;
    }
    *length = count + 1;
    return value;
}

// Does no checking of its own: c must be a valid code point, which decodeAt and kEllipsis
// guarantee.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// These characters reorder the text around them, so a name could read differently from what it
// holds.
bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

void appendPrintable(std::string& out, char32_t c, bool keepLineBreaks) {
    char escape[16];
    if (c < 0x20 || c == 0x7F) {
        // A carriage return is escaped even when line breaks are kept, because it would overwrite
        // the line.
        if (keepLineBreaks && (c == '\n' || c == '\t')) {
            out += static_cast<char>(c);
            return;
        }
        std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
        out += escape;
    } else if ((c >= 0x80 && c <= 0x9F) || isBidiControl(c)) {
        std::snprintf(escape, sizeof escape, "\\u{%x}", unsigned(c));
        out += escape;
    } else {
        appendUTF8(out, c);
    }
}

// Plain printable ASCII with no run longer than `longest`: the text is written as it is.
bool alreadyPrintable(std::string_view text, const ex_PrintableOptions& options) {
    std::size_t run = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || (options.keepLineBreaks && (c == '\n' || c == '\t'))) {
            run = 0;
            continue;
        }
        // The run counter grows for visible characters alone, as the tests before it end the
        // condition first.
        if (c < 0x20 || c >= 0x7F || ++run > options.longestRun) {
            return false;
        }
    }
    return true;
}

bool separatesRuns(char32_t c) {
    return c == ' ' || c == '\n' || c == '\t';
}

} // namespace

std::string ex_printableText(std::string_view text, const ex_PrintableOptions& options) {
    if (alreadyPrintable(text, options)) {
        return std::string(text);
    }
    std::vector<char32_t> points;
    points.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        points.push_back(decodeAt(text, at, &length));
        at += length;
    }
    // At least 3 leaves room for one character on both sides of the ellipsis. For 400, head is 266
    // and tail 133, which with the ellipsis makes 400 again.
    const std::size_t longest = std::max<std::size_t>(options.longestRun, 3);
    const std::size_t head = (longest - 1) * 2 / 3;
    const std::size_t tail = longest - 1 - head;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < points.size();) {
        if (separatesRuns(points[at])) {
            appendPrintable(out, points[at++], options.keepLineBreaks);
            continue;
        }
        std::size_t end = at;
        while (end < points.size() && !separatesRuns(points[end])) {
            ++end;
        }
        const bool shortened = end - at > longest;
        for (std::size_t i = at; i < end; ++i) {
            if (shortened && i == at + head) {
                appendUTF8(out, kEllipsis);
                // The loop's own increment then lands on end - tail. In a run of 401 characters
                // with the limit at 400, indexes 266 and 267 give way to the ellipsis and writing
                // resumes at 268.
                i = end - tail - 1;
                continue;
            }
            appendPrintable(out, points[i], options.keepLineBreaks);
        }
        at = end;
    }
    return out;
}
