#include "Foundation/NotificationQueue.h"

#include <algorithm>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"

namespace fnd {

namespace {

bool coalesces(const Notification& a, const Notification& b, std::uint32_t mask) {
    if (mask == kNotificationNoCoalescing) {
        return false;
    }
    if ((mask & kNotificationCoalescingOnName) && a.name != b.name) {
        return false;
    }
    if ((mask & kNotificationCoalescingOnSender) && a.object != b.object) {
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<NotificationQueue> NotificationQueue::create(std::shared_ptr<NotificationCenter> center) {
    FND_RAISE_IF(!center);
    auto queue = std::shared_ptr<NotificationQueue>(new NotificationQueue(std::move(center)));
    std::weak_ptr<NotificationQueue> weak = queue;
    queue->idleToken_ = MainLoop::addIdleHandler([weak] {
        if (auto self = weak.lock()) {
            self->flush(PostingStyle::PostWhenIdle);
        }
    });
    return queue;
}

NotificationQueue::NotificationQueue(std::shared_ptr<NotificationCenter> center) : center_(std::move(center)) {}

NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::enqueueNotification(Notification notification, PostingStyle style, std::uint32_t coalesceMask) {
    if (style == PostingStyle::PostNow) {
        dequeueNotificationsMatching(notification, coalesceMask);
        center_->post(notification);
        return;
    }
    bool scheduleASAP = false;
    {
        std::lock_guard lock(mutex_);
        const bool merged = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& pending) {
            return coalesces(pending.notification, notification, coalesceMask);
        });
        if (merged) {
            // The notification waiting first stands for both.
            return;
        }
        pending_.push_back({std::move(notification), style});
        if (style == PostingStyle::PostASAP && !asapScheduled_) {
            asapScheduled_ = scheduleASAP = true;
        }
    }
    if (style == PostingStyle::PostWhenIdle) {
        MainLoop::requestIdle();
    } else if (scheduleASAP) {
        std::weak_ptr<NotificationQueue> weak = weak_from_this();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->flush(PostingStyle::PostASAP);
            }
        });
    }
}

void NotificationQueue::dequeueNotificationsMatching(const Notification& notification, std::uint32_t coalesceMask) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_,
                  [&](const Pending& pending) { return coalesces(pending.notification, notification, coalesceMask); });
}

std::size_t NotificationQueue::count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void NotificationQueue::flush(PostingStyle style) {
    std::vector<Notification> due;
    {
        std::lock_guard lock(mutex_);
        if (style == PostingStyle::PostASAP) {
            asapScheduled_ = false;
        }
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->style == style) {
                due.push_back(std::move(it->notification));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Posted without the lock: observers may enqueue again; what they enqueue waits for the next turn or idle time.
    for (const auto& notification : due) {
        center_->post(notification);
    }
}

} // namespace fnd
