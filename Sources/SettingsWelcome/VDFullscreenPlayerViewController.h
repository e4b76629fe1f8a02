// VDFullscreenPlayerViewController: the tutorial video's full-screen player on a phone. Unlike the welcome sheet
// behind it, which stays upright, it takes every orientation and always rotates. Main queue only.
#pragma once

#include "MediaUI/PlayerViewController.h"

class VDFullscreenPlayerViewController : public media::PlayerViewController {
public:
    std::uint32_t supportedInterfaceOrientations() const override { return ui::kInterfaceOrientationMaskAll; }
    bool shouldAutorotate() const override { return true; }
};
