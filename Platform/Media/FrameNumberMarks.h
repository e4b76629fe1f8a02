// Frame number marks: a frame's number (0 to 255) drawn as eight square blocks along the bottom of a picture, the
// highest bit first, black for 1 and white for 0, so that whoever shows a video can tell which frame is on screen
// by reading its pixels back (the tutorial video carries them; tests read them). Blocks are a tenth of the width
// wide and sit one block above the bottom edge, with one block of margin on the left. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Graphics/Bitmap.h"

namespace media {

// Draws the marks of `number` into B, G, R, A pixels.
void drawFrameNumberMarks(std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, int number);
// The number the marks of a picture show, or -1 when the picture is too small to hold them.
int readFrameNumberMarks(const gfx::Bitmap& picture);

} // namespace media
