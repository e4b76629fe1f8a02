// UUID: a universally unique identifier of 16 bytes. New identifiers are random (version 4, variant 1)
// from the kernel's random source. The text form is "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" (upper case,
// 8-4-4-4-12); parsing accepts either case. A plain value; any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random identifier.
    UUID();
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // The identifier written in text, or nullopt when the text is not exactly 8-4-4-4-12 hex digits.
    static std::optional<UUID> fromString(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    // Canonical upper-case text form.
    std::string string() const;

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    Bytes bytes_;
};

} // namespace fnd

template <> struct std::hash<fnd::UUID> {
    std::size_t operator()(const fnd::UUID& uuid) const noexcept {
        std::size_t h = 0;
        for (std::uint8_t b : uuid.bytes()) {
            h = h * 131 + b;
        }
        return h;
    }
};
