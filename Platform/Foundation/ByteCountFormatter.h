// Byte counts as short texts for people ("2.6 MB"), in English, the way file sizes are shown to the user. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace fnd {

// How a count is scaled: the file and decimal styles use units of 1000 bytes, the memory and binary styles units of
// 1024 bytes (still written KB, MB, GB, TB, PB, EB).
enum ByteCountFormatterCountStyle : int {
    ByteCountFormatterCountStyleFile = 0,
    ByteCountFormatterCountStyleMemory = 1,
    ByteCountFormatterCountStyleDecimal = 2,
    ByteCountFormatterCountStyleBinary = 3,
};

// The count in the largest unit in which it reaches 1, rounded to the nearest (halves away from zero): whole bytes
// ("1 byte", "999 bytes") and kilobytes ("6 KB"), one decimal for megabytes ("2.6 MB") and two from gigabytes on
// ("1.25 GB"), trailing zeros of the decimals dropped ("2 MB"). A value that rounds up to 1000 of its unit is written
// in the next unit ("1 MB", not "1000 KB"). Zero is "Zero KB"; a negative count is the positive text after "-".
std::string stringFromByteCount(std::int64_t count, int countStyle = ByteCountFormatterCountStyleFile);

} // namespace fnd
