// The tutorial video page: one resolution per play however often it is tapped, the video played inline on the shared
// clock, a resolution forgotten when the page goes, get started, the full-screen player of a phone, and the alert
// that a damaged or foreign video gives, leaving the last good frame and the play button.
#include <gtest/gtest.h>

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/PollWait.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "Media/FrameNumberMarks.h"
#include "MediaTestSupport.h"
#include "UI/AlertController.h"
#include "UI/Layer.h"
#include "UI/Tests/WindowFixture.h"
#include "VDFullscreenPlayerViewController.h"
#include "VDWelcomePageVideoViewController.h"
#include "VDWelcomeTransitioningDelegate.h"
#include "VDWelcomeViewController.h"

namespace fs = std::filesystem;

namespace {

// A loopback server of the test folder's videos ("/videos/NAME"), the tutorial address that redirects to one
// ("/to/NAME") and one that answers only once the test lets it ("/slow").
class VideoPageTest : public media::test::MediaFolderTest, protected ui::test::WindowFixture {
protected:
    // The base class comes first because folder() is used right after it. The routes and the
    // logger are registered before the thread starts to listen, so no request can arrive before
    // they exist.
    void SetUp() override {
        MediaFolderTest::SetUp();
        fnd::Sandbox::setRoot(folder() / "sandbox");
        fnd::UserDefaults::resetStandard();
        server_.set_mount_point("/videos", folder().string());
        // The captured name is carried over: "/to/tutorial.mp4" redirects to
        // "/videos/tutorial.mp4". The library uses Get handlers for HEAD requests as well, which
        // is the method the resolver sends first.
        server_.Get(R"(/to/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(url("/videos/" + std::string(request.matches[1])), 302);
        });
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // Waiting releases the mutex, so the test and the logger can still take it. The flag
            // is checked as well as the signal, so an answer allowed before the request arrives is
            // not missed. The 20 seconds keep a failed test from hanging for good.
            slowAnswerAllowed_.wait_for(lock, std::chrono::seconds(20), [this] { return slowAnswers_; });
            response.set_redirect(url("/videos/tutorial.mp4"), 302);
        });
        // Runs on the server's threads while the test reads the list, hence the lock.
        server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.method + " " + request.path);
        });
        // Binding picks a free port, so parallel runs do not collide. It is stored before the
        // thread starts, because the handlers build their redirects from it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The server offers no signal of its own that it listens: its thread sets is_running() as it starts (a
        // stop() before that would be lost).
        ASSERT_TRUE(fnd::test::pollUntil([this] { return server_.is_running(); }, 10, 0.001));
    }
    // The sheet goes first. The slow answer is then let through before the server stops, as a
    // handler still waiting would hold up the join. The thread has to be joined before the members
    // it uses are destroyed, and the drain after it runs whatever the last answers left on the
    // main queue.
    void TearDown() override {
        closeWindow(0);
        sheet_.reset();
        presenter_.reset();
        letSlowAnswer();
        server_.stop();
        thread_.join();
        fnd::MainLoop::drain();
        fnd::Device::setCurrentForTesting(std::nullopt);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        MediaFolderTest::TearDown();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy made under the lock, so the caller can search it while the server goes on
    // logging.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The flag is set under the lock and the signal sent after releasing it, so the woken handler
    // need not wait for the mutex. The flag stays set: later slow requests are answered at once,
    // and a second call from TearDown does no harm.
    void letSlowAnswer() {
        {
            std::lock_guard lock(mutex_);
            slowAnswers_ = true;
        }
        slowAnswerAllowed_.notify_all();
    }

    // The sheet on its video page in a window of `size`.
    VDWelcomePageVideoViewController& showVideoPage(ui::Size size = {768, 1024}) {
        makeWindow(ui::Rect(0, 0, size.width, size.height));
        presenter_ = ui::ViewController::make();
        showRoot(presenter_);
        sheet_ = ui::ViewController::make<VDWelcomeViewController>();
        delegate_ = std::make_shared<VDWelcomeTransitioningDelegate>();
        sheet_->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
        sheet_->setTransitioningDelegate(delegate_);
        presenter_->presentViewController(sheet_, false);
        driver->advance(0.1);
        // Two steps lead from the first page to the third, each given a second of test time so
        // that one page change ends before the next begins.
        sheet_->nextPageAction();
        driver->advance(1);
        sheet_->nextPageAction();
        driver->advance(1);
        EXPECT_EQ(sheet_->currentPageIndex(), 2u);
        // The reference belongs to the sheet and is valid only as long as that lives. The cast
        // throws if the third page is of another class.
        return dynamic_cast<VDWelcomePageVideoViewController&>(*sheet_->contentViewControllers()[2]);
    }
    // tutorialVideoURL() reads this default at each call, so a test can change the address between
    // two plays on the same page.
    void setTutorialAddress(const std::string& address) {
        fnd::UserDefaults::standard().setObject(kVDTutorialVideoURLDefault, fnd::Value(address));
    }
    // Sends the event straight to the button instead of touching the screen, so a second tap
    // arrives even when the first has hidden the button.
    static void tapPlay(VDWelcomePageVideoViewController& page) {
        page.playVideoButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    }
    // Null while the sheet presents nothing, and also when it presents something other than an
    // alert.
    ui::AlertController* alert() const { return dynamic_cast<ui::AlertController*>(sheet_->presentedViewController()); }
    // The number on the frame the inline player shows once the main queue has caught up (-1: none).
    static int shownNumber(VDWelcomePageVideoViewController& page, int expected) {
        auto shown = [&] {
            const auto& player = page.playerViewController();
            const auto& image = player ? player->frameView()->image() : nullptr;
            return image ? media::readFrameNumberMarks(*image->image()->CGImage()) : -1;
        };
        fnd::MainLoop::runUntil([&] { return shown() == expected; }, 10);
        return shown();
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards requests_ and slowAnswers_, which the server's threads and the test both use.
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::condition_variable slowAnswerAllowed_;
    bool slowAnswers_ = false;
    ui::ViewControllerRef presenter_;
    std::shared_ptr<VDWelcomeViewController> sheet_;
    // The controllers and this delegate are kept by the fixture, so a test can still examine them
    // after the sheet has been dismissed.
    std::shared_ptr<VDWelcomeTransitioningDelegate> delegate_;
};

TEST_F(VideoPageTest, TwoTapsResolveOnceAndTheRedirectedVideoPlaysInlineOnTheSharedClock) {
    writeNumberedVideo("tutorial.mp4", 100);
    setTutorialAddress(url("/to/tutorial.mp4"));
    auto& page = showVideoPage();
    EXPECT_EQ(page.videoPlayerContainerView()->ratio(), 16.0 / 9.0);
    EXPECT_EQ(page.detailTextLabel()->text(), std::optional<std::string>(ex_translate("welcome_video_title")));
    tapPlay(page);
    tapPlay(page);
    EXPECT_TRUE(page.fetchingVideoURL());
    EXPECT_TRUE(page.playVideoButton()->isHidden());
    EXPECT_TRUE(page.activityIndicatorView()->isAnimating());
    // Resolving and loading go through a real socket, so this waits in real time and not on the
    // test clock.
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            return page.playerViewController() &&
                   page.playerViewController()->player()->status() == media::PlayerStatus::ReadyToPlay;
        },
        20));
    EXPECT_FALSE(page.activityIndicatorView()->isAnimating());
    // The list also holds the requests that fetch the video itself, so only the HEAD to the
    // redirecting address is counted.
    const auto sent = requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "HEAD /to/tutorial.mp4"), 1) << "one resolution for two taps";
    EXPECT_EQ(page.playerViewController()->view()->superview(), page.videoPlayerContainerView().get());
    EXPECT_EQ(shownNumber(page, 0), 0);
    // The player follows the driver's clock: two seconds move it from frame 0 to frame 50, which
    // is 25 frames a second.
    driver->clock().advance(2.0);
    EXPECT_EQ(shownNumber(page, 50), 50);

    // Get started rewinds and pauses the video, marks the welcome as seen and closes the sheet.
    const auto player = page.playerViewController()->player();
    page.closeButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    // Checked before the clock moves, so the pause and the rewind have to happen within the
    // button's action and not at the end of the dismissal.
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(player->currentTime(), 0);
    EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey(kVDSkipWelcomeSheetDefault));
    driver->advance(1);
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);
    EXPECT_EQ(page.playerViewController()->player(), player) << "the player goes with the sheet, not before";
}

TEST_F(VideoPageTest, SwipingBackWhileResolvingShowsNothing) {
    writeNumberedVideo("tutorial.mp4", 10);
    // The address would lead to a playable video once answered, so it is only the cancelling that
    // keeps the player away.
    setTutorialAddress(url("/slow"));
    auto& page = showVideoPage();
    tapPlay(page);
    const ui::Rect card = sheet_->sheetView()->convertRectToView(sheet_->sheetView()->bounds(), nullptr);
    std::vector<ui::Point> path;
    for (int i = 0; i <= 10; ++i)
        path.push_back({card.minX() + 20 + (card.width() - 40) * i / 10, card.midY()});
    // A drag from left to right goes back one page, while the server is still holding its answer.
    driver->drag(path, 0.2);
    driver->advance(1);
    EXPECT_EQ(sheet_->currentPageIndex(), 1u);
    // The list is emptied as the page goes, before any answer has come.
    EXPECT_TRUE(page.pendingVideoURLResolutionTransactions().empty());
    // The late answer still travels the whole way: the resolver no longer finds its identifier and
    // reports it as cancelled, and the page has to return to its play button without a player or
    // an alert.
    letSlowAnswer();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !page.fetchingVideoURL(); }, 10));
    fnd::MainLoop::drain();
    EXPECT_FALSE(page.playerViewController());
    EXPECT_EQ(sheet_->presentedViewController(), nullptr) << "no alert either";
    EXPECT_FALSE(page.playVideoButton()->isHidden());
    EXPECT_FALSE(page.activityIndicatorView()->isAnimating());
}

TEST_F(VideoPageTest, ADamagedOrForeignVideoAlertsWithTheReasonAndKeepsTheLastGoodFrame) {
    std::vector<char> noise(5000);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : noise)
        c = char(random());
    writeBytes("noise.mp4", noise);
    const auto whole = readBytes(writeNumberedVideo("whole.mp4", 20));
    // Keeps the first third of a good file, so it starts like a video and then breaks off.
    writeBytes("truncated.mp4", std::vector<char>(whole.begin(), whole.begin() + long(whole.size() / 3)));
    writeBytes("audio.wav", silentWave(4000));
    damageFramesFrom(writeNumberedVideo("damaged.mp4", 40), 20, 40);
    struct Case {
        const char* name;
        const char* reason;
        bool framesShown;
    };
    // One page serves all four cases, so each also shows that the page can play again after the
    // failure before it.
    auto& page = showVideoPage();
    for (const Case& c : {Case{"noise.mp4", "Invalid data", false}, Case{"truncated.mp4", "Invalid data", false},
                          Case{"audio.wav", "no video stream", false}, Case{"damaged.mp4", "", true}}) {
        setTutorialAddress(url(std::string("/to/") + c.name));
        tapPlay(page);
        // Playing needs the test clock, while loading and decoding need real time, so each step
        // moves both. The 0.04 seconds are one frame at 25 a second, and 200 steps cover 8 seconds
        // of video. The loop ends as soon as the alert is up.
        for (int step = 0; step < 200 && !alert(); ++step) {
            driver->clock().advance(0.04);
            fnd::MainLoop::runUntil([&] { return alert() != nullptr; }, 0.05);
        }
        ASSERT_TRUE(alert()) << c.name;
        driver->advance(0.5);
        EXPECT_EQ(alert()->title(), std::optional<std::string>(ex_translate("welcome_video_load_error")));
        // A missing translation would come back as the key itself, and the comparison above would
        // then pass without any real title.
        EXPECT_NE(ex_translate("welcome_video_load_error"), "welcome_video_load_error");
        const std::string message = alert()->message().value_or("");
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.name), std::string::npos) << "names the video: " << message;
        EXPECT_FALSE(page.playVideoButton()->isHidden()) << c.name;
        EXPECT_FALSE(page.fetchingVideoURL());
        if (c.framesShown) {
            const auto& image = page.playerViewController()->frameView()->image();
            ASSERT_TRUE(image) << "the last good frame stays";
            // A lower bound, so the test does not depend on exactly which frame was the last to
            // decode before the damage.
            EXPECT_GE(media::readFrameNumberMarks(*image->image()->CGImage()), 10);
        }
        // The alert has to be gone before the next case, or the loop above would find the old one
        // at once and check it against the wrong file.
        sheet_->dismissViewControllerAnimated(false);
        driver->advance(0.1);
        ASSERT_FALSE(alert());
    }
}

TEST_F(VideoPageTest, AsAPhoneTheVideoPlaysFullScreenWhileTheSheetFadesOut) {
    fnd::Device phone = fnd::Device::current();
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    // Set before the page is built, so the sheet and its pages find a phone from the start.
    fnd::Device::setCurrentForTesting(phone);
    auto& page = showVideoPage({320, 568});
    // SetUp has reset the defaults and no address is set here, so tutorialVideoURL() falls back to
    // the file in the bundle and the server is not involved.
    tapPlay(page); // the bundled tutorial
    // The address is resolved off the main queue; the full-screen player is presented once it has come, and the
    // sheet fades once the presentation has run on the clock.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return page.fullscreenPlayerViewController() != nullptr; }, 20));
    driver->advance(1);
    auto* fullscreen = page.fullscreenPlayerViewController();
    ASSERT_NE(fullscreen, nullptr);
    EXPECT_EQ(sheet_->presentedViewController(), fullscreen);
    EXPECT_EQ(fullscreen->supportedInterfaceOrientations(), ui::kInterfaceOrientationMaskAll);
    EXPECT_TRUE(fullscreen->shouldAutorotate());
    // The sheet is only transparent: it remains presented beneath the player and has to fade back
    // in when the player closes.
    EXPECT_EQ(sheet_->view()->alpha(), 0);
    EXPECT_TRUE(page.hasPresentedFullScreenPlayer());
    EXPECT_FALSE(page.playerViewController()) << "no inline player on a phone";

    fullscreen->done();
    // Small steps stop right after the player has gone, while the sheet's fade back is still
    // running and can be examined. One long step would finish the fade as well.
    for (int step = 0; step < 100 && sheet_->presentedViewController(); ++step)
        driver->advance(0.02);
    ASSERT_EQ(sheet_->presentedViewController(), nullptr);
    EXPECT_FALSE(page.hasPresentedFullScreenPlayer());
    auto fade = sheet_->view()->layer()->animationForKey("opacity");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration(), 0.2);
    driver->advance(0.25);
    EXPECT_EQ(sheet_->view()->alpha(), 1);
    EXPECT_EQ(presenter_->presentedViewController(), sheet_.get());
}

} // namespace
