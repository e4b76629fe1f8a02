#include "Capture/DeviceOrientationMonitor.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "Capture/MotionManager.h"
#include "Foundation/NotificationCenter.h"

namespace capture {

namespace {

// A quarter of the way between two axes must be crossed before the orientation changes.
constexpr double kMargin = 0.2;

std::mutex gMonitorMutex;
int gGenerators = 0;
std::shared_ptr<AccelerometerSource> gMonitorSource;
int gSubscription = 0;
double gGravity[3] = {0, 0, 0};
std::atomic<long> gOrientation{0};

void handleSample(const Acceleration& a) {
    long candidate;
    {
        std::lock_guard lock(gMonitorMutex);
        const double sample[3] = {a.x, a.y, a.z};
        for (int i = 0; i < 3; ++i)
            gGravity[i] = 0.1 * sample[i] + 0.9 * gGravity[i];
        const double m = std::sqrt(gGravity[0] * gGravity[0] + gGravity[1] * gGravity[1] + gGravity[2] * gGravity[2]);
        if (m <= 0.5)
            return;
        candidate = deviceOrientationOfGravity(gGravity[0] / m, gGravity[1] / m, gGravity[2] / m, kMargin);
        if (candidate == 0)
            return;
    }
    if (gOrientation.exchange(candidate) != candidate)
        fnd::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

} // namespace

long deviceOrientationOfGravity(double x, double y, double z, double margin) {
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax > ay + margin && ax > az + margin)
        return x >= 0 ? 4 : 3;
    if (ay > ax + margin && ay > az + margin)
        return y >= 0 ? 2 : 1;
    if (az > ax + margin && az > ay + margin)
        return z >= 0 ? 6 : 5;
    return 0;
}

void DeviceOrientationMonitor::beginGeneratingDeviceOrientationNotifications() {
    std::shared_ptr<AccelerometerSource> source;
    {
        std::lock_guard lock(gMonitorMutex);
        if (gGenerators++ > 0)
            return;
        source = gMonitorSource = AccelerometerSource::shared();
    }
    if (source) {
        int id = source->subscribe(handleSample);
        std::lock_guard lock(gMonitorMutex);
        gSubscription = id;
    }
}

void DeviceOrientationMonitor::endGeneratingDeviceOrientationNotifications() {
    std::shared_ptr<AccelerometerSource> source;
    int id;
    {
        std::lock_guard lock(gMonitorMutex);
        if (gGenerators == 0 || --gGenerators > 0)
            return;
        source = std::move(gMonitorSource);
        id = gSubscription;
    }
    if (source)
        source->unsubscribe(id);
}

bool DeviceOrientationMonitor::isGeneratingDeviceOrientationNotifications() {
    std::lock_guard lock(gMonitorMutex);
    return gGenerators > 0;
}

long DeviceOrientationMonitor::orientation() {
    return gOrientation.load();
}

} // namespace capture
