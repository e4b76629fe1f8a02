// EXOrientableNavigationController: a navigation container whose allowed interface orientations can be fixed from
// outside (to keep a presented flow in portrait, say); with no mask set it answers as any navigation container.
// A shared object like every controller; main queue only.
#pragma once

#include <cstdint>

#include "UI/NavigationController.h"

class EXOrientableNavigationController : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;

    // A mask of interface orientations; 0 means none is set.
    std::uint32_t supportedOrientations() const { return supportedOrientations_; }
    void setSupportedOrientations(std::uint32_t mask) { supportedOrientations_ = mask; }

    std::uint32_t supportedInterfaceOrientations() const override {
        return supportedOrientations_ != 0 ? supportedOrientations_
                                           : ui::NavigationController::supportedInterfaceOrientations();
    }

private:
    std::uint32_t supportedOrientations_ = 0;
};
