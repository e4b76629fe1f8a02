/*
 * Implements the associated-object helpers that need no template, and running blocks on a queue.
 * The identifier functions share one string slot, and the two ex_performBlock() forms differ in
 * what they do when the caller is already on the target queue.
 */
#include "ObjectAdditions.h"

#include "Foundation/Error.h"

namespace {

constexpr const char* kXibIdKey = "ex_xib_id";

} // namespace

void ex_unsetAssociatedObjectForKey(fnd::Object& object, const std::string& key) {
    object.setAssociatedValue(key, std::nullopt);
}

std::optional<std::string> ex_xib_id(const fnd::Object& object) {
    auto identifier = ex_associatedObjectForKey<std::string>(object, kXibIdKey);
    return identifier ? std::optional<std::string>(*identifier) : std::nullopt;
}

void setEx_xib_id(fnd::Object& object, std::optional<std::string> identifier) {
    ex_setStrongAssociatedObject(
        object, identifier ? std::make_shared<std::string>(std::move(*identifier)) : std::shared_ptr<std::string>(),
        kXibIdKey);
}

void ex_performBlock(const fnd::ObjectPtr& object, std::function<void()> block, const fnd::DispatchQueuePtr& thread,
                     bool waitUntilDone) {
    FND_RAISE_IF(!thread);
    if (waitUntilDone) {
        // Waiting for a serial queue from its own thread would never end, so the block runs
        // directly.
        if (thread->isCurrent()) {
            block();
        } else {
            thread->sync([&] { block(); });
        }
        return;
    }
    // The captured object is never used; the copy only keeps it alive until the block has run.
    thread->async([object, block = std::move(block)] { block(); });
}

void ex_performBlock(const fnd::DispatchQueuePtr& thread, std::function<void()> block, bool waitUntilDone) {
    FND_RAISE_IF(!thread);
    if (thread->isCurrent()) {
        block();
    } else if (waitUntilDone) {
        thread->sync([&] { block(); });
    } else {
        thread->async(std::move(block));
    }
}
