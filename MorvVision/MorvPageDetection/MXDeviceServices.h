// The device queries page detection asks of the interface layer: whether the GPU may be used now, and which
// processing limit the device takes. Until the interface layer's application object exists (and installs its
// state query with ex_setApplicationActiveQuery) the GPU counts as available; afterwards exactly while the
// application is active, unless the check has been switched off.
// Any thread.
#pragma once

#include <functional>

// Whether GPU work may be issued now.
bool ex_isGPUAvailable();
// Switches the availability check off (the GPU then always counts as available) or back on.
void ex_setGPUAvailabilityCheckDisabled(bool disabled);
bool ex_isGPUAvailabilityCheckDisabled();
// Installs the query that says whether the application is active; an empty function means there is no
// application object.
void ex_setApplicationActiveQuery(std::function<bool()> isActive);
// True for a phone of the 4S generation or later, or an iPod touch of the fifth generation or later, by the
// machine identifier ("iPhone4,1" and up, "iPod5,1" and up).
bool ex_isiPhone4SOrGreater();
