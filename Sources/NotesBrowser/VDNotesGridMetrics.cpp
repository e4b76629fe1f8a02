/*
 * Pure arithmetic for the grid and its placeholder: column count and spacing from a width, the
 * text key from the list's state, and frames from given sizes. Positions are rounded to whole
 * points with vd_roundPoint, while cell sides are rounded down so that a row never outgrows its
 * width.
 */
#include "VDNotesGridMetrics.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaximumItemSide = 256;

double itemSide(double width, double left, double right, double spacing, int columns) {
    const double side = (width - left - right - (columns - 1) * spacing) / columns;
    // Going through float first lifts a quotient such as 154.9999999999 to 155 before the floor,
    // which would otherwise lose a whole point.
    return static_cast<double>(std::floor(static_cast<float>(side)));
}

} // namespace

VDNotesGridMetrics vd_notesGridMetrics(double width, bool regularWidth) {
    VDNotesGridMetrics m;
    const double inset = regularWidth ? 10 : 4;
    m.interItemSpacing = regularWidth ? 4 : 2;
    int columns = regularWidth ? 3 : 2;
    double side = itemSide(width, inset, inset, m.interItemSpacing, columns);
    // For a regular width of 1024, three columns give 332, so a fourth is added and the side
    // becomes 248. A side of exactly 256 is accepted.
    while (side > kMaximumItemSide) {
        ++columns;
        side = itemSide(width, inset, inset, m.interItemSpacing, columns);
    }
    m.columns = columns;
    m.itemSide = std::max(side, 1.0);
    // There are at least two columns, so the divisor is never 0. At width 768 three sides of 246
    // leave 10 points, hence 5 between rows. The outer maximum catches the negative remainder of a
    // width that is too small.
    m.lineSpacing = std::max(0.0, vd_roundPoint((width - 2 * inset - columns * m.itemSide) / (columns - 1)));
    m.sectionInset = {m.interItemSpacing + 3, inset, m.interItemSpacing + 3, inset};
    return m;
}

std::optional<std::string> vd_placeholderTextKey(bool initialLoading, bool hasNoteStores, bool searchActive,
                                                 bool sectionsEmpty) {
    // The order matters: during loading the other conditions are not consulted, so an empty list
    // does not yet read as a missing store or missing notes.
    if (initialLoading) {
        return kVDPlaceholderLoadingKey;
    }
    if (!hasNoteStores) {
        return kVDPlaceholderNoStoreKey;
    }
    if (searchActive) {
        return kVDPlaceholderNoSearchResultKey;
    }
    if (sectionsEmpty) {
        return kVDPlaceholderNoNotesKey;
    }
    return std::nullopt;
}

VDPlaceholderContentLayout vd_placeholderContentLayout(ui::Size bounds, ui::Size indicatorSize, ui::Size labelSize,
                                                       bool showsIndicator, bool hasText) {
    const double W = bounds.width, H = bounds.height;
    auto yFor = [H](double h) { return vd_roundPoint(0.44 * H - 0.5 * h); };
    VDPlaceholderContentLayout out;
    if (showsIndicator && hasText) {
        // The cap affects only the centring; the label keeps its own width. With W 320, a spinner
        // of 20 and a label of 100, the total is 140, the spinner starts at 90 and the label at
        // 130.
        const double counted = std::min(labelSize.width, W - indicatorSize.width - 40);
        const double total = counted + indicatorSize.width + 20;
        out.indicatorFrame = ui::Rect(vd_roundPoint((W - total) / 2), yFor(indicatorSize.height) + 2,
                                      indicatorSize.width, indicatorSize.height);
        out.labelFrame =
            ui::Rect(out.indicatorFrame.maxX() + 20, yFor(labelSize.height), labelSize.width, labelSize.height);
    } else if (!showsIndicator) {
        const double counted = std::min(W - 20, labelSize.width);
        out.labelFrame =
            ui::Rect(vd_roundPoint((W - counted) / 2), yFor(labelSize.height), labelSize.width, labelSize.height);
        out.labelHidden = !hasText;
        // The spinner gets its centred place even though it is not shown.
        out.indicatorFrame = ui::Rect(vd_roundPoint((W - indicatorSize.width) / 2), yFor(indicatorSize.height) + 2,
                                      indicatorSize.width, indicatorSize.height);
    } else {
        out.indicatorFrame = ui::Rect(vd_roundPoint((W - indicatorSize.width) / 2), yFor(indicatorSize.height) + 2,
                                      indicatorSize.width, indicatorSize.height);
        out.labelFrame = ui::Rect();
        out.labelHidden = true;
    }
    return out;
}

ui::Rect vd_placeholderFrame(ui::Size gridBounds, const ui::EdgeInsets& contentInset,
                             const ui::EdgeInsets& placeholderInsets) {
    // The origin is 0 because the frame is in content coordinates, where the top inset lies above
    // the content.
    const ui::Rect visible(0, 0, gridBounds.width, gridBounds.height - contentInset.top - contentInset.bottom);
    return ui::insetRect(visible, placeholderInsets);
}
