// KeyValueObservable: an Object whose observable properties (Observable<T>) can be watched by key path, for code
// that knows the object only by its key paths. A subclass exposes each property once, usually in its
// constructor; observing a key path then reports each change as a dictionary: "kind" 1 (a setting), "new" and
// "old" with the values when the observer asked for them and the property's type converts to Value (a value of
// another type is left out). observableForKeyPath() may be overridden to resolve key paths computed on demand.
// Observation ends with its token, as for Observable. Expose from the constructor; observe from any thread;
// changes are reported on the setting thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "Foundation/Object.h"
#include "Foundation/Observable.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"

namespace fnd {

class KeyValueObservable : public Object {
public:
    using ChangeBlock = std::function<void(const Dictionary& change)>;
    // Starts observing one property; returns the observation's token.
    using Property = std::function<std::unique_ptr<ObservationToken>(ObservationOptions options, ChangeBlock block)>;

    // The property at the key path, or nullptr when the object has none there.
    virtual const Property* observableForKeyPath(const std::string& keyPath) const;

    // Observes the property at the key path; nullptr when there is none.
    [[nodiscard]] std::unique_ptr<ObservationToken> observeKeyPath(const std::string& keyPath,
                                                                   ObservationOptions options, ChangeBlock block) const;

protected:
    // Makes `property` observable under `keyPath`. The property must live as long as this object.
    template <typename T> void exposeObservable(const std::string& keyPath, Observable<T>& property) {
        properties_[keyPath] = [&property](ObservationOptions options, ChangeBlock block) {
            return property.observe(options, nullptr, [block = std::move(block)](const Change<T>& change) {
                Dictionary dictionary{{"kind", 1}};
                if constexpr (std::is_constructible_v<Value, const T&>) {
                    if (change.newValue) {
                        dictionary["new"] = Value(*change.newValue);
                    }
                    if (change.oldValue) {
                        dictionary["old"] = Value(*change.oldValue);
                    }
                }
                block(dictionary);
            });
        };
    }

private:
    std::map<std::string, Property> properties_;
};

} // namespace fnd
