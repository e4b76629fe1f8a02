// Making a colour from red, green and blue on the 8-bit scale (0 to 255) and alpha on the scale 0 to 1,
// as colours are usually written down. Returns a value; any thread.
#pragma once

#include "Graphics/Color.h"
#include "MorvCore/PlatformGeometry.h"

namespace MorvCore {

// The device-RGB colour (r / 255, g / 255, b / 255) with alpha a unchanged.
inline gfx::Color initWithR(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    return gfx::Color::colorWithRed(r / 255.0, g / 255.0, b / 255.0, a);
}

} // namespace MorvCore
