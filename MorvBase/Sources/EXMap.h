// EXMap: a map whose keys are shared, not copied. Keys are held through std::shared_ptr and compared and
// hashed by the objects they point to (Hash and Equal over Key), so a key may be a type that cannot be
// copied, and a lookup with any equal object finds its entry. Values are stored as given (use a
// std::shared_ptr to share an object). One thread at a time, like the standard containers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Foundation/Error.h"

template <typename Key, typename Value, typename Hash = std::hash<Key>, typename Equal = std::equal_to<Key>>
class EXMap {
public:
    using KeyPointer = std::shared_ptr<const Key>;

    EXMap() = default;

    // Sets or replaces the value of the key. Throws an invalid-argument fnd::Exception for a null key or,
    // when values are pointers, a null value.
    void setObject(Value object, KeyPointer key) {
        if (!key) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "key == nullptr");
        }
        if constexpr (std::is_constructible_v<bool, const Value&> && std::is_assignable_v<Value&, std::nullptr_t>) {
            if (!object) {
                throw fnd::Exception(fnd::kInvalidArgumentException, "object == nullptr");
            }
        }
        auto it = entries_.find(*key);
        if (it != entries_.end()) {
            it->second = std::move(object);
        } else {
            entries_.emplace(std::move(key), std::move(object));
        }
    }

    void removeObjectForKey(const Key& key) {
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            entries_.erase(it);
        }
    }
    void removeAllObjects() { entries_.clear(); }

    // The value of the key, or nullptr.
    const Value* objectForKey(const Key& key) const {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }

    std::vector<KeyPointer> allKeys() const {
        std::vector<KeyPointer> keys;
        keys.reserve(entries_.size());
        for (const auto& [key, value] : entries_) {
            keys.push_back(key);
        }
        return keys;
    }
    std::vector<Value> allValues() const {
        std::vector<Value> values;
        values.reserve(entries_.size());
        for (const auto& [key, value] : entries_) {
            values.push_back(value);
        }
        return values;
    }
    std::size_t count() const { return entries_.size(); }

private:
    // Hashing and equality through the pointed-to keys, usable with a plain Key for lookups.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const KeyPointer& key) const { return Hash{}(*key); }
        std::size_t operator()(const Key& key) const { return Hash{}(key); }
    };
    struct KeyEqual {
        using is_transparent = void;
        static const Key& deref(const KeyPointer& key) { return *key; }
        static const Key& deref(const Key& key) { return key; }
        template <typename A, typename B> bool operator()(const A& a, const B& b) const {
            return Equal{}(deref(a), deref(b));
        }
    };

    std::unordered_map<KeyPointer, Value, KeyHash, KeyEqual> entries_;
};
