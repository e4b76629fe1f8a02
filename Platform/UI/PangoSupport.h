// Internal to the interface layer: the one pango context that text is laid out with (fixed font set, 72 units an
// inch so that one pango unit of size is one point, hinting off so that measurements do not depend on the
// target), and conversions between UTF-16 unit offsets and UTF-8 byte offsets. Main queue only.
#pragma once

#include <pango/pangocairo.h>

#include <cstddef>
#include <string>

#include "UI/Font.h"

namespace ui::detail {

PangoContext* sharedPangoContext();
// A new description of the font (caller frees).
PangoFontDescription* newFontDescription(const Font& font);

// The number of bytes of the well-formed UTF-8 character that starts at byte `i` (< s.size()), or 0 when the byte
// there starts none (a stray continuation byte, an overlong or surrogate form, a cut sequence).
std::size_t wellFormedSequenceLength(const std::string& s, std::size_t i);
// Offsets into a text count the UTF-16 units of its characters; each byte outside well-formed UTF-8 counts as one
// unit, that of the replacement character it is shown as.
// Number of UTF-16 code units of a UTF-8 text.
std::size_t utf16Length(const std::string& utf8);
// The byte offset at which the UTF-16 offset falls (clamped to the text; inside a surrogate pair: after it).
std::size_t byteOffsetForUTF16(const std::string& utf8, std::size_t utf16Offset);
// The UTF-16 offset of a byte offset (clamped to the text).
std::size_t utf16OffsetForByte(const std::string& utf8, std::size_t byteOffset);

} // namespace ui::detail
