// The panel base and the registry of panel factories by class name.
#include "VDCanvasStyleViewController.h"

#include <map>
#include <mutex>

namespace {

std::mutex& factoriesMutex() {
    static std::mutex mutex;
    return mutex;
}

// Built on the first call, so static initialisers in other files can register whatever their
// order. Hold factoriesMutex() while using the map or an iterator into it.
std::map<std::string, VDCanvasStyleViewController::Factory>& factories() {
    static std::map<std::string, VDCanvasStyleViewController::Factory> map;
    return map;
}

} // namespace

VDCanvasStyleViewController::VDCanvasStyleViewController(VDCanvasStyle& style, std::uint64_t sizeClass)
    : style_(style), sizeClass_(sizeClass) {}

void VDCanvasStyleViewController::registerFactory(const std::string& panelClassName, Factory factory) {
    std::lock_guard lock(factoriesMutex());
    if (factory) {
        // A later registration under the same name replaces the earlier one.
        factories()[panelClassName] = std::move(factory);
    } else {
        factories().erase(panelClassName);
    }
}

std::shared_ptr<VDCanvasStyleViewController> VDCanvasStyleViewController::makePanel(const std::string& panelClassName,
                                                                                    VDCanvasStyle& style,
                                                                                    std::uint64_t sizeClass) {
    Factory factory;
    {
        std::lock_guard lock(factoriesMutex());
        auto it = factories().find(panelClassName);
        if (it == factories().end()) {
            return nullptr;
        }
        // Copied so that the factory runs after the lock is released: one that itself calls
        // registerFactory or makePanel would otherwise lock the non-recursive mutex twice, and a
        // removal meanwhile cannot destroy the function being run.
        factory = it->second;
    }
    // Never an empty function, since registerFactory erases the entry instead of storing one; a
    // null panel from the factory reaches the caller unchanged.
    return factory(style, sizeClass);
}
