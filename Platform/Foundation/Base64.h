// Base64 text of bytes (RFC 4648): the standard alphabet with "=" padding, or the URL-safe alphabet ("-", "_")
// with or without padding, and decoding that accepts either alphabet. One implementation for every caller: the
// property lists' data, the services' byte fields and the sign-in challenges.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Value.h"

namespace fnd {

enum class Base64Alphabet { Standard, URLSafe };

// Empty data gives the empty string.
std::string base64Encode(const Data& data, Base64Alphabet alphabet = Base64Alphabet::Standard, bool padded = true);
// Either alphabet, padded or not; nullopt for any other character, for text after the padding, or for more than
// two padding characters.
std::optional<Data> base64Decode(const std::string& text);

} // namespace fnd
