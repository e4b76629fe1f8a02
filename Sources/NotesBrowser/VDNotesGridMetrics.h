// The notes grid's arithmetic: the column count, square side and spacing for a content width; which placeholder
// text stands in for an empty grid; where the placeholder's text and spinner sit; and the placeholder's frame in
// the grid. Plain functions of their arguments; any thread.
#pragma once

#include <optional>
#include <string>

#include "UI/Geometry.h"

struct VDNotesGridMetrics {
    int columns = 0;
    double itemSide = 0;    // square cells
    double lineSpacing = 0; // between rows: the gap the columns leave between them
    double interItemSpacing = 0;
    ui::EdgeInsets sectionInset;
    double headerHeight = 22;
};

// Regular width: insets 10, spacing 4, from 3 columns; otherwise insets 4, spacing 2, from 2 columns. Columns are
// added while the side would exceed 256 points. A width too small for the columns (a view before its first layout)
// gives a side of 1 point, never 0 or less.
VDNotesGridMetrics vd_notesGridMetrics(double width, bool regularWidth);

inline constexpr const char* kVDPlaceholderLoadingKey = "notelist_placeholder_loading";
inline constexpr const char* kVDPlaceholderNoStoreKey = "notelist_placeholder_nostore";
inline constexpr const char* kVDPlaceholderNoSearchResultKey = "notelist_placeholder_nosearchresult";
inline constexpr const char* kVDPlaceholderNoNotesKey = "notelist_placeholder_nonotes";

// The text key of the placeholder, first match wins: loading, no store, a search without result, no notes;
// nullopt when the grid has notes.
std::optional<std::string> vd_placeholderTextKey(bool initialLoading, bool hasNoteStores, bool searchActive,
                                                 bool sectionsEmpty);

// Where the placeholder's spinner and label go in a view of `bounds`, given their own sizes (the label's fitted
// to its text). The content sits at 44 % of the height; the spinner beside the text, or alone when there is none.
struct VDPlaceholderContentLayout {
    ui::Rect indicatorFrame;
    ui::Rect labelFrame;
    bool labelHidden = false;
};
VDPlaceholderContentLayout vd_placeholderContentLayout(ui::Size bounds, ui::Size indicatorSize, ui::Size labelSize,
                                                       bool showsIndicator, bool hasText);

// The placeholder's frame: the grid's visible area (its bounds height less the content insets) inset by
// `placeholderInsets`.
ui::Rect vd_placeholderFrame(ui::Size gridBounds, const ui::EdgeInsets& contentInset,
                             const ui::EdgeInsets& placeholderInsets);

// Rounding to the nearest point in single precision, halves away from zero, as the grid's and the cells' layouts
// round.
inline double vd_roundPoint(double value) {
    return static_cast<double>(std::round(static_cast<float>(value)));
}
