#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "System/AnalyticsRecorder.h"
#include "System/CrashReporter.h"
#include "System/RemoteNotifications.h"

namespace {

namespace fs = std::filesystem;

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vindel-system-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        fnd::UserDefaults::resetStandard();
    }
    void TearDown() override {
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }
    static std::string contents(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_;
};

using CrashReporterTest = SandboxTest;

TEST_F(CrashReporterTest, ReportsLandInTheSandbox) {
    auto& reporter = sys::CrashReporter::shared();
    reporter.configure("0123456789abcdef0123456789abcdef");
    const fs::path first = reporter.writeReport("first");
    const fs::path second = reporter.writeReport("second");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << "two reports in one second must not overwrite each other";
    EXPECT_EQ(first.parent_path(), root_ / "Library/Caches/CrashReports");
    EXPECT_NE(contents(first).find("Identifier: 0123456789abcdef0123456789abcdef\nReason: first"), std::string::npos);
    EXPECT_EQ(sys::CrashReporter::pendingReports().size(), 2u);
}

TEST_F(CrashReporterTest, FatalSignalAndUncaughtExceptionWriteAReportAndStillKill) {
    // Forked without re-running the program, so the child writes into this test's sandbox.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            sys::CrashReporter::shared().configure("feedfeedfeedfeedfeedfeedfeedfeed");
            sys::CrashReporter::shared().start();
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_DEATH(
        {
            sys::CrashReporter::shared().start();
            std::thread([] { throw std::runtime_error("broken invariant"); }).join();
        },
        "");
    const auto reports = sys::CrashReporter::pendingReports();
    ASSERT_EQ(reports.size(), 2u);
    std::string all = contents(reports[0]) + contents(reports[1]);
    EXPECT_NE(all.find("Reason: signal 11 (SEGV)"), std::string::npos) << all;
    EXPECT_NE(all.find("Reason: uncaught exception: broken invariant"), std::string::npos) << all;
    EXPECT_EQ(all.find("signal 6"), std::string::npos) << "the exception's abort must not report a second time";
}

using AnalyticsRecorderTest = SandboxTest;

TEST_F(AnalyticsRecorderTest, AppendsHitsOnlyWhileTheSwitchIsOn) {
    auto tracker = sys::AnalyticsRecorder::shared().trackerWithTrackingId("UA-12345678-1");
    EXPECT_EQ(tracker, sys::AnalyticsRecorder::shared().trackerWithTrackingId("UA-12345678-1"));

    // Never set and not registered: off.
    tracker->send({{"t", "event"}, {"ea", "Open Note"}});
    EXPECT_FALSE(fs::exists(sys::AnalyticsRecorder::eventsFile("UA-12345678-1")));

    fnd::UserDefaults::standard().setBool(sys::kAnalyticsEnabledDefaultsKey, true);
    tracker->set("&cd", "Notes");
    tracker->send({{"t", "screenview"}});
    tracker->set("&cd", "");
    tracker->send({{"t", "event"}, {"ec", "Default"}, {"ea", "Create Note"}});
    fnd::UserDefaults::standard().setBool(sys::kAnalyticsEnabledDefaultsKey, false);
    tracker->send({{"t", "event"}, {"ea", "Export Note"}});

    const auto hits = sys::AnalyticsRecorder::recordedHits("UA-12345678-1");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].at("&cd").stringValue(), "Notes");
    EXPECT_EQ(hits[1].count("&cd"), 0u);
    EXPECT_EQ(hits[1].at("ea").stringValue(), "Create Note");
    EXPECT_TRUE(sys::AnalyticsRecorder::eventsFile("UA-12345678-1").string().starts_with(root_.string()));
}

TEST(RemoteNotificationsTest, RegistrationAnswersWithTheOutcomeSetOnTheMainQueue) {
    auto& push = sys::RemoteNotifications::shared();
    push.resetForTesting();
    std::vector<std::string> calls;
    push.setHandlers({[&](const fnd::Data& token) { calls.push_back("token " + std::to_string(token.size())); },
                      [&](const fnd::Error& e) { calls.push_back("failed " + std::to_string(e.code)); },
                      [&](const fnd::Dictionary& info) { calls.push_back("push " + info.at("ck").description()); }});

    push.registerForRemoteNotifications();
    EXPECT_TRUE(calls.empty()) << "answers come later, on the main queue";
    fnd::MainLoop::drain();
    EXPECT_FALSE(push.isRegisteredForRemoteNotifications());

    push.setOutcomeRegistered(fnd::Data(32, 0xab));
    push.registerForRemoteNotifications();
    fnd::MainLoop::drain();
    EXPECT_TRUE(push.isRegisteredForRemoteNotifications());

    push.deliverRemoteNotification({{"ck", fnd::Dictionary{{"nid", "n1"}}}});
    fnd::MainLoop::drain();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "failed 3010");
    EXPECT_EQ(calls[1], "token 32");
    EXPECT_EQ(calls[2].rfind("push ", 0), 0u);
    EXPECT_EQ(push.registrationRequests(), 2);
    push.resetForTesting();
}

} // namespace
