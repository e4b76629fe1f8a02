// The geometry and small rules of the canvas style picker, its settings panels, their swatches and the colour
// picker, as pure functions so that they are checked without views: the colour grid's size and the popup's
// placement, the strip's insets and the panel size class, the swatch's touch area and glyph colour, the panels'
// contrast rule, the slider's midpoint, the order of the Zindra swatch colours and the size of a text image.
// Pure functions over values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Graphics/Color.h"
#include "UI/Geometry.h"

namespace vd_stylepicker {

// ---- Colour picker ----
inline constexpr double kColorItemSize = 44, kColorGridInset = 4;
inline constexpr std::size_t kColorGridColumns = 6;
// The grid of n swatches: at most six columns, 4 points around the 44-point items.
ui::Size colorGridSize(std::size_t colorCount);

// Where the popup goes for a target rectangle (in the picker's view), its size, the view's bounds and the margins
// kept free: above the target with the arrow down when there is room, else below with the arrow up; centred on the
// target unless that leaves the screen, then at the margin with the arrow still on the target's centre.
struct PopupPlacement {
    ui::Rect frame;
    std::uint64_t arrowDirection = 0; // 0 up (popup below the target), 1 down (popup above it)
    double arrowAnchorOffset = 0;
    bool operator==(const PopupPlacement&) const = default;
};
PopupPlacement colorPopupPlacement(const ui::Rect& target, ui::Size popupSize, const ui::Rect& viewBounds,
                                   const ui::EdgeInsets& margins);

// A colour cell: the swatch is the content inset by 8, the ring grows it by 1 plus the ring's width (1.5 on screens
// above scale 1, else 2).
double colorCellRingWidth(double screenScale);
ui::Rect colorCellSwatchFrame(const ui::Rect& contentBounds);
ui::Rect colorCellRingFrame(const ui::Rect& contentBounds, double screenScale);

// ---- Strip ----
inline constexpr double kStripHeight = 100, kStripMinimizedHeight = 37, kStripSpacing = 1, kStripMinimumInset = 7;
inline constexpr double kSizeClassWidthLimit = 700;
// A cell keeps the width of a 100-point strip's cell (94) whatever the strip's height.
double styleCellWidthToFitCellHeight(double height);
// The left and right inset of a strip W wide holding n cells: centred when they fit, else 7.
double stripSectionInset(double stripWidth, std::size_t cellCount);
// 1 for a picker wider than 700 points, else 0.
std::uint64_t canvasSizeClassForSize(ui::Size size);

// ---- Panels ----
// Ink and background may not both be black (0) or both white (1). Given the value just written and the other
// setting's value, the value the other must take, or nothing when the pair is allowed.
std::optional<std::uint64_t> contrastRuleCorrection(std::uint64_t written, std::uint64_t other);

// ---- Swatches and slider ----
// A swatch takes touches in at least 44 x 44 points around its centre; a larger one only in its bounds.
ui::Rect swatchTouchArea(const ui::Rect& bounds);
// The glyph over a swatch colour: lightness + 0.3 on a colour darker than 0.1, else lightness × 0.7.
gfx::Color swatchGlyphColor(const gfx::Color& base);
// The value a double tap gives: the middle of the range (difference in single precision, sum in double).
float sliderMidpoint(float minimum, float maximum);

// The colours of a Zindra swatch in drawing order: four colours as (second, first, fourth, third), any other
// number as found.
std::vector<gfx::Color> zindraSwatchColorOrder(std::vector<gfx::Color> colors);
// The size of a blackboard text image for a measured text size: each side rounded up, then made even.
ui::Size evenTextImageSize(ui::Size measured);

} // namespace vd_stylepicker
