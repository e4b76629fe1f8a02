/*
 * Maps points through a lens model in coordinates centred on the principal point and divided by
 * the focal lengths. distort evaluates the polynomial directly, undistort searches for the point
 * whose distorted image is the given one, and distortRect samples a rectangle through distort.
 * Rescaling changes only the principal point, focal lengths and reference size; the coefficients
 * and attributes are carried over. A model goes to a property list and back through the same set
 * of keys.
 */
#include "EXCameraDistortion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Focal lengths at or below this are treated as no model at all.
constexpr double kMinimalFocalLength = 1e-5;

double numberFor(const fnd::Dictionary& list, const char* key) {
    auto it = list.find(key);
    return it == list.end() ? 0.0 : it->second.doubleValue();
}

} // namespace

EXCameraDistortion::EXCameraDistortion() = default;

EXCameraDistortion::EXCameraDistortion(double k1, double k2, double p1, double p2, double cx, double cy, double fx,
                                       double fy, double sx, double sy)
    : k1_(k1), k2_(k2), p1_(p1), p2_(p2), cx_(cx), cy_(cy), fx_(fx), fy_(fy), sx_(sx), sy_(sy) {}

// An absent key reads as 0 here, not as the member's default: an empty list gives focal lengths of
// 0, and distort and undistort then return points unchanged.
EXCameraDistortion::EXCameraDistortion(const fnd::Dictionary& list)
    : EXCameraDistortion(numberFor(list, "k1"), numberFor(list, "k2"), numberFor(list, "p1"), numberFor(list, "p2"),
                         numberFor(list, "cx"), numberFor(list, "cy"), numberFor(list, "fx"), numberFor(list, "fy"),
                         numberFor(list, "sx"), numberFor(list, "sy")) {
    auto it = list.find("attributes");
    if (it != list.end()) {
        if (const fnd::Dictionary* attributes = it->second.getDictionary()) {
            for (const auto& [key, value] : *attributes) {
                attributes_[key] = value;
            }
        }
    }
}

std::unique_ptr<EXCameraDistortion> EXCameraDistortion::cameraDistortionWithPropertyList(const fnd::Dictionary& list) {
    return std::make_unique<EXCameraDistortion>(list);
}

// With all four coefficients 0 the focal length cancels out in distort. A size of 4000 x 3000 puts
// the principal point at (2000, 1500).
EXCameraDistortion EXCameraDistortion::identityDistortionForImageSize(gfx::Size size) {
    const double f = 2953.2203389830506;
    return EXCameraDistortion(0, 0, 0, 0, size.width / 2, size.height / 2, f, f, size.width, size.height);
}

fnd::Dictionary EXCameraDistortion::propertyList() const {
    return {{"k1", k1_},
            {"k2", k2_},
            {"p1", p1_},
            {"p2", p2_},
            {"cx", cx_},
            {"cy", cy_},
            {"fx", fx_},
            {"fy", fy_},
            {"sx", sx_},
            {"sy", sy_},
            {"attributes", attributes_}};
}

fnd::Value EXCameraDistortion::attributeForKey(const std::string& key) const {
    auto it = attributes_.find(key);
    return it == attributes_.end() ? fnd::Value() : it->second;
}

std::string EXCameraDistortion::description() const {
    char text[512];
    std::snprintf(text, sizeof text,
                  "EXCameraDistortion 0x%lx, (k1=%f k2=%f p1=%f p2=%f fx=%f fy=%f cx=%f cy=%f sx=%f sy=%f)",
                  (unsigned long)(std::uintptr_t)this, k1_, k2_, p1_, p2_, fx_, fy_, cx_, cy_, sx_, sy_);
    return text;
}

std::unique_ptr<EXCameraDistortion> EXCameraDistortion::distortionForImageSize(gfx::Size size) const {
    const double w = size.width, h = size.height;
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    auto scaled = std::make_unique<EXCameraDistortion>(*this);
    // A square counts as not landscape, so it matches a portrait size. For equal orientation, a
    // 3000 x 2000 model with cx 1500 and fx 3000, taken to 1500 x 1000, gets cx 750 and fx 1500.
    if ((w > h) == (sx_ > sy_)) {
        scaled->cx_ = w * cx_ / sx_, scaled->cy_ = h * cy_ / sy_;
        scaled->fx_ = w * fx_ / sx_, scaled->fy_ = h * fy_ / sy_;
    } else {
        // The picture was turned a quarter: the axes swap.
        scaled->cx_ = w * cy_ / sy_, scaled->cy_ = h * cx_ / sx_;
        // Each new axis takes its values from the other old one. From 4000 x 3000 with cy 1500 and
        // fy 3000 to 1500 x 2000, cx becomes 750 and fx becomes 1500.
        scaled->fx_ = w * fy_ / sy_, scaled->fy_ = h * fx_ / sx_;
    }
    scaled->sx_ = w, scaled->sy_ = h;
    return scaled;
}

bool EXCameraDistortion::adaptToImageSize(gfx::Size size) {
    const auto scaled = distortionForImageSize(size);
    if (!scaled) {
        return false;
    }
    cx_ = scaled->cx_, cy_ = scaled->cy_, fx_ = scaled->fx_, fy_ = scaled->fy_;
    sx_ = size.width, sy_ = size.height;
    return true;
}

gfx::Point EXCameraDistortion::distort(gfx::Point point) const {
    if (std::fabs(fx_) <= kMinimalFocalLength || std::fabs(fy_) <= kMinimalFocalLength) {
        return point;
    }
    // With k1 0.1, the other coefficients 0, centre (1500, 1500) and focal lengths 3000, the point
    // (4500, 1500) has x 1 and r2 1, so radial is 1.1 and the result is (4800, 1500).
    const double x = (point.x - cx_) / fx_, y = (point.y - cy_) / fy_;
    const double r2 = x * x + y * y;
    const double radial = 1 + k1_ * r2 + k2_ * r2 * r2;
    const double xd = x * radial + 2 * p1_ * x * y + p2_ * (r2 + 2 * x * x);
    const double yd = y * radial + p1_ * (r2 + 2 * y * y) + 2 * p2_ * x * y;
    return {cx_ + fx_ * xd, cy_ + fy_ * yd};
}

gfx::Point EXCameraDistortion::undistort(gfx::Point point) const {
    if (std::fabs(fx_) <= kMinimalFocalLength || std::fabs(fy_) <= kMinimalFocalLength) {
        return point;
    }
    const double x0 = (point.x - cx_) / fx_, y0 = (point.y - cy_) / fy_;
    double x = x0, y = y0;
    // Starts from the distorted position itself and corrects it step by step. Running out of steps
    // is not reported: the last estimate is returned.
    for (int iteration = 0; iteration < 11; ++iteration) {
        const double r2 = x * x + y * y;
        const double radial = 1 + k1_ * r2 + k2_ * r2 * r2;
        const double ex = x * radial + 2 * p1_ * x * y + p2_ * (r2 + 2 * x * x) - x0;
        const double ey = y * radial + p1_ * (r2 + 2 * y * y) + 2 * p2_ * x * y - y0;
        // The limit is in units of the focal length: at 3000 it is about 0.03 pixel for both axes
        // together.
        if (std::fabs(ex) + std::fabs(ey) <= 1e-5) {
            break;
        }
        const double x2 = x * x, y2 = y * y;
        const double j11 =
            1 + k1_ * (3 * x2 + y2) + k2_ * (5 * x2 * x2 + 6 * x2 * y2 + y2 * y2) + 2 * p1_ * y + 6 * p2_ * x;
        const double j22 =
            1 + k1_ * (x2 + 3 * y2) + k2_ * (x2 * x2 + 6 * x2 * y2 + 5 * y2 * y2) + 6 * p1_ * y + 2 * p2_ * x;
        // The two cross derivatives are equal, so j12 serves for both and the matrix is symmetric.
        const double j12 = 2 * x * y * (k1_ + 2 * k2_ * r2) + 2 * (p1_ * x + p2_ * y);
        const double det = j11 * j22 - j12 * j12;
        // A nearly singular matrix gives no usable step; the estimate then stays as it is for the
        // remaining rounds.
        if (std::fabs(det) > 1e-6) {
            x -= (ex * j22 - j12 * ey) / det;
            y -= (j11 * ey - j12 * ex) / det;
        }
    }
    return {x * fx_ + cx_, y * fy_ + cy_};
}

gfx::Rect EXCameraDistortion::distortRect(const gfx::Rect& rect) const {
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const double mx = x + w / 2, my = y + h / 2;
    // Distortion bends straight edges, so the corners alone can miss how far an edge bulges; the
    // midpoints help to catch that.
    const gfx::Point points[8] = {{x, y},  {x + w, y},  {x + w, y + h}, {x, y + h},
                                  {mx, y}, {mx, y + h}, {x, my},        {x + w, my}};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const gfx::Point& p : points) {
        const gfx::Point d = distort(p);
        x0 = std::min(x0, d.x), x1 = std::max(x1, d.x), y0 = std::min(y0, d.y), y1 = std::max(y1, d.y);
    }
    const double dx = 0.05 * w, dy = 0.05 * h;
    return gfx::Rect(x0 - dx, y0 - dy, x1 - x0 + 2 * dx, y1 - y0 + 2 * dy);
}

int EXCameraDistortion::compareAttribute(const EXCameraDistortion& other, const std::string& key) const {
    const double mine = attributeForKey(key).doubleValue(), theirs = other.attributeForKey(key).doubleValue();
    // A NaN on either side gives 0, since both comparisons fail.
    return mine > theirs ? 1 : mine < theirs ? -1 : 0;
}

int EXCameraDistortion::compareByScore(const EXCameraDistortion& other) const {
    return compareAttribute(other, "score");
}

int EXCameraDistortion::compareByPixelError(const EXCameraDistortion& other) const {
    return compareAttribute(other, "pixelError");
}
