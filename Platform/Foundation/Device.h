// Device: a minimal description of the device the program presents itself as. Until the interface layer
// describes screens and devices in full, the program is a tablet: idiom pad, model "iPad", the machine
// identifier of the host (uname -m, so it names no known hardware model) and system version "10.3".
// The description is worked out once per process; tests may pose as another device with
// setCurrentForTesting. Any thread; set the test device before other threads read it.
#pragma once

#include <optional>
#include <string>

namespace fnd {

// The user-interface idioms, with the platform's values.
enum class UserInterfaceIdiom : int { Unspecified = -1, Phone = 0, Pad = 1 };

struct Device {
    UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::Pad;
    std::string model = "iPad";
    std::string machine;
    std::string systemVersion = "10.3";

    // The device of this process (or the one a test poses as).
    static Device current();
    // Makes current() answer `device`; nullopt returns to the real description.
    static void setCurrentForTesting(std::optional<Device> device);
};

} // namespace fnd
