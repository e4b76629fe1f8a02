#include "VDAppearanceProxies.h"

VDAppearanceProxies& VDAppearanceProxies::shared() {
    static VDAppearanceProxies* store = new VDAppearanceProxies();
    return *store;
}

void VDAppearanceProxies::setColor(const std::string& className, const std::string& property, const gfx::Color& color) {
    colors_[{className, property}] = color;
}

std::optional<gfx::Color> VDAppearanceProxies::color(const std::string& className, const std::string& property) const {
    auto it = colors_.find({className, property});
    if (it == colors_.end()) {
        return std::nullopt;
    }
    return it->second;
}
