#include "UI/DisplayLink.h"

#include <algorithm>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Timer.h"

namespace ui {

namespace {

// Clock sums of frame steps round: a frame counts as come a hair before its exact time.
constexpr double kRounding = 1e-6;

// The running links, held by the main loop until invalidated.
std::vector<DisplayLinkRef>& runningLinks() {
    static std::vector<DisplayLinkRef> links;
    return links;
}

} // namespace

std::shared_ptr<DisplayLink> DisplayLink::displayLinkWithCallback(Callback callback) {
    return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(callback)));
}

DisplayLink::DisplayLink(Callback callback) : callback_(std::move(callback)) {}

DisplayLink::~DisplayLink() = default;

void DisplayLink::addToMainLoop() {
    if (!valid_ || added_) {
        return;
    }
    added_ = true;
    timestamp_ = fnd::Clock::shared().now();
    nextFrame_ = timestamp_ + kFrameDuration;
    runningLinks().push_back(shared_from_this());
    // Each link keeps its own rhythm from the time it was added; the timer holds it weakly.
    std::weak_ptr<DisplayLink> weak = shared_from_this();
    timer_ = fnd::Timer::scheduled(kFrameDuration, true, fnd::DispatchQueue::main(), [weak] {
        if (auto link = weak.lock()) {
            link->fire(fnd::Clock::shared().now());
        }
    });
}

void DisplayLink::invalidate() {
    if (!valid_) {
        return;
    }
    valid_ = false;
    timer_.reset();
    // The callback may hold the link's owner; dropping it here ends that cycle.
    Callback dropped = std::move(callback_);
    callback_ = nullptr;
    auto& links = runningLinks();
    links.erase(std::remove_if(links.begin(), links.end(), [this](const DisplayLinkRef& l) { return l.get() == this; }),
                links.end());
}

std::size_t DisplayLink::runningCount() {
    return runningLinks().size();
}

void DisplayLink::fireDueLinks() {
    const double now = fnd::Clock::shared().now();
    // A callback may add or invalidate links: walk a copy.
    const auto links = runningLinks();
    for (const auto& link : links) {
        link->fire(now);
    }
}

void DisplayLink::fire(double now) {
    if (!valid_ || now < nextFrame_ - kRounding) {
        return;
    }
    // One call however many frames went by (a busy main queue, a long clock step), then the next frame after now.
    while (nextFrame_ <= now + kRounding) {
        nextFrame_ += kFrameDuration;
    }
    if (paused_ || !callback_) {
        return;
    }
    timestamp_ = now;
    auto keep = shared_from_this();
    auto callback = callback_;
    callback(*this);
}

} // namespace ui
