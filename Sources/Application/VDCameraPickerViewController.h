// VDCameraPickerViewController: the application's camera screen. Only its registered defaults exist so far: the
// camera library's own defaults with the application's choices laid over them. Class operations; any thread.
#pragma once

#include "Foundation/Value.h"

class VDCameraPickerViewController {
public:
    // The camera library's defaults: page detection, stabilisation and saving to the album off, flash mode 2.
    static fnd::Dictionary cameraLibraryDefaultValues();
    // Those, with stabilisation on.
    static fnd::Dictionary defaultValues();
};
