#include "UI/Appearance.h"

#include <algorithm>
#include <map>

namespace ui {

namespace {

struct Entry {
    std::type_index target;
    std::function<bool(const View&)> matches;
    Appearance::ContainerMatch container;
    std::type_index containerKey;
    int kind;
    std::vector<std::pair<std::string, Appearance::Setter>> setters;
};

std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

} // namespace

std::size_t Appearance::entry(std::type_index target, std::function<bool(const View&)> matches,
                              ContainerMatch container, std::type_index containerKey, int kind) {
    auto& entries = registry();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].target == target && entries[i].containerKey == containerKey && entries[i].kind == kind) {
            return i;
        }
    }
    entries.push_back(Entry{target, std::move(matches), std::move(container), containerKey, kind, {}});
    return entries.size() - 1;
}

void Appearance::record(std::size_t index, const std::string& property, Setter setter) {
    auto& setters = registry()[index].setters;
    for (auto& s : setters) {
        if (s.first == property) {
            s.second = std::move(setter);
            return;
        }
    }
    setters.emplace_back(property, std::move(setter));
}

void Appearance::apply(View& view) {
    auto* target = dynamic_cast<AppearanceTarget*>(&view);
    if (!target) {
        return;
    }
    // The containers around the view, nearest first.
    std::vector<const Responder*> chain;
    for (const Responder* r = view.nextResponder(); r; r = r->nextResponder()) {
        chain.push_back(r);
    }
    struct Match {
        const Entry* entry;
        std::size_t distance; // chain.size() + 1 for entries without a container
        int kind;
    };
    std::vector<Match> matches;
    for (const auto& e : registry()) {
        if (!e.matches(view)) {
            continue;
        }
        if (!e.container) {
            matches.push_back({&e, chain.size() + 1, 0});
            continue;
        }
        for (std::size_t d = 0; d < chain.size(); ++d) {
            if (e.container(*chain[d])) {
                matches.push_back({&e, d, e.kind});
                break;
            }
        }
    }
    // General values first, then the farther containers; for the same container an exact class after a family.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.distance != b.distance) {
            return a.distance > b.distance;
        }
        return a.kind < b.kind;
    });
    target->applyingAppearance_ = true;
    try {
        for (const auto& m : matches) {
            for (const auto& s : m.entry->setters) {
                s.second(view);
            }
        }
    } catch (...) {
        target->applyingAppearance_ = false;
        throw;
    }
    target->applyingAppearance_ = false;
}

void Appearance::resetForTesting() {
    registry().clear();
}

} // namespace ui
