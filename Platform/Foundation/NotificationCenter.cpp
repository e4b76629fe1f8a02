#include "Foundation/NotificationCenter.h"

#include <algorithm>

#include "Foundation/Error.h"
#include "Foundation/InvocationGate.h"

namespace fnd {

struct NotificationCenter::Observer {
    std::string name;
    const void* object;
    DispatchQueuePtr queue;
    Block block;
    detail::InvocationGate gate;

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (!object || object == n.object);
    }
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may outlive the program's other statics.
    static auto* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::post(const std::string& name, const void* object, Dictionary userInfo) {
    post(Notification{name, object, std::move(userInfo), nullptr, {}});
}

void NotificationCenter::post(const Notification& notification) {
    // Deliver to the observers present when the post began, without holding the lock: blocks may post, add
    // observers or end their own observation.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& observer : state_->observers) {
            if (observer->matches(notification)) {
                targets.push_back(observer);
            }
        }
    }
    std::shared_ptr<const Notification> shared;
    for (const auto& observer : targets) {
        if (!observer->queue || observer->queue->isCurrent()) {
            observer->gate.invoke([&] { observer->block(notification); });
            continue;
        }
        if (!shared) {
            shared = std::make_shared<const Notification>(notification);
        }
        observer->queue->async([observer, shared] { observer->gate.invoke([&] { observer->block(*shared); }); });
    }
}

std::unique_ptr<ObservationToken> NotificationCenter::addObserver(const std::string& name, const void* object,
                                                                  DispatchQueuePtr queue, Block block) {
    FND_RAISE_IF(!block);
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->queue = std::move(queue);
    observer->block = std::move(block);
    {
        std::lock_guard lock(state_->mutex);
        state_->observers.push_back(observer);
    }
    return makeListedObserverToken(state_, std::move(observer));
}

} // namespace fnd
