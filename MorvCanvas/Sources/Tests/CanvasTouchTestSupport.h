// Helpers shared by the touch tests of the canvas view and its recognisers.
#pragma once

#include "UI/TestDriver.h"

namespace canvastest {

// One stroke sample for the test driver; the rest of the sample keeps its defaults.
inline ui::StrokeSample sampleAt(ui::Point location, double time, double force,
                                 ui::TouchType type = ui::TouchType::Direct) {
    ui::StrokeSample s;
    s.location = location;
    s.time = time;
    s.force = force;
    s.type = type;
    return s;
}

} // namespace canvastest
