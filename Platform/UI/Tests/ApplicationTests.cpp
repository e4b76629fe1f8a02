/*
 * Follows the shared application through launch, background and foreground, and checks the exact
 * order of what it announces. Delegate calls and notifications go into one log, so each test
 * compares a single list that also shows which of the two comes first. Calls that do not fit the
 * present state must leave no entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "UI/Application.h"

namespace {

// Records the delegate's calls and the notifications, in the order they happen, with the state at that moment.
struct Recorder : ui::ApplicationDelegate {
    std::vector<std::string> log;
    // Joins the call's name and the numeric state, so "resign:0" means the application was still
    // active when it was told. Notifications are logged by name alone.
    void note(const std::string& what, ui::Application& app) {
        log.push_back(what + ":" + std::to_string(int(app.applicationState())));
    }
    bool didFinishLaunching(ui::Application& a) override {
        note("launch", a);
        return true;
    }
    void didBecomeActive(ui::Application& a) override { note("active", a); }
    void willResignActive(ui::Application& a) override { note("resign", a); }
    void didEnterBackground(ui::Application& a) override { note("background", a); }
    void willEnterForeground(ui::Application& a) override { note("foreground", a); }
};

class ApplicationTransitionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application is shared by the whole process, so state left by another test is cleared
        // before the recorder is attached.
        app().resetForTesting();
        recorder_ = std::make_shared<Recorder>();
        app().setDelegate(recorder_);
        token_ = fnd::NotificationCenter::defaultCenter().addObserver(
            "", &app(), nullptr, [this](const fnd::Notification& n) { recorder_->log.push_back(n.name); });
    }
    void TearDown() override {
        // The observer's callback reaches the log through this fixture, so its token is released
        // before the fixture goes away.
        token_.reset();
        app().resetForTesting();
    }
    static ui::Application& app() { return ui::Application::sharedApplication(); }
    std::shared_ptr<Recorder> recorder_;
    std::unique_ptr<fnd::ObservationToken> token_;
};

TEST_F(ApplicationTransitionsTest, LaunchEndsActiveAndRunsOnce) {
    app().launch();
    app().launch();
    EXPECT_TRUE(app().isLaunched());
    EXPECT_EQ(app().applicationState(), ui::ApplicationState::Active);
    // The second launch adds nothing. Launching is announced while the state is still 1, and the
    // delegate hears of each step before the notification is posted.
    const std::vector<std::string> expected = {"launch:1", ui::kApplicationDidFinishLaunchingNotification, "active:0",
                                               ui::kApplicationDidBecomeActiveNotification};
    EXPECT_EQ(recorder_->log, expected);
}

TEST_F(ApplicationTransitionsTest, BackgroundAndForegroundRoundTripIgnoresMisfits) {
    app().launch();
    // Drops the launch entries so that the expected list holds only the round trip.
    recorder_->log.clear();
    app().enterForeground(); // not in the background: ignored
    app().enterBackground();
    app().enterBackground(); // already there: ignored
    EXPECT_EQ(app().applicationState(), ui::ApplicationState::Background);
    app().becomeActive(); // must come to the foreground first: ignored
    app().enterForeground();
    EXPECT_EQ(app().applicationState(), ui::ApplicationState::Inactive);
    app().becomeActive();
    // The numbers fix when the state changes: resigning (0) and entering the foreground (2) are
    // told before the change, entering the background (2) and becoming active (0) after it.
    const std::vector<std::string> expected = {"resign:0",     ui::kApplicationWillResignActiveNotification,
                                               "background:2", ui::kApplicationDidEnterBackgroundNotification,
                                               "foreground:2", ui::kApplicationWillEnterForegroundNotification,
                                               "active:0",     ui::kApplicationDidBecomeActiveNotification};
    EXPECT_EQ(recorder_->log, expected);
}

} // namespace
