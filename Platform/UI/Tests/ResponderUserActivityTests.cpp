// A responder's hand-off activity: published with the responder's state after the application delegate saw it,
// withdrawn when replaced, and its delegate told when another device continues it.
#include <gtest/gtest.h>

#include "UI/Application.h"
#include "UI/Responder.h"

namespace {

struct StatefulResponder : ui::Responder {
    int updates = 0;
    void updateUserActivityState(sys::UserActivity& activity) override {
        ++updates;
        activity.addUserInfoEntries({{"storeId", fnd::Value("N1")}});
    }
};

struct VersionAddingDelegate : ui::ApplicationDelegate {
    void didUpdateUserActivity(ui::Application&, sys::UserActivity& activity) override {
        // The responder's state is already there when the application adds its own.
        seenStoreId = activity.userInfo().count("storeId") == 1;
        activity.addUserInfoEntries({{"version", fnd::Value(std::int64_t(1))}});
    }
    bool seenStoreId = false;
};

struct ContinuationListener : sys::UserActivityDelegate {
    std::vector<std::string> continued;
    void userActivityWasContinued(sys::UserActivity& activity) override {
        continued.push_back(activity.activityType());
    }
};

class ResponderUserActivity : public ::testing::Test {
protected:
    void SetUp() override {
        sys::UserActivity::clearRecordedActivities();
        delegate = std::make_shared<VersionAddingDelegate>();
        ui::Application::sharedApplication().setDelegate(delegate);
    }
    void TearDown() override {
        ui::Application::sharedApplication().setDelegate(nullptr);
        sys::UserActivity::clearRecordedActivities();
    }
    std::shared_ptr<VersionAddingDelegate> delegate;
};

TEST_F(ResponderUserActivity, EachRefreshAsksTheResponderThenTheApplicationThenPublishes) {
    StatefulResponder responder;
    auto activity = std::make_shared<sys::UserActivity>("com.example.note");
    responder.setUserActivity(activity);
    ASSERT_TRUE(sys::UserActivity::currentActivity());
    EXPECT_EQ(responder.updates, 1);
    EXPECT_TRUE(delegate->seenStoreId);
    // The current activity is a copy: keep it, so that the reference to its user info stays valid.
    const auto current = sys::UserActivity::currentActivity();
    const auto& info = current->userInfo();
    EXPECT_EQ(info.at("storeId"), fnd::Value("N1"));
    EXPECT_EQ(info.at("version"), fnd::Value(std::int64_t(1)));
    responder.refreshUserActivity();
    EXPECT_EQ(responder.updates, 2);
    EXPECT_EQ(sys::UserActivity::recordedActivities().size(), 2u);
    // Withdrawing it leaves nothing current.
    responder.setUserActivity(nullptr);
    EXPECT_FALSE(sys::UserActivity::currentActivity());
}

TEST_F(ResponderUserActivity, ContinuingElsewhereTellsTheDelegateOnce) {
    StatefulResponder responder;
    auto listener = std::make_shared<ContinuationListener>();
    auto activity = std::make_shared<sys::UserActivity>("com.example.note");
    activity->setDelegate(listener);
    responder.setUserActivity(activity);
    EXPECT_TRUE(sys::UserActivity::continueCurrentActivity());
    EXPECT_EQ(listener->continued, std::vector<std::string>{"com.example.note"});
    EXPECT_FALSE(sys::UserActivity::currentActivity());
    EXPECT_FALSE(sys::UserActivity::continueCurrentActivity()); // nothing current any more
    EXPECT_EQ(listener->continued.size(), 1u);
}

} // namespace
