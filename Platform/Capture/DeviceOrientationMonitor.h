// DeviceOrientationMonitor: the device orientation as the system reports it (the interface device's orientation
// and its change notification), worked out from the shared accelerometer: gravity low-pass filtered, then the axis
// that dominates by a margin (0 unknown, 1 portrait, 2 upside down, 3 landscape left, 4 landscape right, 5 face up,
// 6 face down). While at least one caller has begun generating notifications, each change is posted to the default
// centre as kDeviceOrientationDidChangeNotification, on the accelerometer's thread. Any thread.
#pragma once

namespace capture {

inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

// The orientation of a unit gravity vector: the axis whose share exceeds both others by `margin` (0 when none
// does): x gives 4 (positive) or 3, y gives 2 or 1, z gives 6 or 5.
long deviceOrientationOfGravity(double x, double y, double z, double margin);

class DeviceOrientationMonitor {
public:
    static void beginGeneratingDeviceOrientationNotifications();
    static void endGeneratingDeviceOrientationNotifications();
    static bool isGeneratingDeviceOrientationNotifications();
    // The current orientation; 0 until the accelerometer has said otherwise.
    static long orientation();
};

} // namespace capture
