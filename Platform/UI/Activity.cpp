#include "UI/Activity.h"

#include <cstdio>

#include "Foundation/MainLoop.h"

namespace ui {

void Activity::activityDidFinish(bool completed) {
    auto handler = std::move(finishHandler_);
    finishHandler_ = nullptr;
    if (handler) {
        handler(completed);
    }
}

std::string ActivityItemProvider::activityType() const {
    std::lock_guard lock(mutex_);
    return activityType_;
}

std::any ActivityItemProvider::activityViewControllerItemForActivityType(ActivityViewController&,
                                                                         const std::string& activityType) {
    if (fnd::isMainThread()) {
        // The item may need the main queue to be made (progress, note data): waiting for it here would never end.
        std::fprintf(stderr, "ui: an activity item provider was asked for its item on the main thread; none given\n");
        return {};
    }
    {
        std::lock_guard lock(mutex_);
        activityType_ = activityType;
    }
    return item();
}

} // namespace ui
