/*
 * Answers the GPU question from process-wide state, an atomic override flag checked before a
 * mutex-guarded callback, and the model question by parsing the machine identifier.
 */
#include "MXDeviceServices.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Foundation/Device.h"

namespace {

std::atomic<bool> gCheckDisabled{false};
std::mutex gQueryMutex;
std::function<bool()>& activeQuery() {
    static std::function<bool()> query;
    return query;
}

// The major model number of a machine identifier such as "iPhone4,1" with the given family prefix, or -1.
int majorModelNumber(const std::string& machine, const std::string& family) {
    if (machine.rfind(family, 0) != 0 || machine.size() == family.size()) {
        return -1;
    }
    // Parsing stops at the comma, so "iPhone4,1" gives 4.
    return std::atoi(machine.c_str() + family.size());
}

} // namespace

bool ex_isGPUAvailable() {
    if (gCheckDisabled.load()) {
        return true;
    }
    std::lock_guard lock(gQueryMutex);
    const auto& query = activeQuery();
    // The query runs with the mutex held, so it must not call ex_setApplicationActiveQuery or
    // ex_isGPUAvailable, which lock the same non-recursive mutex.
    return !query || query();
}

void ex_setGPUAvailabilityCheckDisabled(bool disabled) {
    gCheckDisabled.store(disabled);
}
bool ex_isGPUAvailabilityCheckDisabled() {
    return gCheckDisabled.load();
}

void ex_setApplicationActiveQuery(std::function<bool()> isActive) {
    std::lock_guard lock(gQueryMutex);
    activeQuery() = std::move(isActive);
}

bool ex_isiPhone4SOrGreater() {
    const std::string machine = fnd::Device::current().machine;
    // An iPad identifier matches neither prefix, so both calls give -1 and the result is false.
    return majorModelNumber(machine, "iPhone") >= 4 || majorModelNumber(machine, "iPod") >= 5;
}
