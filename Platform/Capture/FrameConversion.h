// Conversions between 8-bit RGBA rows and the full-range 4:2:0 bi-planar frames ('420f') that capture devices
// deliver, with the BT.601 full-range matrix (luma 0...255, chroma centred on 128). Chroma is the average of each
// 2 x 2 block (odd sizes: the last row or column counts alone). Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Graphics/Bitmap.h"
#include "Graphics/PixelBuffer.h"

namespace capture {

// A '420f' buffer of the bitmap's pixels (alpha ignored); null for an empty bitmap.
gfx::PixelBufferRef makeFullRange420FrameFromBitmap(const gfx::Bitmap& bitmap);
// The same from tightly packed RGBA bytes of width x height pixels.
gfx::PixelBufferRef makeFullRange420FrameFromRGBA(const std::uint8_t* rgba, std::size_t width, std::size_t height);
// Tightly packed RGBA (alpha 255) of a '420f', '420v', 'BGRA', 'RGBA' or grey ('L008') buffer; empty for other
// formats. Video-range frames are expanded to full range first.
std::vector<std::uint8_t> rgbaPixelsOfFrame(const gfx::PixelBuffer& buffer);
// An opaque sRGB bitmap of the frame (as rgbaPixelsOfFrame); null for formats it does not read.
gfx::ImageRef bitmapOfFrame(const gfx::PixelBuffer& buffer);

} // namespace capture
