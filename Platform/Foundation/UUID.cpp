/*
 * Makes random identifiers and converts them to and from the 36-character text form. fromString()
 * and string() place the hyphens at matching positions, one counted in characters and the other in
 * bytes, so the two must change together.
 */
#include "Foundation/UUID.h"

#include <cerrno>
#include <sys/random.h>

#include "Foundation/Error.h"
#include "Foundation/TextEncoding.h"

namespace fnd {

UUID::UUID() {
    std::size_t filled = 0;
    while (filled < bytes_.size()) {
        // getrandom() may deliver fewer bytes than asked, so each pass requests the rest, after
        // those already filled.
        const ssize_t got = ::getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
        if (got < 0) {
            // Only EINTR can happen for a 16-byte request once the pool is initialised.
            FND_RAISE_IF_MSG(errno != EINTR, "getrandom failed");
            continue;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Just the top bits are fixed: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40); // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80); // variant 1
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexDigitValue(text[i]);
        // The length and hyphen checks leave groups of even length, so i + 1 stays inside the text
        // and no more than 16 bytes are stored.
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::string() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kDigits[bytes_[i] >> 4]);
        out.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return out;
}

} // namespace fnd
