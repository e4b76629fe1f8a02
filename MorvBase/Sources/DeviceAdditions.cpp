#include "DeviceAdditions.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>

#include "Foundation/Device.h"

namespace {

// -1 until the first call, then 0 or 1. Racing first calls compute the same answer.
std::atomic<int> gIsiPad{-1};

std::atomic<bool> gGPUCheckDisabled{false};

// The query is read under its lock, so that it is never replaced while a detection calls it.
std::mutex gActiveQueryMutex;
std::function<bool()>& activeQuery() {
    static auto* query = new std::function<bool()>();
    return *query;
}

// The major model number of a machine identifier "<family><major>,<minor>" of the given family, or -1.
long majorModelNumber(const std::string& machine, const std::string& family) {
    if (machine.compare(0, family.size(), family) != 0) {
        return -1;
    }
    std::size_t i = family.size();
    const std::size_t majorStart = i;
    while (i < machine.size() && std::isdigit(static_cast<unsigned char>(machine[i]))) {
        ++i;
    }
    const std::size_t majorEnd = i;
    if (majorEnd == majorStart || majorEnd - majorStart > 9 || i >= machine.size() || machine[i] != ',') {
        return -1;
    }
    ++i;
    const std::size_t minorStart = i;
    while (i < machine.size() && std::isdigit(static_cast<unsigned char>(machine[i]))) {
        ++i;
    }
    if (i == minorStart || i != machine.size()) {
        return -1;
    }
    return std::stol(machine.substr(majorStart, majorEnd - majorStart));
}

} // namespace

bool ex_isiPad() {
    int answer = gIsiPad.load(std::memory_order_acquire);
    if (answer < 0) {
        answer = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad ? 1 : 0;
        gIsiPad.store(answer, std::memory_order_release);
    }
    return answer == 1;
}

bool ex_isiPhone4SOrGreater() {
    // Later models (two-digit major numbers included) count as newer.
    const std::string machine = fnd::Device::current().machine;
    return majorModelNumber(machine, "iPhone") >= 4 || majorModelNumber(machine, "iPod") >= 4;
}

bool ex_isGPUAvailable() {
    if (gGPUCheckDisabled.load()) {
        return true;
    }
    std::lock_guard lock(gActiveQueryMutex);
    const auto& query = activeQuery();
    return !query || query();
}

void ex_setGPUAvailabilityCheckDisabled(bool disabled) {
    gGPUCheckDisabled.store(disabled);
}

bool ex_isGPUAvailabilityCheckDisabled() {
    return gGPUCheckDisabled.load();
}

void ex_setApplicationActiveQuery(std::function<bool()> isActive) {
    std::lock_guard lock(gActiveQueryMutex);
    activeQuery() = std::move(isActive);
}

void ex_resetDeviceAdditionsForTesting() {
    gIsiPad.store(-1, std::memory_order_release);
}
