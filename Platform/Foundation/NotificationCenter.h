// NotificationCenter: broadcasts named notifications to the observers that asked for them. The default centre
// serves the whole program; objects that want their own (a store, say) own one (std::make_shared).
// post() delivers on the posting thread to each observer that gave no queue (or whose queue the poster is
// running on), and through its queue to the others. An observer asks for one name or, with an empty name, for
// all; and for one sender or, with a null object, for any. Observation ends when its token is destroyed: once the
// destructor has returned the block is not called again, also not for a post running on another thread or a
// delivery already waiting on the observer's queue. Any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Object.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"

namespace fnd {

struct Notification {
    std::string name;
    // The sender's identity (may be null).
    const void* object = nullptr;
    Dictionary userInfo;
    // Keeps the sender alive while deliveries are queued, when it was posted as a shared object.
    std::shared_ptr<const void> sender;
    // User info that is not a Value: objects by key (an invocation, say), held while the notification lives.
    std::map<std::string, ObjectPtr> userObjects;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    void post(const std::string& name, const void* object = nullptr, Dictionary userInfo = {});
    template <typename T>
    void post(const std::string& name, const std::shared_ptr<T>& object, Dictionary userInfo = {}) {
        post(Notification{name, object.get(), std::move(userInfo), object, {}});
    }
    void post(const Notification& notification);

    // `name` empty: every name; `object` null: any sender; `queue` null: on the posting thread.
    [[nodiscard]] std::unique_ptr<ObservationToken> addObserver(const std::string& name, const void* object,
                                                                DispatchQueuePtr queue, Block block);

private:
    struct Observer;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace fnd
