/*
 * Plays generated videos whose frames carry their own number, and checks which number is on show
 * at a given clock time. The videos run at 25 frames a second, so the frame due at time t is the
 * whole part of t times 25. Playback time stands still until a test advances the manual clock,
 * while decoding runs on its own thread; a test therefore moves the clock, runs the main loop
 * until the expected state arrives, and then checks it. The last tests cover damaged, unreadable
 * and forbidden sources.
 */
#include <gtest/gtest.h>

#include <random>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Media/FrameNumberMarks.h"
#include "Media/MediaError.h"
#include "Media/Player.h"
#include "MediaTestSupport.h"

namespace fs = std::filesystem;

namespace {

class PlayerTest : public media::test::MediaFolderTest {
protected:
    // The manual clock has to be shared before a player exists, since the player takes its time
    // from the shared clock.
    void SetUp() override {
        MediaFolderTest::SetUp();
        clock_ = std::make_shared<fnd::ManualClock>();
        fnd::Clock::setShared(clock_);
    }
    // The order matters: the player goes first, then the work it left on the main queue runs while
    // the manual clock and the folder still exist.
    void TearDown() override {
        player_.reset();
        fnd::MainLoop::drain();
        fnd::Clock::setShared(nullptr);
        MediaFolderTest::TearDown();
    }

    media::Player& open(const fs::path& path) {
        player_ = media::Player::playerWithPlayerItem(
            media::PlayerItem::playerItemWithURL(fnd::URL::fileURLWithPath(path), rules()));
        // Runs after status and rate changes too, so the same frame number can be recorded several
        // times in a row.
        observer_ = player_->addObserver([this] {
            maxQueued_ = std::max(maxQueued_, player_->queuedFrameCount());
            if (player_->currentFrame())
                shownMarks_.push_back(media::readFrameNumberMarks(*player_->currentFrame()->image));
        });
        return *player_;
    }
    // The number the frame on show carries, after the main queue has caught up with the clock (-1: none yet).
    int shownAfterSettling(int expected) {
        // The result of the wait is ignored because the caller compares the number. The drain
        // afterwards lets a player that runs too far move past the expected frame, so the
        // overshoot is seen.
        fnd::MainLoop::runUntil([&] { return shown() == expected; }, 10);
        fnd::MainLoop::drain();
        return shown();
    }
    int shown() const {
        return player_->currentFrame() ? media::readFrameNumberMarks(*player_->currentFrame()->image) : -1;
    }
    bool settle(const std::function<bool()>& condition) { return fnd::MainLoop::runUntil(condition, 10); }

    std::shared_ptr<fnd::ManualClock> clock_;
    media::PlayerRef player_;
    std::unique_ptr<fnd::ObservationToken> observer_;
    // The longest queue seen at any notification, not a continuous measurement.
    std::size_t maxQueued_ = 0;
    std::vector<int> shownMarks_;
};

TEST_F(PlayerTest, ShowsEachFrameAtItsTimeOnTheSharedClock) {
    auto& player = open(writeNumberedVideo("steps.mp4", 150));
    ASSERT_TRUE(settle([&] { return player.status() == media::PlayerStatus::ReadyToPlay; }));
    EXPECT_EQ(shownAfterSettling(0), 0) << "the first frame shows before playing";
    EXPECT_NEAR(player.currentItem()->duration(), 6.0, 1e-6);
    EXPECT_EQ(player.currentItem()->presentationSize().width, media::test::kWidth);
    player.play();
    // A jump of 50 frames is far more than the queue of 8 holds, so the player has to refill it
    // several times on the way to frame 50.
    clock_->advance(2.0);
    EXPECT_EQ(shownAfterSettling(50), 50);
    EXPECT_NEAR(player.currentFrame()->time, 2.0, 1e-6);
    for (int n = 51; n <= 55; ++n) {
        clock_->advance(0.04);
        EXPECT_EQ(shownAfterSettling(n), n);
    }
    // The clock is now at 2.22 s, and 2.22 times 25 is 55.5, so frame 55 is still due.
    clock_->advance(0.02);
    EXPECT_EQ(shownAfterSettling(55), 55) << "half a frame later the same frame stays";
    EXPECT_LE(maxQueued_, media::Player::kMaxQueuedFrames);
    // Repeats are allowed, but a smaller number after a larger one would mean that playback
    // stepped back.
    EXPECT_TRUE(std::is_sorted(shownMarks_.begin(), shownMarks_.end()));
}

TEST_F(PlayerTest, PauseHoldsTheFrameAndTheTime) {
    auto& player = open(writeNumberedVideo("pause.mp4", 75));
    ASSERT_TRUE(settle([&] { return player.status() == media::PlayerStatus::ReadyToPlay; }));
    player.play();
    clock_->advance(1.0);
    EXPECT_EQ(shownAfterSettling(25), 25);
    player.pause();
    EXPECT_EQ(player.rate(), 0);
    clock_->advance(1.0);
    fnd::MainLoop::drain();
    EXPECT_EQ(shown(), 25);
    EXPECT_NEAR(player.currentTime(), 1.0, 1e-6);
    player.play();
    // Played time is 1.0 + 0.4 = 1.4 s, which is frame 35. If the paused second counted, it would
    // be frame 60, which this video of 75 frames also has.
    clock_->advance(0.4);
    EXPECT_EQ(shownAfterSettling(35), 35);
}

TEST_F(PlayerTest, SeeksForwardsAndBackwards) {
    auto& player = open(writeNumberedVideo("seek.mp4", 150));
    ASSERT_TRUE(settle([&] { return player.status() == media::PlayerStatus::ReadyToPlay; }));
    struct Case {
        double seconds;
        int frame;
    };
    // 5.99 s falls inside the last frame (149.75 gives 149), and -1 is clamped to the start.
    for (const Case c : {Case{3.0, 75}, Case{0.52, 13}, Case{5.99, 149}, Case{0, 0}, Case{-1, 0}}) {
        // Stays empty until the completion runs, which tells a seek still under way from one that
        // reported false.
        std::optional<bool> finished;
        player.seekToTime(c.seconds, [&](bool f) { finished = f; });
        ASSERT_TRUE(settle([&] { return finished.has_value(); })) << c.seconds;
        EXPECT_TRUE(*finished);
        EXPECT_EQ(shown(), c.frame) << c.seconds;
        EXPECT_NEAR(player.currentTime(), std::max(c.seconds, 0.0), 1e-6);
    }
    // A seek overtaken by another reports false; the second one lands.
    std::vector<bool> results;
    player.seekToTime(1.0, [&](bool f) { results.push_back(f); });
    player.seekToTime(2.0, [&](bool f) { results.push_back(f); });
    ASSERT_TRUE(settle([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(shown(), 50);
    // Playing on from the seek's frame.
    player.play();
    // From 2.0 s to 2.2 s, so frame 55: the clock starts from the position of the seek.
    clock_->advance(0.2);
    EXPECT_EQ(shownAfterSettling(55), 55);
}

TEST_F(PlayerTest, PostsTheEndOnceAndStops) {
    auto& player = open(writeNumberedVideo("end.mp4", 10));
    int ends = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(media::kPlayerItemDidPlayToEndTimeNotification,
                                                                      player.currentItem().get(), nullptr,
                                                                      [&](const fnd::Notification&) { ++ends; });
    ASSERT_TRUE(settle([&] { return player.status() == media::PlayerStatus::ReadyToPlay; }));
    player.play();
    // Ten frames last 0.4 s. Frame 9 is due from 0.36 s, so at 0.38 s it is on show and the end
    // has not come.
    clock_->advance(0.38);
    EXPECT_EQ(shownAfterSettling(9), 9);
    EXPECT_EQ(ends, 0) << "the last frame still has its time";
    clock_->advance(0.02);
    ASSERT_TRUE(settle([&] { return ends == 1; }));
    EXPECT_EQ(player.rate(), 0);
    EXPECT_NEAR(player.currentTime(), 0.4, 1e-6);
    // Time going on after the end must neither post a second notification nor change the frame.
    clock_->advance(1.0);
    fnd::MainLoop::drain();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(shown(), 9);
}

TEST_F(PlayerTest, DamageHalfwayFailsAndKeepsTheLastGoodFrame) {
    const fs::path path = writeNumberedVideo("damaged.mp4", 40);
    // The damage starts halfway through the frame bytes, which is only roughly frame 20 because
    // frames differ in size. Hence the loose lower bound of 10 below.
    damageFramesFrom(path, 20, 40);
    auto& player = open(path);
    std::string reason;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        media::kPlayerItemFailedToPlayToEndTimeNotification, player.currentItem().get(), nullptr,
        [&](const fnd::Notification& n) { reason = n.userInfo.at("error").stringValue(); });
    ASSERT_TRUE(settle([&] { return player.status() == media::PlayerStatus::ReadyToPlay; }));
    player.play();
    // Steps one frame at a time, so good frames get their turn on show before the failure. Forty
    // steps of 0.04 s cover the whole 1.6 s.
    for (int step = 0; step < 40 && player.status() != media::PlayerStatus::Failed; ++step) {
        clock_->advance(0.04);
        fnd::MainLoop::runUntil([&] { return player.status() == media::PlayerStatus::Failed; }, 0.05);
    }
    ASSERT_TRUE(settle([&] { return player.status() == media::PlayerStatus::Failed; }));
    ASSERT_TRUE(player.error());
    EXPECT_EQ(player.error()->code, media::kMediaErrorDecodeFailed);
    EXPECT_EQ(player.currentItem()->status(), media::PlayerItemStatus::Failed);
    EXPECT_EQ(player.rate(), 0);
    EXPECT_EQ(reason, player.error()->localizedDescription());
    ASSERT_TRUE(player.currentFrame());
    // Compares the number read from the pixels with the index given by the reader, so a garbled
    // picture would not pass.
    EXPECT_EQ(shown(), player.currentFrame()->index) << "the frame on show is a good one";
    EXPECT_GE(shown(), 10);
    player.play();
    EXPECT_EQ(player.rate(), 0) << "a failed player does not play";
}

TEST_F(PlayerTest, UnreadableItemsFailWithTheReason) {
    std::vector<char> noise(5000);
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(3);
    for (char& c : noise)
        c = char(random());
    writeBytes("noise.mp4", noise);
    writeBytes("audio.wav", silentWave(4000));
    struct Case {
        fnd::URL url;
        std::int64_t code;
        const char* reason;
    };
    // The first two files may be opened but hold no usable video; the last two are refused by the
    // rules, one for its folder and one for its host. The clock never advances here, so no failure
    // can come from a timeout on it.
    const Case cases[] = {
        {fnd::URL::fileURLWithPath(folder() / "noise.mp4"), media::kMediaErrorCannotOpen, "Invalid data"},
        {fnd::URL::fileURLWithPath(folder() / "audio.wav"), media::kMediaErrorCannotOpen, "no video stream"},
        {fnd::URL::fileURLWithPath("/etc/hostname"), media::kMediaErrorNotAllowed, "files are read only from"},
        {*fnd::URL::parse("http://192.0.2.1/video.mp4"), media::kMediaErrorNotAllowed, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        player_ = media::Player::playerWithPlayerItem(media::PlayerItem::playerItemWithURL(c.url, rules()));
        ASSERT_TRUE(settle([&] { return player_->status() == media::PlayerStatus::Failed; })) << c.url.absoluteString();
        EXPECT_EQ(player_->error()->code, c.code) << player_->error()->localizedDescription();
        EXPECT_NE(player_->error()->localizedDescription().find(c.reason), std::string::npos)
            << player_->error()->localizedDescription();
        EXPECT_FALSE(player_->currentFrame());
    }
}

} // namespace
