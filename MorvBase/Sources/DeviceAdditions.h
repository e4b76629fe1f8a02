// DeviceAdditions: what the base library and the libraries above it ask of the device: whether it is a tablet,
// whether it is a phone of the 4S generation or later, and whether GPU work may be issued now. These are the one
// copy of those questions; the interface kit's device additions (MorvUI/UIDeviceAdditions.h) answer from here.
// Answers that depend on the device are worked out from fnd::Device. Any thread.
#pragma once

#include <functional>

// True when the device's user-interface idiom is the tablet idiom. Worked out on the first call and kept.
bool ex_isiPad();

// True for a phone of the 4S generation or later, or an iPod touch of the fourth generation or later, by the
// machine identifier ("iPhone4,1" and up, "iPod4,1" and up); false for every other device and for an identifier
// that is not of the form <family><major>,<minor>.
bool ex_isiPhone4SOrGreater();

// Whether GPU work may be issued now: true while the availability check is switched off; otherwise the answer of
// the application-active query. The application shell installs that query at launch; before (and in programs
// without an application object, such as the tests of the libraries) the GPU counts as available.
bool ex_isGPUAvailable();
// Switches the availability check off (the GPU then counts as available also in the background) or back on.
void ex_setGPUAvailabilityCheckDisabled(bool disabled);
bool ex_isGPUAvailabilityCheckDisabled();
// Installs the query that says whether the application is active; an empty function removes it. The query may be
// called from any thread and must not call back into these functions.
void ex_setApplicationActiveQuery(std::function<bool()> isActive);

// Forgets the kept answers so that the next call reads fnd::Device again (tests posing as another device).
void ex_resetDeviceAdditionsForTesting();
