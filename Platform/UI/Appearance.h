// Appearance: class-wide defaults for views. A proxy records property setters for a view class, for every
// instance or only for instances inside a container of a given class (found along the responder chain, so view
// controllers count as containers); a view of that class takes the recorded values when it enters a window. A
// value the view was given directly wins over the proxy's. Proxies limited to a container apply after the general
// ones, the nearer container last. The registry is process-wide; main queue only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "UI/View.h"

namespace ui {

// Mixed into views that take appearance values: remembers which properties were set directly.
class AppearanceTarget {
public:
    virtual ~AppearanceTarget() = default;
    // Called by a setter: true when the value should be stored. A direct call marks the property as set directly;
    // while appearance values are applied, a property that was set directly is left alone.
    bool appearanceShouldSet(const std::string& property) {
        if (applyingAppearance_) {
            return explicit_.count(property) == 0;
        }
        explicit_.insert(property);
        return true;
    }

private:
    friend class Appearance;
    std::set<std::string> explicit_;
    bool applyingAppearance_ = false;
};

class Appearance {
public:
    using Setter = std::function<void(View&)>;
    // Matches a container candidate along the responder chain.
    using ContainerMatch = std::function<bool(const Responder&)>;

    template <class T> class Proxy {
    public:
        // Records `setter` under the property's name (the name a later recording replaces).
        Proxy& set(const std::string& property, std::function<void(T&)> setter) {
            Appearance::record(index_, property, [setter](View& v) { setter(static_cast<T&>(v)); });
            return *this;
        }

    private:
        friend class Appearance;
        explicit Proxy(std::size_t index) : index_(index) {}
        std::size_t index_;
    };

    // For every instance of T (or a subclass).
    template <class T> static Proxy<T> appearance() {
        return Proxy<T>(entry(std::type_index(typeid(T)), matcher<T>(), nullptr, std::type_index(typeid(void)), 0));
    }
    // For instances of T inside an instance of C or of a subclass of C.
    template <class T, class C> static Proxy<T> appearanceWhenContainedIn() {
        return Proxy<T>(entry(
            std::type_index(typeid(T)), matcher<T>(),
            [](const Responder& r) { return dynamic_cast<const C*>(&r) != nullptr; }, std::type_index(typeid(C)), 1));
    }
    // For instances of T inside an instance of exactly the class `container` (a subclass records its own).
    template <class T> static Proxy<T> appearanceWhenContainedInInstancesOfClass(std::type_index container) {
        return Proxy<T>(entry(
            std::type_index(typeid(T)), matcher<T>(),
            [container](const Responder& r) { return std::type_index(typeid(r)) == container; }, container, 2));
    }

    // Applies every matching recorded value to the view.
    static void apply(View& view);
    static void resetForTesting();

private:
    template <class T> static std::function<bool(const View&)> matcher() {
        return [](const View& v) { return dynamic_cast<const T*>(&v) != nullptr; };
    }
    static std::size_t entry(std::type_index target, std::function<bool(const View&)> matches, ContainerMatch container,
                             std::type_index containerKey, int kind);
    static void record(std::size_t index, const std::string& property, Setter setter);
};

} // namespace ui
