// Screen: the display that windows show on: its bounds in points and its scale (pixels per point). The main
// screen follows the device: a tablet's 768 x 1024 points, a phone's 375 x 667, both at scale 2; tests may set
// another. Any thread may read it; set it only before the interface is up.
#pragma once

#include <memory>
#include <optional>

#include "UI/Geometry.h"

namespace ui {

class Screen {
public:
    static std::shared_ptr<Screen> mainScreen();
    // Makes mainScreen() a screen of these bounds and scale; nullopt returns to the device's own.
    static void setMainScreenForTesting(std::optional<Rect> bounds, double scale = 2);
    // The same for the window host, whose window is the screen: a resized window resizes the screen.
    static void setMainScreenBounds(Rect bounds, double scale) { setMainScreenForTesting(bounds, scale); }

    Screen(Rect bounds, double scale) : bounds_(bounds), scale_(scale) {}
    Rect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    double nativeScale() const { return scale_; }

private:
    Rect bounds_;
    double scale_;
};

} // namespace ui
