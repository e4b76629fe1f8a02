/*
 * Checks the player screen against a video whose frames carry their own number, so a test can tell
 * from the picture which moment is shown. The fixture builds a window with a plain root controller
 * and a player controller that is not yet attached to it. One test embeds that controller as a
 * child, the other presents it full screen. Tests move playback on by advancing the driver's
 * clock, then let the main loop run until the expected state arrives.
 */
#include <gtest/gtest.h>

#include "Foundation/MainLoop.h"
#include "Media/FrameNumberMarks.h"
#include "Media/Tests/MediaTestSupport.h"
#include "MediaUI/PlayerViewController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

class PlayerViewControllerTest : public media::test::MediaFolderTest {
protected:
    void SetUp() override {
        MediaFolderTest::SetUp();
        window_ = ui::View::make<ui::Window>(ui::Rect(0, 0, 320, 480));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        root_ = ui::ViewController::make<ui::ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        controller_ = ui::ViewController::make<media::PlayerViewController>();
        // The video has 100 numbered frames, 0 to 99. The tests below expect frame 50 after 2
        // seconds and the end after 4, so it plays at 25 frames a second.
        controller_->setPlayer(media::Player::playerWithPlayerItem(media::PlayerItem::playerItemWithURL(
            fnd::URL::fileURLWithPath(writeNumberedVideo("page.mp4", 100)), rules())));
    }
    void TearDown() override {
        controller_.reset();
        root_.reset();
        driver_.reset();
        window_.reset();
        // Runs what the released objects left on the main queue before the base class takes down
        // its part of the fixture.
        fnd::MainLoop::drain();
        MediaFolderTest::TearDown();
    }
    // The number on the frame the view shows once the main queue has caught up (-1: none).
    int shownNumber(int expected) {
        auto shown = [&] {
            const auto& image = controller_->frameView()->image();
            return image ? media::readFrameNumberMarks(*image->image()->CGImage()) : -1;
        };
        // The result of the wait is ignored on purpose: after a timeout the number really shown is
        // returned, so the failing check prints it.
        fnd::MainLoop::runUntil([&] { return shown() == expected; }, 10);
        return shown();
    }

    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::shared_ptr<ui::ViewController> root_;
    std::shared_ptr<media::PlayerViewController> controller_;
};

TEST_F(PlayerViewControllerTest, InlineShowsFramesFittedAndPlaysAndPauses) {
    controller_->view()->setFrame(ui::Rect(0, 0, 320, 180));
    root_->addChildViewController(controller_);
    root_->view()->addSubview(controller_->view());
    controller_->didMoveToParentViewController(root_.get());
    controller_->view()->layoutIfNeeded();
    EXPECT_TRUE(controller_->doneButton()->isHidden()) << "no Done inline";
    EXPECT_EQ(shownNumber(0), 0);
    // 160 x 96 fitted into 320 x 180: 300 x 180, centred.
    const ui::Rect fitted = controller_->frameView()->imageRectForBounds(controller_->frameView()->bounds());
    // The scale is the smaller of 320 / 160 = 2 and 180 / 96 = 1.875, which leaves 20 of the width
    // over, 10 on each side.
    EXPECT_DOUBLE_EQ(fitted.width(), 300);
    EXPECT_DOUBLE_EQ(fitted.height(), 180);
    EXPECT_DOUBLE_EQ(fitted.x(), 10);
    const auto playImage = controller_->playPauseButton()->imageForState(ui::kControlStateNormal);
    controller_->playPauseButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_EQ(controller_->player()->rate(), 1);
    EXPECT_NE(controller_->playPauseButton()->imageForState(ui::kControlStateNormal), playImage);
    driver_->clock().advance(2.0);
    EXPECT_EQ(shownNumber(50), 50);
    controller_->playPauseButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_EQ(controller_->player()->rate(), 0);
    EXPECT_EQ(controller_->playPauseButton()->imageForState(ui::kControlStateNormal), playImage);
    // The clock runs on while paused; the frame must stay at 50.
    driver_->clock().advance(1.0);
    EXPECT_EQ(shownNumber(50), 50);
}

TEST_F(PlayerViewControllerTest, FullScreenHasDoneAndPlayingAgainAfterTheEndStartsOver) {
    root_->presentViewController(controller_, false);
    driver_->advance(0);
    EXPECT_FALSE(controller_->doneButton()->isHidden());
    auto& player = *controller_->player();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return player.status() == media::PlayerStatus::ReadyToPlay; }, 10));
    controller_->togglePlayback();
    driver_->clock().advance(4.0);
    // Playback stops by itself at the end, and the last frame, 99, stays on screen.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return player.rate() == 0; }, 10));
    EXPECT_EQ(shownNumber(99), 99);
    controller_->togglePlayback();
    EXPECT_EQ(shownNumber(0), 0);
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return player.rate() == 1; }, 10));
    controller_->doneButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    driver_->advance(1.0);
    // Done must stop the player as well as dismiss the controller.
    EXPECT_EQ(player.rate(), 0);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

} // namespace
