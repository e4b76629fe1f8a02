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

} // namespace fnd
