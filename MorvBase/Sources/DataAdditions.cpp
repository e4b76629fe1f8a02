/*
 * Converts byte buffers to and from text and compressed forms, with each function building a new
 * buffer and leaving its input alone. The base32 pair shares one alphabet and packs bits through a
 * small accumulator. The MD5 text forms chain the digest into the hex or base32 encoder. The gzip
 * pair drives zlib in a loop that feeds input in slices and doubles the output buffer when it is
 * full. Scrambling and unscrambling are the same XOR pass.
 */
#include "DataAdditions.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <openssl/evp.h>
#include <zlib.h>

#include "EXDebug.h"
#include "Foundation/Base64.h"
#include "Foundation/TextEncoding.h"
#include "StringAdditions.h"
#include "UnicodeText.h"

namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kBase32InputLimit = size_t(1) << 28;

// The value of one base32 character: 0-31, -1 for a character to skip, -2 for an invalid one.
int base32Value(unsigned char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '-':
        return -1;
    // The look-alike digits are replaced by letters here and then go through the letter test
    // below, so '0' yields 14 just as 'O' does. '9' and the padding sign '=' match nothing and are
    // invalid.
    case '0':
        c = 'O';
        break;
    case '1':
        c = 'L';
        break;
    case '8':
        c = 'B';
        break;
    default:
        break;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= '2' && c <= '7') {
        return 26 + (c - '2');
    }
    return -2;
}

// The scramble key for the byte at a position: a fixed walk through all 256 values, so XOR with it is its
// own inverse and runs of equal bytes do not show.
std::uint8_t scrambleKey(size_t index) {
    // 167 is odd, so index * 167 takes each byte value once in 256 steps, and index >> 8 shifts
    // the sequence by one for each following block: index 0 gives 0x5A and index 256 gives 0x5B.
    // Changing these numbers makes data scrambled earlier unreadable.
    return static_cast<std::uint8_t>(0x5A + index * 167 + (index >> 8));
}

// The key depends on the position, so a piece cut from the middle of scrambled data cannot be
// restored on its own; the bytes must start at index 0.
fnd::Data scramble(const fnd::Data& data) {
    fnd::Data out(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        out[i] = data[i] ^ scrambleKey(i);
    }
    return out;
}

} // namespace

std::string ex_hexString(const fnd::Data& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> ex_base32String(const fnd::Data& data) {
    if (data.empty()) {
        return std::nullopt;
    }
    if (data.size() > kBase32InputLimit) {
        return std::string();
    }
    std::string out;
    // Rounds 8n / 5 up: one byte needs (8 + 4) / 5 = 2 characters.
    out.reserve((data.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : data) {
        // At most 4 bits wait here from the previous byte, so the buffer holds 12 bits at most
        // before the loop takes groups of five from the top.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
        buffer &= (1u << bits) - 1;
    }
    if (bits > 0) {
        // The remaining 1 to 4 bits move to the top of a last group. The byte 0xFF gives 31, '7',
        // and leaves 111, which becomes 11100 = 28, '4', so the text is "74".
        out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1F]);
    }
    return out;
}

std::optional<fnd::Data> ex_dataWithBase32String(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // The most bytes the text can hold, rounded down; skipped characters are counted too, so it
    // may exceed what is decoded.
    const size_t capacity = text.size() * 5 / 8;
    fnd::Data out;
    out.reserve(capacity);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return std::nullopt;
        }
        const int value = base32Value(c);
        if (value == -2) {
            return std::nullopt;
        }
        // This test follows the validity check on purpose: once the output is full, later
        // characters add nothing, but a bad one still rejects the whole text. Text made up of
        // skipped characters alone gives empty data, not nullopt.
        if (value == -1 || out.size() >= capacity) {
            continue;
        }
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        // At most 7 bits are waiting before a character adds 5, so one byte per character is
        // enough. For "74" the ten bits 1111111100 yield 0xFF, and the last two are dropped.
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
            buffer &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string ex_base64String(const fnd::Data& data) {
    return fnd::base64Encode(data);
}

fnd::Data ex_MD5(const fnd::Data& data) {
    // Sized for the longest digest OpenSSL can produce, then cut to the length it reports.
    fnd::Data digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        // Only a library without MD5 gets here; the digest of nothing is never a valid answer.
        throw fnd::Exception(fnd::kInternalInconsistencyException, "EVP_Digest(MD5) failed");
    }
    digest.resize(length);
    return digest;
}

std::string ex_hexMD5(const fnd::Data& data) {
    return ex_hexString(ex_MD5(data));
}

std::string ex_base32MD5(const fnd::Data& data) {
    return ex_base32String(ex_MD5(data)).value_or(std::string());
}

std::optional<fnd::Data> ex_mappedDataByWritingToDirectoryAtPath(const fnd::Data& data, const std::string& directory) {
    const std::string path = (std::filesystem::path(directory) / ex_stringWithNewUUID()).string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (file) {
            file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            // Closing before the check flushes the buffered bytes, so a failure that shows up at
            // the flush is caught here as well.
            file.close();
        }
        if (!file) {
            EXLogError("Could not write mapped data at path: %s", path.c_str());
            return std::nullopt;
        }
    }
    std::ifstream file(path, std::ios::binary);
    fnd::Data contents;
    if (file) {
        contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // A file that could not be opened has its fail bit set without end-of-file and ends up here.
    // EIO stands in when errno is 0, so the error does not carry a success code.
    if (!file && !file.eof()) {
        const fnd::Error error = fnd::Error::posix(errno ? errno : EIO, path);
        EXLogError("Could not read back mapped data at path: %s, error: %s", path.c_str(), error.description().c_str());
        return std::nullopt;
    }
    return contents;
}

fnd::Data ex_vCardDataWithFullySpecifiedUTF8Encoding(const fnd::Data& data) {
    const std::string text(data.begin(), data.end());
    if (!fnd::isValidUTF8(text)) {
        return data;
    }
    static constexpr const char* kProperties[] = {"TITLE:", "ORG:", "N:", "FN:"};
    std::string out;
    // Room for four insertions of the 14 characters ";CHARSET=utf-8"; more of them just make the
    // string grow.
    out.reserve(text.size() + 64);
    size_t lineStart = 0;
    // The comparison includes equality so that empty text, or text ending in a line break, passes
    // through as one last empty line and leaves by the break below.
    while (lineStart <= text.size()) {
        // A line ends at CR, LF or CR LF; the terminator is kept as it was.
        size_t lineEnd = text.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = text.size();
        }
        const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
        bool fixed = false;
        for (const char* property : kProperties) {
            const std::string_view prefix(property);
            // The match is case-sensitive and needs the colon right after the name, so a line that
            // already has parameters stays as it is and a second pass changes nothing. "FN:Ann"
            // becomes "FN;CHARSET=utf-8:Ann".
            if (line.substr(0, prefix.size()) == prefix) {
                out.append(line.substr(0, prefix.size() - 1));
                out.append(";CHARSET=utf-8:");
                out.append(line.substr(prefix.size()));
                fixed = true;
                break;
            }
        }
        if (!fixed) {
            out.append(line);
        }
        if (lineEnd == text.size()) {
            break;
        }
        size_t next = lineEnd + 1;
        if (text[lineEnd] == '\r' && next < text.size() && text[next] == '\n') {
            ++next;
        }
        out.append(text, lineEnd, next - lineEnd);
        lineStart = next;
    }
    return fnd::Data(out.begin(), out.end());
}

std::optional<fnd::Data> ex_compressedData(const fnd::Data& data) {
    if (data.empty()) {
        return std::nullopt;
    }
    z_stream stream{};
    // 15 window bits plus 16: the gzip wrapper rather than the zlib one.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    fnd::Data out(deflateBound(&stream, static_cast<uLong>(data.size())));
    size_t given = 0;
    int status = Z_OK;
    // zlib counts in 32-bit chunks, so very large inputs are fed in several rounds.
    while (status == Z_OK) {
        if (stream.avail_in == 0 && given < data.size()) {
            stream.next_in = const_cast<Bytef*>(data.data() + given);
            stream.avail_in = static_cast<uInt>(std::min<size_t>(data.size() - given, UINT_MAX));
            given += stream.avail_in;
        }
        // deflate cannot advance without output space, so the buffer grows first. Growing may move
        // it, which is why next_out is worked out again from total_out in each round.
        if (stream.total_out == out.size()) {
            out.resize(out.size() * 2);
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - stream.total_out, UINT_MAX));
        // Z_FINISH starts in the round that hands over the last slice and is repeated until
        // Z_STREAM_END; Z_OK in between means more output space is needed.
        status = deflate(&stream, given == data.size() ? Z_FINISH : Z_NO_FLUSH);
    }
    const size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

std::optional<fnd::Data> ex_dataByUncompressingData(const fnd::Data& data, fnd::Error* error) {
    z_stream stream{};
    // 15 window bits plus 32: accept either the zlib or the gzip wrapper.
    int status = inflateInit2(&stream, 15 + 32);
    if (status != Z_OK) {
        fnd::setError(error, fnd::Error("GZip", status));
        return std::nullopt;
    }
    // The minimum of 64 matters for empty input: a buffer of size 0 would stay 0 when doubled.
    fnd::Data out(std::max<size_t>(data.size() * 2, 64));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT_MAX));
    for (;;) {
        if (stream.total_out == out.size()) {
            out.resize(out.size() * 2);
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - stream.total_out, UINT_MAX));
        // total_in doubles as the offset of the next slice, so a new one is taken once zlib has
        // used up the current one.
        if (stream.avail_in == 0 && stream.total_in < data.size()) {
            stream.next_in = const_cast<Bytef*>(data.data() + stream.total_in);
            stream.avail_in = static_cast<uInt>(std::min<size_t>(data.size() - stream.total_in, UINT_MAX));
        }
        const uLong outBefore = stream.total_out;
        const uLong inBefore = stream.total_in;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            break;
        }
        // No preset dictionary can be supplied here, so a stream asking for one is reported as
        // corrupt data.
        if (status == Z_NEED_DICT) {
            status = Z_DATA_ERROR;
        }
        // Z_BUF_ERROR is not final at this point: it may just mean the output is full, and the
        // next round enlarges it. Empty input makes no progress with space left, so the check
        // below ends it with -5.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            break;
        }
        // No progress with input left to give means the stream ended early: the data was cut short.
        if (stream.total_out == outBefore && stream.total_in == inBefore && stream.avail_out > 0) {
            status = Z_BUF_ERROR;
            break;
        }
    }
    const size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        fnd::setError(error, fnd::Error("GZip", status));
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

fnd::Data ex_scrambledData(const fnd::Data& data) {
    return scramble(data);
}

fnd::Data ex_unscrambledData(const fnd::Data& data) {
    return scramble(data);
}
