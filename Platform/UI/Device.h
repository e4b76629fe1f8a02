// Device: the device object of the interface layer: idiom, model, system version and machine identifier of the
// device the process presents itself as (read from fnd::Device on each call, so a test posing as another device
// is seen at once), and the haptic support level that phones report. A shared object that additions attach
// values to. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Device.h"
#include "Foundation/Object.h"

namespace ui {

class Device : public fnd::Object {
public:
    static std::shared_ptr<Device> currentDevice();

    fnd::UserInterfaceIdiom userInterfaceIdiom() const { return fnd::Device::current().userInterfaceIdiom; }
    std::string model() const { return fnd::Device::current().model; }
    std::string systemVersion() const { return fnd::Device::current().systemVersion; }
    // The hardware's machine identifier ("iPad5,3"; here the host's, unless a test poses as a device).
    std::string machine() const { return fnd::Device::current().machine; }
    // The haptic feedback support level (0 none, 1 basic, 2 full), reported from system 10 on: phones from major
    // model number 9 have full support, number 8 basic; other devices none. nullopt before system 10.
    std::optional<long> feedbackSupportLevel() const;

    // True when the system version is at least major.minor.patch.
    bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) const;
};

} // namespace ui
