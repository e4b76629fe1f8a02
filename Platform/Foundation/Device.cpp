/*
 * Reports the machine the program runs on, with a device set by tests taking precedence.
 */
#include "Foundation/Device.h"

#include <sys/utsname.h>

#include <mutex>

namespace fnd {

namespace {

std::mutex gDeviceMutex;
std::optional<Device> gTestDevice;

Device describeHost() {
    Device device;
    struct utsname name {};
    device.machine = ::uname(&name) == 0 ? name.machine : "unknown";
    return device;
}

} // namespace

Device Device::current() {
    // Initialised once, on the first call; the language makes that thread-safe, so it needs no
    // lock.
    static const Device host = describeHost();
    std::lock_guard lock(gDeviceMutex);
    // The copy is made while the lock is held, so a concurrent setCurrentForTesting cannot change
    // it halfway.
    return gTestDevice ? *gTestDevice : host;
}

void Device::setCurrentForTesting(std::optional<Device> device) {
    std::lock_guard lock(gDeviceMutex);
    gTestDevice = std::move(device);
}

} // namespace fnd
