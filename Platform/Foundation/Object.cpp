#include "Foundation/Object.h"

namespace fnd {

Object::~Object() = default;

void Object::setAssociatedValue(const std::string& key, std::optional<AssociatedValue> value) {
    // The replaced value is released after the lock: its destructor may touch this object's table again.
    std::optional<AssociatedValue> old;
    std::lock_guard lock(associationsMutex_);
    auto it = associations_.find(key);
    if (it != associations_.end()) {
        old = std::move(it->second);
        if (value) {
            it->second = std::move(*value);
        } else {
            associations_.erase(it);
        }
    } else if (value) {
        associations_.emplace(key, std::move(*value));
    }
}

std::optional<Object::AssociatedValue> Object::associatedValue(const std::string& key) const {
    std::lock_guard lock(associationsMutex_);
    auto it = associations_.find(key);
    if (it == associations_.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace fnd
