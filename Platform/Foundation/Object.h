// Object: the base of objects with identity that other code may attach values to. An Object lives in a
// std::shared_ptr (enable_shared_from_this) and carries a table of associated values by string key; each value is
// either held (strong) or only referenced (weak: the slot reads as empty once the value has gone, never as a
// dangling pointer). The table goes with the object, releasing its strong values. Additions build their
// associated objects on this table. Any thread; the table has its own lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace fnd {

class Object : public std::enable_shared_from_this<Object> {
public:
    struct AssociatedValue {
        std::shared_ptr<void> strong; // held by the object
        std::weak_ptr<void> weak;     // referenced only
        // The type the value was stored as.
        std::type_index type{typeid(void)};
    };

    Object() = default;
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Replaces the slot under `key`; nullopt clears it.
    void setAssociatedValue(const std::string& key, std::optional<AssociatedValue> value);
    // The slot under `key`, or nullopt when it was never set or was cleared.
    std::optional<AssociatedValue> associatedValue(const std::string& key) const;

private:
    mutable std::mutex associationsMutex_;
    std::map<std::string, AssociatedValue> associations_;
};

using ObjectPtr = std::shared_ptr<Object>;

} // namespace fnd
