// Colour arithmetic of the base library: colour temperature to an RGB white point, RGB <-> HSL, the colour
// additions that work in HSL or with packed 0xAARRGGBB values, the fixed interface colours, and colours in
// the shared linear RGB space. Components are doubles from 0 to 1 (hue too: 1/3 is green).
// Pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "Graphics/Color.h"

// Fills red, green and blue with the white point of a colour temperature in kelvin (1000 K to 10000 K,
// interpolated in a seven-row table; clamped to the first and last rows outside it). NaN leaves 0, 0, 0.
void ColorTemperatureToRGB_MorvBase(float* red, float* green, float* blue, float kelvin);
// HSL to RGB and back; a null out-pointer skips that component.
void HSLToRGB_MorvBase(double hue, double saturation, double lightness, double* red, double* green, double* blue);
void RGBToHSL_MorvBase(double red, double green, double blue, double* hue, double* saturation, double* lightness);

gfx::Color ex_colorWithHue(double hue, double saturation, double lightness, double alpha);
// Hue, saturation and lightness of the colour (0 for a colour without RGB form); alpha as the colour has it.
void ex_getHue(const gfx::Color& color, double* hue, double* saturation, double* lightness, double* alpha);
gfx::Color ex_grayscaledColor(const gfx::Color& color);
// Lightness L becomes (factor + 1) L, L + amount and (1 - factor) L, clamped to 0..1.
gfx::Color ex_colorByLightenBy(const gfx::Color& color, double factor);
gfx::Color ex_colorByAddingLightness(const gfx::Color& color, double amount);
gfx::Color ex_colorByDarkenBy(const gfx::Color& color, double factor);
// 0xAARRGGBB; a zero alpha field reads as opaque.
gfx::Color ex_colorWithHex(std::uint32_t hex);
// 0xAARRGGBB of the colour; a colour without RGB or grey form (a pattern) gives 0.
std::uint32_t ex_hex(const gfx::Color& color);
// Each component a + (b - a) t, t not clamped; nothing when either colour has no RGB form.
std::optional<gfx::Color> ex_colorByInterpolatingToColor(const gfx::Color& color, const gfx::Color& other,
                                                         double fraction);
gfx::ColorSpaceModel ex_colorSpaceModel(const gfx::Color& color);

gfx::Color ex_groupTableViewBackgroundColor();
gfx::Color ex_systemActionColor();
gfx::Color ex_systemGreenColor();
gfx::Color ex_systemRedColor();
gfx::Color ex_systemBlueColor();

// A colour with these components in the shared linear RGB space (for image recipes).
gfx::Color ex_colorWithLinearRed(double red, double green, double blue, double alpha);
