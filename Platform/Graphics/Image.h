// gfx::Image: the interface image (the platform's UI image object): a bitmap with the scale that relates its
// pixels to points and the orientation in which it is to be shown. Immutable and shared through
// gfx::ImageHandle; any thread may read one.
#pragma once

#include <memory>

#include "Graphics/Bitmap.h"
#include "Graphics/Geometry.h"

namespace gfx {

// How an interface image is to be shown, with the platform's numbering.
enum class ImageOrientation : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

} // namespace gfx
