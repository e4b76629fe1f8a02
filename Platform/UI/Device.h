// Device: the device object of the interface layer: idiom, model, system version and machine identifier of the
// device the process presents itself as (read from fnd::Device on each call, so a test posing as another device
// is seen at once), the haptic support level that phones report, and the viewer offset that motion effects follow. A
// shared object that additions attach values to. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Device.h"
#include "Foundation/Object.h"
#include "UI/Geometry.h"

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

    // The viewer's offset from the screen's normal (the device's tilt), each component about -1 to 1: at rest
    // (0, 0) unless set. Setting it shows every view's motion effects for the new offset at once, as presentation
    // values of the views' layers (View::motionEffectOffset...); main queue only.
    Offset viewerOffset() const { return viewerOffset_; }
    void setViewerOffset(Offset offset);

private:
    Offset viewerOffset_;
};

} // namespace ui
