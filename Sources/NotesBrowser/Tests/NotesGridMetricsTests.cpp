/*
 * Checks the layout arithmetic of the notes grid and of its placeholder with plain numbers,
 * without building a view. The grid tests go from a width and a size class to columns, square side
 * and spacing. The placeholder tests cover the choice of text, the position of spinner and label,
 * and the frame they are laid out in.
 */
#include <gtest/gtest.h>

#include "VDNotesGridMetrics.h"

namespace {

TEST(NotesGridMetrics, ColumnsSideAndSpacingForWidths) {
    struct Case {
        double width;
        bool regular;
        int columns;
        double side, lineSpacing;
    } cases[] = {
        {320, false, 2, 155, 2},
        {375, false, 2, 182, 3},
        {414, false, 2, 202, 2},
        {667, false, 3, 218, 3},
        {768, true, 3, 246, 5},
        {1024, true, 4, 248, 4},
        {1366, true, 6, 221, 4},
        // Two compact columns wider than 256 move to three, never to larger squares.
        {540, false, 3, 176, 2},
    };
    // A row of squares fills the width: at 375 it is 4 + 182 + 3 + 182 + 4, at 768 it is 10 + 3 *
    // 246 + 2 * 5 + 10. At 540, two columns would need squares of (540 - 8 - 2) / 2 = 265, over
    // the limit of 256, hence three.
    for (const auto& c : cases) {
        const auto m = vd_notesGridMetrics(c.width, c.regular);
        EXPECT_EQ(m.columns, c.columns) << c.width;
        EXPECT_EQ(m.itemSide, c.side) << c.width;
        EXPECT_EQ(m.lineSpacing, c.lineSpacing) << c.width;
        EXPECT_LE(m.itemSide, 256);
        EXPECT_EQ(m.headerHeight, 22);
    }
    EXPECT_EQ(vd_notesGridMetrics(768, true).sectionInset, (ui::EdgeInsets{7, 10, 7, 10}));
    EXPECT_EQ(vd_notesGridMetrics(375, false).sectionInset, (ui::EdgeInsets{5, 4, 5, 4}));
}

TEST(NotesGridMetrics, AWidthTooSmallForTheColumnsGivesOnePoint) {
    // Width 5 is tested as regular, the other two as compact. The side insets alone exceed these
    // widths, so the side must be held at 1 and the spacing kept from going negative.
    for (const double width : {0.0, 5.0, -10.0}) {
        const auto m = vd_notesGridMetrics(width, width > 0);
        EXPECT_EQ(m.itemSide, 1) << width;
        EXPECT_GE(m.lineSpacing, 0) << width;
    }
}

TEST(NotesPlaceholder, TextFirstMatchWins) {
    // Each row switches off the condition that won in the row before, so the order of the checks
    // is tested too.
    struct Case {
        bool loading, stores, search, empty;
        std::optional<std::string> key;
    } cases[] = {
        {true, false, true, true, "notelist_placeholder_loading"},
        {false, false, true, true, "notelist_placeholder_nostore"},
        {false, true, true, true, "notelist_placeholder_nosearchresult"},
        {false, true, false, true, "notelist_placeholder_nonotes"},
        {false, true, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_placeholderTextKey(c.loading, c.stores, c.search, c.empty), c.key);
    }
}

TEST(NotesPlaceholder, ContentSitsAt44PercentAndLongTextKeepsItsLeftEdge) {
    const ui::Size spinner(20, 20);
    // Text alone: centred, y = round(0.44 H - h / 2).
    auto l = vd_placeholderContentLayout({768, 1000}, spinner, {200, 24}, false, true);
    // x = (768 - 200) / 2 = 284 and y = 440 - 12 = 428.
    EXPECT_EQ(l.labelFrame, ui::Rect(284, 428, 200, 24));
    EXPECT_FALSE(l.labelHidden);
    // Spinner and text: side by side, the spinner 2 points lower.
    l = vd_placeholderContentLayout({768, 1000}, spinner, {200, 24}, true, true);
    // Spinner, a gap of 20 and text make 240 points, so the pair starts at (768 - 240) / 2 = 264.
    // The spinner's y is 440 - 10 + 2 = 432.
    EXPECT_EQ(l.indicatorFrame, ui::Rect(264, 432, 20, 20));
    EXPECT_EQ(l.labelFrame, ui::Rect(304, 428, 200, 24));
    // Spinner alone: centred, no label.
    l = vd_placeholderContentLayout({768, 1000}, spinner, {0, 0}, true, false);
    EXPECT_EQ(l.indicatorFrame, ui::Rect(374, 432, 20, 20));
    EXPECT_TRUE(l.labelHidden);
    // A text wider than the view keeps its width; its left edge stays 10 points in.
    l = vd_placeholderContentLayout({375, 667}, spinner, {900, 24}, false, true);
    // Centring would give (375 - 900) / 2 = -262.5, which hides the start of the text.
    EXPECT_EQ(l.labelFrame.x(), 10);
    EXPECT_EQ(l.labelFrame.width(), 900);
}

TEST(NotesPlaceholder, FrameIsTheVisibleAreaLessItsInsets) {
    // The origin comes from the top of the last insets, and the height is 1024 - 64 + 8 = 968.
    EXPECT_EQ(vd_placeholderFrame({768, 1024}, {64, 0, 0, 0}, {-8, 0, 0, 0}), ui::Rect(0, -8, 768, 968));
    // The keyboard's overlap shrinks it from below.
    EXPECT_EQ(vd_placeholderFrame({768, 1024}, {64, 0, 0, 0}, {-8, 0, 300, 0}), ui::Rect(0, -8, 768, 668));
}

} // namespace
