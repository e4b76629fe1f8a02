// NotificationQueue: holds notifications back and posts them later to a notification centre of the caller's
// choice, merging those that would say the same thing. A notification is posted when the main loop has nothing
// else ready (PostWhenIdle), once the main-queue blocks already waiting have run (PostASAP) or at once (PostNow).
// Enqueued with a coalescing mask, a notification that matches one already waiting (same name, same sender, or
// both, as the mask says) is merged with it: the one waiting first is the one posted. Posting now also drops the
// waiting ones it matches. Notifications of one style reach the centre in the order they were enqueued.
//
// Ownership: std::shared_ptr (create()); the queue holds its centre, and what is waiting goes with the queue.
// Threads: enqueue and dequeue from any thread; the held notifications are posted on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "Foundation/ObservationToken.h"

namespace fnd {

enum class PostingStyle { PostWhenIdle = 1, PostASAP = 2, PostNow = 3 };

// Coalescing masks: nothing, the name, the sender; name and sender together (3) need both to match.
inline constexpr std::uint32_t kNotificationNoCoalescing = 0;
inline constexpr std::uint32_t kNotificationCoalescingOnName = 1;
inline constexpr std::uint32_t kNotificationCoalescingOnSender = 2;

class NotificationQueue : public std::enable_shared_from_this<NotificationQueue> {
public:
    static std::shared_ptr<NotificationQueue> create(std::shared_ptr<NotificationCenter> center);
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    const std::shared_ptr<NotificationCenter>& center() const { return center_; }

    void enqueueNotification(Notification notification, PostingStyle style,
                             std::uint32_t coalesceMask = kNotificationCoalescingOnName |
                                                          kNotificationCoalescingOnSender);
    // Drops the waiting notifications that match `notification` under `coalesceMask`.
    void dequeueNotificationsMatching(const Notification& notification, std::uint32_t coalesceMask);
    // How many notifications are waiting.
    std::size_t count() const;

private:
    explicit NotificationQueue(std::shared_ptr<NotificationCenter> center);
    struct Pending {
        Notification notification;
        PostingStyle style;
    };
    // Posts, in order, the waiting notifications of the given style.
    void flush(PostingStyle style);

    const std::shared_ptr<NotificationCenter> center_;
    mutable std::mutex mutex_;
    std::vector<Pending> pending_;
    bool asapScheduled_ = false;
    std::unique_ptr<ObservationToken> idleToken_;
};

using NotificationQueuePtr = std::shared_ptr<NotificationQueue>;

} // namespace fnd
