#include "Foundation/Base64.h"

#include <cstdint>

namespace fnd {

std::string base64Encode(const Data& data, Base64Alphabet alphabet, bool padded) {
    const char* digits = alphabet == Base64Alphabet::Standard
                             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out.push_back(digits[(group >> 18) & 63]);
        out.push_back(digits[(group >> 12) & 63]);
        out.push_back(digits[(group >> 6) & 63]);
        out.push_back(digits[group & 63]);
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        const std::uint32_t group = (std::uint32_t(data[i]) << 16) | (rest == 2 ? std::uint32_t(data[i + 1]) << 8 : 0);
        out.push_back(digits[(group >> 18) & 63]);
        out.push_back(digits[(group >> 12) & 63]);
        if (rest == 2) {
            out.push_back(digits[(group >> 6) & 63]);
        }
        if (padded) {
            out.append(rest == 2 ? 1 : 2, '=');
        }
    }
    return out;
}

std::optional<Data> base64Decode(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+' || c == '-') {
            return 62;
        }
        if (c == '/' || c == '_') {
            return 63;
        }
        return -1;
    };
    Data out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const int d = digit(c);
        if (padding > 0 || d < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 6) | std::uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t((buffer >> bits) & 0xff));
        }
    }
    if (padding > 2) {
        return std::nullopt;
    }
    return out;
}

} // namespace fnd
