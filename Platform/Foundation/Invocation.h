// Invocation: a message kept for later, as a selector name and the action that sends it, bound to its target and
// arguments. C++ objects cannot forward the messages they do not implement, so where a platform would catch such a
// message the caller builds the invocation itself and hands it over. The action owns what it captured (target,
// arguments), so an invocation waiting in a queue keeps its arguments alive. Immutable once made; invoke() from
// whichever thread the action allows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Foundation/Error.h"
#include "Foundation/Object.h"

namespace fnd {

class Invocation : public Object {
public:
    // REQUIRES: `action` is set (raises otherwise).
    static std::shared_ptr<Invocation> create(std::string selector, std::function<void()> action) {
        FND_RAISE_IF(!action);
        return std::shared_ptr<Invocation>(new Invocation(std::move(selector), std::move(action)));
    }

    // The name of the message, as "setColor:".
    const std::string& selector() const { return selector_; }
    // Sends the message to its target.
    void invoke() const { action_(); }

private:
    Invocation(std::string selector, std::function<void()> action)
        : selector_(std::move(selector)), action_(std::move(action)) {}

    const std::string selector_;
    const std::function<void()> action_;
};

using InvocationPtr = std::shared_ptr<Invocation>;

} // namespace fnd
