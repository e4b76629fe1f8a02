// The diagnosis screen's analytics switch as the launched program hears it: switched off, the stored state is NO,
// the change is posted once, and the program's analytics send nothing more.
#include "ApplicationTestSupport.h"
#include "DGDiagnosisViewController.h"
#include "MATrackingManager.h"
#include "VDDeploymentConfiguration.h"

TEST_F(ApplicationLaunchTest, AnalyticsSwitchedOffOnTheDiagnosisScreenSendsNothingMore) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    auto delegate = launch();
    auto& manager = MATrackingManager::sharedTrackingManager();
    ASSERT_TRUE(manager.enabled()) << "on by the registered default";
    const std::string trackingId = VDDeploymentConfiguration::analyticsTrackingIdentifier();
    manager.recordEvent("Open Note");
    const auto before = sys::AnalyticsRecorder::recordedHits(trackingId).size();
    ASSERT_GT(before, 0u);

    int posted = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kDGAnalyticsEnabledChangedNotification, nullptr, nullptr, [&](const fnd::Notification&) { ++posted; });
    auto screen = std::make_shared<DGDiagnosisViewController>();
    screen->setShowAnalyticsOptions(true);
    screen->changeAnalytics(false);
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(fnd::UserDefaults::standard().boolForKey(kDGAnalyticsEnabledDefaultsKey));
    EXPECT_FALSE(manager.enabled());
    manager.recordEvent("Open Note");
    manager.recordView("Notes");
    EXPECT_EQ(sys::AnalyticsRecorder::recordedHits(trackingId).size(), before);
}
