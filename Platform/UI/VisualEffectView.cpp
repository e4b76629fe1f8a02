/*
 * Draws a frosted backdrop: drawRect() has the pixels already painted under the view copied,
 * blurred in a private buffer and painted back, then lays the effect's tint on top. The result
 * depends on paint order, since the blur takes in just what was drawn before this view. BoxBlur
 * does the averaging, and paintBlurredBackdrop() converts between points and target pixels around
 * it. An effect that is not a blur draws nothing here.
 */
#include "UI/VisualEffectView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

namespace {

// Box blurs of radius r over premultiplied ARGB pixels, edges clamped: each output channel is the rounded mean of
// the 2r + 1 input channels around it. The rounded division is a table lookup, and the pass along columns walks
// whole rows (one running sum per column and channel), so that both passes read memory in order.
class BoxBlur {
public:
    // Sums run from 0 to 255 * n, hence the extra entry. With r = 1, n is 3 and the table has 766
    // entries: sum 4 gives (4 + 1) / 3 = 1, sum 5 gives 2 and sum 765 gives 255.
    explicit BoxBlur(int r) : r_(r), n_(std::uint32_t(2 * r + 1)), mean_(255 * std::size_t(n_) + 1) {
        for (std::size_t sum = 0; sum < mean_.size(); ++sum) {
            mean_[sum] = std::uint8_t((sum + n_ / 2) / n_);
        }
    }

    // Slides one window along each row, so the work per pixel does not grow with r. Channel values
    // 10, 20, 60 with r = 1 start at 10 + 10 + 20 = 40, giving 13; then 90 gives 30 and 140 gives
    // 47. Repeating the edge pixel keeps the divisor at n.
    void rows(std::vector<std::uint32_t>& px, int w, int h) {
        std::vector<std::uint32_t> line(static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            std::uint32_t* row = px.data() + std::size_t(y) * std::size_t(w);
            auto at = [&](int i) { return row[std::clamp(i, 0, w - 1)]; };
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (int i = -r_; i <= r_; ++i) {
                add(sum, at(i));
            }
            for (int i = 0; i < w; ++i) {
                // Results wait in `line` because the window still has to subtract original pixels
                // up to r behind i; written straight into the row, blurred values would corrupt
                // the sum.
                line[std::size_t(i)] = pack(sum);
                add(sum, at(i + r_ + 1));
                subtract(sum, at(i - r_));
            }
            std::copy(line.begin(), line.end(), row);
        }
    }

    void columns(std::vector<std::uint32_t>& px, int w, int h) {
        std::vector<std::uint32_t> out(px.size());
        std::vector<std::uint32_t> sums(4 * std::size_t(w), 0);
        auto row = [&](int y) { return px.data() + std::size_t(std::clamp(y, 0, h - 1)) * std::size_t(w); };
        for (int i = -r_; i <= r_; ++i) {
            const std::uint32_t* in = row(i);
            for (int x = 0; x < w; ++x) {
                add(&sums[4 * std::size_t(x)], in[x]);
            }
        }
        for (int y = 0; y < h; ++y) {
            std::uint32_t* target = out.data() + std::size_t(y) * std::size_t(w);
            const std::uint32_t* entering = row(y + r_ + 1);
            const std::uint32_t* leaving = row(y - r_);
            for (int x = 0; x < w; ++x) {
                std::uint32_t* sum = &sums[4 * std::size_t(x)];
                target[x] = pack(sum);
                add(sum, entering[x]);
                subtract(sum, leaving[x]);
            }
        }
        // The swap replaces the storage of px, so a pointer taken from px.data() before this call
        // must not be used after it.
        px.swap(out);
    }

private:
    static void add(std::uint32_t* sum, std::uint32_t v) {
        sum[0] += v & 0xFF, sum[1] += (v >> 8) & 0xFF, sum[2] += (v >> 16) & 0xFF, sum[3] += v >> 24;
    }
    static void subtract(std::uint32_t* sum, std::uint32_t v) {
        sum[0] -= v & 0xFF, sum[1] -= (v >> 8) & 0xFF, sum[2] -= (v >> 16) & 0xFF, sum[3] -= v >> 24;
    }
    std::uint32_t pack(const std::uint32_t* sum) const {
        return std::uint32_t(mean_[sum[0]]) | std::uint32_t(mean_[sum[1]]) << 8 | std::uint32_t(mean_[sum[2]]) << 16 |
               std::uint32_t(mean_[sum[3]]) << 24;
    }

    int r_;
    std::uint32_t n_;
    std::vector<std::uint8_t> mean_;
};

// Paints the pixels already drawn under `rect` (user space) blurred back over it. The pixels are read from the
// context's target, which holds everything drawn beneath this view.
void paintBlurredBackdrop(cairo_t* cr, const Rect& rect, double radiusPoints) {
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32) {
        return;
    }
    // Cairo needs a flush before a surface's memory is read directly, so that pending drawing has
    // reached it.
    cairo_surface_flush(target);
    double xs[4] = {rect.minX(), rect.maxX(), rect.minX(), rect.maxX()};
    double ys[4] = {rect.minY(), rect.minY(), rect.maxY(), rect.maxY()};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]), x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
    }
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    // Rounding outwards keeps partly covered edge pixels, and clamping keeps the reads inside the
    // target; a rect wholly outside it ends up without width or height.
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
    // Two passes together reach 2r pixels, hence half the radius for each. For 10 points at 2
    // pixels per point, r is 10 * 2 / 2 = 10, a window of 21 pixels.
    const int r = std::max(1, int(std::lround(radiusPoints * scale / 2)));
    BoxBlur blur(r);
    for (int pass = 0; pass < 2; ++pass) {
        blur.rows(px, w, h);
        blur.columns(px, w, h);
    }
    // The surface borrows the memory of px, so px must stay alive and keep its size until the
    // surface is destroyed.
    cairo_surface_t* blurred = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                                                   CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_save(cr);
    // The buffer is already in device pixels, so the user matrix must not scale it again.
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
    // Flexible width and height keep the content view filling this view when it is resized.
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
    // The backdrop must be read before the tint is painted, or the tint would be blurred in with
    // it.
    paintBlurredBackdrop(cr, b, kBlurRadius);
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    detail::setSource(cr, blur->tintColor());
    cairo_fill(cr);
}

} // namespace ui
