#include "Foundation/MainQueueNotifications.h"

#include "Foundation/DispatchQueue.h"

namespace fnd {

void postOnMainQueue(NotificationCenter& center, Notification notification, std::shared_ptr<const void> keepCenter) {
    auto main = DispatchQueue::main();
    if (main->isCurrent()) {
        center.post(notification);
        return;
    }
    main->async([&center, keepCenter = std::move(keepCenter), notification = std::move(notification)] {
        center.post(notification);
    });
}

} // namespace fnd
