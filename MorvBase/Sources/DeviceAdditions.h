// DeviceAdditions: what the base library asks of the device. The answer is worked out once per process
// from fnd::Device and kept. Any thread.
#pragma once

// True when the device's user-interface idiom is the tablet idiom.
bool ex_isiPad();

// Forgets the kept answer so that the next call reads fnd::Device again (tests posing as another device).
void ex_resetDeviceAdditionsForTesting();
