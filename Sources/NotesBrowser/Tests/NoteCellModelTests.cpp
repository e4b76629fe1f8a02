#include <gtest/gtest.h>

#include "NotesModelTestSupport.h"
#include "VDNoteCellModel.h"

namespace {

const gfx::Color kRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kGreen = gfx::Color::colorWithRed(0, 1, 0, 1);
const gfx::Color kLightGrey = gfx::Color::colorWithWhite(2.0 / 3.0, 1);
const gfx::Color kClear = gfx::Color::colorWithWhite(0, 0);

VDNoteCellContext contextWithColors(std::map<std::string, gfx::Color> colors) {
    VDNoteCellContext context;
    context.colorForTag = [colors](const std::string& tag) {
        const auto found = colors.find(tag);
        return found == colors.end() ? kLightGrey : found->second;
    };
    context.canModifyNote = [](const VDNotePtr& note) { return !note->isReadOnly(); };
    context.canMoveOrCopyNote = [](const VDNotePtr&) { return true; };
    return context;
}

TEST(NoteCellModel, StatusGivesTheCornerRibbon) {
    struct Case {
        std::int64_t status;
        std::uint64_t indicator;
        std::optional<std::string> image;
    } cases[] = {
        {1, 3, "noteCellRemoteIndicator"},
        {2, 1, "noteCellDownloadIndicator"},
        {3, 2, "noteCellUploadIndicator"},
        {0, 0, std::nullopt},
        {7, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto indicator = vd_ribbonIndicatorForNoteStatus(c.status);
        EXPECT_EQ(indicator, c.indicator) << c.status;
        EXPECT_EQ(vd_ribbonIndicatorImageName(indicator), c.image) << c.status;
    }
    EXPECT_EQ(vd_ribbonIndicatorImageInsets(3), (ui::EdgeInsets{5, 0, 0, 1}));
    EXPECT_EQ(vd_ribbonIndicatorImageInsets(1), (ui::EdgeInsets{5, 0, 0, 4}));
}

TEST(NoteCellModel, StoreImagesByType) {
    struct Case {
        const char* type;
        std::optional<std::string> button, ribbon;
    } cases[] = {
        {"local", "storeTypeAdaptiveLocal", "storeTypeXSRectLocal"},
        {"iCloud", "storeTypeAdaptiveCloud", "storeTypeXSRectCloud"},
        {"Dropbox", "storeTypeAdaptiveDropbox", "storeTypeXSRectDropbox"},
        {"Evernote", "storeTypeAdaptiveEvernote", "storeTypeXSRectEvernote"},
        {"fake", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_storeButtonImageName(c.type), c.button);
        EXPECT_EQ(vd_storeRibbonImageName(c.type), c.ribbon);
    }
}

TEST(NoteCellModel, TagColoursSortedOnceEachUncolouredLightGrey) {
    const auto context = contextWithColors({{"alpha", kRed}, {"Gamma", kRed}, {"beta", kGreen}});
    // Sorted alpha, beta, Gamma, zeta: red, green, (red again skipped), light grey.
    EXPECT_EQ(vd_tagLineColors(VDTagSet{"zeta", "Gamma", "beta", "alpha"}, context.colorForTag),
              (std::vector<gfx::Color>{kRed, kGreen, kLightGrey}));
    // Red, none, red: red and light grey.
    EXPECT_EQ(vd_tagLineColors(VDTagSet{"a-red", "b-none", "alpha"},
                               contextWithColors({{"a-red", kRed}, {"alpha", kRed}}).colorForTag),
              (std::vector<gfx::Color>{kRed, kLightGrey}));
    EXPECT_TRUE(vd_tagLineColors(std::nullopt, context.colorForTag).empty());
    EXPECT_TRUE(vd_tagLineColors(VDTagSet{}, context.colorForTag).empty());
}

TEST(NoteCellModel, ConfigurationFromNoteAndList) {
    auto store = makeStore("iCloud", "My iCloud");
    auto readOnly = makeStore("Dropbox", "Shared");
    readOnly->setIsReadOnly(true);
    auto note = makeNote(store, utcDate(2017, 3, 1), "n", VDTagSet{"x"});
    note->setStatus(VDNoteStatusUploading);
    auto locked = makeNote(readOnly, utcDate(2017, 3, 1), "r");
    auto context = contextWithColors({});
    context.storeRibbonStyleDefault = 1;

    auto c = vd_noteCellConfiguration(note, context);
    EXPECT_EQ(c.storeButtonImageName, "storeTypeAdaptiveCloud");
    EXPECT_EQ(c.storeRibbonImageName, "storeTypeXSRectCloud");
    EXPECT_EQ(c.storeName, "My iCloud");
    EXPECT_EQ(c.ribbonIndicator, 2u);
    EXPECT_EQ(c.storeRibbonStyle, 1u);
    EXPECT_EQ(c.tagColors, std::vector<gfx::Color>{kLightGrey});
    EXPECT_TRUE(c.tagButtonEnabled && c.deleteButtonEnabled && c.storageButtonEnabled && c.swipeEnabled);
    EXPECT_FALSE(c.swiped || c.checked || c.showsActivityIndicator || c.selected);

    c = vd_noteCellConfiguration(locked, context);
    EXPECT_FALSE(c.tagButtonEnabled);
    EXPECT_FALSE(c.deleteButtonEnabled);
    EXPECT_TRUE(c.storageButtonEnabled);

    context.currentSwipedNote = note;
    context.noteForPresentation = note;
    context.selectedNotes = {note};
    context.multipleSelectionActive = true;
    c = vd_noteCellConfiguration(note, context);
    EXPECT_TRUE(c.swiped && c.checked && c.showsActivityIndicator && c.selected);
    EXPECT_FALSE(c.swipeEnabled);
    EXPECT_EQ(c.storeRibbonStyle, 2u); // multiple selection always shows icon and name
}

TEST(NoteCellSwipe, LengthColumnAndTitleGap) {
    EXPECT_EQ(vd_noteCellSwipeLength({200, 200}), 80);
    EXPECT_EQ(vd_noteCellSwipeLength({256, 256}), 102);
    EXPECT_EQ(vd_noteCellTitleImageInset({200, 200}), 6);
    const auto layout = vd_swipeColumnLayout({194, 194}, 80, 2, 3);
    EXPECT_EQ(layout.columnWidth, 88);
    EXPECT_EQ(layout.fillFrame, ui::Rect(0, 0, 194 - 88 - 0.5, 194));
    ASSERT_EQ(layout.buttonFrames.size(), 3u);
    EXPECT_EQ(layout.buttonFrames[0], ui::Rect(106, 0, 88, 64.5));
    EXPECT_EQ(layout.buttonFrames[1], ui::Rect(106, 65, 88, 64.5));
    EXPECT_EQ(layout.buttonFrames[2], ui::Rect(106, 130, 88, 64)); // the last reaches the bottom
}

TEST(NoteCellSwipe, ReleaseRule) {
    struct Case {
        const char* name;
        bool swiped;
        double offset, velocity;
        bool open;
    } cases[] = {
        {"closed, 41 at rest opens", false, 41, 0, true},
        {"closed, 40 at rest stays closed", false, 40, 0, false},
        {"closed, flick left after 1 opens", false, 1, 0.5, true},
        {"open, flick right after 1 closes", true, 79, -0.1, false},
        {"open, pulled 41 back at rest closes", true, 39, 0, false},
        {"open, pulled 40 back at rest stays open", true, 40, 0, true},
        {"open, pulled past the open place stays open", true, 120, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_swipedAfterRelease(c.swiped, c.offset, c.velocity, 80), c.open) << c.name;
    }
    EXPECT_EQ(vd_swipeDistancePulled(true, 120, 80), 0);
}

TEST(NoteCellSwipe, ADragRightStartsOnlyOnAnOpenCard) {
    EXPECT_FALSE(vd_swipePanShouldBegin(true, 5, false));
    EXPECT_TRUE(vd_swipePanShouldBegin(true, 5, true));
    EXPECT_TRUE(vd_swipePanShouldBegin(true, -5, false));
    EXPECT_TRUE(vd_swipePanShouldBegin(true, 0, false));
    EXPECT_FALSE(vd_swipePanShouldBegin(false, -5, true));
}

TEST(TagLineSegments, EqualRoundedSegmentsAndGapsForClearColours) {
    auto frames = [](ui::Size size, std::vector<gfx::Color> colors) {
        std::vector<ui::Rect> out;
        for (const auto& s : vd_tagLineSegments(size, colors)) {
            out.push_back(s.frame);
        }
        return out;
    };
    EXPECT_EQ(frames({100, 4}, {kRed, kGreen, kRed}),
              (std::vector<ui::Rect>{{0, 0, 33, 4}, {33, 0, 33, 4}, {66, 0, 33, 4}}));
    EXPECT_EQ(frames({101, 4}, {kRed, kGreen}), (std::vector<ui::Rect>{{0, 0, 51, 4}, {51, 0, 51, 4}}));
    EXPECT_EQ(frames({90, 4}, {kRed, kClear, kGreen}), (std::vector<ui::Rect>{{0, 0, 30, 4}, {60, 0, 30, 4}}));
    EXPECT_TRUE(frames({90, 4}, {}).empty());
}

} // namespace
