// The picker's geometry and rules; see the header.
#include "VDStylePickerMetrics.h"

#include <algorithm>
#include <cmath>

#include "Colors.h"

namespace vd_stylepicker {

ui::Size colorGridSize(std::size_t n) {
    const std::size_t columns = std::min(n, kColorGridColumns);
    // Rounds up to whole rows: 8 colours give (8 + 5) / 6 = 2 rows and 6 columns, so 272 x 96. No
    // colours leave just the insets, 8 x 8.
    const std::size_t rows = (n + kColorGridColumns - 1) / kColorGridColumns;
    return {2 * kColorGridInset + kColorItemSize * double(columns),
            2 * kColorGridInset + kColorItemSize * double(rows)};
}

PopupPlacement colorPopupPlacement(const ui::Rect& t, ui::Size size, const ui::Rect& view, const ui::EdgeInsets& m) {
    PopupPlacement p;
    const double w = size.width, h = size.height;
    p.arrowDirection = t.minY() - h >= view.minY() + m.top ? 1 : 0;
    // Half the width, rounded to whole points in single precision (halves away from zero).
    const double halfWidth = std::round(float(w / 2));
    double x = t.midX() - halfWidth;
    if (x < 0) {
        x = m.left;
        p.arrowAnchorOffset = t.midX() - m.left;
    } else if (x + w > view.width()) {
        // With a view 320 wide, a popup 272 wide, a margin of 10 and the target's centre at 300,
        // the centred x is 164 and overruns; x becomes 38 and the arrow offset 262, which is still
        // 300 in the view.
        x = view.width() - w - m.right;
        p.arrowAnchorOffset = t.midX() - x;
    } else {
        p.arrowAnchorOffset = halfWidth;
    }
    const double y = p.arrowDirection == 1 ? t.minY() - h : t.maxY();
    p.frame = ui::Rect(x, y, w, h);
    return p;
}

double colorCellRingWidth(double screenScale) {
    return screenScale > 1 ? 1.5 : 2.0;
}

ui::Rect colorCellSwatchFrame(const ui::Rect& b) {
    return ui::Rect(b.x() + 8, b.y() + 8, b.width() - 16, b.height() - 16);
}

ui::Rect colorCellRingFrame(const ui::Rect& b, double screenScale) {
    const ui::Rect s = colorCellSwatchFrame(b);
    const double grow = 1 + colorCellRingWidth(screenScale);
    return ui::Rect(s.x() - grow, s.y() - grow, s.width() + 2 * grow, s.height() + 2 * grow);
}

double styleCellWidthToFitCellHeight(double height) {
    return height - 20 + 7 + 7;
}

double stripSectionInset(double stripWidth, std::size_t n) {
    const double w = styleCellWidthToFitCellHeight(kStripHeight);
    // Counted in double because count - 1 would wrap round for an unsigned zero. Three cells in
    // 600 points leave 600 - 282 - 2 = 316, so 158 each side; seven leave -64, and the minimum
    // applies.
    const double count = double(n);
    const double free = stripWidth - count * w - (count - 1) * kStripSpacing;
    return std::max(double(std::floor(float(free / 2))), kStripMinimumInset);
}

std::uint64_t canvasSizeClassForSize(ui::Size size) {
    return size.width > kSizeClassWidthLimit ? 1 : 0;
}

std::optional<std::uint64_t> contrastRuleCorrection(std::uint64_t written, std::uint64_t other) {
    if (written == 0 && other == 0) {
        return 1;
    }
    if (written == 1 && other == 1) {
        return 0;
    }
    // Values other than 0 and 1 are always allowed, whatever the other side holds.
    return std::nullopt;
}

ui::Rect swatchTouchArea(const ui::Rect& b) {
    // Each side grows by half of what is missing: 30 x 50 gives dx 7 and dy 0, so an area of 44 x
    // 50.
    const double dx = std::max(44 - b.width(), 0.0) / 2, dy = std::max(44 - b.height(), 0.0) / 2;
    return ui::Rect(b.x() - dx, b.y() - dy, b.width() + 2 * dx, b.height() + 2 * dy);
}

gfx::Color swatchGlyphColor(const gfx::Color& base) {
    double lightness = 0;
    ex_getHue(base, nullptr, nullptr, &lightness, nullptr);
    return lightness < 0.1 ? ex_colorByAddingLightness(base, 0.3) : ex_colorByDarkenBy(base, 0.3);
}

float sliderMidpoint(float minimum, float maximum) {
    const float range = maximum - minimum;
    return float(double(minimum) + double(range) * 0.5);
}

std::vector<gfx::Color> zindraSwatchColorOrder(std::vector<gfx::Color> c) {
    if (c.size() == 4) {
        return {c[1], c[0], c[3], c[2]};
    }
    return c;
}

ui::Size evenTextImageSize(ui::Size measured) {
    auto even = [](double v) {
        double side = std::ceil(float(v));
        if (std::fmod(side, 2) != 0) {
            side += 1;
        }
        return side;
    };
    return {even(measured.width), even(measured.height)};
}

} // namespace vd_stylepicker
