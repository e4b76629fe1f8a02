#include <gtest/gtest.h>

#include "UI/Application.h"

namespace {

TEST(ApplicationURLTest, OpenedURLsAreRecordedAndHandedToTheInstalledOpener) {
    auto& application = ui::Application::sharedApplication();
    application.resetForTesting();
    EXPECT_TRUE(application.openURL("https://example.org"));
    EXPECT_TRUE(application.canOpenURL("fb://x"));

    std::vector<std::string> handed;
    application.setURLHandlers(
        [&](const std::string& url) {
            handed.push_back(url);
            return url.rfind("https:", 0) == 0;
        },
        [](const std::string& url) { return url.rfind("https:", 0) == 0; });
    EXPECT_TRUE(application.openURL("https://example.org/a"));
    EXPECT_FALSE(application.openURL("fb://profile"));
    EXPECT_FALSE(application.canOpenURL("fb://profile"));
    EXPECT_FALSE(application.openURL(""));
    EXPECT_EQ(handed, (std::vector<std::string>{"https://example.org/a", "fb://profile"}));
    EXPECT_EQ(application.openedURLs().size(), 3u);
    application.resetForTesting();
    EXPECT_TRUE(application.canOpenURL("fb://profile"));
}

} // namespace
