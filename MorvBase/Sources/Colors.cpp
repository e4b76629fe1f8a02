/*
 * Converts colours between RGB and HSL and builds the lightness, grey, packed-hex and
 * interpolation helpers on top. The lightness helpers take a colour apart with ex_getHue, change L
 * and rebuild it through ex_colorWithHue, so alpha passes through untouched. Colour temperature is
 * separate: it interpolates linearly in a small constant table. Nothing here keeps mutable state,
 * and the functions can be called in any order.
 */
#include "Colors.h"

#include <algorithm>
#include <cmath>

#include "ImageIO.h"

namespace {

struct TemperatureRow {
    float kelvin, red, green, blue;
};
// Rows must stay in ascending kelvin order, because the search takes the first row at or above the
// requested temperature and blends it with the row before. The 6500 row is neutral white.
constexpr TemperatureRow kTemperatures[] = {
    {1000, 1.0f, 0.0337f, 0.0f},     {2800, 1.0f, 0.4461f, 0.1054f}, {4600, 1.0f, 0.7494f, 0.5051f},
    {6500, 1.0f, 1.0f, 1.0f},        {7500, 0.8289f, 0.8527f, 1.0f}, {8700, 0.7172f, 0.7699f, 1.0f},
    {10000, 0.6268f, 0.7039f, 1.0f},
};

// One RGB component from the hue shifted by a third for red or blue: a rise from p to q, a plateau
// at q, a fall back to p, then p. With p = 0, q = 1 and x = 1/12 the first branch gives 0.5. A
// single wrap is enough because hues from 0 to 1 shifted by a third stay between -1/3 and 4/3.
double hueComponent(double p, double q, double x) {
    if (x < 0) {
        x += 1;
    }
    if (x > 1) {
        x -= 1;
    }
    if (6 * x < 1) {
        return p + (q - p) * 6 * x;
    }
    if (2 * x < 1) {
        return q;
    }
    if (3 * x < 2) {
        return p + (q - p) * (2.0 / 3.0 - x) * 6;
    }
    return p;
}

// The change receives the current lightness and the caller's value. Clamping comes after it, so
// lightening L = 0.8 by 0.5 computes 1.2 and stores 1. The lambdas passed in must capture nothing,
// or they would not convert to this function pointer.
gfx::Color withLightness(const gfx::Color& color, double (*change)(double, double), double value) {
    double h = 0, s = 0, l = 0, a = 0;
    ex_getHue(color, &h, &s, &l, &a);
    return ex_colorWithHue(h, s, std::clamp(change(l, value), 0.0, 1.0), a);
}

} // namespace

void ColorTemperatureToRGB_MorvBase(float* red, float* green, float* blue, float kelvin) {
    *red = *green = *blue = 0;
    const auto& first = kTemperatures[0];
    const auto& last = kTemperatures[std::size(kTemperatures) - 1];
    // NaN fails this comparison, the next one and each one in the loop, which is why the zeros
    // written first survive for it.
    if (kelvin < first.kelvin) {
        *red = first.red, *green = first.green, *blue = first.blue;
        return;
    }
    if (kelvin > last.kelvin) {
        *red = last.red, *green = last.green, *blue = last.blue;
        return;
    }
    for (std::size_t i = 1; i < std::size(kTemperatures); ++i) {
        const auto& row = kTemperatures[i];
        const auto& prev = kTemperatures[i - 1];
        if (row.kelvin >= kelvin) {
            // The weight of the lower row, 1 at that row and 0 at the upper one. For 2000 K
            // between 1000 and 2800 it is 800 / 1800 = 0.444, so green becomes 0.4461 + 0.444 *
            // (0.0337 - 0.4461), about 0.263.
            const float t = (row.kelvin - kelvin) / (row.kelvin - prev.kelvin);
            *red = row.red + t * (prev.red - row.red);
            *green = row.green + t * (prev.green - row.green);
            *blue = row.blue + t * (prev.blue - row.blue);
            return;
        }
    }
}

void HSLToRGB_MorvBase(double h, double s, double l, double* red, double* green, double* blue) {
    double r = l, g = l, b = l;
    if (s != 0) {
        // q is the largest and p the smallest component of the result, with l as their mean: s = 1
        // and l = 0.25 give q = 0.5 and p = 0.
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        r = hueComponent(p, q, h + 1.0 / 3.0);
        g = hueComponent(p, q, h);
        b = hueComponent(p, q, h - 1.0 / 3.0);
    }
    if (red) {
        *red = r;
    }
    if (green) {
        *green = g;
    }
    if (blue) {
        *blue = b;
    }
}

void RGBToHSL_MorvBase(double r, double g, double b, double* hue, double* saturation, double* lightness) {
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double l = (max + min) / 2;
    double h = 0, s = 0;
    const double d = max - min;
    // Equal components have no hue, and the divisions by d below would fail, so greys keep hue and
    // saturation 0.
    if (l > 0 && d > 0) {
        s = l <= 0.5 ? d / (max + min) : d / (2 - max - min);
        const double rc = (max - r) / d, gc = (max - g) / d, bc = (max - b) / d;
        // The largest component and the smallest one pick the sixth of the colour circle, counted
        // from 0 to 6 before the division. Orange (1, 0.5, 0) has gc = 0.5, giving 0.5 / 6 = 1/12.
        // Pure red takes the first choice, 5 + 1, and so comes out as hue 1 instead of 0;
        // HSLToRGB_MorvBase turns both into the same colour.
        if (r == max) {
            h = g == min ? 5 + bc : 1 - gc;
        } else if (g == max) {
            h = b == min ? 1 + rc : 3 - bc;
        } else {
            h = r == min ? 3 + gc : 5 - rc;
        }
        h /= 6;
    }
    if (hue) {
        *hue = h;
    }
    if (saturation) {
        *saturation = s;
    }
    if (lightness) {
        *lightness = l;
    }
}

gfx::Color ex_colorWithHue(double hue, double saturation, double lightness, double alpha) {
    double r = 0, g = 0, b = 0;
    HSLToRGB_MorvBase(hue, saturation, lightness, &r, &g, &b);
    return gfx::Color::colorWithRed(r, g, b, alpha);
}

void ex_getHue(const gfx::Color& color, double* hue, double* saturation, double* lightness, double* alpha) {
    double r = 0, g = 0, b = 0;
    color.getRed(&r, &g, &b, alpha);
    RGBToHSL_MorvBase(r, g, b, hue, saturation, lightness);
}

gfx::Color ex_grayscaledColor(const gfx::Color& color) {
    double h = 0, l = 0, a = 0;
    // The grey is the HSL lightness, the mean of the largest and smallest components, not a
    // perceived brightness: pure red becomes 0.5.
    ex_getHue(color, &h, nullptr, &l, &a);
    return ex_colorWithHue(h, 0, l, a);
}

gfx::Color ex_colorByLightenBy(const gfx::Color& color, double factor) {
    return withLightness(
        color, [](double l, double f) { return (f + 1) * l; }, factor);
}

gfx::Color ex_colorByAddingLightness(const gfx::Color& color, double amount) {
    return withLightness(
        color, [](double l, double d) { return l + d; }, amount);
}

gfx::Color ex_colorByDarkenBy(const gfx::Color& color, double factor) {
    return withLightness(
        color, [](double l, double f) { return (1 - f) * l; }, factor);
}

gfx::Color ex_colorWithHex(std::uint32_t hex) {
    // Plain 0xRRGGBB values therefore work unchanged, while 0x80FF0000 is red with alpha 128 /
    // 255, about 0.5. A fully transparent colour cannot be expressed this way.
    const double alpha = (hex >> 24) != 0 ? ((hex >> 24) & 0xFF) / 255.0 : 1.0;
    return gfx::Color::colorWithRed(((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0,
                                    alpha);
}

std::uint32_t ex_hex(const gfx::Color& color) {
    double r = 0, g = 0, b = 0, a = 0;
    if (!color.getRed(&r, &g, &b, &a)) {
        double w = 0;
        if (!color.getWhite(&w, &a)) {
            return 0;
        }
        r = g = b = w;
    }
    auto byte = [](double v) {
        // Clamping keeps an out-of-range component from spilling into its neighbour's bits: 1.2
        // scales to 306 and is stored as 255. Halves round up, so 0.5 becomes 128.
        return static_cast<std::uint32_t>(std::clamp(std::lround(static_cast<float>(v * 255.0)), 0L, 255L));
    };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

std::optional<gfx::Color> ex_colorByInterpolatingToColor(const gfx::Color& color, const gfx::Color& other, double t) {
    double r0, g0, b0, a0, r1, g1, b1, a1;
    // The components have no initial values, so they may be read only after both calls have
    // succeeded.
    if (!color.getRed(&r0, &g0, &b0, &a0) || !other.getRed(&r1, &g1, &b1, &a1)) {
        return std::nullopt;
    }
    return gfx::Color::colorWithRed(r0 + (r1 - r0) * t, g0 + (g1 - g0) * t, b0 + (b1 - b0) * t, a0 + (a1 - a0) * t);
}

gfx::ColorSpaceModel ex_colorSpaceModel(const gfx::Color& color) {
    return color.colorSpaceModel();
}

gfx::Color ex_groupTableViewBackgroundColor() {
    return gfx::Color::colorWithRed(0.937, 0.937, 0.957, 1.0);
}
gfx::Color ex_systemActionColor() {
    return gfx::Color::colorWithRed(0.075, 0.494, 0.988, 1.0);
}
gfx::Color ex_systemGreenColor() {
    return gfx::Color::colorWithRed(0.349, 0.847, 0.408, 1.0);
}
gfx::Color ex_systemRedColor() {
    return gfx::Color::colorWithRed(0.984, 0.243, 0.227, 1.0);
}
gfx::Color ex_systemBlueColor() {
    return gfx::Color::colorWithRed(0.098, 0.494, 0.984, 1.0);
}

gfx::Color ex_colorWithLinearRed(double red, double green, double blue, double alpha) {
    return gfx::Color::colorWithRed(red, green, blue, alpha, CGColorSpaceGetLinearRGB_MorvBase());
}
