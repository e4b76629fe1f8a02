/*
 * Drives the shared tracking manager and reads back what its Google backend recorded under one
 * tracking identifier. Preparing a service creates its backend and records a visit start; events,
 * views, durations and purchases then become further hits while the manager is enabled. The
 * manager and the user defaults outlive a single call, so the fixture resets the manager around
 * each test and turns the analytics switch on.
 */
#include "ApplicationTestSupport.h"
#include "Foundation/Error.h"
#include "MATrackingManager.h"

namespace {

class TrackingManagerTest : public SandboxedTest {
protected:
    void SetUp() override {
        SandboxedTest::SetUp();
        MATrackingManager::sharedTrackingManager().resetForTesting();
        // Without this switch the client writes no hits, even with the manager enabled, and the
        // hit counts below would fail.
        fnd::UserDefaults::standard().setBool(sys::kAnalyticsEnabledDefaultsKey, true);
    }
    void TearDown() override {
        MATrackingManager::sharedTrackingManager().resetForTesting();
        SandboxedTest::TearDown();
    }
    static std::vector<fnd::Dictionary> hits() { return sys::AnalyticsRecorder::recordedHits(kTrackingId); }
    static constexpr const char* kTrackingId = "UA-31415926-5";
};

TEST_F(TrackingManagerTest, DisabledManagerSendsAndPreparesNothing) {
    auto& manager = MATrackingManager::sharedTrackingManager();
    manager.recordEvent("Open Note");
    EXPECT_FALSE(manager.preparedForService("googleAnalytics"));
    // Preparing works while the manager is disabled and records the visit's start by itself. The
    // calls around it add nothing: the first event has no backend yet, and the later event and
    // view meet a manager that was never enabled.
    manager.prepareTrackingForService("googleAnalytics", std::string(kTrackingId));
    manager.recordEvent("Open Note");
    manager.recordView("Notes");
    ASSERT_EQ(hits().size(), 1u) << "only the visit's start";
    EXPECT_EQ(hits()[0].at("ea").stringValue(), "appstart");
    EXPECT_EQ(hits()[0].at("ec").stringValue(), "UX");
    EXPECT_EQ(hits()[0].at("sc").stringValue(), "start");
}

TEST_F(TrackingManagerTest, EventsReachTheBackendWithTheirCategory) {
    auto& manager = MATrackingManager::sharedTrackingManager();
    manager.prepareTrackingForService("googleAnalytics", std::string(kTrackingId));
    manager.setEnabled(true);
    manager.recordEvent("Create Note");
    manager.recordEvent("Export Note", std::string("PDF"));
    manager.recordEvent("Move Notes To", std::string("iCloud"), fnd::Value(3));
    // A category left out becomes "Default", as for "Create Note"; one passed explicitly as
    // nullopt becomes "None".
    manager.recordEvent("Raw", std::nullopt, std::nullopt, std::nullopt);
    // The label given is replaced by the duration with two decimals, and the value is a whole
    // number: 1.2345 gives "1.23" and 1.
    manager.recordDuration("Render", std::string("Timing"), std::string("ignored"), 1.2345);
    manager.recordView("Settings");
    manager.recordPurchase("pro");
    const auto h = hits();
    // The visit's start is h[0], so the seven calls above are h[1] to h[7] in the order they were
    // made.
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(h[1].at("ec").stringValue(), "Default");
    EXPECT_EQ(h[1].count("el"), 0u);
    EXPECT_EQ(h[2].at("el").stringValue(), "PDF");
    EXPECT_EQ(h[3].at("ev").integerValue(), 3);
    EXPECT_EQ(h[4].at("ec").stringValue(), "None");
    EXPECT_EQ(h[5].at("el").stringValue(), "1.23");
    EXPECT_EQ(h[5].at("ev").integerValue(), 1);
    EXPECT_EQ(h[6].at("t").stringValue(), "screenview");
    EXPECT_EQ(h[6].at("&cd").stringValue(), "Settings");
    EXPECT_EQ(h[7].at("ea").stringValue(), "Purchase");
    EXPECT_EQ(h[7].at("ec").stringValue(), "IAP");
    EXPECT_EQ(h[7].at("el").stringValue(), "pro");
    // The screen name was cleared after the view.
    auto tracker = std::static_pointer_cast<MATrackerBackendGoogle>(manager.backends().at("googleAnalytics"));
    EXPECT_EQ(tracker->googleTracker()->get("&cd"), "");

    // The analytics switch off: the client writes nothing, even with the manager on.
    fnd::UserDefaults::standard().setBool(sys::kAnalyticsEnabledDefaultsKey, false);
    manager.recordEvent("Open Note");
    EXPECT_EQ(hits().size(), 8u);
}

TEST_F(TrackingManagerTest, PreparationErrors) {
    auto& manager = MATrackingManager::sharedTrackingManager();
    // A service the manager does not know is passed over without an exception and stays
    // unprepared.
    manager.prepareTrackingForService("countly", std::string("x"));
    EXPECT_FALSE(manager.preparedForService("countly"));
    try {
        manager.prepareTrackingForService("googleAnalytics", std::nullopt);
        FAIL() << "no tracking identifier must raise";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
        EXPECT_EQ(e.reason(), "tid == nil");
    }
    // The failed attempt must leave no backend behind, or the valid preparation that follows would
    // raise as a second one.
    EXPECT_FALSE(manager.preparedForService("googleAnalytics"));
    manager.prepareTrackingForService("googleAnalytics", std::string(kTrackingId));
    try {
        manager.prepareTrackingForService("googleAnalytics", std::string(kTrackingId));
        FAIL() << "preparing twice must raise";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "self.backends[service] != nil");
    }
}

TEST(TrackingArgumentTest, ActivityTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.apple.UIKit.activity.Mail", "Mail"},
        {"com.apple.UIKit.activity.TencentWeibo", "Weibo"},
        {"com.morvane.note-pdf-activity", "PDF"},
        {"com.morvane.document-picker-activity", "Documents Provider"},
        {"com.morvane.open-in-activity", "com.morvane.open-in-activity"},
    };
    // Known types map to short names, which need not be their last component: TencentWeibo gives
    // "Weibo". A type without a mapping, like the open-in activity, comes back whole.
    for (const auto& [type, argument] : cases) {
        EXPECT_EQ(MATrackingManager::argumentValueForActivityType(type), argument) << type;
    }
}

} // namespace
