// The impact feedback record: each impact with its style and the shared clock's time, in firing order.
#include <gtest/gtest.h>

#include "Foundation/Clock.h"
#include "UI/ImpactFeedbackGenerator.h"

// Fires two generators of different styles under a hand-moved clock and checks the static record
// they share, which is cleared before and after because it outlives both generators.
TEST(ImpactFeedbackGenerator, RecordsEachImpactWithItsTimeAndStyle) {
    auto clock = std::make_shared<fnd::ManualClock>();
    // The shared clock is global, so the old one is kept and put back at the end; otherwise later
    // code would read a clock that stands still.
    auto previous = fnd::Clock::sharedPtr();
    fnd::Clock::setShared(clock);
    ui::ImpactFeedbackGenerator::clearRecordedImpacts();

    ui::ImpactFeedbackGenerator light;
    ui::ImpactFeedbackGenerator heavy(ui::ImpactFeedbackStyle::Heavy);
    light.prepare();
    EXPECT_EQ(light.prepareCount(), 1);
    EXPECT_TRUE(ui::ImpactFeedbackGenerator::recordedImpacts().empty()) << "preparing fires nothing";

    light.impactOccurred();
    clock->advance(0.5);
    heavy.impactOccurred();
    light.impactOccurred();

    const auto& impacts = ui::ImpactFeedbackGenerator::recordedImpacts();
    ASSERT_EQ(impacts.size(), 3u);
    EXPECT_EQ(impacts[0].style, ui::ImpactFeedbackStyle::Light);
    EXPECT_DOUBLE_EQ(impacts[0].time, 0.0);
    EXPECT_EQ(impacts[1].style, ui::ImpactFeedbackStyle::Heavy);
    // Time moves only through advance, so the heavy impact and the light one after it both read 0
    // + 0.5.
    EXPECT_DOUBLE_EQ(impacts[1].time, 0.5);
    EXPECT_DOUBLE_EQ(impacts[2].time, 0.5);

    ui::ImpactFeedbackGenerator::clearRecordedImpacts();
    EXPECT_TRUE(ui::ImpactFeedbackGenerator::recordedImpacts().empty());
    fnd::Clock::setShared(previous);
}
