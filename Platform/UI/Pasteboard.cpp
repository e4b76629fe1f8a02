/*
 * Serves the shared text from the installed store, or from memory_ when the matching store
 * function is empty.
 */
#include "UI/Pasteboard.h"

namespace ui {

Pasteboard& Pasteboard::generalPasteboard() {
    static Pasteboard pasteboard;
    return pasteboard;
}

std::optional<std::string> Pasteboard::string() const {
    std::optional<std::string> text = store_.read ? store_.read() : memory_;
    if (text && text->empty()) {
        return std::nullopt;
    }
    return text;
}

void Pasteboard::setString(const std::string& text) {
    // While a store takes the writes, memory_ keeps its earlier text, which returns once the store
    // is removed.
    if (store_.write) {
        store_.write(text);
        return;
    }
    memory_ = text;
}

Pasteboard::Store Pasteboard::setStore(Store store) {
    Store previous = std::move(store_);
    store_ = std::move(store);
    return previous;
}

} // namespace ui
