#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/URL.h"
#include "Foundation/UserDefaults.h"
#include "System/DesktopLauncher.h"
#include "System/SocialAccounts.h"
#include "System/SocialCompose.h"

namespace {

namespace fs = std::filesystem;

class SocialComposeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vindel-social-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        fnd::Sandbox::setRoot(folder_ / "sandbox");
        fnd::UserDefaults::resetStandard();
    }
    void TearDown() override {
        sys::DesktopLauncher::shared().setOpenProgram("xdg-open");
        sys::DesktopLauncher::shared().setTestMode(false);
        sys::DesktopLauncher::shared().clearOpenedURLs();
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(folder_);
    }
    // Posts and waits for the outcome on the main queue.
    std::pair<bool, std::optional<fnd::Error>> post(const std::string& service) {
        std::optional<std::pair<bool, std::optional<fnd::Error>>> outcome;
        sys::SocialCompose::post(
            service, "Notes & pages", {"https://example.org/app?id=1"},
            [&](bool opened, const std::optional<fnd::Error>& error) { outcome.emplace(opened, error); });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return outcome.has_value(); }, 10));
        return outcome.value_or(std::pair<bool, std::optional<fnd::Error>>{false, std::nullopt});
    }
    fs::path folder_;
};

// Only the services the user lists are offered, by full identifier or short name, and only those with a share
// page; none by default.
TEST_F(SocialComposeTest, AvailabilityFollowsTheListedServices) {
    using sys::SocialCompose;
    EXPECT_FALSE(SocialCompose::isAvailableForServiceType(sys::kSocialServiceTypeTwitter));
    fnd::UserDefaults::standard().setObject(
        sys::kSocialServicesDefaultsKey,
        fnd::Value(fnd::Array{fnd::Value("Twitter"), fnd::Value("social.service.sinaweibo"), fnd::Value("myspace")}));
    EXPECT_TRUE(SocialCompose::isAvailableForServiceType(sys::kSocialServiceTypeTwitter));
    EXPECT_TRUE(SocialCompose::isAvailableForServiceType(sys::kSocialServiceTypeSinaWeibo));
    EXPECT_FALSE(SocialCompose::isAvailableForServiceType(sys::kSocialServiceTypeFacebook));
    EXPECT_FALSE(SocialCompose::isAvailableForServiceType("social.service.myspace"));
    fnd::UserDefaults::standard().setObject(sys::kSocialServicesDefaultsKey, fnd::Value("facebook"));
    EXPECT_TRUE(SocialCompose::isAvailableForServiceType(sys::kSocialServiceTypeFacebook));
    EXPECT_FALSE(SocialCompose::isAvailableForServiceType(sys::kSocialServiceTypeTwitter));
}

// Each share page is https on the service's host and carries the text and the link, escaped.
TEST_F(SocialComposeTest, SharePagesCarryTheTextAndTheLinkEscaped) {
    for (const std::string service :
         {sys::kSocialServiceTypeTwitter, sys::kSocialServiceTypeFacebook, sys::kSocialServiceTypeSinaWeibo}) {
        SCOPED_TRACE(service);
        const std::string page = sys::SocialCompose::shareURL(service, "Notes & pages", {"https://example.org/a?b=1"});
        const auto url = fnd::URL::parse(page);
        ASSERT_TRUE(url) << page;
        EXPECT_EQ(url->scheme(), "https");
        std::vector<std::string> values;
        for (const auto& item : url->queryItems()) {
            values.push_back(item.value.value_or(""));
        }
        EXPECT_NE(std::find(values.begin(), values.end(), "Notes & pages"), values.end()) << page;
        EXPECT_NE(std::find(values.begin(), values.end(), "https://example.org/a?b=1"), values.end()) << page;
    }
    EXPECT_EQ(sys::SocialCompose::shareURL("social.service.myspace", "x", {}), "");
}

// Post opens the share page through xdg-open; a missing or failing helper comes back as the launcher's error,
// naming the program and its status.
TEST_F(SocialComposeTest, PostOpensTheSharePageAndReportsAFailingHelper) {
    auto& launcher = sys::DesktopLauncher::shared();
    launcher.setTestMode(true);
    launcher.setSchemesWithHandlers({"https"});
    auto [opened, error] = post(sys::kSocialServiceTypeTwitter);
    EXPECT_TRUE(opened);
    EXPECT_EQ(launcher.openedURLs(),
              std::vector<std::string>{sys::SocialCompose::shareURL(sys::kSocialServiceTypeTwitter, "Notes & pages",
                                                                    {"https://example.org/app?id=1"})});
    launcher.setTestMode(false);

    const fs::path failing = folder_ / "failing-open";
    std::ofstream(failing) << "#!/bin/sh\nexit 4\n";
    chmod(failing.c_str(), 0755);
    struct Case {
        std::string program;
        std::int64_t code;
        std::string said;
    };
    for (const auto& c : {Case{failing.string(), 3, "status 4"}, Case{(folder_ / "absent").string(), 1, "absent"}}) {
        SCOPED_TRACE(c.program);
        launcher.setOpenProgram(c.program);
        auto [failed, reason] = post(sys::kSocialServiceTypeFacebook);
        EXPECT_FALSE(failed);
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->domain, sys::kDesktopLauncherErrorDomain);
        EXPECT_EQ(reason->code, c.code);
        EXPECT_NE(reason->localizedDescription().find(c.said), std::string::npos) << reason->localizedDescription();
    }
}

} // namespace
