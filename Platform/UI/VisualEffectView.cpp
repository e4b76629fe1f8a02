#include "UI/VisualEffectView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

namespace {

// One pass of a box blur of radius r along rows (horizontal) or columns of premultiplied ARGB pixels, edges
// clamped.
void boxBlurPass(std::vector<std::uint32_t>& px, int w, int h, int r, bool horizontal) {
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    std::vector<std::uint32_t> line(std::size_t(length), 0);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> std::uint32_t& {
            i = std::clamp(i, 0, length - 1);
            return horizontal ? px[std::size_t(l * w + i)] : px[std::size_t(i * w + l)];
        };
        std::uint32_t sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i) {
            for (int c = 0; c < 4; ++c) {
                sum[c] += (at(i) >> (8 * c)) & 0xFF;
            }
        }
        const std::uint32_t n = std::uint32_t(2 * r + 1);
        for (int i = 0; i < length; ++i) {
            std::uint32_t v = 0;
            for (int c = 0; c < 4; ++c) {
                v |= ((sum[c] + n / 2) / n) << (8 * c);
            }
            line[std::size_t(i)] = v;
            for (int c = 0; c < 4; ++c) {
                sum[c] += (at(i + r + 1) >> (8 * c)) & 0xFF;
                sum[c] -= (at(i - r) >> (8 * c)) & 0xFF;
            }
        }
        for (int i = 0; i < length; ++i) {
            at(i) = line[std::size_t(i)];
        }
    }
}

// Paints the pixels already drawn under `rect` (user space) blurred back over it. The pixels are read from the
// context's target, which holds everything drawn beneath this view.
void paintBlurredBackdrop(cairo_t* cr, const Rect& rect, double radiusPoints) {
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32) {
        return;
    }
    cairo_surface_flush(target);
    double xs[4] = {rect.minX(), rect.maxX(), rect.minX(), rect.maxX()};
    double ys[4] = {rect.minY(), rect.minY(), rect.maxY(), rect.maxY()};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]), x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
    }
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    const int left = std::clamp(int(std::floor(x0)), 0, tw), top = std::clamp(int(std::floor(y0)), 0, th);
    const int right = std::clamp(int(std::ceil(x1)), 0, tw), bottom = std::clamp(int(std::ceil(y1)), 0, th);
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) {
        return;
    }
    const int stride = cairo_image_surface_get_stride(target);
    const unsigned char* data = cairo_image_surface_get_data(target);
    std::vector<std::uint32_t> px(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(top + y) * std::size_t(stride));
        std::copy(row + left, row + right, px.begin() + std::ptrdiff_t(y) * w);
    }
    // Two box passes each way come close to a Gaussian of the radius.
    const double scale = std::hypot(xs[1] - xs[0], ys[1] - ys[0]) / std::max(1e-9, rect.width());
    const int r = std::max(1, int(std::lround(radiusPoints * scale / 2)));
    for (int pass = 0; pass < 2; ++pass) {
        boxBlurPass(px, w, h, r, true);
        boxBlurPass(px, w, h, r, false);
    }
    cairo_surface_t* blurred = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                                                   CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, blurred, left, top);
    cairo_rectangle(cr, left, top, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(blurred);
}

} // namespace

std::shared_ptr<const BlurEffect> BlurEffect::effectWithStyle(BlurEffectStyle style) {
    return std::make_shared<const BlurEffect>(style);
}

gfx::Color BlurEffect::tintColor() const {
    switch (style_) {
    case BlurEffectStyle::ExtraLight:
        return gfx::Color::colorWithWhite(0.97, 0.8);
    case BlurEffectStyle::Light:
        return gfx::Color::colorWithWhite(1, 0.3);
    case BlurEffectStyle::Dark:
        return gfx::Color::colorWithWhite(0.11, 0.73);
    }
    return gfx::Color::colorWithWhite(1, 0.3);
}

std::shared_ptr<const VibrancyEffect> VibrancyEffect::effectForBlurEffect(std::shared_ptr<const BlurEffect> blur) {
    return std::make_shared<const VibrancyEffect>(std::move(blur));
}

VisualEffectView::VisualEffectView(VisualEffectRef effect, const Rect& frame)
    : View(frame), effect_(std::move(effect)), contentView_(View::make(Rect(0, 0, frame.width(), frame.height()))) {
    setOpaque(false);
    contentView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    addSubview(contentView_);
}

void VisualEffectView::setEffect(VisualEffectRef effect) {
    effect_ = std::move(effect);
    setNeedsDisplay();
}

void VisualEffectView::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    auto blur = std::dynamic_pointer_cast<const BlurEffect>(effect_);
    if (!context || !blur) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    paintBlurredBackdrop(cr, b, kBlurRadius);
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    detail::setSource(cr, blur->tintColor());
    cairo_fill(cr);
}

} // namespace ui
