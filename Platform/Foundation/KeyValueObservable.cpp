#include "Foundation/KeyValueObservable.h"

namespace fnd {

const KeyValueObservable::Property* KeyValueObservable::observableForKeyPath(const std::string& keyPath) const {
    auto it = properties_.find(keyPath);
    return it == properties_.end() ? nullptr : &it->second;
}

std::unique_ptr<ObservationToken>
KeyValueObservable::observeKeyPath(const std::string& keyPath, ObservationOptions options, ChangeBlock block) const {
    const Property* property = observableForKeyPath(keyPath);
    if (!property) {
        return nullptr;
    }
    return (*property)(options, std::move(block));
}

Value KeyValueObservable::valueForKey(const std::string& key) const {
    auto it = coded_.find(key);
    return it == coded_.end() ? Value() : it->second.getter();
}

bool KeyValueObservable::setValueForKey(const std::string& key, const Value& value) {
    auto it = coded_.find(key);
    if (it == coded_.end() || !it->second.setter) {
        return false;
    }
    it->second.setter(value);
    return true;
}

} // namespace fnd
