// Geometry of the sidebar's swipe rows, decided without views: the width of the two swipe buttons, where the
// buttons sit while the row slides, the text field and sync dot of a sidebar row, and which of its hairline
// separators show. Whether a released row opens is the note cards' rule (vd_swipedAfterRelease).
//
// Plain values and functions; callable from any thread.
#pragma once

#include <cstdint>

#include "UI/Geometry.h"

// The swipe buttons' padding on each side of the title, and their least width.
inline constexpr double VDSwipeTableButtonTitleInset = 14;
inline constexpr double VDSwipeTableButtonMinimumWidth = 44;

// Both buttons' width: the wider title plus its padding on each side, at least the least width.
double vd_swipeTableButtonWidth(double deleteTitleWidth, double accessoryTitleWidth);

// The buttons' frames while the row's content is at `offsetX` in a scroll view `scrollWidth` wide: the holder
// stays at the visible trailing edge, only its trailing uncovered part shows (the clip), the delete button at the
// trailing edge and the accessory button left of it.
struct VDSwipeTableButtonsLayout {
    ui::Rect buttonsViewFrame;
    ui::Rect clipViewFrame;         // in the buttons view
    ui::Rect deleteButtonFrame;     // in the clip view
    ui::Rect accessoryButtonFrame;  // in the clip view
    bool buttonsViewHidden = false; // nothing uncovered (kept shown while an animated open or close runs)
};
VDSwipeTableButtonsLayout vd_swipeTableButtonsLayout(double scrollWidth, double height, double buttonWidth,
                                                     double offsetX, bool animating);

// ---- A sidebar row ----------------------------------------------------------------------------------------------

inline constexpr double VDSidebarCellLeftButtonWidth = 50;

struct VDSidebarCellLayoutInput {
    ui::Rect content; // the scroll content view's bounds
    bool showsCheckmark = false;
    bool checked = false;
    bool detailButtonVisible = false;
    bool indicatorVisible = false;
    double checkmarkWidth = 0; // the checkmark view: its image's width + 24
    double detailButtonWidth = 0;
    double textFittingWidth = 0; // the text's width with no limit
};

struct VDSidebarCellLayout {
    bool checkmarkVisible = false;
    ui::Rect textFieldFrame;
    bool indicatorHidden = true;
    ui::Rect indicatorFrame; // a 6-point dot 8 points after the text, kept inside the field's reserve
};
VDSidebarCellLayout vd_sidebarCellLayout(const VDSidebarCellLayoutInput& input);

// Whether a row hides its own separators: selected or checked while it hides them when selected, or highlighted.
bool vd_sidebarCellSuppressesSeparators(bool selected, bool highlighted, bool checked, bool hidesWhenSelected);

struct VDSidebarSeparators {
    bool topVisible = false;
    bool bottomVisible = false;
    ui::Rect topFrame;
    ui::Rect bottomFrame;
};
// `cellPosition` 0 first, 1 middle, 2 last; `hasNextRow` whether the section has a row after this one;
// `nextSuppresses` that row's cell hides its separators (false when off screen).
VDSidebarSeparators vd_sidebarSeparators(ui::Size cell, double hairline, const ui::EdgeInsets& separatorInset,
                                         bool separatorHidden, bool suppresses, bool nextSuppresses,
                                         std::int64_t cellPosition, bool hasNextRow);
