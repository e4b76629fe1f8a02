// The pure rules of the note view's tool row: metrics by device family, option panel positions and the size,
// scaling and drawing style each tool takes from its stored option.
#include <gtest/gtest.h>

#include "VDNoteViewMetrics.h"

TEST(NoteViewMetrics, ByDeviceFamily) {
    struct Case {
        const char* name;
        double tablet, phone;
    };
    const Case cases[] = {{"BUTTON_SIZE", 64, 44},
                          {"BUTTON_INTRA_INSET", 24, 18},
                          {"BOTTOM_OFFSET", 14, 10},
                          {"SELECTION_EXPANDED_WIDTH", 204, 144},
                          {"STROKE_EXPANDED_WIDTH", 340, 240}};
    const auto tablet = VDNoteViewMetrics::forDevice(true).named();
    const auto phone = VDNoteViewMetrics::forDevice(false).named();
    EXPECT_EQ(tablet.size(), std::size(cases));
    for (const auto& c : cases) {
        EXPECT_EQ(tablet.at(c.name), c.tablet) << c.name;
        EXPECT_EQ(phone.at(c.name), c.phone) << c.name;
    }
    const auto metrics = VDNoteViewMetrics::forDevice(true);
    EXPECT_EQ(metrics.selectionToolWidthForMode(0), 64);
    EXPECT_EQ(metrics.selectionToolWidthForMode(1), 204);
    EXPECT_EQ(metrics.selectionToolWidthForMode(2), 340);
}

TEST(NoteViewMetrics, OptionPanelStandsAboveTheToolOrHidesBehindIt) {
    const auto metrics = VDNoteViewMetrics::forDevice(true);
    EXPECT_EQ(VDOptionPanelCentreOffsets(metrics, 3, true), (std::vector<double>{74, 148, 222}))
        << "64-point squares, 10 apart, nearest first";
    EXPECT_EQ(VDOptionPanelCentreOffsets(metrics, 2, false), (std::vector<double>{0, 0})) << "folded: behind the tool";
    EXPECT_EQ(VDOptionPanelGap(VDNoteViewMetrics::forDevice(false), false), -44);
}

TEST(NoteViewMetrics, ToolSettingsFromStoredSizes) {
    struct Case {
        std::int64_t mode, stored;
        VDCanvasToolSettings expected;
    };
    const Case cases[] = {
        {1, 0, {32.0, true, std::nullopt}},                  // lasso, whatever is stored
        {3, 0, {22.0, true, std::nullopt}},                  // thin eraser
        {3, 1, {38.0, true, std::nullopt}},                  // thick eraser
        {3, 7, {std::nullopt, true, std::nullopt}},          // unknown eraser size: keeps the size
        {2, 0, {8.0, false, 0}},                             // thin pen
        {2, 1, {18.0, false, 0}},                            // thick pen
        {2, 2, {16.0, false, 1}},                            // variable stroke
        {2, -1, {std::nullopt, std::nullopt, std::nullopt}}, // unknown pen size: nothing set
        {0, 1, {std::nullopt, std::nullopt, std::nullopt}},  // pan
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VDCanvasToolSettingsFor(c.mode, c.stored), c.expected) << "mode " << c.mode << " size " << c.stored;
    }
}
