// Posting from the main queue: what screens observe changes views, which only the main queue may touch, so a poster
// that may run on a worker (a sign-in, a session keeping its credentials) posts this way. Any thread.
#pragma once

#include <memory>
#include <string>

#include "Foundation/NotificationCenter.h"

namespace fnd {

// Posts on `center` at once when the caller runs on the main queue, else from a block of the main queue (the caller
// does not wait for it): the observers at the time of that post get it. REQUIRES: `center` outlives the main queue's
// blocks (the default centre, or one held by `keepCenter`).
void postOnMainQueue(NotificationCenter& center, Notification notification,
                     std::shared_ptr<const void> keepCenter = nullptr);
inline void postOnMainQueue(NotificationCenter& center, const std::string& name, const void* object = nullptr,
                            Dictionary userInfo = {}) {
    postOnMainQueue(center, Notification{name, object, std::move(userInfo), nullptr, {}});
}

} // namespace fnd
