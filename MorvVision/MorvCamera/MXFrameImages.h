// Images of camera frames for the capture controller: a frame as a filter image (for sharpness and the still
// page search), a frame turned by quarter turns, and a bitmap scaled to fit a maximum side. Plain functions; any
// thread.
#pragma once

#include <cstddef>

#include "Graphics/Bitmap.h"
#include "Graphics/PixelBuffer.h"
#include "ImageFilters/Image.h"

// The frame ('420f', '420v', 'BGRA', 'RGBA' or grey) as an image of its pixels; the empty image for other formats.
cif::Image MXImageOfPixelBuffer(const gfx::PixelBufferRef& buffer);
// The bitmap turned by `quarterTurns` quarter turns counter-clockwise (negative: clockwise).
gfx::ImageRef MXRotatedBitmap(const gfx::ImageRef& bitmap, int quarterTurns);
// The bitmap scaled (nearest neighbour) so that neither side exceeds `maxSide`; unchanged when it fits.
gfx::ImageRef MXBitmapScaledToMaxPixelSize(const gfx::ImageRef& bitmap, std::size_t maxSide);
