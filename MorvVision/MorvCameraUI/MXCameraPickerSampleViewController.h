// MXCameraPickerSampleViewController: a camera screen with every optional control of the base screen - preview
// container, shutter, thumbnail button with its badge (which opens the picture viewer), flash control, stabilisation
// and options buttons, compass and tip label - laid out like a phone's camera: the 4:3 preview on top, the controls
// in a black bar below it. It keeps each picture's file, so the viewer has pages to show, and can count down a
// sharpest-frame shot. Tests, screenshots and `vindel --camera-library` use it. Main queue only.
#pragma once

#include "MXCameraPickerViewController.h"

class MXCameraPickerSampleViewController : public MXCameraPickerViewController {
public:
    // The countdown of a sharpest-frame shot (stabilisation picks the sharpest of a run of frames) instead of the
    // wait for a steady device.
    void setUsesSharpestFrameSelection(bool uses) { usesSharpestFrameSelection_ = uses; }
    bool usesSharpestFrameSelection() const { return usesSharpestFrameSelection_; }
    // The volume keys take pictures (read once, when the screen is made).
    void setShootsWithVolumeButtons(bool shoots) { shootsWithVolumeButtons_ = shoots; }

    unsigned long stabilizationMode() const override { return usesSharpestFrameSelection_ ? 1 : 0; }
    bool wantsShootingWithVolumeButtons() const override { return shootsWithVolumeButtons_; }
    // The base options, with the picture's file.
    fnd::Dictionary optionsForTakenPicture() override;
    // The base parameters, with continuous buffers while page detection is on.
    fnd::Dictionary captureParametersForCurrentConfiguration() override;

    void loadView() override;
    void viewDidLayoutSubviews() override;

    // The bar below the preview that holds the controls.
    const ui::ViewRef& bottomBar() const { return bottomBar_; }

private:
    bool usesSharpestFrameSelection_ = false;
    bool shootsWithVolumeButtons_ = true;
    ui::ViewRef bottomBar_;
};
