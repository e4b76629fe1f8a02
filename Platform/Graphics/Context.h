// Context: a 2D drawing context over cairo (the platform's graphics context) that draws into a bitmap of a
// chosen pixel layout. User space starts with the origin at the bottom left and y upwards, as the platform's
// bitmap contexts have it; images are drawn upright in that space. A context belongs to the thread that
// made it. The "current context" stack is per thread and is what drawing blocks draw into.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Graphics/Bitmap.h"
#include "Graphics/Color.h"
#include "Graphics/Geometry.h"
#include "Graphics/Path.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_matrix cairo_matrix_t;

namespace gfx {

// Interpolation quality with the platform's numbering.
enum class InterpolationQuality { Default = 0, None = 1, Low = 2, High = 3, Medium = 4 };

// Blend modes with the platform's numbering (the ones this system draws with).
enum class BlendMode {
    Normal = 0,
    Multiply = 1,
    Screen = 2,
    Overlay = 3,
    Darken = 4,
    Lighten = 5,
    ColorDodge = 6,
    Difference = 10,
    Clear = 16,
    Copy = 17,
    SourceIn = 18,
    SourceOut = 19,
    SourceAtop = 20,
    DestinationOver = 21,
    DestinationIn = 22,
};

class Context {
public:
    // A bitmap context with its own zeroed memory in the given layout (see Bitmap::create), or null when the
    // layout is not one a bitmap can have.
    static std::unique_ptr<Context> createBitmap(std::size_t width, std::size_t height, std::size_t bitsPerPixel,
                                                 std::uint32_t bitmapInfo, ColorSpaceRef space,
                                                 std::size_t bytesPerRow = 0);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    const ColorSpaceRef& colorSpace() const { return space_; }
    std::uint32_t bitmapInfo() const { return bitmapInfo_; }
    std::size_t bitsPerPixel() const { return bitsPerPixel_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }

    void saveGState();
    void restoreGState();
    void translateCTM(double tx, double ty);
    void scaleCTM(double sx, double sy);
    void concatCTM(const AffineTransform& t);
    AffineTransform ctm() const;

    void setInterpolationQuality(InterpolationQuality q) { state().interpolation = q; }
    InterpolationQuality interpolationQuality() const { return states_.back().interpolation; }
    void setBlendMode(BlendMode mode);
    void setFillColor(const Color& color) { state().fill = color; }
    void setStrokeColor(const Color& color) { state().stroke = color; }
    void setLineWidth(double width);

    void fillRect(const Rect& rect);
    void clearRect(const Rect& rect);
    // Draws the image upright, stretched over the rectangle.
    void drawImage(const Rect& rect, const ImageRef& image);
    // Limits later drawing to the image placed over the rectangle: its alpha, or for an image without alpha
    // its grey level, gives how much of each point is drawn. Undone by restoreGState.
    void clipToMask(const Rect& rect, const ImageRef& mask);
    void clipToRect(const Rect& rect);
    void addPath(const Path& path);
    void fillPath();
    void strokePath();

    // A new image of the current pixels, in the context's layout.
    ImageRef createImage() const;
    cairo_t* cairo() const { return cr_; }
    // The premultiplied ARGB32 surface drawn into, for renderers that show its pixels without a copy.
    cairo_surface_t* cairoSurface() const { return surface_; }
    // How often drawing chose a compositing mode other than drawing over (a blend mode, clearRect): such drawing
    // changes what lies below it, so a renderer gives it a surface of its own.
    std::uint64_t compositingModeUses() const { return compositingModeUses_; }

private:
    Context() = default;
    struct State {
        InterpolationQuality interpolation = InterpolationQuality::Default;
        Color fill{}, stroke{};
        cairo_surface_t* mask = nullptr; // owned reference
        double maskMatrix[6] = {1, 0, 0, 1, 0, 0};
    };
    State& state() { return states_.back(); }
    void setSourceColor(const Color& color);
    // Paints the current source through the current mask (or plainly) inside the current path.
    void paintWithMask();

    std::size_t width_ = 0, height_ = 0, bitsPerPixel_ = 0, bytesPerRow_ = 0;
    std::uint32_t bitmapInfo_ = 0;
    std::uint64_t compositingModeUses_ = 0;
    ColorSpaceRef space_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::vector<State> states_;
};

// Adds the path's elements to the cairo context's current path (in its user space).
void appendPathToCairo(cairo_t* cr, const Path& path);
// A cairo ARGB32 surface holding a copy of the image (new reference for the caller).
cairo_surface_t* createCairoSurface(const ImageRef& image);
// Replaces the pixels of `target` with `source` mapped by `toTarget` (source coordinates to the target's user space)
// and sampled with the filter of `quality`, the source's edge pixels extended past its bounds: a scaled copy.
void paintScaledCopy(cairo_surface_t* target, cairo_surface_t* source, const cairo_matrix_t& toTarget,
                     InterpolationQuality quality);
// A cairo surface to draw the image from (new reference for the caller): over the image's own bytes when they are
// in cairo's layout already (the surface keeps the image alive), else a converted copy, which is kept for the next
// draws of the image while it lives (32 MB of copies at most, the least recently drawn going first). Never draw into
// it.
cairo_surface_t* createCairoSourceSurface(const ImageRef& image);
// Paints the image whose pixels the context's current map places on the device (scaled and moved, not turned)
// through the current clip, with padded edges and the filter of `quality`, as a pattern of `source` (the image's
// surface from createCairoSourceSurface) would, from a copy kept scaled to the device pixels it covers: an image
// painted again at the same scale and place within a device pixel is copied, not filtered again. The copies are kept
// while their images live, the least recently painted going first beyond the limit. False when it painted nothing: the
// map turns, the image is painted pixel for pixel, the clip reaches past the image's pixels, or a copy would take more
// than a quarter of the limit; the caller then paints the pattern itself.
bool paintImageScaled(cairo_t* cr, const ImageRef& image, cairo_surface_t* source,
                      InterpolationQuality quality = InterpolationQuality::Default);
inline constexpr std::size_t kDefaultScaledImageCacheBytes = std::size_t(64) << 20;
struct ScaledImageCacheStats {
    std::size_t bytes = 0, count = 0, limit = 0;
    std::uint64_t hits = 0, misses = 0;
};
ScaledImageCacheStats scaledImageCacheStats();
void setScaledImageCacheLimit(std::size_t bytes);
// Lets every kept copy go (and sets the counts back to zero).
void removeAllScaledImages();
// Converts a cairo ARGB32 or RGB24 surface into a new bitmap of the given layout; null when it does not fit.
ImageRef imageFromCairoSurface(cairo_surface_t* surface, std::size_t bitsPerPixel, std::uint32_t bitmapInfo,
                               ColorSpaceRef space);

// The per-thread stack of current contexts that drawing blocks draw into.
Context* currentContext();
void pushContext(Context* context);
void popContext();

} // namespace gfx
