/*
 * Checks which guidance text a page detection leads to, when it is spoken, and how long it holds
 * back the next one. didDetect answers the spoken text or nothing; speaking sets a mark that keeps
 * later detections silent until announcementDidFinish or a re-enable four seconds later clears it.
 * The re-enables depend on a shared manual clock and the main loop, so a test has to advance the
 * clock and drain the loop before it can see their effect.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "MXCameraGuidance.h"
#include "UI/Accessibility.h"

namespace {

class GuidanceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<fnd::ManualClock>();
        fnd::Clock::setShared(clock_);
        // The first function records what would be spoken. The second wraps each key in angle
        // brackets, so an expected text such as <camera_guide_up_ax> proves that the key went
        // through the lookup.
        guidance_ = std::make_unique<MXCameraGuidance>([this](const std::string& text) { spoken_.push_back(text); },
                                                       [](const std::string& key) { return "<" + key + ">"; });
    }
    void TearDown() override {
        // The guidance goes before the loop is drained, so calls still queued run without it, and
        // the manual clock is taken away last.
        guidance_.reset();
        fnd::MainLoop::drain();
        fnd::Clock::setShared(nullptr);
    }
    void advance(double seconds) {
        clock_->advance(seconds);
        fnd::MainLoop::drain();
    }

    std::shared_ptr<fnd::ManualClock> clock_;
    std::unique_ptr<MXCameraGuidance> guidance_;
    std::vector<std::string> spoken_;
};

TEST(MXCameraGuidance, TextsByDetectionAndHint) {
    struct Case {
        bool detected;
        int hint;
        const char* key;
        bool isHint;
    };
    // Hints 1 to 6 count only with a page in view. 0, 7 and -1 fall back to the plain page text,
    // and without a page the hint is ignored.
    const Case cases[] = {
        {true, 1, "camera_guide_away_ax", true},
        {true, 2, "camera_guide_back_ax", true},
        {true, 3, "camera_guide_up_ax", true},
        {true, 4, "camera_guide_left_ax", true},
        {true, 5, "camera_guide_down_ax", true},
        {true, 6, "camera_guide_right_ax", true},
        {true, 0, "camera_guide_page_detected_ax", false},
        {true, 7, "camera_guide_page_detected_ax", false},
        {true, -1, "camera_guide_page_detected_ax", false},
        {false, 3, "camera_guide_no_page_ax", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hint));
        EXPECT_EQ(MXCameraGuidance::textKeyForDetection(c.detected, c.hint), c.key);
        EXPECT_EQ(MXCameraGuidance::isHint(c.detected, c.hint), c.isHint);
    }
}

TEST_F(GuidanceFixture, AHintIsRepeatedAtMostEveryFourSecondsWhileFramesKeepComing) {
    // A detection every 0.1 s, all with hint 3, for 10 s: spoken at 0, 4 and 8 s. Each detection asks for its own
    // re-enable, so the first one, 4 s after the announcement, is not put off by the later frames.
    std::vector<double> times;
    for (int frame = 0; frame < 100; ++frame) {
        if (guidance_->didDetect(true, 3, false))
            times.push_back(frame * 0.1);
        advance(0.1);
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.0, 1e-9);
    // One frame of slack, as the times are sums of 0.1 s steps.
    EXPECT_NEAR(times[1], 4.0, 0.11);
    EXPECT_NEAR(times[2], 8.0, 0.11);
    EXPECT_EQ(spoken_, std::vector<std::string>(3, "<camera_guide_up_ax>"));
}

TEST_F(GuidanceFixture, TheEndOfAnAnnouncementAllowsTheNextHintAtOnce) {
    EXPECT_TRUE(guidance_->didDetect(true, 1, false));
    // Even a different hint is refused while the first is being spoken.
    EXPECT_FALSE(guidance_->didDetect(true, 6, false));
    guidance_->announcementDidFinish();
    EXPECT_EQ(guidance_->didDetect(true, 6, false), "<camera_guide_right_ax>");
}

TEST_F(GuidanceFixture, PageDetectedAndNoPageAreSpokenOncePerChange) {
    EXPECT_EQ(guidance_->didDetect(true, 0, false), "<camera_guide_page_detected_ax>");
    advance(4.0);
    ASSERT_FALSE(guidance_->speakingAnnouncement());
    // Unchanged: nothing spoken, but the re-enable is scheduled again.
    EXPECT_FALSE(guidance_->didDetect(true, 0, false));
    EXPECT_EQ(guidance_->pendingReenableCount(), 1u);
    // The silent detection before did not set the speaking mark, so this change is spoken at once
    // although a re-enable is still pending.
    EXPECT_EQ(guidance_->didDetect(false, 0, false), "<camera_guide_no_page_ax>");
    advance(4.0);
    // The hint differs but is ignored without a page, so the text equals the last one and stays
    // unspoken.
    EXPECT_FALSE(guidance_->didDetect(false, 2, false));
    EXPECT_EQ(guidance_->lastAnnouncement(), "<camera_guide_no_page_ax>");
    EXPECT_EQ(spoken_.size(), 2u);
}

TEST_F(GuidanceFixture, NothingIsSpokenWhileAPictureIsTaken) {
    EXPECT_FALSE(guidance_->didDetect(true, 4, true));
    EXPECT_FALSE(guidance_->didDetect(false, 0, true));
    EXPECT_TRUE(spoken_.empty());
    EXPECT_FALSE(guidance_->speakingAnnouncement());
    // The same hint is spoken now, which shows that the two detections during the picture left no
    // trace.
    EXPECT_EQ(guidance_->didDetect(true, 4, false), "<camera_guide_left_ax>");
}

TEST_F(GuidanceFixture, CancelledReenablesNeverFire) {
    guidance_->didDetect(true, 5, false);
    guidance_->cancelPendingReenables();
    EXPECT_EQ(guidance_->pendingReenableCount(), 0u);
    advance(10.0);
    // Nothing else has cleared the mark, so even after 10 s the guidance counts as speaking and
    // refuses the hint.
    EXPECT_TRUE(guidance_->speakingAnnouncement());
    EXPECT_FALSE(guidance_->didDetect(true, 5, false));
}

TEST(MXCameraGuidanceAnnouncer, TheDefaultAnnouncerPostsAnAccessibilityAnnouncement) {
    ui::resetAccessibilityForTesting();
    {
        // An empty announcer function selects the default one. The scope ends the guidance before
        // the loop is drained below.
        MXCameraGuidance guidance({}, [](const std::string& key) { return key; });
        guidance.didDetect(true, 2, false);
    }
    const auto& posts = ui::accessibilityRecordedPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].notification, ui::AccessibilityNotification::Announcement);
    EXPECT_EQ(posts[0].argument, "camera_guide_back_ax");
    ui::resetAccessibilityForTesting();
    fnd::MainLoop::drain();
}

} // namespace
