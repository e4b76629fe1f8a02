// UserActivity: an activity the application publishes while the user works on something (an open note), so that
// the same user can continue it on another device, and the activities the system hands to the application: a
// continued activity, a tapped system-search result or a continued search query. Published activities are
// recorded by the process-wide continuation registry, which hands the current one back to whoever continues it.
// Also the operating-system version test that continuation features depend on.
// UserActivity is a value; the registry is one object for the process. Any thread (the registry has its lock).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace sys {

// The activity type of a tapped system-search result; its user info holds the item's unique identifier under
// kSearchableItemActivityIdentifier.
inline constexpr const char* kSearchableItemActionType = "system.searchable-item.action";
inline constexpr const char* kSearchableItemActivityIdentifier = "system.searchable-item.identifier";
// User-info key of the query text of a continued search.
inline constexpr const char* kSearchableQueryString = "system.searchable-query.string";

struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;
};
// The version of the running system (13.0.0 unless a test set another).
OperatingSystemVersion operatingSystemVersion();
void setOperatingSystemVersion(OperatingSystemVersion version);
bool isOperatingSystemAtLeastVersion(OperatingSystemVersion version);

// The activity type of a continued search query; absent on systems older than version 10, which lack it.
std::optional<std::string> queryContinuationActionType();

class UserActivity;

// Told what becomes of a published activity. Held weakly by the activity.
class UserActivityDelegate {
public:
    virtual ~UserActivityDelegate() = default;
    // The user continued the activity on another device (it is no longer current here).
    virtual void userActivityWasContinued(UserActivity&) {}
};

class UserActivity {
public:
    explicit UserActivity(std::string activityType) : activityType_(std::move(activityType)) {}

    const std::string& activityType() const { return activityType_; }
    const fnd::Dictionary& userInfo() const { return userInfo_; }
    void setUserInfo(fnd::Dictionary userInfo) { userInfo_ = std::move(userInfo); }
    void addUserInfoEntries(const fnd::Dictionary& entries);
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    const std::weak_ptr<UserActivityDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<UserActivityDelegate> delegate) { delegate_ = std::move(delegate); }

    // Publishes the activity: the registry records it as the current one.
    void becomeCurrent() const;
    // Withdraws it when it is the current one.
    void invalidate() const;

    // The published activity that another device would continue now, if any.
    static std::optional<UserActivity> currentActivity();
    // Every activity published since launch (or the last clear), oldest first.
    static std::vector<UserActivity> recordedActivities();
    static void clearRecordedActivities();
    // Another device continues the current activity: it stops being current and its delegate is told, on the
    // calling thread. False when nothing is current.
    static bool continueCurrentActivity();

    // Equal type, user info and title (the delegate is not compared).
    bool operator==(const UserActivity& other) const {
        return activityType_ == other.activityType_ && userInfo_ == other.userInfo_ && title_ == other.title_;
    }

private:
    std::string activityType_;
    fnd::Dictionary userInfo_;
    std::string title_;
    std::weak_ptr<UserActivityDelegate> delegate_;
};

} // namespace sys
