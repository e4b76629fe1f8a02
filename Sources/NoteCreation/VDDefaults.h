// VDDefaults: the default value of every user-defaults key of the program, gathered into one dictionary that the
// application registers once per process before its loop starts. Registered values are never written to disk, so
// a key the user never changed reads its default and a stored value wins. Class operations; any thread.
#pragma once

#include "Foundation/Value.h"

class VDDefaults {
public:
    // The application's own keys, then the camera screen's, then each canvas style's settings in the order the
    // style picker offers them; a later entry replaces an earlier one of the same key. "exportFilenameLastDate" is the
    // date of this call.
    static fnd::Dictionary defaultValues();
    // The class name of the default canvas style, the default of "selectedCanvasStyle".
    static constexpr const char* kDefaultCanvasStyleClassName = "VDDefaultCanvasStyle";
};
