/*
 * Takes the current date from the shared clock, so an installed ManualClock decides it.
 */
#include "Foundation/Date.h"

#include "Foundation/Clock.h"

namespace fnd {

Date Date::now() { return Clock::shared().currentDate(); }

} // namespace fnd
