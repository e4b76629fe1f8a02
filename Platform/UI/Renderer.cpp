#include "UI/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <vector>

#include "Graphics/Context.h"
#include "Graphics/Image.h"
#include "UI/LayerDrawing.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace ui {

namespace {

void setColor(cairo_t* cr, const gfx::Color& color, double alphaFactor = 1) {
    double r = 0, g = 0, b = 0, a = 0;
    color.getRed(&r, &g, &b, &a);
    cairo_set_source_rgba(cr, r, g, b, a * alphaFactor);
}

// Adds a rectangle with corners of radius r (limited to half the shorter side) to the current path.
void appendRoundedRect(cairo_t* cr, const Rect& rect, double r) {
    r = std::max(0.0, std::min(r, std::min(rect.width(), rect.height()) / 2));
    if (r <= 0) {
        cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
        return;
    }
    const double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The path of a rectangle with corners of radius r.
void roundedRect(cairo_t* cr, const Rect& rect, double r) {
    cairo_new_path(cr);
    appendRoundedRect(cr, rect, r);
}

// How many bands approximate a shadow's blur of `radius` (user space) at the context's scale: about one for every
// two device pixels.
int shadowBandCount(cairo_t* cr, double radius) {
    double dx = radius, dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    return std::clamp(static_cast<int>(std::ceil(std::hypot(dx, dy) / 2)), 2, 16);
}

// The opacity of a shadow band at t, from 0 at the outside to 1 at the shape's edge: a smooth fall-off.
double shadowBandAlpha(double t) {
    return t * t * (3 - 2 * t);
}

// The shadow of a shape layer without a shadow path follows what the shape draws, not its bounds: the stroked and
// filled path, widened by the shadow's radius in bands that fade outwards. The bands are drawn on a group of their
// own, each replacing the wider one before it, so that they do not pile up.
void drawShapeShadow(cairo_t* cr, const Layer& L, const ShapeLayer& shape, const gfx::Path& path, double lineWidth,
                     double alphaFactor) {
    // A clear colour draws nothing, so it casts nothing either.
    const bool strokes = shape.strokeColor() && shape.strokeColor()->alpha() > 0 && lineWidth > 0 &&
                         shape.strokeEnd() > shape.strokeStart();
    const bool fills = shape.fillColor() && shape.fillColor()->alpha() > 0;
    if (!strokes && !fills) {
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, L.shadowOffset().width, L.shadowOffset().height);
    const double opacity = alphaFactor * L.shadowOpacity();
    const double radius = std::max(0.0, L.shadowRadius());
    const int bands = radius > 0 ? shadowBandCount(cr, radius) : 0;
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_fill_rule(cr, shape.fillRule() == "evenOdd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_new_path(cr);
    gfx::appendPathToCairo(cr, path);
    // The shadow is as opaque as what casts it: the stroke's colour along the line, the fill's inside.
    const double strokeAlpha = strokes ? shape.strokeColor()->alpha() : 0;
    const double fillAlpha = fills ? shape.fillColor()->alpha() : 0;
    const double edgeAlpha = strokes ? strokeAlpha : fillAlpha;
    const double core = strokes ? lineWidth : 0;
    for (int i = 0; i < bands; ++i) {
        const double t = (i + 0.5) / bands; // 0 at the outside, 1 at the shape's edge
        setColor(cr, *L.shadowColor(), opacity * edgeAlpha * shadowBandAlpha(t));
        cairo_set_line_width(cr, core + 2 * radius * (bands - i) / bands);
        cairo_stroke_preserve(cr);
    }
    if (fills) {
        setColor(cr, *L.shadowColor(), opacity * fillAlpha);
        cairo_fill_preserve(cr);
    }
    if (strokes) {
        setColor(cr, *L.shadowColor(), opacity * strokeAlpha);
        cairo_set_line_width(cr, lineWidth);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

void drawShadow(cairo_t* cr, const Layer& L, double alphaFactor) {
    if (!detail::hasShadow(L)) {
        return;
    }
    if (const auto* shape = dynamic_cast<const ShapeLayer*>(&L); shape && shape->path() && !L.shadowPath()) {
        drawShapeShadow(cr, L, *shape, *shape->path(), shape->lineWidth(), alphaFactor);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, L.shadowOffset().width, L.shadowOffset().height);
    const double opacity = alphaFactor * L.shadowOpacity();
    if (L.shadowPath() || L.shadowRadius() <= 0) {
        // A shadow path, or a sharp shadow: the shape itself.
        cairo_new_path(cr);
        if (L.shadowPath()) {
            gfx::appendPathToCairo(cr, *L.shadowPath());
        } else {
            roundedRect(cr, L.bounds(), L.cornerRadius());
        }
        setColor(cr, *L.shadowColor(), opacity);
        cairo_fill(cr);
        cairo_restore(cr);
        return;
    }
    // The blur is approximated by bands around the rounded background, each painted once (between its outer and
    // inner outline), falling off smoothly from the shape's edge to the radius: about one band for every two pixels.
    const int bands = shadowBandCount(cr, L.shadowRadius());
    const double radius = L.shadowRadius();
    auto outline = [&](double grow) {
        appendRoundedRect(cr, L.bounds().insetBy(-grow, -grow), L.cornerRadius() + grow);
    };
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (int i = 0; i < bands; ++i) {
        const double t = (i + 0.5) / bands; // 0 at the outside, 1 at the shape's edge
        cairo_new_path(cr);
        outline(radius * (bands - i) / bands);
        outline(radius * (bands - i - 1) / bands);
        setColor(cr, *L.shadowColor(), opacity * shadowBandAlpha(t));
        cairo_fill(cr);
    }
    cairo_new_path(cr);
    outline(0);
    setColor(cr, *L.shadowColor(), opacity);
    cairo_fill(cr);
    cairo_restore(cr);
}

using detail::hasOwnDrawing;
using detail::hasShadow;

void drawShapeContent(cairo_t* cr, const ShapeLayer& shape, const gfx::Path& path, double lineWidth);

// Whole device pixels.
struct PixelBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// The whole pixels the bounds touch when the context's map scales them without rotation or flip, and where the
// bounds' corner falls within its pixel (kept drawing is reused only at the same scale and the same place within
// a pixel, where it is the same pixels); nullopt for any other map.
std::optional<PixelBox> devicePlacement(const cairo_matrix_t& m, const Rect& b, Point& phase) {
    if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0 || b.isEmpty()) {
        return std::nullopt;
    }
    const double x0 = m.xx * b.minX() + m.x0, y0 = m.yy * b.minY() + m.y0;
    const double x1 = m.xx * b.maxX() + m.x0, y1 = m.yy * b.maxY() + m.y0;
    if (std::fabs(x0) > 1e7 || std::fabs(y0) > 1e7 || std::fabs(x1) > 1e7 || std::fabs(y1) > 1e7) {
        return std::nullopt;
    }
    const int px0 = static_cast<int>(std::floor(x0 + 1e-6)), py0 = static_cast<int>(std::floor(y0 + 1e-6));
    const int px1 = static_cast<int>(std::ceil(x1 - 1e-6)), py1 = static_cast<int>(std::ceil(y1 - 1e-6));
    if (px1 <= px0 || py1 <= py0) {
        return std::nullopt;
    }
    phase = {x0 - px0, y0 - py0};
    return PixelBox{px0, py0, px1 - px0, py1 - py0};
}

std::optional<PixelBox> devicePlacement(cairo_t* cr, const Rect& b, cairo_matrix_t& m, Point& phase) {
    cairo_get_matrix(cr, &m);
    return devicePlacement(m, b, phase);
}

// The whole pixels that lie entirely inside the bounds under a map that scales without rotation or flip, within
// `clip`; empty for any other map.
PixelBox pixelsInside(const cairo_matrix_t& m, const Rect& b, const PixelBox& clip) {
    if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0 || b.isEmpty()) {
        return {};
    }
    const double x0 = std::ceil(m.xx * b.minX() + m.x0 - 1e-6), y0 = std::ceil(m.yy * b.minY() + m.y0 - 1e-6);
    const double x1 = std::floor(m.xx * b.maxX() + m.x0 + 1e-6), y1 = std::floor(m.yy * b.maxY() + m.y0 + 1e-6);
    const double cx0 = std::max<double>(x0, clip.x), cy0 = std::max<double>(y0, clip.y);
    const double cx1 = std::min<double>(x1, double(clip.x) + clip.width);
    const double cy1 = std::min<double>(y1, double(clip.y) + clip.height);
    if (cx1 <= cx0 || cy1 <= cy0) {
        return {};
    }
    return PixelBox{int(cx0), int(cy0), int(cx1 - cx0), int(cy1 - cy0)};
}

// Whether the layer's kept pixels are left unclipped and clipped when composited: under rounded corners.
bool clipsWhenComposited(const Layer& layer) {
    return layer.masksToBounds() && layer.cornerRadius() > 0;
}

// Whether what was kept of the layer's drawing is still its drawing at this scale.
bool keptMatches(const detail::KeptContent& k, const Layer& model, const cairo_matrix_t& m, Point phase) {
    // A plain layer draws its contents and its delegate's drawing, which asks for display when it changes; a
    // layer class of its own may draw any of its properties.
    // Where its bounds' origin lies counts only for pixels kept: drawing found empty stays empty while the layer
    // scrolls (its bounds' origin moves), as a view whose drawing depends on that asks for display. So does one
    // drawn once, to be kept the next time: a scroll view's drawing is then found empty on its second scrolled
    // frame, not never.
    const bool plain = typeid(model) == typeid(Layer);
    const bool placedContent = k.state == detail::KeptContent::State::Kept && k.pixels;
    return k.displaySerial == model.displaySerial() && (plain || k.changeSerial == model.changeSerial()) &&
           k.contents == model.contents().get() &&
           (placedContent ? k.bounds == model.bounds() : k.bounds.size == model.bounds().size) &&
           k.clippedWhenComposited == clipsWhenComposited(model) && k.scaleX == m.xx && k.scaleY == m.yy &&
           std::fabs(k.phase.x - phase.x) < 1e-6 && std::fabs(k.phase.y - phase.y) < 1e-6;
}

struct PixelCoverage {
    // Some pixel is not clear.
    bool any = false;
    // Every pixel is opaque.
    bool opaque = true;
    // Every pixel but those of the outermost ring is opaque.
    bool opaqueInside = true;
};

// Adds `count` premultiplied ARGB pixels to `any` (the bits of any pixel) and `all` (the bits of every pixel), two
// pixels in a word with four words a step.
void scanPixels(const unsigned char* p, int count, std::uint64_t& any, std::uint64_t& all) {
    constexpr std::uint64_t kFull = ~std::uint64_t(0);
    std::uint64_t any4[4] = {0, 0, 0, 0}, all4[4] = {kFull, kFull, kFull, kFull};
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        for (int i = 0; i < 4; ++i) {
            std::uint64_t w = 0;
            std::memcpy(&w, p + (x + 2 * i) * 4, sizeof w);
            any4[i] |= w;
            all4[i] &= w;
        }
    }
    any |= any4[0] | any4[1] | any4[2] | any4[3];
    all &= all4[0] & all4[1] & all4[2] & all4[3];
    for (; x < count; ++x) {
        std::uint32_t w = 0;
        std::memcpy(&w, p + x * 4, sizeof w);
        any |= w;
        all &= w | 0xFFFFFFFF00000000ull; // the word's other pixel counts as opaque
    }
}

// What pixels were drawn, read until the answers are known.
PixelCoverage coverageOf(const unsigned char* data, int stride, int width, int height) {
    constexpr std::uint64_t kAlphas = 0xFF000000FF000000ull;
    std::uint64_t any = 0, ring = ~std::uint64_t(0), inside = ~std::uint64_t(0);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        if (y == 0 || y == height - 1 || width < 3) {
            scanPixels(row, width, any, ring);
        } else {
            scanPixels(row, 1, any, ring);
            scanPixels(row + 4, width - 2, any, inside);
            scanPixels(row + (width - 1) * 4, 1, any, ring);
        }
        if (any != 0 && (inside & kAlphas) != kAlphas) {
            break; // drawn, and not opaque inside: the rest cannot change the answers
        }
    }
    const bool opaqueInside = (inside & kAlphas) == kAlphas;
    return {any != 0, opaqueInside && (ring & kAlphas) == kAlphas, opaqueInside && width > 2 && height > 2};
}

// Bitmaps of kept drawing that are no longer needed (a cell scrolled out, a view that drew nothing, a picture that
// changed), held to be drawn into again: a scroll brings in layers of the sizes it took out, and memory already
// touched spares a new bitmap's zeroed pages, which cost more than the drawing. Small bitmaps only, a few
// screenfuls of cells at most (the renderers run on the main queue only).
struct SpareBitmap {
    std::unique_ptr<gfx::Context> bitmap;
    // Every pixel is clear already.
    bool clear = false;
};
struct SpareBitmaps {
    static constexpr std::size_t kMaximumBytes = std::size_t(16) << 20;
    static constexpr std::size_t kMaximumBytesEach = std::size_t(1) << 20;
    // Oldest first.
    std::vector<SpareBitmap> bitmaps;
    std::size_t bytes = 0;
};
SpareBitmaps& spareBitmaps() {
    static SpareBitmaps spares;
    return spares;
}

std::size_t bytesOf(const gfx::Context& bitmap) {
    return bitmap.bytesPerRow() * bitmap.height();
}

// A bitmap of the size with all its pixels clear and its drawing state as made.
std::unique_ptr<gfx::Context> takeClearBitmap(int width, int height) {
    auto& spares = spareBitmaps();
    // The most recently given back first: its memory is the likeliest to be in the cache.
    for (auto it = spares.bitmaps.rbegin(); it != spares.bitmaps.rend(); ++it) {
        if (it->bitmap->width() == std::size_t(width) && it->bitmap->height() == std::size_t(height)) {
            SpareBitmap spare = std::move(*it);
            spares.bitmaps.erase(std::next(it).base());
            spares.bytes -= bytesOf(*spare.bitmap);
            if (!spare.clear) {
                cairo_surface_t* surface = spare.bitmap->cairoSurface();
                cairo_surface_flush(surface);
                std::memset(cairo_image_surface_get_data(surface), 0, bytesOf(*spare.bitmap));
                cairo_surface_mark_dirty(surface);
            }
            return std::move(spare.bitmap);
        }
    }
    return gfx::Context::createBitmap(static_cast<std::size_t>(width), static_cast<std::size_t>(height), 32,
                                      gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                      gfx::ColorSpace::createDeviceRGB());
}

// Holds the bitmap for a later drawing of its size, letting the oldest held go when they would take too much.
void giveBackBitmap(std::unique_ptr<gfx::Context> bitmap, bool clear) {
    if (!bitmap || bytesOf(*bitmap) > SpareBitmaps::kMaximumBytesEach) {
        return;
    }
    auto& spares = spareBitmaps();
    spares.bytes += bytesOf(*bitmap);
    spares.bitmaps.push_back({std::move(bitmap), clear});
    std::size_t gone = 0;
    while (spares.bytes > SpareBitmaps::kMaximumBytes) {
        spares.bytes -= bytesOf(*spares.bitmaps[gone++].bitmap);
    }
    spares.bitmaps.erase(spares.bitmaps.begin(), spares.bitmaps.begin() + static_cast<std::ptrdiff_t>(gone));
}

// Sets up the context to draw the layer's own content for pixels whose top left corner is (x, y) of the device:
// its map, and the clip to its bounds unless the pixels are clipped when composited.
void prepareToKeep(cairo_t* cr, const Layer& L, const cairo_matrix_t& m, int x, int y) {
    cairo_matrix_t local = m;
    local.x0 -= x;
    local.y0 -= y;
    cairo_set_matrix(cr, &local);
    // The drawing is clipped to the bounds here, once, as when it is drawn straight; a layer clipping to rounded
    // corners is clipped when its pixels are composited instead (clipping here too would thin the antialiased
    // edges of bounds off the pixel grid).
    if (!clipsWhenComposited(L)) {
        const Rect b = L.bounds();
        cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
        cairo_clip(cr);
        cairo_new_path(cr);
    }
}

// Whether the layer's own content, drawn for the box, leaves every pixel clear. It is drawn a band of rows at a
// time into one small bitmap, which stays in the cache and is held for the next band and the next probe: most large
// views (a scroll view, a controller's view) draw nothing of their own, and a bitmap of their size is fresh memory
// whose pages cost far more to touch than the drawing (a 1536 x 2048 one took about 50 ms). Drawing found in a band
// ends the probe there.
bool drawsNothingInBands(const Layer& L, const PixelBox& box, const cairo_matrix_t& m) {
    const int rows =
        std::clamp(static_cast<int>(SpareBitmaps::kMaximumBytesEach / (std::size_t(box.width) * 4)), 1, box.height);
    std::unique_ptr<gfx::Context> band = takeClearBitmap(box.width, rows);
    if (!band) {
        return false;
    }
    cairo_surface_t* surface = band->cairoSurface();
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    bool clear = true;
    for (int top = 0; clear && top < box.height; top += rows) {
        band->saveGState();
        prepareToKeep(band->cairo(), L, m, box.x, box.y + top);
        const_cast<Layer&>(L).drawInContext(*band);
        band->restoreGState();
        cairo_surface_flush(surface);
        // The whole band, rows past the box's end included: whatever was drawn anywhere in it counts.
        std::uint64_t any = 0, all = ~std::uint64_t(0);
        for (int y = 0; y < rows && any == 0; ++y) {
            scanPixels(data + static_cast<std::ptrdiff_t>(y) * stride, box.width, any, all);
        }
        clear = any == 0;
    }
    giveBackBitmap(std::move(band), clear);
    return clear;
}

// Draws the layer's own content into new pixels for the box and keeps them; false when the budget is spent.
bool keepContent(detail::ContentKeeper& keeper, detail::KeptContent& k, const Layer& L, const PixelBox& box,
                 const cairo_matrix_t& m) {
    const std::size_t bytes = static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height) * 4;
    if (bytes > SpareBitmaps::kMaximumBytesEach && !k.drawsInBands && drawsNothingInBands(L, box, m)) {
        k.state = detail::KeptContent::State::Kept;
        k.bounds = L.bounds(); // the drawing was seen at these bounds' size, maybe at another origin
        k.opaque = k.opaqueInside = false;
        return true;
    }
    if (!keeper.reserve(bytes)) {
        return false;
    }
    std::unique_ptr<gfx::Context> pixels = takeClearBitmap(box.width, box.height);
    if (!pixels) {
        keeper.release(bytes);
        return false;
    }
    pixels->saveGState();
    prepareToKeep(pixels->cairo(), L, m, box.x, box.y);
    // Drawing with compositing modes is right here as it is: the pixels are a surface of the layer's own.
    const_cast<Layer&>(L).drawInContext(*pixels);
    pixels->restoreGState();
    cairo_surface_t* surface = pixels->cairoSurface();
    cairo_surface_flush(surface);
    // What was drawn: nothing at all (most views draw nothing of their own), or opaque pixels over all of it.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const PixelCoverage coverage = coverageOf(data, stride, box.width, box.height);
    k.state = detail::KeptContent::State::Kept;
    k.bounds = L.bounds(); // the drawing was seen at these bounds' size, maybe at another origin
    k.opaque = coverage.opaque;
    k.opaqueInside = coverage.opaqueInside;
    if (!coverage.any) {
        keeper.release(bytes);
        giveBackBitmap(std::move(pixels), true);
    } else {
        k.pixels = std::move(pixels);
        k.bytes = bytes;
    }
    return true;
}

// The layer's kept drawing when it can be used for this pass, made now when the layer was drawn before with the
// same key; null when the layer's own drawing must run.
detail::KeptContent* usableKeptContent(detail::DrawPass& pass, const Layer& model, const Layer& L, cairo_t* cr,
                                       PixelBox& box) {
    if (!pass.keeper || &L != &model) {
        return nullptr; // an animation changes it every frame
    }
    cairo_matrix_t m;
    Point phase;
    const auto placed = devicePlacement(cr, model.bounds(), m, phase);
    detail::KeptContent* k = placed ? pass.keeper->keptContent(model) : nullptr;
    if (!k) {
        return nullptr;
    }
    box = *placed;
    if (k->state == detail::KeptContent::State::None || !keptMatches(*k, model, m, phase)) {
        if (k->counted) {
            pass.mustDrawAgain = true; // a background under it was left unfilled
        }
        pass.keeper->release(k->bytes);
        giveBackBitmap(std::move(k->pixels), false);
        k->bytes = 0;
        k->state = detail::KeptContent::State::Seen;
        k->opaque = k->opaqueInside = false;
        k->changeSerial = model.changeSerial();
        k->displaySerial = model.displaySerial();
        k->contents = model.contents().get();
        k->bounds = model.bounds();
        k->clippedWhenComposited = clipsWhenComposited(model);
        k->scaleX = m.xx;
        k->scaleY = m.yy;
        k->phase = phase;
        // A large drawing is looked at once at first sight, a band at a time: most draw nothing (a scroll view, a
        // controller's view), which is then known at once, so that the first scroll already moves the pixels.
        const std::size_t bytes = std::size_t(box.width) * std::size_t(box.height) * 4;
        if (bytes <= SpareBitmaps::kMaximumBytesEach || k->drawsInBands || !pass.keeper->keepsDrawingOf(model)) {
            return nullptr;
        }
        if (!drawsNothingInBands(model, box, m)) {
            k->drawsInBands = true;
            return nullptr;
        }
        k->state = detail::KeptContent::State::Kept;
    }
    if (k->state == detail::KeptContent::State::Seen &&
        (!pass.keeper->keepsDrawingOf(model) || !keepContent(*pass.keeper, *k, model, box, m))) {
        return nullptr;
    }
    return k;
}

// Adds to `covered` the whole pixels that the sublayers of `layer` (whose bounds space `m` maps to device pixels)
// will certainly cover with opaque kept drawing in this pass, within `clip`: drawing kept for their placement,
// opaque inside its edge ring, composited straight over what lies under it (no group opacity, mask, animation or
// transform with depth on the way). Each one counted is marked, so that the pass draws again should it not be used.
void addPixelsCoveredBySublayers(detail::DrawPass& pass, const Layer& layer, const cairo_matrix_t& m,
                                 const PixelBox& clip, cairo_region_t* covered) {
    if (clip.width <= 0 || clip.height <= 0) {
        return;
    }
    for (const LayerRef& ref : layer.sublayers()) {
        const Layer& sub = *ref;
        // A subtree wholly outside the part being drawn covers none of it (most cells of a large view).
        if (sub.isHidden() || sub.opacity() < 1 || sub.mask() || sub.hasRunningAnimations() ||
            !sub.transform().isAffine() || (pass.culling && pass.culling->skipsSubtree(sub))) {
            continue;
        }
        const AffineTransform t = sub.transformToSuperlayer();
        const cairo_matrix_t local{t.a, t.b, t.c, t.d, t.tx, t.ty};
        cairo_matrix_t sm;
        cairo_matrix_multiply(&sm, &local, &m); // as the drawing's concatCTM does
        Point phase;
        const auto placed = devicePlacement(sm, sub.bounds(), phase);
        // Only a layer whose pixels reach into the clip can count (most sublayers of a large view lie outside
        // the part of it drawn now).
        const bool reaches = placed && placed->x < clip.x + clip.width && clip.x < placed->x + placed->width &&
                             placed->y < clip.y + clip.height && clip.y < placed->y + placed->height;
        detail::KeptContent* k = reaches && hasOwnDrawing(sub) ? pass.keeper->keptContent(sub) : nullptr;
        if (k && k->state == detail::KeptContent::State::Kept && k->pixels && k->opaqueInside &&
            !clipsWhenComposited(sub) && keptMatches(*k, sub, sm, phase)) {
            const PixelBox inside{placed->x + 1, placed->y + 1, placed->width - 2, placed->height - 2};
            const int x0 = std::max(inside.x, clip.x), y0 = std::max(inside.y, clip.y);
            const int x1 = std::min(inside.x + inside.width, clip.x + clip.width);
            const int y1 = std::min(inside.y + inside.height, clip.y + clip.height);
            if (x1 > x0 && y1 > y0) {
                const cairo_rectangle_int_t r{x0, y0, x1 - x0, y1 - y0};
                cairo_region_union_rectangle(covered, &r);
                if (!k->counted) {
                    k->counted = true;
                    pass.counted.push_back(k);
                }
            }
        }
        if (sub.sublayers().empty()) {
            continue;
        }
        if (!sub.masksToBounds()) {
            addPixelsCoveredBySublayers(pass, sub, sm, clip, covered);
        } else if (sub.cornerRadius() <= 0) {
            addPixelsCoveredBySublayers(pass, sub, sm, pixelsInside(sm, sub.bounds(), clip), covered);
        }
    }
}

// Makes the path of the layer's square background (user space: its bounds space) leave out the pixels that opaque
// kept drawing of its sublayers will cover: a grid of pictures over a large background leaves the lines between them.
void backgroundPathAroundCoveredPixels(detail::DrawPass& pass, cairo_t* cr, const Layer& layer) {
    constexpr int kSmallestSide = 256; // pixels; smaller backgrounds are cheaper to fill than to search
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const Rect b = layer.bounds();
    const PixelBox everywhere{-(1 << 28), -(1 << 28), 1 << 29, 1 << 29};
    const PixelBox inside = pixelsInside(m, b, everywhere);
    cairo_region_t* covered = cairo_region_create();
    if (inside.width >= kSmallestSide && inside.height >= kSmallestSide) {
        // Searched only where the drawing can reach: the clip's whole pixels (a frame draws a large background a
        // strip at a time).
        double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
        cairo_restore(cr);
        const double x0 = std::max(std::floor(cx0), -double(1 << 28)), y0 = std::max(std::floor(cy0), -double(1 << 28));
        const double x1 = std::min(std::ceil(cx1), double(1 << 28)), y1 = std::min(std::ceil(cy1), double(1 << 28));
        const PixelBox reach{int(x0), int(y0), int(std::max(0.0, x1 - x0)), int(std::max(0.0, y1 - y0))};
        addPixelsCoveredBySublayers(pass, layer, m, pixelsInside(m, b, reach), covered);
    }
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    const int n = cairo_region_num_rectangles(covered);
    if (n > 0) {
        cairo_save(cr);
        cairo_identity_matrix(cr);
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(covered, i, &r);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        }
        cairo_restore(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD); // the covered rectangles lie apart, inside the bounds
    }
    cairo_region_destroy(covered);
}

// The path mapped point by point through the projective transform. A projective map keeps straight lines straight,
// so a segment's ends carry it; curves are cut into 16 short lines first.
gfx::Path projectedPath(const gfx::Path& path, const Transform3D& m) {
    gfx::Path out;
    Point current, start;
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case gfx::Path::ElementType::MoveTo:
            current = start = e.points[0];
            out.moveTo(m.apply(current));
            break;
        case gfx::Path::ElementType::LineTo:
            current = e.points[0];
            out.lineTo(m.apply(current));
            break;
        case gfx::Path::ElementType::CurveTo: {
            constexpr int kSteps = 16;
            const Point p0 = current, p1 = e.points[0], p2 = e.points[1], p3 = e.points[2];
            for (int i = 1; i <= kSteps; ++i) {
                const double t = double(i) / kSteps, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                out.lineTo(
                    m.apply({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y}));
            }
            current = p3;
            break;
        }
        case gfx::Path::ElementType::Close:
            out.close();
            current = start;
            break;
        }
    }
    return out;
}

// How much the transform enlarges lengths about a point: the square root of the area a unit square there takes.
double localScale(const Transform3D& m, Point at) {
    const Point o = m.apply(at), x = m.apply({at.x + 1, at.y}), y = m.apply({at.x, at.y + 1});
    return std::sqrt(std::fabs((x.x - o.x) * (y.y - o.y) - (x.y - o.y) * (y.x - o.x)));
}

// The layer's bounds through the projective transform, as the current path.
void projectedBoundsPath(cairo_t* cr, const Rect& b, const Transform3D& m) {
    cairo_new_path(cr);
    const Point corners[4] = {{b.minX(), b.minY()}, {b.maxX(), b.minY()}, {b.maxX(), b.maxY()}, {b.minX(), b.maxY()}};
    for (const Point& corner : corners) {
        const Point p = m.apply(corner);
        cairo_line_to(cr, p.x, p.y);
    }
    cairo_close_path(cr);
}

// Whether `layer` is `root` or lies in its subtree.
bool isInSubtree(const Layer& layer, const Layer& root) {
    for (const Layer* l = &layer; l; l = l->superlayer()) {
        if (l == &root) {
            return true;
        }
    }
    return false;
}

// The box in the layer's bounds space that its subtree's drawing can reach: backgrounds, own drawing and borders
// stay in their bounds (own drawing is clipped to them), shadows spread around them, sublayers are placed by their
// transforms and clipped by a layer that masks to its bounds. Nothing when it cannot be told this way (a transform
// with depth, a shadow path or a shape's shadow, which follow paths that may leave the bounds).
std::optional<Rect> reachOfSubtree(const Layer& model) {
    LayerRef shown = model.hasRunningAnimations() ? model.presentationLayer() : nullptr;
    const Layer& L = shown ? *shown : model;
    Rect reach = L.bounds();
    if (!model.sublayers().empty() && !L.masksToBounds()) {
        for (const auto& sub : model.sublayers()) {
            if (sub->isHidden()) {
                continue;
            }
            LayerRef subShown = sub->hasRunningAnimations() ? sub->presentationLayer() : nullptr;
            const Layer& S = subShown ? *subShown : *sub;
            if (!S.transform().isAffine()) {
                return std::nullopt;
            }
            const std::optional<Rect> inner = reachOfSubtree(*sub);
            if (!inner) {
                return std::nullopt;
            }
            reach = reach.unionWith(S.transformToSuperlayer().apply(*inner));
        }
    }
    if (hasShadow(L)) {
        if (L.shadowPath() || dynamic_cast<const ShapeLayer*>(&L)) {
            return std::nullopt;
        }
        const double spread = 2 * std::max(0.0, L.shadowRadius()) + 2;
        const Rect cast =
            L.bounds().offsetBy(L.shadowOffset().width, L.shadowOffset().height).insetBy(-spread, -spread);
        reach = reach.unionWith(cast);
    }
    return reach;
}

// `outer`, when set, maps the layer's superlayer space into the space the context is in: some layer above has a
// transform with perspective, which cairo's affine matrix cannot hold. The layer's own map joins it (as does a first
// transform with perspective), shape paths are mapped through it point by point, and the rest of a layer's own
// drawing goes through its affine part.
void drawTree(gfx::Context& ctx, const Layer& model, bool root, detail::DrawPass& pass,
              const std::optional<Transform3D>& outer = std::nullopt) {
    if (model.isHidden() || pass.lastLayerDone) {
        return;
    }
    struct EndsPassAfter {
        detail::DrawPass& pass;
        const Layer& model;
        ~EndsPassAfter() {
            if (&model == pass.lastLayer) {
                pass.lastLayerDone = true;
            }
        }
    } endsPassAfter{pass, model};
    if (pass.culling && pass.culling->skipsSubtree(model)) {
        return;
    }
    if (pass.opaqueBase && !pass.baseReached) {
        if (&model == pass.opaqueBase) {
            pass.baseReached = true;
            if (pass.leavesOutBase) {
                return;
            }
        } else if (!isInSubtree(*pass.opaqueBase, model)) {
            return; // wholly under the opaque base
        }
    }
    LayerRef shown = model.hasRunningAnimations() ? model.presentationLayer() : nullptr;
    const Layer& L = shown ? *shown : model;
    if (L.opacity() <= 0) {
        return;
    }
    cairo_t* cr = ctx.cairo();
    // Only cairo's state (the map, clips, groups) changes here: the context's own drawing state changes only inside
    // a layer's drawing, which saves it around itself. A cairo save spares copying that state for every layer.
    cairo_save(cr);
    std::optional<Transform3D> projection;
    if (!root) {
        if (outer) {
            projection = detail::transform3DToSuperlayer(L).concat(*outer);
        } else if (!L.transform().isAffine()) {
            projection = detail::transform3DToSuperlayer(L);
        } else {
            ctx.concatCTM(L.transformToSuperlayer());
        }
    }
    // Runs drawing made for the layer's bounds space: under a projection, through its affine part.
    auto inLayerSpace = [&](const auto& draw) {
        if (!projection) {
            draw();
            return;
        }
        ctx.saveGState();
        ctx.concatCTM(projection->affine());
        draw();
        ctx.restoreGState();
    };
    const bool culled = pass.culling && pass.culling->skipsOwnDrawing(model);
    // A layer the opaque base lies in draws its own background and content under it: they cannot show.
    const bool drawsOwn = !culled && (!pass.opaqueBase || pass.baseReached);
    const bool ownDrawing = hasOwnDrawing(model);
    PixelBox keptBox;
    detail::KeptContent* kept =
        drawsOwn && ownDrawing && !projection ? usableKeptContent(pass, model, L, cr, keptBox) : nullptr;
    // A layer shown at less than full opacity is composed on a surface of its own when more than one thing
    // is drawn (its parts would otherwise show through each other); a lone background, border or shadow is drawn
    // with the opacity instead.
    const int simpleParts = (L.backgroundColor() ? 1 : 0) + (L.borderWidth() > 0 ? 1 : 0) + (hasShadow(L) ? 1 : 0);
    const bool group = L.opacity() < 1 && (ownDrawing || !model.sublayers().empty() || model.mask() || simpleParts > 1);
    const double alphaFactor = group ? 1 : L.opacity();
    if (group) {
        // The group's surface covers the clip: bounded by what the subtree can reach, a small layer fading over a
        // large redrawn area composes only its own pixels. The clip lasts until the layer's state is restored,
        // after the group is painted.
        if (!projection) {
            if (const std::optional<Rect> reach = reachOfSubtree(model)) {
                // Whole device pixels, so that the clip never thins the antialiased edges of what it holds.
                const Rect device = ctx.ctm().apply(*reach);
                const double left = std::floor(device.minX()), top = std::floor(device.minY());
                const double right = std::ceil(device.maxX()), bottom = std::ceil(device.maxY());
                cairo_matrix_t matrix;
                cairo_get_matrix(cr, &matrix);
                cairo_identity_matrix(cr);
                cairo_rectangle(cr, left, top, right - left, bottom - top);
                cairo_clip(cr);
                cairo_set_matrix(cr, &matrix);
            }
        }
        cairo_push_group(cr);
    }
    if (model.mask()) {
        cairo_push_group(cr);
    }
    const Rect b = L.bounds();
    if (drawsOwn) {
        inLayerSpace([&] {
            if (!(projection && dynamic_cast<const ShapeLayer*>(&L))) {
                drawShadow(cr, L, alphaFactor);
            }
            // Opaque kept drawing over all of the bounds hides the background (unless the bounds clip it to
            // rounded corners, where the background's antialiased edge shows); one opaque but for its edge
            // pixels (bounds off the pixel grid) leaves only the edge ring of a square background to fill.
            const bool hidden = kept && kept->opaque && !clipsWhenComposited(L);
            const bool ringOnly = !hidden && kept && kept->opaqueInside && L.cornerRadius() <= 0;
            if (L.backgroundColor() && !hidden) {
                cairo_save(cr);
                roundedRect(cr, b, L.cornerRadius());
                if (pass.leavesCoveredBackground && pass.keeper && !projection && !ringOnly && &L == &model &&
                    L.cornerRadius() <= 0 && !model.sublayers().empty()) {
                    cairo_new_path(cr);
                    backgroundPathAroundCoveredPixels(pass, cr, model);
                } else if (ringOnly) {
                    cairo_identity_matrix(cr);
                    cairo_rectangle(cr, keptBox.x + 1, keptBox.y + 1, keptBox.width - 2, keptBox.height - 2);
                    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                }
                setColor(cr, *L.backgroundColor(), alphaFactor);
                cairo_fill(cr);
                cairo_restore(cr);
            }
        });
    }
    // Kept pixels were clipped to the bounds when they were drawn, so they go on before the layer's clip: clipped
    // twice, the antialiased edges of bounds off the pixel grid would come out fainter than drawn straight. Those
    // of a layer clipping to rounded corners were left whole and take the clip.
    const bool keptClipped = !clipsWhenComposited(L);
    auto compositeKept = [&] {
        if (kept->pixels) {
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_set_source_surface(cr, kept->pixels->cairoSurface(), keptBox.x, keptBox.y);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        ++pass.layersKept;
    };
    if (kept && keptClipped) {
        compositeKept();
    }
    cairo_save(cr);
    if (L.masksToBounds()) {
        if (projection) {
            projectedBoundsPath(cr, b, *projection);
        } else {
            roundedRect(cr, b, L.cornerRadius());
        }
        cairo_clip(cr);
    }
    const auto* projectedShape = projection ? dynamic_cast<const ShapeLayer*>(&L) : nullptr;
    if (drawsOwn && ownDrawing && projectedShape) {
        ctx.saveGState();
        projectedBoundsPath(cr, b, *projection);
        cairo_clip(cr);
        inLayerSpace([&] { const_cast<Layer&>(L).Layer::drawInContext(ctx); });
        if (projectedShape->path()) {
            const double width = projectedShape->lineWidth() * localScale(*projection, {b.midX(), b.midY()});
            const gfx::Path projected = projectedPath(*projectedShape->path(), *projection);
            if (hasShadow(L) && !L.shadowPath()) {
                drawShapeShadow(cr, L, *projectedShape, projected, width, alphaFactor);
            }
            drawShapeContent(cr, *projectedShape, projected, width);
        }
        ctx.restoreGState();
        ++pass.layersDrawn;
    } else if (kept) {
        if (!keptClipped) {
            compositeKept();
        }
    } else if (drawsOwn && ownDrawing) {
        ctx.saveGState();
        if (projection) {
            ctx.concatCTM(projection->affine());
        }
        cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
        cairo_clip(cr);
        cairo_new_path(cr);
        // Drawing that replaces pixels (a copy or clear blend mode) goes to a surface of its own first, as a
        // layer's backing store would have it: it then replaces the layer's pixels, not those of the layers below
        // it. Other drawing goes straight into the context.
        const bool ownSurface = model.drawsWithCompositingModes();
        if (ownSurface) {
            cairo_push_group(cr);
        }
        const std::uint64_t usesBefore = ctx.compositingModeUses();
        const_cast<Layer&>(L).drawInContext(ctx);
        if (ownSurface) {
            cairo_pop_group_to_source(cr);
            cairo_paint(cr);
        } else if (ctx.compositingModeUses() != usesBefore) {
            const_cast<Layer&>(model).setDrawsWithCompositingModes(true);
            pass.mustDrawAgain = true;
        }
        ctx.restoreGState();
        ++pass.layersDrawn;
    }
    if (drawsOwn) {
        const_cast<Layer&>(model).clearNeedsDisplay();
    }
    // The sublayers as they are now.
    model.forEachSublayerHeld([&](const Layer& sub) { drawTree(ctx, sub, false, pass, projection); });
    cairo_restore(cr);
    // The border goes over the sublayers, so over the opaque base when it lies among them.
    if (!culled && (!pass.opaqueBase || pass.baseReached) && !pass.lastLayerDone && L.borderWidth() > 0) {
        inLayerSpace([&] {
            const double w = L.borderWidth();
            roundedRect(cr, b.insetBy(w / 2, w / 2), std::max(0.0, L.cornerRadius() - w / 2));
            cairo_set_line_width(cr, w);
            setColor(cr, L.borderColor(), alphaFactor);
            cairo_stroke(cr);
        });
    }
    if (model.mask()) {
        cairo_pattern_t* content = cairo_pop_group(cr);
        cairo_push_group(cr);
        detail::DrawPass maskPass;
        inLayerSpace([&] { drawTree(ctx, *model.mask(), false, maskPass); });
        cairo_pattern_t* mask = cairo_pop_group(cr);
        cairo_set_source(cr, content);
        cairo_mask(cr, mask);
        cairo_pattern_destroy(mask);
        cairo_pattern_destroy(content);
    }
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, L.opacity());
    }
    cairo_restore(cr);
}

// The flattened path as polylines (one per subpath) for stroking part of its length.
std::vector<std::vector<Point>> flatten(cairo_t* cr) {
    std::vector<std::vector<Point>> lines;
    cairo_path_t* path = cairo_copy_path_flat(cr);
    Point start;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
            start = {d[1].point.x, d[1].point.y};
            lines.push_back({start});
            break;
        case CAIRO_PATH_LINE_TO:
            if (lines.empty()) {
                lines.push_back({start});
            }
            lines.back().push_back({d[1].point.x, d[1].point.y});
            break;
        case CAIRO_PATH_CLOSE_PATH:
            if (!lines.empty()) {
                lines.back().push_back(start);
            }
            break;
        default:
            break;
        }
    }
    cairo_path_destroy(path);
    return lines;
}

} // namespace

namespace detail {

bool hasShadow(const Layer& L) {
    return L.shadowOpacity() > 0 && L.shadowColor();
}

void recycleKeptPixels(std::unique_ptr<gfx::Context> pixels) {
    giveBackBitmap(std::move(pixels), false);
}

void drawLayerTree(gfx::Context& context, const Layer& layer, DrawPass& pass) {
    drawTree(context, layer, true, pass);
    for (KeptContent* k : pass.counted) {
        k->counted = false;
    }
    pass.counted.clear();
}

bool hasOwnDrawing(const Layer& model) {
    return model.contents() || (model.delegate() && model.delegate()->drawsContent()) || typeid(model) != typeid(Layer);
}

bool drawsNothingOfItsOwn(const KeptContent* k, const Layer& model) {
    if (!hasOwnDrawing(model)) {
        return true;
    }
    const bool plain = typeid(model) == typeid(Layer);
    return k && k->state == KeptContent::State::Kept && !k->pixels && k->displaySerial == model.displaySerial() &&
           (plain || k->changeSerial == model.changeSerial()) && k->contents == model.contents().get() &&
           k->bounds.size == model.bounds().size;
}

Rect ownDrawingExtent(const Layer& L) {
    Rect extent = L.bounds();
    if (hasShadow(L)) {
        Rect shadow =
            L.shadowPath() ? L.shadowPath()->boundingBox() : L.bounds().insetBy(-L.shadowRadius(), -L.shadowRadius());
        shadow = shadow.offsetBy(L.shadowOffset().width, L.shadowOffset().height);
        extent = extent.unionWith(shadow.insetBy(-1, -1));
    }
    return extent;
}

Transform3D transform3DToSuperlayer(const Layer& layer) {
    const Rect b = layer.bounds();
    const double ox = b.x() + layer.anchorPoint().x * b.width();
    const double oy = b.y() + layer.anchorPoint().y * b.height();
    return Transform3D::translation(-ox, -oy, 0)
        .concat(layer.transform())
        .concat(Transform3D::translation(layer.position().x, layer.position().y, 0));
}

bool isUnderProjectiveTransform(const Layer& layer) {
    for (const Layer* l = &layer; l; l = l->superlayer()) {
        if (l->superlayer() && !l->transform().isAffine()) {
            return true;
        }
    }
    return false;
}

} // namespace detail

void drawLayerTree(gfx::Context& context, const Layer& layer) {
    detail::DrawPass pass;
    drawTree(context, layer, true, pass);
}

gfx::ImageRef renderLayer(const Layer& layer, double scale) {
    const Rect b = layer.bounds();
    auto ctx = gfx::createImageContext(b.size, false, scale);
    if (!ctx) {
        return nullptr;
    }
    ctx->translateCTM(-b.x(), -b.y());
    detail::DrawPass pass;
    drawTree(*ctx, layer, true, pass);
    if (pass.mustDrawAgain) {
        // A layer turned out to draw with compositing modes and now has a surface of its own: start over.
        cairo_t* cr = ctx->cairo();
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        detail::DrawPass again;
        drawTree(*ctx, layer, true, again);
    }
    return ctx->createImage();
}

gfx::ImageRef renderView(View& view, double scale) {
    view.layoutIfNeeded();
    return renderLayer(*view.layer(), scale);
}

gfx::ImageRef renderWindow(Window& window) {
    return renderView(window, window.screen() ? window.screen()->scale() : 1.0);
}

bool writePNG(const gfx::ImageRef& image, const std::string& path) {
    if (!image) {
        return false;
    }
    cairo_surface_t* surface = gfx::createCairoSurface(image);
    if (!surface) {
        return false;
    }
    bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

Pixel pixelAt(const gfx::ImageRef& image, std::size_t x, std::size_t y) {
    if (!image || x >= image->width() || y >= image->height()) {
        return {};
    }
    std::vector<std::uint8_t> row(image->width() * 4);
    image->readRowRGBA(y, row.data());
    return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
}

// ---- Drawing of shape and gradient layers -------------------------------------------------------------------

void ShapeLayer::drawInContext(gfx::Context& context) {
    Layer::drawInContext(context);
    if (!path_) {
        return;
    }
    drawShapeContent(context.cairo(), *this, *path_, lineWidth_);
}

namespace {

// Fills and strokes `path` (already in the context's space) with the shape layer's settings and `lineWidth`.
void drawShapeContent(cairo_t* cr, const ShapeLayer& shape, const gfx::Path& path, double lineWidth) {
    const auto& fillColor = shape.fillColor();
    const auto& strokeColor = shape.strokeColor();
    const auto& fillRule = shape.fillRule();
    const auto& lineCap = shape.lineCap();
    const auto& lineJoin = shape.lineJoin();
    const auto& dash = shape.lineDashPattern();
    const double strokeStart = shape.strokeStart(), strokeEnd = shape.strokeEnd();
    cairo_save(cr);
    cairo_new_path(cr);
    gfx::appendPathToCairo(cr, path);
    if (fillColor) {
        cairo_set_fill_rule(cr, fillRule == "evenOdd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        setColor(cr, *fillColor);
        cairo_fill_preserve(cr);
    }
    if (strokeColor && lineWidth > 0 && strokeEnd > strokeStart) {
        cairo_set_line_width(cr, lineWidth);
        cairo_set_line_cap(cr, lineCap == "round"    ? CAIRO_LINE_CAP_ROUND
                               : lineCap == "square" ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, lineJoin == "round"   ? CAIRO_LINE_JOIN_ROUND
                                : lineJoin == "bevel" ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
        if (!dash.empty()) {
            cairo_set_dash(cr, dash.data(), static_cast<int>(dash.size()), 0);
        }
        if (strokeStart > 0 || strokeEnd < 1) {
            // Only the part between the two fractions of the whole length is stroked.
            auto lines = flatten(cr);
            double total = 0;
            for (auto& l : lines) {
                for (std::size_t i = 1; i < l.size(); ++i) {
                    total += std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
                }
            }
            const double from = std::clamp(strokeStart, 0.0, 1.0) * total;
            const double to = std::clamp(strokeEnd, 0.0, 1.0) * total;
            cairo_new_path(cr);
            double at = 0;
            for (auto& l : lines) {
                bool drawing = false;
                for (std::size_t i = 1; i < l.size(); ++i) {
                    double len = std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
                    double s = std::max(from, at), e = std::min(to, at + len);
                    if (e > s && len > 0) {
                        auto point = [&](double d) {
                            double t = (d - at) / len;
                            return Point{l[i - 1].x + (l[i].x - l[i - 1].x) * t,
                                         l[i - 1].y + (l[i].y - l[i - 1].y) * t};
                        };
                        Point ps = point(s), pe = point(e);
                        if (!drawing) {
                            cairo_move_to(cr, ps.x, ps.y);
                            drawing = true;
                        }
                        cairo_line_to(cr, pe.x, pe.y);
                    } else {
                        drawing = false;
                    }
                    at += len;
                }
            }
        }
        setColor(cr, *strokeColor);
        cairo_stroke(cr);
    }
    cairo_new_path(cr);
    cairo_restore(cr);
}

} // namespace

void GradientLayer::drawInContext(gfx::Context& context) {
    Layer::drawInContext(context);
    if (colors_.empty()) {
        return;
    }
    cairo_t* cr = context.cairo();
    const Rect b = bounds();
    cairo_pattern_t* p =
        cairo_pattern_create_linear(b.x() + startPoint_.x * b.width(), b.y() + startPoint_.y * b.height(),
                                    b.x() + endPoint_.x * b.width(), b.y() + endPoint_.y * b.height());
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        double at = locations_ && i < locations_->size() ? (*locations_)[i]
                    : colors_.size() == 1                ? 0
                                                         : double(i) / double(colors_.size() - 1);
        double r = 0, g = 0, bl = 0, a = 0;
        colors_[i].getRed(&r, &g, &bl, &a);
        cairo_pattern_add_color_stop_rgba(p, at, r, g, bl, a);
    }
    cairo_save(cr);
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
}

} // namespace ui
