// The program's end: the will-terminate notification is posted once and leaves the application's state alone, and
// background tasks are counted until each has ended.
#include <gtest/gtest.h>

#include "Foundation/NotificationCenter.h"
#include "UI/Application.h"
#include "UI/ApplicationTermination.h"

namespace {

class ApplicationTerminationTest : public ::testing::Test {
protected:
    void SetUp() override { ui::resetApplicationTerminationForTesting(); }
    void TearDown() override { ui::resetApplicationTerminationForTesting(); }
    static ui::Application& app() { return ui::Application::sharedApplication(); }
};

TEST_F(ApplicationTerminationTest, TheEndIsPostedOnceAndLeavesTheStateAlone) {
    int posted = 0;
    const void* object = nullptr;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        ui::kApplicationWillTerminateNotification, nullptr, nullptr, [&](const fnd::Notification& n) {
            ++posted;
            object = n.object;
        });
    const auto state = app().applicationState();
    EXPECT_FALSE(ui::applicationIsTerminating());
    ui::terminateApplication(app());
    ui::terminateApplication(app()); // already told: ignored
    EXPECT_TRUE(ui::applicationIsTerminating());
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(object, &app());
    EXPECT_EQ(app().applicationState(), state);
}

TEST_F(ApplicationTerminationTest, BackgroundTasksAreCountedUntilEachHasEndedOnce) {
    const auto first = ui::beginBackgroundTask();
    const auto second = ui::beginBackgroundTask();
    EXPECT_NE(first, second);
    EXPECT_EQ(ui::backgroundTaskCount(), 2u);
    ui::endBackgroundTask(first);
    ui::endBackgroundTask(first);        // already ended: ignored
    ui::endBackgroundTask(second + 100); // never begun: ignored
    EXPECT_EQ(ui::backgroundTaskCount(), 1u);
    ui::endBackgroundTask(second);
    EXPECT_EQ(ui::backgroundTaskCount(), 0u);
}

} // namespace
