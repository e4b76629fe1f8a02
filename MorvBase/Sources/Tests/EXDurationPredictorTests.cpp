/*
 * Checks how a predictor turns progress reports into a remaining time, on a clock that moves only
 * when a test advances it. The first report fixes the starting point, a later one gives the rate,
 * and the estimate is the projected total minus the time since the first report. So the tests
 * report, advance the clock and report again, in that order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "EXDurationPredictor.h"
#include "Foundation/Clock.h"

namespace {

class EXDurationPredictorTest : public ::testing::Test {
protected:
    void SetUp() override { fnd::Clock::setShared(clock_); }
    // The shared clock is global state; left in place, it would go on serving this fixture's
    // frozen time to whatever runs next in the process.
    void TearDown() override { fnd::Clock::setShared(nullptr); }
    std::shared_ptr<fnd::ManualClock> clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
    EXDurationPredictor predictor_;
};

TEST_F(EXDurationPredictorTest, PredictsFromTheObservedRate) {
    EXPECT_EQ(predictor_.timeToCompletion(), 0.0) << "no report yet";
    predictor_.setProgress(0.2f);
    EXPECT_EQ(predictor_.timeToCompletion(), 0.0) << "one report gives no rate";
    clock_->advance(10);
    predictor_.setProgress(0.6f);
    EXPECT_NEAR(predictor_.timeToCompletion(), 15.0, 1e-4) << "10 / 0.4 - 10";
    clock_->advance(5);
    EXPECT_NEAR(predictor_.timeToCompletion(), 10.0, 1e-4) << "the time spent since the first report counts";
    // The projected total stays 10 / 0.4 = 25 s, so 45 s after the first report the estimate is 25
    // - 45 = -20.
    clock_->advance(30);
    EXPECT_LT(predictor_.timeToCompletion(), 0.0) << "an overdue estimate goes negative";
}

TEST_F(EXDurationPredictorTest, ProgressGoingBackStartsAgain) {
    predictor_.setProgress(0.2f);
    clock_->advance(10);
    predictor_.setProgress(0.6f);
    clock_->advance(1);
    // 0.5 is still above the initial 0.2, so the restart comes from comparing with the last
    // report, 0.6.
    predictor_.setProgress(0.5f);
    EXPECT_EQ(predictor_.initialProgress(), 0.5f);
    EXPECT_EQ(predictor_.initialDate(), clock_->currentDate());
    EXPECT_FALSE(predictor_.lastDate());
    EXPECT_EQ(predictor_.timeToCompletion(), 0.0);

    // An equal report counts as progress; without a rise the estimate stays 0.
    clock_->advance(2);
    predictor_.setProgress(0.5f);
    EXPECT_TRUE(predictor_.lastDate());
    EXPECT_EQ(predictor_.timeToCompletion(), 0.0);
}

TEST_F(EXDurationPredictorTest, ReportsAreClampedAndNaNIgnored) {
    predictor_.setProgress(-3.0f);
    EXPECT_EQ(predictor_.initialProgress(), 0.0f);
    predictor_.setProgress(std::nanf(""));
    EXPECT_FALSE(predictor_.lastDate()) << "a NaN is no report";
    clock_->advance(4);
    predictor_.setProgress(7.0f);
    EXPECT_EQ(predictor_.lastProgress(), 1.0f);
    EXPECT_NEAR(predictor_.timeToCompletion(), 0.0, 1e-9) << "4 s for the whole, all of them spent";

    predictor_.reset();
    EXPECT_FALSE(predictor_.initialDate());
    EXPECT_EQ(predictor_.lastProgress(), 0.0f);
    EXPECT_EQ(predictor_.timeToCompletion(), 0.0);
}

} // namespace
