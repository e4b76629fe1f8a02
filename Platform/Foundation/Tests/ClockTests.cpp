#include <gtest/gtest.h>

#include <memory>

#include "Foundation/Clock.h"
#include "Foundation/Date.h"

using namespace fnd;

TEST(Clock, DateFollowsTheInstalledManualClock) {
    auto clock = std::make_shared<ManualClock>(Date{1000});
    Clock::setShared(clock);
    EXPECT_EQ(Date::now(), Date{1000});
    EXPECT_EQ(Clock::shared().now(), 0);
    clock->advance(30);
    EXPECT_EQ(Date::now(), Date{1030});
    EXPECT_EQ(Clock::shared().now(), 30);
    clock->setDate(Date{5});
    EXPECT_EQ(Date::now(), Date{5});
    EXPECT_EQ(Clock::shared().now(), 30) << "setting the date leaves the monotonic time alone";
    Clock::setShared(nullptr);
    EXPECT_FALSE(Clock::shared().isManual());
    EXPECT_GT(Date::now().secondsSinceReferenceDate, 5e8);
}
