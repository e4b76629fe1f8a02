#include <gtest/gtest.h>

#include "MorvUI/MVImagePickerGridSupport.h"
#include "MorvUI/MVThumbnailCachingWindow.h"

using ui::Rect;

TEST(MVImagePickerGridSupport, ItemSidesForCommonWidths) {
    struct Case {
        double width, side;
        int columns;
    };
    const Case cases[] = {{320, 79, 4}, {375, 93, 4}, {414, 102, 4}, {768, 95, 8}, {1024, 101, 10},
                          {104, 51, 2}, {3, 1, 2},    {2, 1, 0},     {0, 1, 0}};
    for (const auto& c : cases) {
        const double side = mv_imagePickerItemSide(c.width);
        EXPECT_EQ(side, c.side) << c.width;
        if (c.columns > 0) {
            // The columns and their 1-point gaps fit the width, and one more column would not.
            EXPECT_LE(c.columns * side + (c.columns - 1), c.width) << c.width;
            EXPECT_GT((c.columns + 1) * side + c.columns, c.width) << c.width;
        }
    }
}

TEST(MVImagePickerGridSupport, LayoutMetrics) {
    ui::CollectionViewFlowLayout layout;
    mv_applyImagePickerGridLayout(layout, 375);
    EXPECT_EQ(layout.itemSize(), (ui::Size{93, 93}));
    EXPECT_EQ(layout.sectionInset(), (ui::EdgeInsets{8, 0, 0, 0}));
    EXPECT_EQ(layout.minimumLineSpacing(), 1);
    EXPECT_EQ(layout.minimumInteritemSpacing(), 1);
    EXPECT_EQ(layout.footerReferenceSize(), (ui::Size{0, 46}));
    EXPECT_EQ(layout.lastLineAlignment(), ui::CollectionViewFlowLayoutLastLineAlignment::Leading);
}

TEST(MVImagePickerGridSupport, DurationTexts) {
    struct Case {
        double seconds;
        const char* text; // nullptr: none
    };
    const Case cases[] = {{0, "0:00"},       {59.9, "0:59"},    {61, "1:01"},         {3599.99, "59:59"},
                          {3600, "1:00:00"}, {3725, "1:02:05"}, {215999, "59:59:59"}, {216000, nullptr},
                          {-1, nullptr},     {NAN, nullptr}};
    for (const auto& c : cases) {
        const auto text = mv_imagePickerDurationText(c.seconds);
        if (c.text) {
            EXPECT_EQ(text, std::string(c.text)) << c.seconds;
        } else {
            EXPECT_FALSE(text) << c.seconds;
        }
    }
}

TEST(MVImagePickerGridSupport, FooterTexts) {
    const auto key = [](const std::string& k) { return "<" + k + ">"; };
    const auto count = [](unsigned long n) { return n == 1000 ? std::string("1,000") : std::to_string(n); };
    struct Case {
        unsigned types;
        unsigned long images, videos;
        const char* text;
    };
    const Case cases[] = {
        {3, 1, 0, "1 <imagepicker_photo>, 0 <imagepicker_video>"},
        {3, 3, 1, "3 <imagepicker_photos>, 1 <imagepicker_video>"},
        {3, 1000, 2, "1,000 <imagepicker_photos>, 2 <imagepicker_videos>"},
        {3, 0, 0, "<imagepicker_nophoto>"},
        {1, 0, 5, "<imagepicker_nophoto>"},
        {2, 4, 0, "<imagepicker_nophoto>"},
        {1, 2, 5, "2 <imagepicker_photos>"},
        {2, 0, 1, "1 <imagepicker_video>"},
        {0, 3, 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mv_imagePickerFooterText(c.types, c.images, c.videos, key, count), c.text)
            << c.types << " " << c.images << " " << c.videos;
    }
    EXPECT_EQ(mv_imagePickerSelectionButtonTitle("Select", 1), "Select");
    EXPECT_EQ(mv_imagePickerSelectionButtonTitle("Select", 2), "Select (2)");
}

namespace {

struct Strips {
    std::vector<Rect> removed, added;
};

Strips difference(const Rect& oldRect, const Rect& newRect) {
    Strips s;
    mv_computeDifferenceBetweenRect(
        oldRect, newRect, [&](const Rect& r) { s.removed.push_back(r); }, [&](const Rect& r) { s.added.push_back(r); });
    return s;
}

} // namespace

TEST(MVThumbnailCachingWindow, RectangleDifference) {
    // Apart: the whole new one added, the whole old one removed.
    auto s = difference(Rect(0, 0, 100, 50), Rect(0, 500, 100, 50));
    EXPECT_EQ(s.added, (std::vector<Rect>{Rect(0, 500, 100, 50)}));
    EXPECT_EQ(s.removed, (std::vector<Rect>{Rect(0, 0, 100, 50)}));
    // Moved down: a strip added below, one removed above, both with the new rectangle's x and width.
    s = difference(Rect(0, 0, 100, 100), Rect(10, 30, 80, 100));
    EXPECT_EQ(s.added, (std::vector<Rect>{Rect(10, 100, 80, 30)}));
    EXPECT_EQ(s.removed, (std::vector<Rect>{Rect(10, 0, 80, 30)}));
    // Grown both ways: two strips added, below first.
    s = difference(Rect(0, 40, 100, 20), Rect(0, 0, 100, 100));
    EXPECT_EQ(s.added, (std::vector<Rect>{Rect(0, 60, 100, 40), Rect(0, 0, 100, 40)}));
    EXPECT_TRUE(s.removed.empty());
    // Shrunk both ways: two removed, below first.
    s = difference(Rect(0, 0, 100, 100), Rect(0, 40, 100, 20));
    EXPECT_EQ(s.removed, (std::vector<Rect>{Rect(0, 60, 100, 40), Rect(0, 0, 100, 40)}));
    EXPECT_TRUE(s.added.empty());
    // Equal: nothing.
    s = difference(Rect(0, 0, 100, 100), Rect(0, 0, 100, 100));
    EXPECT_TRUE(s.added.empty() && s.removed.empty());
}

TEST(MVThumbnailCachingWindow, MovesOnlyPastAThirdOfTheHeight) {
    MVThumbnailCachingWindow window;
    MVThumbnailCachingWindow::Move move;
    // The first move from the zero rectangle hands on the whole window (in two strips around the origin).
    ASSERT_TRUE(window.moveForBounds(Rect(0, 0, 320, 480), &move));
    EXPECT_EQ(move.added, (std::vector<Rect>{Rect(0, 0, 320, 720), Rect(0, -240, 320, 240)}));
    EXPECT_TRUE(move.removed.empty());
    EXPECT_EQ(window.previousPreheatRect(), Rect(0, -240, 320, 960));

    // Under a third of the height: nothing changes.
    EXPECT_FALSE(window.moveForBounds(Rect(0, 159, 320, 480), &move));
    EXPECT_FALSE(window.moveForBounds(Rect(0, 160, 320, 480), &move));
    EXPECT_EQ(window.previousPreheatRect(), Rect(0, -240, 320, 960));

    // One height down: one strip added below and one removed above, each one height.
    ASSERT_TRUE(window.moveForBounds(Rect(0, 480, 320, 480), &move));
    EXPECT_EQ(move.added, (std::vector<Rect>{Rect(0, 720, 320, 480)}));
    EXPECT_EQ(move.removed, (std::vector<Rect>{Rect(0, -240, 320, 480)}));

    // A jump with no overlap: all new added, all old removed.
    ASSERT_TRUE(window.moveForBounds(Rect(0, 10000, 320, 480), &move));
    EXPECT_EQ(move.added, (std::vector<Rect>{Rect(0, 9760, 320, 960)}));
    EXPECT_EQ(move.removed, (std::vector<Rect>{Rect(0, 240, 320, 960)}));

    window.reset();
    EXPECT_EQ(window.previousPreheatRect(), Rect());
}
