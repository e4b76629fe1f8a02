/*
 * Checks the geometry and state rules behind swipeable rows and sidebar rows by calling free
 * functions on plain numbers, so no window, view or run loop is needed. Each test walks a table of
 * cases, feeds a row's inputs to one function and compares the result with the values in that row.
 * The tests share no state and can run in any order. Checks are non-fatal and print the case's
 * label or inputs, so one failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include "VDNoteCellModel.h"
#include "VDSwipeTableCellModel.h"

namespace {

// The width is the wider title plus 28, but at least 44: 52 + 28 = 80, while 10 + 28 = 38 is
// raised to 44. Titles of 16 land exactly on the minimum.
TEST(SwipeTableCellModel, ButtonsEquallyWideAtLeast44) {
    struct Case {
        double deleteTitle, editTitle, width;
    } cases[] = {
        {40, 25, 68}, // the wider title plus 14 each side
        {25, 52, 80},
        {10, 0, 44},
        {16, 16, 44},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_swipeTableButtonWidth(c.deleteTitle, c.editTitle), c.width) << c.deleteTitle << " " << c.editTitle;
    }
}

// The uncovered width is the offset held between 0 and 136, twice the button width of 68. At rest
// or pulled the other way the buttons are hidden, but a running animation keeps them visible even
// at offset 0.
TEST(SwipeTableCellModel, ButtonsSlideInWithTheUncoveredEdge) {
    struct Case {
        double offset;
        bool animating;
        double uncovered;
        bool hidden;
    } cases[] = {
        {0, false, 0, true},    {0, true, 0, false},      {-20, false, 0, true},
        {30, false, 30, false}, {136, false, 136, false}, {160, false, 136, false}, // stretched past the length
    };
    for (const auto& c : cases) {
        const auto layout = vd_swipeTableButtonsLayout(320, 44, 68, c.offset, c.animating);
        EXPECT_EQ(layout.buttonsViewFrame, ui::Rect(320 - 136 + c.offset, 0, 136, 44)) << c.offset;
        // For offsets from 0 to 136 the clip starts at the row's right edge: at 30, 214 + 106 =
        // 320.
        EXPECT_EQ(layout.clipViewFrame, ui::Rect(136 - c.uncovered, 0, c.uncovered, 44)) << c.offset;
        // Both buttons hang from the clip's right edge, so Delete appears first: at 30 uncovered
        // it spans -38 to 30 and the accessory button -106 to -38.
        EXPECT_EQ(layout.deleteButtonFrame, ui::Rect(c.uncovered - 68, 0, 68, 44)) << c.offset;
        EXPECT_EQ(layout.accessoryButtonFrame, ui::Rect(c.uncovered - 136, 0, 68, 44)) << c.offset;
        EXPECT_EQ(layout.buttonsViewHidden, c.hidden) << c.offset;
    }
}

// At zero velocity exactly half, 68 of 136, keeps the row's present state. Any other velocity here
// decides by its sign, whatever the offset: 0.1 opens from 5 and -0.1 closes from 130.
TEST(SwipeTableCellModel, ReleaseAtRestChangesOnlyPastHalfTheLength) {
    // The rows use the note cards' release rule; checked here with a 136-point row.
    struct Case {
        bool swiped;
        double offset, velocity;
        bool after;
    } cases[] = {
        {false, 68, 0, false}, {false, 69, 0, true},  {true, 68, 0, true},
        {true, 67, 0, false},  {false, 5, 0.1, true}, {true, 130, -0.1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_swipedAfterRelease(c.swiped, c.offset, c.velocity, 136), c.after)
            << c.swiped << " " << c.offset << " " << c.velocity;
    }
}

// The field starts at 50 and gives up 10 at its right end, or 40 for a visible checkmark, or 30
// for the detail button, which displaces the checkmark. A dot takes 14 more.
TEST(SidebarCellLayout, TextFieldReserveAndStatusDot) {
    struct Case {
        const char* label;
        bool checkmark, checked, detail, dot;
        double textWidth;
        bool checkmarkVisible;
        double fieldWidth;
        double dotX;
    } cases[] = {
        {"plain", true, false, false, false, 80, false, 320 - 60, 0},
        {"checked", true, true, false, false, 80, true, 320 - 50 - 40, 0},
        {"detail wins", true, true, true, false, 80, false, 320 - 50 - 30, 0},
        {"dot after text", false, false, false, true, 80, false, 320 - 50 - 24, 50 + 80 + 8},
        {"long text", false, false, false, true, 900, false, 320 - 50 - 24, 50 + 246 + 8},
        {"detail and dot", false, false, true, true, 80, false, 320 - 50 - 44, 50 + 80 + 8},
    };
    for (const auto& c : cases) {
        VDSidebarCellLayoutInput input;
        input.content = ui::Rect(0, 0, 320, 44);
        input.showsCheckmark = c.checkmark;
        input.checked = c.checked;
        input.detailButtonVisible = c.detail;
        input.indicatorVisible = c.dot;
        input.checkmarkWidth = 40;
        input.detailButtonWidth = 30;
        input.textFittingWidth = c.textWidth;
        const auto layout = vd_sidebarCellLayout(input);
        EXPECT_EQ(layout.checkmarkVisible, c.checkmarkVisible) << c.label;
        EXPECT_EQ(layout.textFieldFrame, ui::Rect(50, 0, c.fieldWidth, 44)) << c.label;
        EXPECT_EQ(layout.indicatorHidden, !c.dot) << c.label;
        if (c.dot) {
            // The dot sits 8 after the text, whose width is capped at the field's: 900 becomes
            // 246, giving x = 304 and a right edge of 310, just inside 296 + 14.
            EXPECT_EQ(layout.indicatorFrame, ui::Rect(c.dotX, 20, 6, 6)) << c.label;
            // Inside the 14 points kept for it after the field.
            EXPECT_LE(layout.indicatorFrame.maxX(), layout.textFieldFrame.maxX() + 14) << c.label;
        }
    }
    // The dot's y rounds half away from zero: middle 21.5 - 3 = 18.5 → 19, + 1.
    VDSidebarCellLayoutInput odd;
    odd.content = ui::Rect(0, 0, 320, 43);
    odd.indicatorVisible = true;
    EXPECT_EQ(vd_sidebarCellLayout(odd).indicatorFrame.y(), 20);
}

// Only position 0 draws a top line. The bottom line is inset by 50 when a row follows and runs
// full width under the last one. A suppressing row loses both lines, and the row above it loses
// its bottom line, so neither edge of the selection is drawn.
TEST(SidebarCellLayout, SeparatorsByPositionAndSelection) {
    const ui::EdgeInsets inset{0, 50, 0, 0};
    struct Case {
        const char* label;
        bool hidden, suppresses, nextSuppresses;
        std::int64_t position;
        bool hasNext;
        bool top, bottom;
        double bottomX;
    } cases[] = {
        {"first of many", false, false, false, 0, true, true, true, 50},
        {"only row", false, false, false, 0, false, true, true, 0},
        {"middle", false, false, false, 1, true, false, true, 50},
        {"last", false, false, false, 2, false, false, true, 0},
        {"selected", false, true, false, 1, true, false, false, 50},
        {"above a selected row", false, false, true, 0, true, true, false, 50},
        {"hidden", true, false, false, 0, true, false, false, 0},
    };
    for (const auto& c : cases) {
        const auto s = vd_sidebarSeparators({320, 44}, 0.5, inset, c.hidden, c.suppresses, c.nextSuppresses, c.position,
                                            c.hasNext);
        EXPECT_EQ(s.topVisible, c.top) << c.label;
        EXPECT_EQ(s.bottomVisible, c.bottom) << c.label;
        // Frames are checked even for lines that are not visible, except in a hidden row, where
        // only the visibility flags count.
        if (!c.hidden) {
            EXPECT_EQ(s.topFrame, ui::Rect(0, 0, 320, 0.5)) << c.label;
            EXPECT_EQ(s.bottomFrame, ui::Rect(c.bottomX, 43.5, 320 - c.bottomX, 0.5)) << c.label;
        }
    }
    // The second flag is enough alone. The third is set in both calls before that one, yet the
    // answer changes with the first and fourth.
    EXPECT_TRUE(vd_sidebarCellSuppressesSeparators(false, false, true, true));
    EXPECT_FALSE(vd_sidebarCellSuppressesSeparators(true, false, true, false));
    EXPECT_TRUE(vd_sidebarCellSuppressesSeparators(false, true, false, false));
}

} // namespace
