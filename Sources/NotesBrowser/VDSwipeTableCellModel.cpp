/*
 * Computes frames and visibility flags for swipe rows from plain numbers, keeping no state between
 * calls. The button width feeds the buttons layout, which turns the scroll offset into a clip that
 * widens as the row slides. Separator suppression is decided per row, and the separators function
 * takes that answer for a row and its successor.
 */
#include "VDSwipeTableCellModel.h"

#include <algorithm>
#include <cmath>

double vd_swipeTableButtonWidth(double deleteTitleWidth, double accessoryTitleWidth) {
    return std::max(std::max(deleteTitleWidth, accessoryTitleWidth) + 2 * VDSwipeTableButtonTitleInset,
                    VDSwipeTableButtonMinimumWidth);
}

VDSwipeTableButtonsLayout vd_swipeTableButtonsLayout(double scrollWidth, double height, double buttonWidth,
                                                     double offsetX, bool animating) {
    VDSwipeTableButtonsLayout layout;
    const double width = 2 * buttonWidth;
    // Adding offsetX cancels the scrolling: at scroll width 320, buttons of 80 and offset 50, x is
    // 210, still 160 from the visible left edge.
    layout.buttonsViewFrame = ui::Rect(scrollWidth - width + offsetX, 0, width, height);
    const double uncovered = std::min(std::max(offsetX, 0.0), width);
    layout.clipViewFrame = ui::Rect(width - uncovered, 0, uncovered, height);
    // Relative to the moving clip, so the buttons stand still: with 50 uncovered, -30 inside a
    // clip at 110 gives 80 in the holder.
    layout.deleteButtonFrame = ui::Rect(uncovered - buttonWidth, 0, buttonWidth, height);
    layout.accessoryButtonFrame = ui::Rect(uncovered - 2 * buttonWidth, 0, buttonWidth, height);
    layout.buttonsViewHidden = !animating && uncovered == 0;
    return layout;
}

VDSidebarCellLayout vd_sidebarCellLayout(const VDSidebarCellLayoutInput& input) {
    VDSidebarCellLayout layout;
    layout.checkmarkVisible = !input.detailButtonVisible && input.showsCheckmark && input.checked;
    double reserve = layout.checkmarkVisible ? input.checkmarkWidth : 10;
    if (input.detailButtonVisible) {
        reserve = input.detailButtonWidth;
    }
    // The 8-point gap plus the 6-point dot, so the dot fits even after text that fills the field.
    if (input.indicatorVisible) {
        reserve += 14;
    }
    const ui::Rect& content = input.content;
    layout.textFieldFrame = ui::Rect(content.x() + VDSidebarCellLeftButtonWidth, content.y(),
                                     content.width() - (reserve + VDSidebarCellLeftButtonWidth), content.height());
    if (input.indicatorVisible) {
        const double textWidth = std::min(input.textFittingWidth, layout.textFieldFrame.width());
        // Rounded to whole points before the 1 is added: midY 22.5 gives 19.5, then 20, then y 21.
        const float middle = static_cast<float>(layout.textFieldFrame.midY() - 3);
        layout.indicatorHidden = false;
        layout.indicatorFrame = ui::Rect(textWidth + layout.textFieldFrame.minX() + 8, std::round(middle) + 1.0f, 6, 6);
    }
    return layout;
}

bool vd_sidebarCellSuppressesSeparators(bool selected, bool highlighted, bool checked, bool hidesWhenSelected) {
    return (selected && hidesWhenSelected) || highlighted || (checked && hidesWhenSelected);
}

VDSidebarSeparators vd_sidebarSeparators(ui::Size cell, double hairline, const ui::EdgeInsets& separatorInset,
                                         bool separatorHidden, bool suppresses, bool nextSuppresses,
                                         std::int64_t cellPosition, bool hasNextRow) {
    VDSidebarSeparators separators;
    if (separatorHidden) {
        return separators;
    }
    separators.topVisible = !suppresses && cellPosition == 0;
    separators.bottomVisible = !suppresses && !nextSuppresses;
    separators.topFrame = ui::Rect(0, 0, cell.width, hairline);
    // A section's only row has position 0, not 2, so hasNextRow is what gives it the full-width
    // closing line.
    const bool fullWidth = cellPosition == 2 || (cellPosition == 0 && !hasNextRow);
    const double left = fullWidth ? 0 : separatorInset.left;
    const double right = fullWidth ? 0 : separatorInset.right;
    separators.bottomFrame = ui::Rect(left, cell.height - hairline, cell.width - (left + right), hairline);
    return separators;
}
