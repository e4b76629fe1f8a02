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

// Number of UTF-16 code units of a UTF-8 text.
std::size_t utf16Length(const std::string& utf8);
// The byte offset at which the UTF-16 offset falls (clamped to the text; inside a surrogate pair: after it).
std::size_t byteOffsetForUTF16(const std::string& utf8, std::size_t utf16Offset);
// The UTF-16 offset of a byte offset (clamped to the text).
std::size_t utf16OffsetForByte(const std::string& utf8, std::size_t byteOffset);

} // namespace ui::detail
