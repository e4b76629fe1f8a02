// Object additions: associated objects by string key, and running a block on a given thread.
//
// Associated objects: any fnd::Object carries slots named by strings; equal key texts name the same slot on every
// object. A strong slot holds its value; a weak slot only refers to it and reads as empty once the value has gone
// (it never hands back a pointer to a destroyed object). A value is read back as the type it was stored as (or as
// void); asked for as another type the slot reads as empty. A key never set reads as empty. Sets and gets are
// serialised per object; any thread.
//
// Threads: in this system a thread that accepts work is a serial dispatch queue; the main thread is the main queue.
// Handing a block to it waits, when asked, for the block to have run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Object.h"

// Attaches `value` under `key`, held by the object; a null value clears the slot.
template <typename T>
void ex_setStrongAssociatedObject(fnd::Object& object, std::shared_ptr<T> value, const std::string& key) {
    if (!value) {
        object.setAssociatedValue(key, std::nullopt);
        return;
    }
    fnd::Object::AssociatedValue slot;
    slot.type = typeid(T);
    slot.strong = std::move(value);
    object.setAssociatedValue(key, std::move(slot));
}

// Attaches `value` under `key` without holding it: once the value has gone the slot reads as empty.
template <typename T>
void ex_setWeakAssociatedObject(fnd::Object& object, const std::shared_ptr<T>& value, const std::string& key) {
    if (!value) {
        object.setAssociatedValue(key, std::nullopt);
        return;
    }
    fnd::Object::AssociatedValue slot;
    slot.type = typeid(T);
    slot.weak = value;
    object.setAssociatedValue(key, std::move(slot));
}

void ex_unsetAssociatedObjectForKey(fnd::Object& object, const std::string& key);

// The value under `key`; null when the slot is empty, its weak value has gone, or it holds another type.
template <typename T = void>
std::shared_ptr<T> ex_associatedObjectForKey(const fnd::Object& object, const std::string& key) {
    auto slot = object.associatedValue(key);
    if (!slot) {
        return nullptr;
    }
    if constexpr (!std::is_void_v<T>) {
        if (slot->type != std::type_index(typeid(T))) {
            return nullptr;
        }
    }
    std::shared_ptr<void> value = slot->strong ? slot->strong : slot->weak.lock();
    return std::static_pointer_cast<T>(value);
}

// An identifier string kept in the slot "ex_xib_id"; setting nullopt clears it.
std::optional<std::string> ex_xib_id(const fnd::Object& object);
void setEx_xib_id(fnd::Object& object, std::optional<std::string> identifier);

// Runs the block on `thread`, keeping `object` alive until it has run. With `waitUntilDone`, returns after the
// block has run (at once on the caller's thread when that is `thread`); otherwise the block is queued, also
// when the caller is on `thread`.
void ex_performBlock(const fnd::ObjectPtr& object, std::function<void()> block, const fnd::DispatchQueuePtr& thread,
                     bool waitUntilDone);
// Runs the block on `thread`: at once when the caller is already on it; otherwise queued, and with
// `waitUntilDone` the call returns after it has run.
void ex_performBlock(const fnd::DispatchQueuePtr& thread, std::function<void()> block, bool waitUntilDone);
