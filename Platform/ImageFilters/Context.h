// cif::Context: renders image recipes into caller memory, into new bitmaps, or into one 8-bit plane, and, when
// made on an OpenGL ES context, into the framebuffer bound there: the recipe is rendered on the CPU, uploaded
// as a texture and drawn as a textured quad, so that whatever reads the framebuffer back sees it.
// It holds its options only, so one context may be used from several threads at once; GL drawing happens on
// the thread where the GL context is current.
//
// Colour handling: with a working space (the default, linear light) sources are linearised when read and
// output is encoded for the destination colour space (sRGB encoding unless that space is linear; grey
// destinations take the luminance). Without a working space values pass through unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "Foundation/Error.h"
#include "Graphics/Bitmap.h"
#include "ImageFilters/Image.h"

namespace gles {
class Context;
}

namespace cif {

// Errors of drawing into a GL target.
inline constexpr const char* kContextErrorDomain = "ImageFiltersContextErrorDomain";
inline constexpr std::int64_t kContextNoGLTargetError = 1; // no GL context, or it is not current on this thread
inline constexpr std::int64_t kContextGLError = 2;         // the GL calls failed (texture, program or draw)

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
    // A context whose drawImage() draws into the framebuffer bound in `glContext`, encoding for
    // `outputColorSpace` (null: device RGB, sRGB encoding).
    static Context withGLContext(std::shared_ptr<gles::Context> glContext, gfx::ColorSpaceRef outputColorSpace,
                                 Options options);
    static Context withGLContext(std::shared_ptr<gles::Context> glContext,
                                 gfx::ColorSpaceRef outputColorSpace = nullptr);
    const Options& options() const { return options_; }
    // Rows of one band when a region this many pixels wide is rendered a band at a time (about a quarter of a
    // megapixel a band): each node of a recipe then works on pictures of a band's size.
    static int bandRows(int width);
    const std::shared_ptr<gles::Context>& glContext() const { return glContext_; }
    const gfx::ColorSpaceRef& outputColorSpace() const { return outputColorSpace_; }

    // Renders the whole-pixel `bounds` of the image into `bitmap` (top row first). A null colour space
    // means device RGB.
    void render(const Image& image, void* bitmap, std::size_t rowBytes, const gfx::Rect& bounds, Format format,
                const gfx::ColorSpaceRef& space) const;
    // A new bitmap of `bounds` in the format; null for an empty rectangle or for kFormatR8.
    gfx::ImageRef createCGImage(const Image& image, const gfx::Rect& bounds, Format format,
                                const gfx::ColorSpaceRef& space) const;

    // Renders the whole-pixel `fromRect` of the image and draws it over `inRect` of the framebuffer bound in the
    // GL context, in framebuffer pixels with the origin at GL row 0 (recipe coordinates, y upwards), blended
    // source-over with premultiplied alpha. The GL context must be current on the calling thread. Pixels are
    // sampled exactly when both rectangles have the same size, bilinearly otherwise. A recipe that is grey
    // throughout is uploaded as one luminance channel. False with an error when there is no current GL target
    // or a GL call fails; GL bindings, blending and pixel-store settings are restored afterwards.
    [[nodiscard]] bool drawImage(const Image& image, const gfx::Rect& inRect, const gfx::Rect& fromRect,
                                 fnd::Error* error = nullptr) const;

private:
    // Renders one whole-pixel region at once.
    void renderRegion(const Image& image, void* bitmap, std::size_t rowBytes, const cv::Rect& region, Format format,
                      const gfx::ColorSpaceRef& space) const;
    // drawImage's pixels of a region, top row first: one luminance byte per pixel when the recipe is grey and
    // opaque throughout (true), else premultiplied RGBA (false).
    bool renderPixelsForDrawing(const Image& image, const cv::Rect& region, const gfx::Rect& fromRect,
                                std::unique_ptr<std::uint8_t[]>& pixels) const;

    Options options_;
    std::shared_ptr<gles::Context> glContext_;
    gfx::ColorSpaceRef outputColorSpace_;
};

} // namespace cif
