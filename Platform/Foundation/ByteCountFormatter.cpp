/*
 * Turns a signed byte count into a short English text. stringFromByteCount picks the base and
 * takes off the sign, then positiveText finds the unit, rounds and trims the decimals.
 */
#include "Foundation/ByteCountFormatter.h"

#include <cmath>
#include <cstdio>

namespace fnd {

namespace {

constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
constexpr int kUnitCount = 6;

// Decimals shown for a unit: none for bytes and kilobytes, one for megabytes, two beyond.
int decimalsForUnit(int unit) {
    return unit <= 0 ? 0 : (unit == 1 ? 1 : 2);
}

std::string withoutTrailingZeros(std::string text) {
    // Without a decimal point the zeros are significant: "100" must not be cut down to "1".
    if (text.find('.') == std::string::npos) {
        return text;
    }
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string positiveText(std::uint64_t count, double base) {
    if (count == 0) {
        return "Zero KB";
    }
    if (static_cast<double>(count) < base) {
        return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    }
    double value = static_cast<double>(count) / base;
    int unit = 0;
    while (true) {
        const double scale = std::pow(10.0, decimalsForUnit(unit));
        const double rounded = std::round(value * scale) / scale;
        // The test uses the rounded value, so 999950 bytes at base 1000 give 999.95, which rounds
        // to 1000 KB and moves on; 0.99995 then rounds to 1.0 and prints as "1 MB". The unit limit
        // keeps the index inside kUnits.
        if (rounded < 1000.0 || unit == kUnitCount - 1) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", decimalsForUnit(unit), rounded);
            return withoutTrailingZeros(text) + " " + kUnits[unit];
        }
        // The unrounded value is carried on, so rounding errors do not add up from unit to unit.
        value /= base;
        ++unit;
    }
}

} // namespace

std::string stringFromByteCount(std::int64_t count, int countStyle) {
    const bool binary =
        countStyle == ByteCountFormatterCountStyleMemory || countStyle == ByteCountFormatterCountStyleBinary;
    const double base = binary ? 1024.0 : 1000.0;
    if (count < 0) {
        // The magnitude of the most negative count still fits an unsigned value.
        return "-" + positiveText(0 - static_cast<std::uint64_t>(count), base);
    }
    return positiveText(static_cast<std::uint64_t>(count), base);
}

} // namespace fnd
