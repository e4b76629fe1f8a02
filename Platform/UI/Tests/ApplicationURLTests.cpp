/*
 * Checks how the shared application answers requests to open URLs, first with no opener, then with
 * a plain one and with one that reports through a completion. The tests compare what the caller is
 * told, what reaches the opener and what the application records.
 */
#include <gtest/gtest.h>

#include "UI/Application.h"

namespace {

TEST(ApplicationURLTest, OpenedURLsAreRecordedAndHandedToTheInstalledOpener) {
    auto& application = ui::Application::sharedApplication();
    application.resetForTesting();
    // With no handlers installed, opening and asking both answer true, whatever the scheme.
    EXPECT_TRUE(application.openURL("https://example.org"));
    EXPECT_TRUE(application.canOpenURL("fb://x"));

    std::vector<std::string> handed;
    application.setURLHandlers(
        [&](const std::string& url) {
            handed.push_back(url);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            return url.rfind("https:", 0) == 0;
        },
        [](const std::string& url) { return url.rfind("https:", 0) == 0; });
    EXPECT_TRUE(application.openURL("https://example.org/a"));
    EXPECT_FALSE(application.openURL("fb://profile"));
    EXPECT_FALSE(application.canOpenURL("fb://profile"));
    EXPECT_FALSE(application.openURL(""));
    // The empty URL never reached the opener. The record below holds three: the one opened before
    // the handlers were set and these two, the refused one included.
    EXPECT_EQ(handed, (std::vector<std::string>{"https://example.org/a", "fb://profile"}));
    EXPECT_EQ(application.openedURLs().size(), 3u);
    application.resetForTesting();
    EXPECT_TRUE(application.canOpenURL("fb://profile"));
}

} // namespace

namespace {

// With a reporting opener the caller hears how the opening ended; without one, the plain answer at once.
TEST(ApplicationURLTest, OpeningWithACompletionReportsTheOpenersOutcome) {
    auto& application = ui::Application::sharedApplication();
    application.resetForTesting();
    std::vector<std::pair<bool, std::optional<fnd::Error>>> heard;
    auto record = [&](bool opened, const std::optional<fnd::Error>& error) { heard.emplace_back(opened, error); };
    application.openURL("https://example.org", record);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].first);
    EXPECT_FALSE(heard[0].second);

    const fnd::Error failure("com.morvane.desktop-launcher", 3, {{"status", fnd::Value(std::int64_t(4))}});
    std::vector<std::string> handed;
    application.setReportingURLOpener([&](const std::string& url, ui::Application::URLOpenCompletion completion) {
        handed.push_back(url);
        // The plain form of openURL brings no completion, so it must be tested before the call.
        if (completion) {
            completion(false, failure);
        }
    });
    application.openURL("https://example.org/b", record);
    // The plain form goes through the same opener, with nobody to tell.
    EXPECT_TRUE(application.openURL("https://example.org/c"));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(heard[1].first);
    EXPECT_EQ(heard[1].second, failure);
    EXPECT_EQ(handed, (std::vector<std::string>{"https://example.org/b", "https://example.org/c"}));
    EXPECT_EQ(application.openedURLs().size(), 3u);
    // The opener refers to locals of this test, so the shared application is reset before they go
    // out of scope.
    application.resetForTesting();
}

} // namespace
