// DataAdditions: small operations on byte data — hex, base32 and base64 text, MD5 digests, gzip
// compression, a vCard encoding fix, writing bytes to a fresh file and a reversible scramble. Pure
// functions of their arguments (except the file writer, which touches the file system and logs); any
// thread.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

// Two lower-case hex digits per byte; empty data gives the empty string.
std::string ex_hexString(const fnd::Data& data);

// Base32 (alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", no "=" padding): ceil(8n / 5) characters for n bytes,
// the last group padded with zero bits. Empty for empty data; the empty string for inputs over 2^28 bytes.
std::optional<std::string> ex_base32String(const fnd::Data& data);
// Decodes base32 text. Blanks, tabs, line breaks and "-" are skipped, letters of either case are accepted,
// and the look-alikes "0", "1" and "8" read as O, L and B. Empty for empty text, non-ASCII text or any
// other character; bits left over at the end are dropped.
std::optional<fnd::Data> ex_dataWithBase32String(const std::string& text);

// Base64 with "=" padding and no line breaks; empty data gives the empty string.
std::string ex_base64String(const fnd::Data& data);

// The 16-byte MD5 digest.
fnd::Data ex_MD5(const fnd::Data& data);
// ex_hexString of the digest (32 characters).
std::string ex_hexMD5(const fnd::Data& data);
// ex_base32String of the digest (26 characters).
std::string ex_base32MD5(const fnd::Data& data);

// Writes the bytes to a new file named by a fresh UUID in `directory` (which must exist) and returns
// the file's contents read back. The file is left in place. On failure an error line is logged and the
// result is empty. The contents are read into memory rather than mapped, so the result stays valid
// whatever later happens to the file.
std::optional<fnd::Data> ex_mappedDataByWritingToDirectoryAtPath(const fnd::Data& data, const std::string& directory);

// Marks the name and title properties of a UTF-8 vCard as UTF-8: every line "TITLE:", "ORG:", "N:" or
// "FN:" gets ";CHARSET=utf-8" before its colon. Data that is not UTF-8 text comes back unchanged.
fnd::Data ex_vCardDataWithFullySpecifiedUTF8Encoding(const fnd::Data& data);

// The bytes in gzip format (deflate at the default level, gzip wrapper); empty for empty data.
std::optional<fnd::Data> ex_compressedData(const fnd::Data& data);
// Inflates zlib- or gzip-wrapped data (the wrapper is detected). On failure the result is empty and
// `error` gets the domain "GZip" with the zlib result code (-3 for corrupt data, -5 for truncated data).
[[nodiscard]] std::optional<fnd::Data> ex_dataByUncompressingData(const fnd::Data& data, fnd::Error* error = nullptr);

// A reversible byte-wise scrambling (not encryption) and its inverse.
fnd::Data ex_scrambledData(const fnd::Data& data);
fnd::Data ex_unscrambledData(const fnd::Data& data);
