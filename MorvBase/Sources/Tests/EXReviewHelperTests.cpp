/*
 * Tests when a user is asked for a review and what the answers leave behind. Use counts and dates
 * go through user defaults kept under a temporary sandbox root, time comes from a manual clock,
 * and alerts, opened URLs and product sheets are read back from static lists. A test counts uses,
 * proposes, taps a button of the recorded alert and then moves the clock to see whether the next
 * proposal is held back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "EXReviewHelper.h"
#include "Foundation/Clock.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"

namespace {

class EXReviewHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs out of each other's directory.
        root_ =
            std::filesystem::temp_directory_path() / ("vindel-review-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids get reused, so a directory left by an aborted run may still be there, and
        // its use count would upset the threshold checks.
        std::filesystem::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        // Comes after setRoot, so that defaults held from an earlier root are dropped before the
        // helper touches them.
        fnd::UserDefaults::resetStandard();
        clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{500000000.0});
        fnd::Clock::setShared(clock_);
        // These lists are static and outlive a test, while the checks below count their entries
        // from zero.
        EXAlertView::shownAlerts().clear();
        EXReviewHelper::recordedOpenedURLs().clear();
        helper_ = EXReviewHelper::reviewHelperWithApplicationIdentifier(123456789);
    }
    void TearDown() override {
        fnd::Clock::setShared(nullptr);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }
    // Proposes and returns whether an alert came up (and takes it off the screen).
    bool proposes() {
        // Emptied before the proposal, so an alert left by an earlier call cannot make the result
        // true.
        EXAlertView::shownAlerts().clear();
        helper_->proposeReviewIfApplicable();
        return !EXAlertView::shownAlerts().empty();
    }
    std::filesystem::path root_;
    std::shared_ptr<fnd::ManualClock> clock_;
    std::shared_ptr<EXReviewHelper> helper_;
};

TEST_F(EXReviewHelperTest, ThresholdAndTheAlertItShows) {
    EXPECT_EQ(helper_->useThreshold, 1u);
    EXPECT_FALSE(proposes()) << "0 uses < 1";
    helper_->incrementUse();
    // Another instance sees the count, which is on disk already.
    fnd::UserDefaults::resetStandard();
    EXPECT_EQ(EXReviewHelper::reviewHelperWithAppId("x")->useCount(), 1u);
    helper_->proposeReviewIfApplicable();
    ASSERT_EQ(EXAlertView::shownAlerts().size(), 1u);
    const EXAlertView& alert = *EXAlertView::shownAlerts()[0];
    EXPECT_EQ(alert.title, "App Review");
    EXPECT_EQ(alert.cancelButtonTitle, "Never");
    // The cancel button has index 0 and these titles follow it, so "OK" is 1 and "Later" is 2, the
    // indices the next test taps.
    EXPECT_EQ(alert.otherButtonTitles, (std::vector<std::string>{"OK", "Later"}));
    EXPECT_TRUE(fnd::UserDefaults::standard().objectForKey(EXReviewHelper::kLastProposalDateKey).isNull())
        << "showing the alert stores nothing";
}

TEST_F(EXReviewHelperTest, AnswersAndTheIntervalBetweenProposals) {
    helper_->daysBetweenProposals = 14.0f;
    helper_->incrementUse();
    ASSERT_TRUE(proposes());
    helper_->proposeReviewIfApplicable();
    EXAlertView::shownAlerts().back()->tapButtonAtIndex(2); // later
    EXPECT_FALSE(helper_->reviewed());
    // Day 13 is inside the 14-day interval; the next step lands one second past day 14, so the
    // exact boundary is not pinned here.
    clock_->advance(13 * 86400.0);
    EXPECT_FALSE(proposes());
    clock_->advance(86400.0 + 1.0);
    EXPECT_TRUE(proposes());

    helper_->proposeReviewIfApplicable();
    EXAlertView::shownAlerts().back()->tapButtonAtIndex(0); // never
    // 100 days is far beyond the interval, so what blocks the proposal is the "never" answer and
    // not the date.
    clock_->advance(100 * 86400.0);
    EXPECT_FALSE(proposes());
    helper_->debugMarkAsNotReviewed();
    EXPECT_TRUE(proposes());

    helper_->proposeReviewIfApplicable();
    EXAlertView::shownAlerts().back()->tapButtonAtIndex(1); // now: review
    EXPECT_TRUE(helper_->reviewed());
    // Comparing the whole list also shows that the "later" and "never" answers opened no URL.
    EXPECT_EQ(EXReviewHelper::recordedOpenedURLs(), std::vector<std::string>{EXReviewHelper::reviewURL(123456789)});
    EXPECT_NE(EXReviewHelper::reviewURL(123456789).find("action=write-review&id=123456789"), std::string::npos);
    helper_->debugMarkAsNotReviewed();
    EXPECT_TRUE(helper_->reviewed()) << "the review date stays";
}

TEST_F(EXReviewHelperTest, PostReviewDirectlyAndTheProductSheet) {
    helper_->postReview();
    auto& d = fnd::UserDefaults::standard();
    EXPECT_TRUE(helper_->reviewed());
    EXPECT_TRUE(d.boolForKey(EXReviewHelper::kDisabledKey));
    // Reviewing without an alert leaves no proposal date, so the date alone does not tell whether
    // the user has been dealt with.
    EXPECT_TRUE(d.objectForKey(EXReviewHelper::kLastProposalDateKey).isNull());

    helper_->showStoreProductViewController();
    ASSERT_EQ(EXStoreProductViewController::presentedSheets().size(), 1u);
    // Held by value and not as a reference into the list, because the list is emptied before
    // `sheet->presented` is read below.
    auto sheet = EXStoreProductViewController::presentedSheets()[0];
    ASSERT_EQ(sheet->parameters.size(), 3u);
    // The parameters are read by position: the identifier comes first, as text, and for the other
    // two just the length is checked.
    EXPECT_EQ(sheet->parameters[0].second, "123456789");
    EXPECT_EQ(sheet->parameters[1].second.size(), 7u);
    EXPECT_EQ(sheet->parameters[2].second.size(), 9u);
    helper_->productViewControllerDidFinish(*sheet);
    EXPECT_TRUE(EXStoreProductViewController::presentedSheets().empty());
    EXPECT_FALSE(sheet->presented);
}

} // namespace
