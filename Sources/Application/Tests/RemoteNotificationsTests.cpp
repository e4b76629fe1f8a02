#include "ApplicationTestSupport.h"
#include "Foundation/NotificationCenter.h"
#include "System/RemoteNotifications.h"
#include "VDNoteStore.h"
#include "VDRemoteNotifications.h"

namespace {

TEST(CloudKitNotificationTest, MadeOnlyFromACloudKitPayload) {
    const struct {
        const char* name;
        fnd::Dictionary info;
        bool made;
        CKNotification::Type type;
    } cases[] = {
        {"plain alert", {{"aps", fnd::Dictionary{{"alert", "hello"}}}}, false, {}},
        {"ck not a dictionary", {{"ck", "x"}}, false, {}},
        {"ck without id", {{"ck", fnd::Dictionary{{"cid", "iCloud.com.morvane.vindel"}}}}, false, {}},
        {"database change",
         {{"aps", fnd::Dictionary{{"content-available", 1}}},
          {"ck", fnd::Dictionary{{"nid", "n-1"},
                                 {"cid", "iCloud.com.morvane.vindel"},
                                 {"met", fnd::Dictionary{{"sid", "notes"}}}}}},
         true,
         CKNotification::Type::Database},
        {"zone change",
         {{"ck", fnd::Dictionary{{"nid", "n-2"}, {"fet", fnd::Dictionary{}}}}},
         true,
         CKNotification::Type::RecordZone},
        {"query",
         {{"ck", fnd::Dictionary{{"nid", "n-3"}, {"qry", fnd::Dictionary{}}}}},
         true,
         CKNotification::Type::Query},
    };
    for (const auto& c : cases) {
        auto n = CKNotification::notificationFromRemoteNotificationDictionary(c.info);
        EXPECT_EQ(bool(n), c.made) << c.name;
        if (n) {
            EXPECT_EQ(n->notificationType(), c.type) << c.name;
        }
    }
    auto n = CKNotification::notificationFromRemoteNotificationDictionary(cases[3].info);
    EXPECT_EQ(n->notificationID(), "n-1");
    EXPECT_EQ(n->containerIdentifier(), "iCloud.com.morvane.vindel");
    EXPECT_EQ(n->subscriptionID(), "notes");
}

class RemoteNotificationsTest : public SandboxedTest {
protected:
    void SetUp() override {
        SandboxedTest::SetUp();
        manualClock();
        sys::RemoteNotifications::shared().resetForTesting();
        handler_ = VDRemoteNotifications::create();
    }
    void TearDown() override {
        handler_.reset();
        sys::RemoteNotifications::shared().resetForTesting();
        SandboxedTest::TearDown();
    }
    std::shared_ptr<VDRemoteNotifications> handler_;
};

TEST_F(RemoteNotificationsTest, AvailabilityReports) {
    // A failed registration reports "not available" at once and again 2 s later.
    VDNoteStore::setPushNotificationAvailable(true);
    handler_->registerCloudKitPushNotifications();
    fnd::MainLoop::drain();
    EXPECT_EQ(handler_->availabilityReports(), 1);
    EXPECT_FALSE(VDNoteStore::pushNotificationAvailable());
    advance(2.0);
    EXPECT_EQ(handler_->availabilityReports(), 2);

    // Callbacks 1 s apart: one report, 2 s after the last.
    sys::RemoteNotifications::shared().setOutcomeRegistered(fnd::Data(32, 1));
    handler_->registerCloudKitPushNotifications();
    fnd::MainLoop::drain();
    advance(1.0);
    handler_->didRegisterUserNotificationSettings(4);
    advance(1.9);
    EXPECT_EQ(handler_->availabilityReports(), 2);
    advance(0.1);
    EXPECT_EQ(handler_->availabilityReports(), 3);
    EXPECT_TRUE(VDNoteStore::pushNotificationAvailable());
    advance(5.0);
    EXPECT_EQ(handler_->availabilityReports(), 3);
}

TEST_F(RemoteNotificationsTest, OnlyCloudKitPushesAreReposted) {
    handler_->registerCloudKitPushNotifications();
    std::vector<std::string> ids;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kVDApplicationDidReceiveCloudKitNotification, nullptr, nullptr, [&](const fnd::Notification& n) {
            ids.push_back(static_cast<const CKNotification*>(n.object)->notificationID());
        });
    sys::RemoteNotifications::shared().deliverRemoteNotification({{"aps", fnd::Dictionary{{"badge", 1}}}});
    sys::RemoteNotifications::shared().deliverRemoteNotification(
        {{"ck", fnd::Dictionary{{"nid", "abc"}, {"met", fnd::Dictionary{}}}}});
    fnd::MainLoop::drain();
    EXPECT_EQ(ids, std::vector<std::string>{"abc"});
}

} // namespace
