// cif::Context: renders image recipes into caller memory, into new bitmaps, or into one 8-bit plane.
// It holds its options only, so one context may be used from several threads at once.
//
// Colour handling: with a working space (the default, linear light) sources are linearised when read and
// output is encoded for the destination colour space (sRGB encoding unless that space is linear; grey
// destinations take the luminance). Without a working space values pass through unchanged.
#pragma once

#include <cstdint>

#include "Graphics/Bitmap.h"
#include "ImageFilters/Image.h"

namespace cif {

// Pixel formats of rendered output (8-bit formats are premultiplied).
enum Format : std::int32_t {
    kFormatARGB8 = 0, // A, R, G, B bytes
    kFormatBGRA8 = 1, // B, G, R, A bytes
    kFormatRGBA8 = 2, // R, G, B, A bytes
    kFormatR8 = 3,    // red only
    kFormatA8 = 4,    // alpha only
    kFormatL8 = 5,    // luminance only
};
std::size_t bytesPerPixel(Format format);

class Context {
public:
    struct Options {
        bool colourManaged = true;        // false: no working colour space
        bool useSoftwareRenderer = false; // accepted and ignored: there is one renderer
    };
    Context() = default;
    explicit Context(Options options) : options_(options) {}
    const Options& options() const { return options_; }

    // Renders the whole-pixel `bounds` of the image into `bitmap` (top row first). A null colour space
    // means device RGB.
    void render(const Image& image, void* bitmap, std::size_t rowBytes, const gfx::Rect& bounds, Format format,
                const gfx::ColorSpaceRef& space) const;
    // A new bitmap of `bounds` in the format; null for an empty rectangle or for kFormatR8.
    gfx::ImageRef createCGImage(const Image& image, const gfx::Rect& bounds, Format format,
                                const gfx::ColorSpaceRef& space) const;

private:
    Options options_;
};

} // namespace cif
