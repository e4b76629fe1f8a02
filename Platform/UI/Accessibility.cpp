#include "UI/Accessibility.h"

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"

namespace ui {

namespace {

struct AccessibilityState {
    std::vector<AccessibilityPost> posts;
    double announcementDuration = 1.0;
    bool voiceOverRunning = false;
};

AccessibilityState& state() {
    static AccessibilityState s;
    return s;
}

} // namespace

void accessibilityPostNotification(AccessibilityNotification notification, const std::string& argument) {
    // Only the latest posts are of use to a reader; a long session must not grow the record without end.
    constexpr std::size_t kKept = 1024;
    auto& posts = state().posts;
    if (posts.size() >= kKept) {
        posts.erase(posts.begin());
    }
    posts.push_back({notification, argument, fnd::Clock::shared().now()});
    if (notification != AccessibilityNotification::Announcement) {
        return;
    }
    fnd::DispatchQueue::main()->after(state().announcementDuration, [argument] {
        fnd::Dictionary info;
        info[kAccessibilityAnnouncementKeyStringValue] = fnd::Value(argument);
        info[kAccessibilityAnnouncementKeyWasSuccessful] = fnd::Value(true);
        fnd::NotificationCenter::defaultCenter().post(kAccessibilityAnnouncementDidFinishNotification, nullptr,
                                                      std::move(info));
    });
}

const std::vector<AccessibilityPost>& accessibilityRecordedPosts() {
    return state().posts;
}

void clearAccessibilityRecordedPosts() {
    state().posts.clear();
}

double accessibilityAnnouncementDuration() {
    return state().announcementDuration;
}

void setAccessibilityAnnouncementDuration(double seconds) {
    state().announcementDuration = seconds < 0 ? 0 : seconds;
}

bool isVoiceOverRunning() {
    return state().voiceOverRunning;
}

void setVoiceOverRunning(bool running) {
    if (state().voiceOverRunning == running) {
        return;
    }
    state().voiceOverRunning = running;
    fnd::NotificationCenter::defaultCenter().post(kAccessibilityVoiceOverStatusDidChangeNotification);
}

bool accessibilityPerformMagicTap(Responder* start) {
    for (Responder* r = start; r; r = r->nextResponder()) {
        if (auto* actions = dynamic_cast<AccessibilityActions*>(r);
            actions && actions->accessibilityPerformMagicTap()) {
            return true;
        }
    }
    return false;
}

bool accessibilityPerformEscape(Responder* start) {
    for (Responder* r = start; r; r = r->nextResponder()) {
        if (auto* actions = dynamic_cast<AccessibilityActions*>(r); actions && actions->accessibilityPerformEscape()) {
            return true;
        }
    }
    return false;
}

void resetAccessibilityForTesting() {
    state() = AccessibilityState{};
}

} // namespace ui
