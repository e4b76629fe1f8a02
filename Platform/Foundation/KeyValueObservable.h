// KeyValueObservable: an Object whose observable properties (Observable<T>) can be watched by key path, for code
// that knows the object only by its key paths. A subclass exposes each property once, usually in its
// constructor; observing a key path then reports each change as a dictionary: "kind" 1 (a setting), "new" and
// "old" with the values when the observer asked for them and the property's type converts to Value (a value of
// another type is left out). observableForKeyPath() may be overridden to resolve key paths computed on demand.
// Observation ends with its token, as for Observable. Expose from the constructor; observe from any thread;
// changes are reported on the setting thread.
//
// Key-value coding: valueForKey() and setValueForKey() read and write a property by name as a Value. An exposed
// Observable whose type converts to and from Value (numbers, booleans, strings, Values) is coded without more
// ado; exposeValue() adds a property given by a getter and a setter. A null Value stands for nil.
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

    // The value of the property named `key`; a null Value when the object codes no such property.
    virtual Value valueForKey(const std::string& key) const;
    // Sets the property named `key`; false (nothing set) when the object codes no settable property by that name.
    virtual bool setValueForKey(const std::string& key, const Value& value);

protected:
    using Getter = std::function<Value()>;
    using Setter = std::function<void(const Value&)>;
    // Codes a property by name through `getter` and, when given, `setter`.
    void exposeValue(const std::string& key, Getter getter, Setter setter = nullptr) {
        coded_[key] = {std::move(getter), std::move(setter)};
    }

    // Makes `property` observable under `keyPath` (and coded by that name when its type converts to and from
    // Value). The property must live as long as this object.
    template <typename T> void exposeObservable(const std::string& keyPath, Observable<T>& property) {
        if constexpr (std::is_constructible_v<Value, const T&>) {
            Setter setter;
            if constexpr (std::is_same_v<T, Value>) {
                setter = [&property](const Value& value) { property.set(value); };
            } else if constexpr (std::is_same_v<T, bool>) {
                setter = [&property](const Value& value) { property.set(value.boolValue()); };
            } else if constexpr (std::is_integral_v<T>) {
                setter = [&property](const Value& value) { property.set(static_cast<T>(value.integerValue())); };
            } else if constexpr (std::is_floating_point_v<T>) {
                setter = [&property](const Value& value) { property.set(static_cast<T>(value.doubleValue())); };
            } else if constexpr (std::is_same_v<T, std::string>) {
                setter = [&property](const Value& value) { property.set(value.stringValue()); };
            }
            exposeValue(
                keyPath, [&property] { return Value(property.get()); }, std::move(setter));
        }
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
    struct CodedProperty {
        Getter getter;
        Setter setter;
    };
    std::map<std::string, Property> properties_;
    std::map<std::string, CodedProperty> coded_;
};

} // namespace fnd
