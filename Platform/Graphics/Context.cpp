#include "Graphics/Context.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

namespace gfx {

namespace {

cairo_operator_t cairoOperator(BlendMode mode) {
    switch (mode) {
    case BlendMode::Multiply:
        return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen:
        return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay:
        return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken:
        return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten:
        return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge:
        return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::Difference:
        return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Clear:
        return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Copy:
        return CAIRO_OPERATOR_SOURCE;
    case BlendMode::SourceIn:
        return CAIRO_OPERATOR_IN;
    case BlendMode::SourceOut:
        return CAIRO_OPERATOR_OUT;
    case BlendMode::SourceAtop:
        return CAIRO_OPERATOR_ATOP;
    case BlendMode::DestinationOver:
        return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::DestinationIn:
        return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::Normal:
        break;
    }
    return CAIRO_OPERATOR_OVER;
}

cairo_filter_t cairoFilter(InterpolationQuality q) {
    switch (q) {
    case InterpolationQuality::None:
        return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::Low:
        return CAIRO_FILTER_BILINEAR;
    default:
        return CAIRO_FILTER_GOOD;
    }
}

// Places an image of w x h pixels upright over `rect` of a y-up user space.
void imageMatrix(cairo_t* cr, const Rect& rect, std::size_t w, std::size_t h) {
    cairo_translate(cr, rect.minX(), rect.maxY());
    cairo_scale(cr, rect.width() / static_cast<double>(w), -rect.height() / static_cast<double>(h));
}

thread_local std::vector<Context*> contextStack;

} // namespace

namespace {

// 32-bit RGB layouts with premultiplied or skipped alpha map onto cairo's native pixel (0xAARRGGBB in a
// uint32) by a fixed rearrangement of the four bytes: these rows convert a word at a time instead of through the
// generic per-component row functions.
enum class WordOrder { None, Native, Swapped, RedBlueSwapped, Rotated };

struct FastLayout {
    WordOrder order = WordOrder::None;
    bool premultiplied = false; // else the alpha byte is skipped
};

FastLayout fastLayout(std::size_t bitsPerPixel, std::uint32_t bitmapInfo, std::size_t colorComponents) {
    if constexpr (std::endian::native != std::endian::little) {
        return {};
    }
    if (bitsPerPixel != 32 || colorComponents != 3) {
        return {};
    }
    const std::uint32_t alpha = bitmapInfo & kBitmapAlphaInfoMask;
    const bool little = (bitmapInfo & kBitmapByteOrderMask) == kBitmapByteOrder32Little;
    const bool big = (bitmapInfo & kBitmapByteOrderMask) == 0;
    if (!little && !big) {
        return {};
    }
    FastLayout f;
    if (alpha == kAlphaPremultipliedFirst || alpha == kAlphaNoneSkipFirst) {
        f.order = little ? WordOrder::Native : WordOrder::Swapped;
    } else if (alpha == kAlphaPremultipliedLast || alpha == kAlphaNoneSkipLast) {
        f.order = little ? WordOrder::Rotated : WordOrder::RedBlueSwapped;
    } else {
        return {};
    }
    f.premultiplied = alpha == kAlphaPremultipliedFirst || alpha == kAlphaPremultipliedLast;
    return f;
}

// Between a stored word (as loaded from memory on a little-endian machine) and cairo's 0xAARRGGBB, either way:
// every rearrangement but the rotation is its own inverse.
inline std::uint32_t convertWord(std::uint32_t v, WordOrder order, bool toCairo) {
    switch (order) {
    case WordOrder::Swapped:
        return __builtin_bswap32(v);
    case WordOrder::RedBlueSwapped:
        return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    case WordOrder::Rotated:
        return toCairo ? (v >> 8) | (v << 24) : (v << 8) | (v >> 24);
    default:
        return v;
    }
}

} // namespace

void paintScaledCopy(cairo_surface_t* target, cairo_surface_t* source, const cairo_matrix_t& toTarget,
                     InterpolationQuality quality) {
    cairo_t* cr = cairo_create(target);
    cairo_set_matrix(cr, &toTarget);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), cairoFilter(quality));
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
}

cairo_surface_t* createCairoSurface(const ImageRef& image) {
    const int w = static_cast<int>(image->width()), h = static_cast<int>(image->height());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const FastLayout fast = fastLayout(image->bitsPerPixel(), image->bitmapInfo(), image->numberOfColorComponents());
    if (fast.order == WordOrder::Native && fast.premultiplied) {
        for (int y = 0; y < h; ++y) {
            std::memcpy(data + y * stride, image->row(static_cast<std::size_t>(y)), static_cast<std::size_t>(w) * 4);
        }
    } else if (fast.order != WordOrder::None) {
        const std::uint32_t opaque = fast.premultiplied ? 0 : 0xFF000000u;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = image->row(static_cast<std::size_t>(y));
            auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                std::uint32_t v;
                std::memcpy(&v, in + static_cast<std::size_t>(x) * 4, 4);
                out[x] = convertWord(v, fast.order, true) | opaque;
            }
        }
    } else if (image->bitsPerPixel() == 8 && image->numberOfColorComponents() == 1 &&
               image->alphaInfo() == kAlphaNone) {
        // Opaque grey, as pages and their thumbnails are: one pass, no intermediate row.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = image->row(static_cast<std::size_t>(y));
            auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                out[x] = 0xFF000000u | std::uint32_t(in[x]) * 0x010101u;
            }
        }
    } else {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
        for (int y = 0; y < h; ++y) {
            image->readRowRGBA(static_cast<std::size_t>(y), row.data());
            auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = &row[static_cast<std::size_t>(x) * 4];
                out[x] = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            }
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

namespace {

void releaseImage(void* data) {
    delete static_cast<ImageRef*>(data);
}
const cairo_user_data_key_t kImageKey{};

// Lets the kept surfaces (most recently drawn first) of images gone go, and then the least recently drawn while
// they take more than `limit` bytes, keeping at least `minimum` of them.
template <typename Entry>
void trimKeptSurfaces(std::list<Entry>& entries, std::size_t& total, std::size_t limit, std::size_t minimum) {
    entries.remove_if([&total](const Entry& entry) {
        if (!entry.image.expired()) {
            return false;
        }
        total -= entry.bytes;
        cairo_surface_destroy(entry.surface);
        return true;
    });
    while (total > limit && entries.size() > minimum) {
        total -= entries.back().bytes;
        cairo_surface_destroy(entries.back().surface);
        entries.pop_back();
    }
}

// The converted copies of the images drawn last whose bytes are not cairo's layout (a grey page's thumbnail, a JPEG),
// at most kConvertedBytes of them: an image drawn frame after frame (the cards of a list whose results change as one
// types) is converted once. A bitmap is immutable, so its copy stays right while the bitmap lives; the entry holds
// the bitmap weakly and is found by its identity only while it does.
class ConvertedSurfaces {
public:
    ~ConvertedSurfaces() {
        for (auto& entry : entries_) {
            cairo_surface_destroy(entry.surface);
        }
    }
    // A new reference to the copy of `image`, made now when there is none.
    cairo_surface_t* surfaceFor(const ImageRef& image) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->bitmap == image.get() && !it->image.expired() && it->image.lock() == image) {
                    entries_.splice(entries_.begin(), entries_, it);
                    return cairo_surface_reference(it->surface);
                }
            }
        }
        cairo_surface_t* surface = createCairoSurface(image);
        const std::size_t bytes = image->width() * image->height() * 4;
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || bytes > kConvertedBytes / 4) {
            return surface;
        }
        std::lock_guard lock(mutex_);
        entries_.push_front({image.get(), image, cairo_surface_reference(surface), bytes});
        total_ += bytes;
        trimKeptSurfaces(entries_, total_, kConvertedBytes, 1);
        return surface;
    }

private:
    static constexpr std::size_t kConvertedBytes = 32u << 20;
    struct Entry {
        const Bitmap* bitmap;
        std::weak_ptr<const Bitmap> image;
        cairo_surface_t* surface;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
    std::size_t total_ = 0;
};

// A surface to draw the image from: over the image's own bytes when they are cairo's layout already (the bitmap
// is immutable and stays alive with the surface), else a converted copy (kept for the images drawn last). New
// reference for the caller.
cairo_surface_t* sourceSurface(const ImageRef& image) {
    const FastLayout fast = fastLayout(image->bitsPerPixel(), image->bitmapInfo(), image->numberOfColorComponents());
    if (fast.order == WordOrder::Native && fast.premultiplied && image->bytesPerRow() % 4 == 0) {
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            const_cast<unsigned char*>(image->bytes()), CAIRO_FORMAT_ARGB32, static_cast<int>(image->width()),
            static_cast<int>(image->height()), static_cast<int>(image->bytesPerRow()));
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            cairo_surface_set_user_data(surface, &kImageKey, new ImageRef(image), releaseImage);
            return surface;
        }
        cairo_surface_destroy(surface);
    }
    static ConvertedSurfaces converted;
    return converted.surfaceFor(image);
}

// Copies of images already scaled to the device pixels they were painted at: a picture drawn again at the same
// size and place within a pixel (a card's thumbnail in a list whose results change as one types) is copied instead
// of filtered again. A copy holds, for each device pixel of the box the image covers, what the image's pattern gave
// that pixel; the clip is applied when it is painted, as it was when the image was painted straight. Bitmaps are
// immutable, so an entry stays right while its bitmap lives; it holds the bitmap weakly and is found by its identity
// only while it does.
class ScaledSurfaces {
public:
    ~ScaledSurfaces() { dropAll(); }

    struct Key {
        double scaleX = 0, scaleY = 0;
        // Where the image's origin lies within its device pixel.
        double phaseX = 0, phaseY = 0;
        cairo_filter_t filter = CAIRO_FILTER_GOOD;
        // The device pixels kept: where they start from the image's origin's pixel, and their size.
        double boxX = 0, boxY = 0;
        int width = 0, height = 0;
        bool operator==(const Key& o) const {
            return scaleX == o.scaleX && scaleY == o.scaleY && std::fabs(phaseX - o.phaseX) < 1e-9 &&
                   std::fabs(phaseY - o.phaseY) < 1e-9 && filter == o.filter && boxX == o.boxX && boxY == o.boxY &&
                   width == o.width && height == o.height;
        }
    };

    // A new reference to the kept copy of `image` for the key; null when there is none.
    cairo_surface_t* find(const ImageRef& image, const Key& key) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->bitmap == image.get() && it->key == key && !it->image.owner_before(image) &&
                !image.owner_before(it->image) && !it->image.expired()) {
                entries_.splice(entries_.begin(), entries_, it);
                ++hits_;
                return cairo_surface_reference(it->surface);
            }
        }
        ++misses_;
        return nullptr;
    }

    // Keeps `surface` (a reference is taken) as the copy of `image` for the key, letting the copies of images gone
    // and then the least recently painted go beyond the limit. False when the copy alone would take too much.
    bool keep(const ImageRef& image, const Key& key, cairo_surface_t* surface, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        if (bytes > limit_ / 4) {
            return false;
        }
        entries_.push_front({image.get(), image, key, cairo_surface_reference(surface), bytes});
        total_ += bytes;
        trimKeptSurfaces(entries_, total_, limit_, 0);
        return true;
    }

    ScaledImageCacheStats stats() {
        std::lock_guard lock(mutex_);
        return {total_, entries_.size(), limit_, hits_, misses_};
    }

    void setLimit(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        limit_ = bytes;
        trimKeptSurfaces(entries_, total_, limit_, 0);
    }

    void dropAll() {
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            cairo_surface_destroy(entry.surface);
        }
        entries_.clear();
        total_ = 0;
        hits_ = misses_ = 0;
    }

private:
    struct Entry {
        const Bitmap* bitmap;
        std::weak_ptr<const Bitmap> image;
        Key key;
        cairo_surface_t* surface;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
    std::size_t total_ = 0;
    std::size_t limit_ = kDefaultScaledImageCacheBytes;
    std::uint64_t hits_ = 0, misses_ = 0;
};

ScaledSurfaces& scaledSurfaces() {
    static ScaledSurfaces scaled;
    return scaled;
}

} // namespace

cairo_surface_t* createCairoSourceSurface(const ImageRef& image) {
    return sourceSurface(image);
}

bool paintImageScaled(cairo_t* cr, const ImageRef& image, cairo_surface_t* source, InterpolationQuality quality) {
    const cairo_filter_t filter = cairoFilter(quality);
    if (!image || !source || image->width() == 0 || image->height() == 0) {
        return false;
    }
    // Only a map that scales and moves, onto a target whose pixels are its device space moved by whole pixels.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0 || m.xx == 0 || m.yy == 0) {
        return false;
    }
    double offsetX = 0, offsetY = 0, deviceScaleX = 1, deviceScaleY = 1;
    cairo_surface_t* target = cairo_get_group_target(cr);
    cairo_surface_get_device_offset(target, &offsetX, &offsetY);
    cairo_surface_get_device_scale(target, &deviceScaleX, &deviceScaleY);
    if (deviceScaleX != 1 || deviceScaleY != 1 || offsetX != std::floor(offsetX) || offsetY != std::floor(offsetY)) {
        return false;
    }
    const double w = double(image->width()), h = double(image->height());
    const double ax = m.x0, bx = m.xx * w + m.x0, ay = m.y0, by = m.yy * h + m.y0;
    const double left = std::min(ax, bx), right = std::max(ax, bx), top = std::min(ay, by), bottom = std::max(ay, by);
    if (std::fabs(m.xx) == 1 && std::fabs(m.yy) == 1 && left == std::floor(left) && top == std::floor(top)) {
        return false; // pixel for pixel: painted as a copy already
    }
    // The device pixels the image touches; the clip must lie within them (the padded edges beyond are not kept).
    const double x0 = std::floor(left + 1e-9), y0 = std::floor(top + 1e-9);
    const double x1 = std::ceil(right - 1e-9), y1 = std::ceil(bottom - 1e-9);
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_user_to_device(cr, &cx0, &cy0);
    cairo_user_to_device(cr, &cx1, &cy1);
    constexpr double kSlack = 1e-6; // the extents come back through the inverse map
    if (std::min(cx0, cx1) < x0 - kSlack || std::max(cx0, cx1) > x1 + kSlack || std::min(cy0, cy1) < y0 - kSlack ||
        std::max(cy0, cy1) > y1 + kSlack || x1 - x0 > 32768 || y1 - y0 > 32768) {
        return false;
    }
    // The copy covers the clip's whole pixels, as a straight paint composites them: the filter then sees the same
    // sample positions (cairo places the pattern's fixed-point map from the middle of what it composites).
    const double boxX = std::round(std::min(cx0, cx1)), boxY = std::round(std::min(cy0, cy1));
    const int width = int(std::round(std::max(cx0, cx1)) - boxX), height = int(std::round(std::max(cy0, cy1)) - boxY);
    if (width <= 0 || height <= 0) {
        return false;
    }
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    ScaledSurfaces::Key key{m.xx,
                            m.yy,
                            m.x0 - std::floor(m.x0),
                            m.y0 - std::floor(m.y0),
                            filter,
                            boxX - std::floor(m.x0),
                            boxY - std::floor(m.y0),
                            width,
                            height};
    ScaledSurfaces& kept = scaledSurfaces();
    cairo_surface_t* copy = kept.find(image, key);
    if (!copy) {
        if (bytes > kept.stats().limit / 4) {
            return false;
        }
        copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(copy);
            return false;
        }
        // The image's pattern as the target's pixels of the box see it: the same map moved by whole pixels.
        cairo_surface_set_device_offset(copy, -boxX, -boxY);
        paintScaledCopy(copy, source, m, quality);
        cairo_surface_set_device_offset(copy, 0, 0);
        cairo_surface_flush(copy);
        kept.keep(image, key, copy, bytes);
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, copy, boxX, boxY);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(copy);
    return true;
}

ScaledImageCacheStats scaledImageCacheStats() {
    return scaledSurfaces().stats();
}

void setScaledImageCacheLimit(std::size_t bytes) {
    scaledSurfaces().setLimit(bytes);
}

void removeAllScaledImages() {
    scaledSurfaces().dropAll();
}

ImageRef imageFromCairoSurface(cairo_surface_t* surface, std::size_t bitsPerPixel, std::uint32_t bitmapInfo,
                               ColorSpaceRef space) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    auto bitmap = Bitmap::createUninitialized(static_cast<std::size_t>(w), static_cast<std::size_t>(h), bitsPerPixel,
                                              bitmapInfo, std::move(space));
    if (!bitmap) {
        return nullptr;
    }
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const FastLayout fast = fastLayout(bitsPerPixel, bitmapInfo, bitmap->numberOfColorComponents());
    if (fast.premultiplied && !opaque) {
        for (int y = 0; y < h; ++y) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            std::uint8_t* out = bitmap->mutableBytes() + static_cast<std::size_t>(y) * bitmap->bytesPerRow();
            if (fast.order == WordOrder::Native) {
                std::memcpy(out, in, static_cast<std::size_t>(w) * 4);
                continue;
            }
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = convertWord(in[x], fast.order, false);
                std::memcpy(out + static_cast<std::size_t>(x) * 4, &v, 4);
            }
        }
        return bitmap;
    }
    // Other layouts are written through the generic rows, which begin from zeroed bytes (skipped bytes stay zero).
    std::memset(bitmap->mutableBytes(), 0, bitmap->bytesPerRow() * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &row[static_cast<std::size_t>(x) * 4];
            p[0] = (in[x] >> 16) & 0xFF, p[1] = (in[x] >> 8) & 0xFF, p[2] = in[x] & 0xFF;
            p[3] = opaque ? 255 : (in[x] >> 24) & 0xFF;
        }
        bitmap->writeRowRGBA(static_cast<std::size_t>(y), row.data());
    }
    return bitmap;
}

std::unique_ptr<Context> Context::createBitmap(std::size_t width, std::size_t height, std::size_t bitsPerPixel,
                                               std::uint32_t bitmapInfo, ColorSpaceRef space, std::size_t bytesPerRow) {
    // The layout check is the bitmap's own; the drawing itself happens on a premultiplied ARGB surface.
    if (!Bitmap::create(1, 1, bitsPerPixel, bitmapInfo, space) || width == 0 || height == 0 ||
        (bytesPerRow != 0 && bytesPerRow < width * bitsPerPixel / 8)) {
        return nullptr;
    }
    std::unique_ptr<Context> ctx(new Context());
    ctx->width_ = width, ctx->height_ = height, ctx->bitsPerPixel_ = bitsPerPixel;
    ctx->bytesPerRow_ = bytesPerRow ? bytesPerRow : width * bitsPerPixel / 8;
    ctx->bitmapInfo_ = bitmapInfo;
    ctx->space_ = std::move(space);
    ctx->surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    ctx->cr_ = cairo_create(ctx->surface_);
    // y upwards from the bottom left.
    cairo_translate(ctx->cr_, 0, static_cast<double>(height));
    cairo_scale(ctx->cr_, 1, -1);
    ctx->states_.emplace_back();
    return ctx;
}

Context::~Context() {
    for (auto& s : states_) {
        if (s.mask) {
            cairo_surface_destroy(s.mask);
        }
    }
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Context::saveGState() {
    cairo_save(cr_);
    State copy = states_.back();
    if (copy.mask) {
        cairo_surface_reference(copy.mask);
    }
    states_.push_back(copy);
}

void Context::restoreGState() {
    if (states_.size() < 2) {
        return;
    }
    if (states_.back().mask) {
        cairo_surface_destroy(states_.back().mask);
    }
    states_.pop_back();
    cairo_restore(cr_);
}

void Context::translateCTM(double tx, double ty) {
    cairo_translate(cr_, tx, ty);
}
void Context::scaleCTM(double sx, double sy) {
    cairo_scale(cr_, sx, sy);
}
void Context::concatCTM(const AffineTransform& t) {
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr_, &m);
}

AffineTransform Context::ctm() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void Context::setBlendMode(BlendMode mode) {
    if (mode != BlendMode::Normal) {
        ++compositingModeUses_;
    }
    cairo_set_operator(cr_, cairoOperator(mode));
}
void Context::setLineWidth(double width) {
    cairo_set_line_width(cr_, width);
}

void Context::setSourceColor(const Color& color) {
    double r = 0, g = 0, b = 0, a = 0;
    color.getRed(&r, &g, &b, &a);
    cairo_set_source_rgba(cr_, r, g, b, a);
}

void Context::paintWithMask() {
    const State& s = states_.back();
    if (!s.mask) {
        cairo_fill(cr_);
        return;
    }
    cairo_save(cr_);
    cairo_clip(cr_);
    cairo_matrix_t current;
    cairo_get_matrix(cr_, &current);
    cairo_set_matrix(cr_, reinterpret_cast<const cairo_matrix_t*>(s.maskMatrix));
    cairo_mask_surface(cr_, s.mask, 0, 0);
    cairo_set_matrix(cr_, &current);
    cairo_restore(cr_);
}

void Context::fillRect(const Rect& rect) {
    setSourceColor(states_.back().fill);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    paintWithMask();
}

void Context::clearRect(const Rect& rect) {
    ++compositingModeUses_;
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Context::drawImage(const Rect& rect, const ImageRef& image) {
    if (!image || rect.isEmpty()) {
        return;
    }
    cairo_surface_t* src = sourceSurface(image);
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    imageMatrix(cr_, rect, image->width(), image->height());
    cairo_set_source_surface(cr_, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), cairoFilter(states_.back().interpolation));
    // Pixels outside the picture repeat its edge, so the drawn edges stay sharp.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    paintWithMask();
    cairo_restore(cr_);
    cairo_surface_destroy(src);
}

void Context::clipToMask(const Rect& rect, const ImageRef& mask) {
    if (!mask) {
        return;
    }
    cairo_surface_t* surface = createCairoSurface(mask);
    if (!mask->hasAlpha()) {
        // A mask without alpha masks by its grey level: move the level into alpha.
        cairo_surface_flush(surface);
        auto* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (std::size_t y = 0; y < mask->height(); ++y) {
            auto* p = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (std::size_t x = 0; x < mask->width(); ++x) {
                std::uint32_t level = (p[x] >> 8) & 0xFF;
                p[x] = (level << 24) | (level << 16) | (level << 8) | level;
            }
        }
        cairo_surface_mark_dirty(surface);
    }
    State& s = state();
    if (s.mask) {
        cairo_surface_destroy(s.mask);
    }
    s.mask = surface;
    cairo_save(cr_);
    imageMatrix(cr_, rect, mask->width(), mask->height());
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_restore(cr_);
    std::memcpy(s.maskMatrix, &m, sizeof m);
    clipToRect(rect);
}

void Context::clipToRect(const Rect& rect) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_clip(cr_);
}

void appendPathToCairo(cairo_t* cr, const Path& path) {
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case Path::ElementType::MoveTo:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            break;
        case Path::ElementType::LineTo:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            break;
        case Path::ElementType::CurveTo:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            break;
        case Path::ElementType::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

void Context::addPath(const Path& path) {
    appendPathToCairo(cr_, path);
}

void Context::fillPath() {
    setSourceColor(states_.back().fill);
    paintWithMask();
}

void Context::strokePath() {
    setSourceColor(states_.back().stroke);
    cairo_stroke(cr_);
}

ImageRef Context::createImage() const {
    auto image = imageFromCairoSurface(surface_, bitsPerPixel_, bitmapInfo_, space_);
    if (image && bytesPerRow_ != image->bytesPerRow()) {
        auto padded = Bitmap::create(width_, height_, bitsPerPixel_, bitmapInfo_, space_, bytesPerRow_);
        for (std::size_t y = 0; y < height_; ++y) {
            std::memcpy(padded->mutableBytes() + y * bytesPerRow_, image->row(y), image->bytesPerRow());
        }
        return padded;
    }
    return image;
}

Context* currentContext() {
    return contextStack.empty() ? nullptr : contextStack.back();
}
void pushContext(Context* context) {
    contextStack.push_back(context);
}
void popContext() {
    if (!contextStack.empty()) {
        contextStack.pop_back();
    }
}

} // namespace gfx
