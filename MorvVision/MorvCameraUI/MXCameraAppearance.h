// MXCameraAppearance: the layout values camera screens share (full-screen preview or not, the shutter's
// proportion, the preview's height). One shared instance without state; any thread.
#pragma once

#include "UI/Geometry.h"

// Layout values shared by camera screens.
class MXCameraAppearance {
public:
    static MXCameraAppearance& defaultAppearance();
    // A tablet, or a screen at most 480 points high, shows the preview over the whole screen.
    bool hasFullScreenCameraPreview() const;
    double shutterButtonAspectRatio() const { return 0.54; }
    // A 4:3 preview above a bottom bar of at least 140 points: H - max(H - W * 4 / 3, 140) rounded.
    double heightOfCameraPreviewForContainerSize(ui::Size size) const;
};
