// What the screen gallery's files share: letting a window come to rest on the manual clock, and a store that is only
// a type and a name.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "UI/Window.h"
#include "VDNoteStore.h"

namespace screensupport {

// Lets animations, presentations and pushes come to rest: `seconds` of the manual clock in steps of a thirtieth,
// the main queue drained after each, then the window (if any) laid out.
inline void settle(const ui::WindowRef& window, double seconds) {
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    for (int i = 0; i < seconds * 30; ++i) {
        if (clock) {
            clock->advance(1.0 / 30);
        }
        fnd::MainLoop::drain();
    }
    if (window) {
        window->layoutIfNeeded();
    }
}

inline void settle() {
    settle(nullptr, 1.0);
}

// A store of which only the type and the name show: a service's store as a sheet or the sidebar lists it.
class NamedStore : public VDNoteStore {
public:
    NamedStore(std::string type, std::string name) : type_(std::move(type)), name_(std::move(name)) {}
    std::string type() const override { return type_; }
    std::string name() const override { return name_; }

private:
    std::string type_, name_;
};

} // namespace screensupport
