#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "System/DesktopLauncher.h"

namespace {

namespace fs = std::filesystem;

// Runs the launcher's real process path against small shell scripts standing in for xdg-open and xdg-mime.
class DesktopLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vindel-launcher-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        launcher().setTestMode(false);
        launcher().setTimeout(10.0);
    }
    void TearDown() override {
        launcher().setTestMode(false);
        launcher().setOpenProgram("xdg-open");
        launcher().setQueryProgram("xdg-mime");
        launcher().setTimeout(10.0);
        launcher().clearOpenedURLs();
        fs::remove_all(folder_);
    }
    static sys::DesktopLauncher& launcher() { return sys::DesktopLauncher::shared(); }
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    fs::path folder_;
};

TEST_F(DesktopLauncherTest, OpenPassesTheURLAsOneArgumentAndReportsTheExitStatus) {
    const fs::path record = folder_ / "arguments";
    launcher().setOpenProgram(
        script("open-ok", std::string("printf '%s|' \"$@\" > ").append(record.string())).string());
    const std::string url = "https://example.org/a b?q=1&x=$(touch /tmp/nope)";
    fnd::Error error;
    EXPECT_TRUE(launcher().openURL(url, &error)) << error.description();
    std::stringstream text;
    text << std::ifstream(record).rdbuf();
    EXPECT_EQ(text.str(), url + "|");

    launcher().setOpenProgram(script("open-fails", "exit 4").string());
    EXPECT_FALSE(launcher().openURL("https://example.org", &error));
    EXPECT_EQ(error.domain, sys::kDesktopLauncherErrorDomain);
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.userInfo.at("status").integerValue(), 4);

    launcher().setOpenProgram((folder_ / "no-such-program").string());
    EXPECT_FALSE(launcher().openURL("https://example.org", &error));
    EXPECT_EQ(error.code, 1);
}

TEST_F(DesktopLauncherTest, AHelperThatDoesNotExitInTimeIsLeftRunningAndReported) {
    launcher().setOpenProgram(script("open-slow", "sleep 5").string());
    launcher().setTimeout(0.2);
    fnd::Error error;
    EXPECT_FALSE(launcher().openURL("https://example.org", &error));
    EXPECT_EQ(error.code, 2);
}

TEST_F(DesktopLauncherTest, CanOpenAsksForTheSchemeHandler) {
    const fs::path record = folder_ / "query";
    launcher().setQueryProgram(
        script("mime", std::string("echo \"$3\" > ")
                           .append(record.string())
                           .append("\n[ \"$3\" = x-scheme-handler/mailto ] && echo thunderbird.desktop\nexit 0"))
            .string());
    EXPECT_TRUE(launcher().canOpenURL("MAILTO:someone@example.org"));
    EXPECT_FALSE(launcher().canOpenURL("gopher://example.org"));
    std::stringstream text;
    text << std::ifstream(record).rdbuf();
    EXPECT_EQ(text.str(), "x-scheme-handler/gopher\n");
    // Files need no scheme handler.
    EXPECT_TRUE(launcher().canOpenURL("/tmp/a.vindelpack"));
    EXPECT_TRUE(launcher().canOpenURL("file:///tmp/a.vindelpack"));
    EXPECT_FALSE(launcher().canOpenURL(""));
}

TEST_F(DesktopLauncherTest, TestModeRecordsAndAnswersFromTheSetSchemes) {
    launcher().setTestMode(true);
    launcher().setOpenProgram((folder_ / "never-run").string());
    launcher().setSchemesWithHandlers({"HTTPS"});
    EXPECT_TRUE(launcher().canOpenURL("https://example.org"));
    EXPECT_FALSE(launcher().canOpenURL("fb://profile"));
    EXPECT_TRUE(launcher().openURL("https://example.org"));
    fnd::Error error;
    EXPECT_FALSE(launcher().openURL("fb://profile", &error));
    EXPECT_EQ(launcher().openedURLs(), (std::vector<std::string>{"https://example.org", "fb://profile"}));
}

TEST(DesktopLauncherSchemeTest, SchemeOfURL) {
    EXPECT_EQ(sys::DesktopLauncher::schemeOfURL("HTTPS://x"), "https");
    EXPECT_EQ(sys::DesktopLauncher::schemeOfURL("x-scheme+1.a:b"), "x-scheme+1.a");
    EXPECT_EQ(sys::DesktopLauncher::schemeOfURL("/tmp/a:b"), "");
    EXPECT_EQ(sys::DesktopLauncher::schemeOfURL("1http://x"), "");
    EXPECT_EQ(sys::DesktopLauncher::schemeOfURL("no scheme"), "");
}

} // namespace
