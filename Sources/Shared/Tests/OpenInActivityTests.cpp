// The open-in activity: which items it takes, what it asks and tells its delegate, and the file it hands to the
// desktop (recorded by the application object in tests).
#include <gtest/gtest.h>

#include <filesystem>

#include "MVOpenInActivity.h"
#include "UI/Application.h"

namespace {

namespace fs = std::filesystem;

class RecordingDelegate : public MVOpenInActivityDelegate {
public:
    void openInActivityWillPresentFromRect(MVOpenInActivity&, ui::Rect* rect, ui::ViewRef* view) override {
        calls.push_back("present");
        *rect = ui::Rect(1, 2, 3, 4);
        *view = nullptr;
    }
    void openInActivityWillBeginSendingToApplication(MVOpenInActivity&, const std::string& application) override {
        calls.push_back("send " + application);
    }
    std::vector<std::string> calls;
};

TEST(OpenInActivityTest, HandsTheFileToTheDesktopsApplicationAfterTellingTheDelegate) {
    ui::Application::sharedApplication().resetForTesting();
    MVOpenInActivity::setApplicationResolver(
        [](const fs::path& file) { return "viewer for " + file.extension().string(); });
    auto activity = std::make_shared<MVOpenInActivity>();
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setDelegate(delegate);
    EXPECT_EQ(activity->activityType(), "com.morvane.open-in-activity");
    EXPECT_FALSE(activity->canPerformWithActivityItems({std::string("text")}));
    EXPECT_TRUE(activity->canPerformWithActivityItems({std::string("text"), fs::path("/tmp/a.vindelpack")}));

    std::optional<bool> finished;
    activity->setFinishHandler([&](bool completed) { finished = completed; });
    activity->prepareWithActivityItems({fs::path("/tmp/a.vindelpack")});
    activity->performActivity();
    EXPECT_EQ(finished, true);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"present", "send viewer for .vindelpack"}));
    EXPECT_EQ(ui::Application::sharedApplication().openedURLs(), (std::vector<std::string>{"/tmp/a.vindelpack"}));

    // Nothing to open: it ends at once, not completed, and tells no one.
    finished.reset();
    activity->setFinishHandler([&](bool completed) { finished = completed; });
    activity->prepareWithActivityItems({std::string("text")});
    activity->performActivity();
    EXPECT_EQ(finished, false);
    EXPECT_EQ(delegate->calls.size(), 2u);
    // The desktop refuses the file: not completed.
    ui::Application::sharedApplication().setURLHandlers([](const std::string&) { return false; }, nullptr);
    finished.reset();
    activity->setFinishHandler([&](bool completed) { finished = completed; });
    activity->prepareWithActivityItems({fs::path("/tmp/b.vindelpack")});
    activity->performActivity();
    EXPECT_EQ(finished, false);
    MVOpenInActivity::setApplicationResolver(nullptr);
    ui::Application::sharedApplication().resetForTesting();
}

} // namespace
