// Small builders of test pictures and a read-back of rendered recipes, shared by the filter tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Graphics/Bitmap.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/ImageIO.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

namespace mxtest {

// An opaque RGB picture whose pixel (x, y from the top) is fn(x, y) = {r, g, b} bytes.
inline cif::Image rgbImage(std::size_t w, std::size_t h,
                           const std::function<std::array<std::uint8_t, 3>(int, int)>& fn) {
    auto bitmap = gfx::Bitmap::create(w, h, 32, gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createDeviceRGB());
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = bitmap->mutableBytes() + y * bitmap->bytesPerRow();
        for (std::size_t x = 0; x < w; ++x) {
            const auto c = fn(int(x), int(y));
            row[4 * x] = c[0], row[4 * x + 1] = c[1], row[4 * x + 2] = c[2], row[4 * x + 3] = 255;
        }
    }
    return cif::Image::withBitmap(bitmap);
}

inline cif::Image greyImage(std::size_t w, std::size_t h, const std::function<std::uint8_t(int, int)>& fn) {
    return rgbImage(w, h, [&](int x, int y) {
        const std::uint8_t v = fn(x, y);
        return std::array<std::uint8_t, 3>{v, v, v};
    });
}

// The whole-pixel extent rendered as RGBA bytes, rows top-down.
inline std::vector<std::uint8_t> renderRGBA(const cif::Image& image, bool colourManaged = true) {
    const cv::Rect r = cif::pixelRegion(image.extent());
    std::vector<std::uint8_t> bytes(std::size_t(r.width) * std::size_t(r.height) * 4);
    cif::Context::Options options;
    options.colourManaged = colourManaged;
    cif::Context(options).render(image, bytes.data(), std::size_t(r.width) * 4, image.extent(), cif::kFormatRGBA8,
                                 gfx::ColorSpace::createDeviceRGB());
    return bytes;
}

} // namespace mxtest
