// ZipFixtures: small zip archives built in tests, and patches of their central directory that make them hostile
// (a flag, a size, a CRC changed after the fact). Test code only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ZipArchive.h"

namespace fnd::test {

struct ZipFixtureEntry {
    std::string name;
    std::string data{}; // ignored for folders (a name ending in "/")
    bool compress = false;
    std::uint32_t mode = 0100644;
};

// Writes the entries in order; false when the writer refused.
inline bool writeZip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries) {
    auto writer = ZipWriter::create(path);
    if (!writer) {
        return false;
    }
    for (const auto& entry : entries) {
        bool ok = false;
        if (!entry.name.empty() && entry.name.back() == '/') {
            ok = writer->addDirectory(entry.name, nullptr, entry.mode == 0100644 ? 040755 : entry.mode);
        } else {
            const Data bytes(entry.data.begin(), entry.data.end());
            ok = writer->addFile(
                entry.name, entry.compress, [bytes](Error*) { return std::optional<Data>(bytes); }, nullptr,
                entry.mode);
        }
        if (!ok) {
            return false;
        }
    }
    return writer->close();
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Offset of the central-directory header of entry `index` (0-based), or nullopt.
inline std::optional<std::size_t> centralHeaderOffset(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2) {
            if (seen++ == index) {
                return i;
            }
        }
    }
    return std::nullopt;
}

// Field offsets in a central-directory header.
inline constexpr std::size_t kCentralFlag = 8;
inline constexpr std::size_t kCentralCRC = 16;
inline constexpr std::size_t kCentralCompressedSize = 20;
inline constexpr std::size_t kCentralUncompressedSize = 24;

// Overwrites a little-endian field of `width` bytes in the central header of entry `index`.
inline bool patchCentralField(const std::filesystem::path& path, std::size_t index, std::size_t field,
                              std::uint32_t value, std::size_t width = 4) {
    auto bytes = readBytes(path);
    const auto offset = centralHeaderOffset(bytes, index);
    if (!offset) {
        return false;
    }
    for (std::size_t b = 0; b < width; ++b) {
        bytes[*offset + field + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    writeBytes(path, bytes);
    return true;
}

} // namespace fnd::test
