#include "System/UserActivity.h"

#include <mutex>

namespace sys {

namespace {
std::mutex mutex;
OperatingSystemVersion systemVersion{13, 0, 0};
std::vector<UserActivity> recorded;
std::optional<UserActivity> current;
} // namespace

OperatingSystemVersion operatingSystemVersion() {
    std::lock_guard lock(mutex);
    return systemVersion;
}

void setOperatingSystemVersion(OperatingSystemVersion version) {
    std::lock_guard lock(mutex);
    systemVersion = version;
}

bool isOperatingSystemAtLeastVersion(OperatingSystemVersion version) {
    const auto v = operatingSystemVersion();
    if (v.majorVersion != version.majorVersion) {
        return v.majorVersion > version.majorVersion;
    }
    if (v.minorVersion != version.minorVersion) {
        return v.minorVersion > version.minorVersion;
    }
    return v.patchVersion >= version.patchVersion;
}

std::optional<std::string> queryContinuationActionType() {
    if (!isOperatingSystemAtLeastVersion({10, 0, 0})) {
        return std::nullopt;
    }
    return std::string("system.searchable-query.action");
}

void UserActivity::addUserInfoEntries(const fnd::Dictionary& entries) {
    for (const auto& [key, value] : entries) {
        userInfo_[key] = value;
    }
}

void UserActivity::becomeCurrent() const {
    std::lock_guard lock(mutex);
    recorded.push_back(*this);
    current = *this;
}

void UserActivity::invalidate() const {
    std::lock_guard lock(mutex);
    if (current && *current == *this) {
        current.reset();
    }
}

std::optional<UserActivity> UserActivity::currentActivity() {
    std::lock_guard lock(mutex);
    return current;
}

std::vector<UserActivity> UserActivity::recordedActivities() {
    std::lock_guard lock(mutex);
    return recorded;
}

void UserActivity::clearRecordedActivities() {
    std::lock_guard lock(mutex);
    recorded.clear();
    current.reset();
}

bool UserActivity::continueCurrentActivity() {
    std::optional<UserActivity> continued;
    {
        std::lock_guard lock(mutex);
        continued.swap(current);
    }
    if (!continued) {
        return false;
    }
    // The delegate is told without the registry's lock: it may publish or withdraw activities.
    if (auto delegate = continued->delegate().lock()) {
        delegate->userActivityWasContinued(*continued);
    }
    return true;
}

} // namespace sys
