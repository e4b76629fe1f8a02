/*
 * Works out shared camera layout values from the device, the main screen and the container size.
 */
#include "MXCameraAppearance.h"

#include <algorithm>
#include <cmath>

#include "MorvUI/UIDeviceAdditions.h"
#include "UI/Screen.h"

MXCameraAppearance& MXCameraAppearance::defaultAppearance() {
    static MXCameraAppearance appearance;
    return appearance;
}

bool MXCameraAppearance::hasFullScreenCameraPreview() const {
    return ex_isiPad(*ui::Device::currentDevice()) || ui::Screen::mainScreen()->bounds().height() <= 480;
}

double MXCameraAppearance::heightOfCameraPreviewForContainerSize(ui::Size size) const {
    // For 375 by 812 the bar is 812 - 500 = 312; for 320 by 480 only 53 would remain, so 140 is
    // used.
    const double bar = std::round(std::max(size.height - size.width * 4 / 3, 140.0));
    return size.height - bar;
}
