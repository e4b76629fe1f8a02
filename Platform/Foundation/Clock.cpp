#include "Foundation/Clock.h"

#include <chrono>
#include <map>

namespace fnd {

namespace {

std::mutex gClockMutex;
std::shared_ptr<Clock> gClock;

std::mutex gListenerMutex;
std::map<int, std::function<void()>> gListeners;
int gNextListener = 1;

} // namespace

Clock& Clock::shared() { return *sharedPtr(); }

std::shared_ptr<Clock> Clock::sharedPtr() {
    std::lock_guard lock(gClockMutex);
    if (!gClock) {
        gClock = std::make_shared<SystemClock>();
    }
    return gClock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    {
        std::lock_guard lock(gClockMutex);
        gClock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    }
    notifyTimeChanged();
}

int Clock::addTimeChangeListener(std::function<void()> listener) {
    std::lock_guard lock(gListenerMutex);
    int id = gNextListener++;
    gListeners.emplace(id, std::move(listener));
    return id;
}

void Clock::removeTimeChangeListener(int id) {
    std::lock_guard lock(gListenerMutex);
    gListeners.erase(id);
}

void Clock::notifyTimeChanged() {
    std::map<int, std::function<void()>> listeners;
    {
        std::lock_guard lock(gListenerMutex);
        listeners = gListeners;
    }
    for (auto& [id, listener] : listeners) {
        listener();
    }
}

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Date SystemClock::currentDate() const {
    using namespace std::chrono;
    return Date::fromUnixTime(duration<double>(system_clock::now().time_since_epoch()).count());
}

ManualClock::ManualClock(Date start) : date_(start) {}

double ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

Date ManualClock::currentDate() const {
    std::lock_guard lock(mutex_);
    return date_;
}

void ManualClock::advance(double seconds) {
    {
        std::lock_guard lock(mutex_);
        monotonic_ += seconds;
        date_ = date_.addingTimeInterval(seconds);
    }
    notifyTimeChanged();
}

void ManualClock::setDate(Date date) {
    {
        std::lock_guard lock(mutex_);
        date_ = date;
    }
    notifyTimeChanged();
}

} // namespace fnd
