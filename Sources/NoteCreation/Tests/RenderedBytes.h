// The bytes a recipe renders to, for tests that compare pictures to the byte.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics/ColorSpace.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

// BGRA bytes of the image's whole extent (whole pixels), top row first, rendered by a plain context in one call (its
// bands one after another).
inline std::vector<std::uint8_t> renderedBGRABytes(const cif::Image& image) {
    const gfx::Rect extent = image.extent();
    const auto w = static_cast<std::size_t>(extent.size.width), h = static_cast<std::size_t>(extent.size.height);
    std::vector<std::uint8_t> bytes(w * h * 4);
    cif::Context().render(image, bytes.data(), w * 4, extent, cif::kFormatBGRA8, gfx::ColorSpace::createDeviceRGB());
    return bytes;
}
