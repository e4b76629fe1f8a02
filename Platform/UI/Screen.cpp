#include "UI/Screen.h"

#include <mutex>

#include "Foundation/Device.h"

namespace ui {

namespace {
std::mutex gScreenMutex;
std::shared_ptr<Screen> gTestScreen;
} // namespace

std::shared_ptr<Screen> Screen::mainScreen() {
    std::lock_guard lock(gScreenMutex);
    if (gTestScreen) {
        return gTestScreen;
    }
    // Follows the device the process presents itself as, also when a test poses as another one.
    bool pad = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
    return std::make_shared<Screen>(pad ? Rect(0, 0, 768, 1024) : Rect(0, 0, 375, 667), 2.0);
}

void Screen::setMainScreenForTesting(std::optional<Rect> bounds, double scale) {
    std::lock_guard lock(gScreenMutex);
    gTestScreen = bounds ? std::make_shared<Screen>(*bounds, scale) : nullptr;
}

} // namespace ui
