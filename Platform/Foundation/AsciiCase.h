// ASCII case folding for identifiers, extensions, schemes and keys: the same in every locale, and bytes outside
// A–Z (UTF-8 sequences included) left as they are.
#pragma once

#include <string>
#include <string_view>

namespace fnd {

inline std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

inline std::string asciiUppercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

} // namespace fnd
