// VDAppearanceProxies: the per-class appearance store. A value set for a class ("UIProgressView") and a property
// ("trackTintColor") is what every view of that class takes unless it sets its own; the interface layer's views
// read it when they are made. Colours are kept as values. One shared store; main queue only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Graphics/Color.h"

class VDAppearanceProxies {
public:
    static VDAppearanceProxies& shared();
    void setColor(const std::string& className, const std::string& property, const gfx::Color& color);
    std::optional<gfx::Color> color(const std::string& className, const std::string& property) const;
    std::size_t count() const { return colors_.size(); }
    void removeAll() { colors_.clear(); }

private:
    std::map<std::pair<std::string, std::string>, gfx::Color> colors_;
};
