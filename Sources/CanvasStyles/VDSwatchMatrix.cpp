// The swatch matrix: registration, the shown selection and taps.
#include "VDSwatchMatrix.h"

#include <algorithm>

// Keeps swatches in a map by key and derives which one shows the ring from two inputs, the chosen
// key and the current press. Highlight changes and a newly set key both run
// updateSelectionIfNeeded. A tap goes through swatchTapped, which finds the key, to
// didSelectSwatchForKey, which moves the selection before it tells the delegate. Each entry ties
// the matrix to its swatch by an observation and a target, and unregister undoes both before the
// entry is dropped or given another swatch.
VDSwatchMatrix::~VDSwatchMatrix() {
    for (auto& [key, entry] : mapSwatches_) {
        unregister(entry);
    }
}

void VDSwatchMatrix::unregister(Entry& entry) {
    entry.highlightObservation.reset();
    if (entry.swatch) {
        entry.swatch->removeTarget(this, ui::kControlEventTouchUpInside);
    }
}

void VDSwatchMatrix::setSwatch(const std::shared_ptr<VDSwatchControl>& swatch, const std::string& key) {
    if (!swatch) {
        return;
    }
    auto it = mapSwatches_.find(key);
    if (it != mapSwatches_.end() && it->second.swatch != swatch) {
        // The earlier swatch under this key stays as it is but no longer belongs to the matrix.
        unregister(it->second);
    }
    Entry& entry = mapSwatches_[key];
    entry.swatch = swatch;
    // Both end with the matrix: the token is destroyed with the entry and the target removed in unregister.
    entry.highlightObservation = swatch->highlightedProperty().observe(
        {}, nullptr, [this](const fnd::Change<bool>&) { updateSelectionIfNeeded(); });
    // Registering the same swatch again would otherwise add a second action, and one tap would be
    // handled twice.
    swatch->removeTarget(this, ui::kControlEventTouchUpInside);
    // shared_from_this needs a shared_ptr that already owns the matrix and throws without one.
    swatch->addTarget(
        std::static_pointer_cast<void>(shared_from_this()),
        [this](ui::Control& sender, ui::Event*) { swatchTapped(sender); }, ui::kControlEventTouchUpInside);
}

std::shared_ptr<VDSwatchControl> VDSwatchMatrix::swatchForKey(const std::string& key) const {
    auto it = mapSwatches_.find(key);
    return it == mapSwatches_.end() ? nullptr : it->second.swatch;
}

void VDSwatchMatrix::removeSwatchForKey(const std::string& key, bool updateUI) {
    auto it = mapSwatches_.find(key);
    if (it == mapSwatches_.end()) {
        return;
    }
    unregister(it->second);
    mapSwatches_.erase(it);
    // Without the update, a removed key stays selected until the next one clears it.
    if (updateUI) {
        updateSelectionIfNeeded();
    }
}

std::vector<std::string> VDSwatchMatrix::allKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : mapSwatches_) {
        keys.push_back(key);
    }
    return keys;
}

void VDSwatchMatrix::enumerateKeysAndSwatches(
    const std::function<void(const std::string&, VDSwatchControl&, bool& stop)>& block) {
    bool stop = false;
    for (auto& [key, entry] : mapSwatches_) {
        // The block must not add or remove swatches: erasing the current entry would invalidate
        // the loop's iterator.
        block(key, *entry.swatch, stop);
        if (stop) {
            break;
        }
    }
}

void VDSwatchMatrix::setKeyForSelectedSwatch(std::optional<std::string> key) {
    // Setting the key from code does not call the delegate; only didSelectSwatchForKey does.
    keyForSelectedSwatch_ = std::move(key);
    updateSelectionIfNeeded();
}

std::optional<std::string> VDSwatchMatrix::keyForHighlightedSwatch() const {
    for (const auto& [key, entry] : mapSwatches_) {
        if (entry.swatch->isHighlighted()) {
            return key;
        }
    }
    return std::nullopt;
}

void VDSwatchMatrix::updateSelectionIfNeeded() {
    const auto highlighted = keyForHighlightedSwatch();
    // A key with no swatch is forgotten, not kept for later, so register the swatches before
    // choosing one.
    if (keyForSelectedSwatch_ && !mapSwatches_.count(*keyForSelectedSwatch_)) {
        keyForSelectedSwatch_.reset();
    }
    // With "a" selected and "b" pressed, the ring shows on "b" while the stored key stays "a",
    // which is how it returns when the press ends.
    const std::optional<std::string>& shown = highlighted ? highlighted : keyForSelectedSwatch_;
    for (auto& [key, entry] : mapSwatches_) {
        entry.swatch->setSelected(shown && *shown == key);
    }
}

void VDSwatchMatrix::swatchTapped(const ui::Control& sender) {
    for (const auto& [key, entry] : mapSwatches_) {
        if (entry.swatch.get() == &sender) {
            // Copied because the delegate may remove this swatch, which would destroy the map's
            // own key while it is still in use. The return that follows keeps the loop off a
            // changed map.
            const std::string found = key;
            didSelectSwatchForKey(found);
            return;
        }
    }
}

void VDSwatchMatrix::didSelectSwatchForKey(const std::string& key) {
    if (keyForSelectedSwatch_ && *keyForSelectedSwatch_ == key) {
        if (delegate_) {
            delegate_->swatchMatrixDidTapOnSelectedSwatchWithKey(*this, key);
        }
        return;
    }
    setKeyForSelectedSwatch(key);
    if (delegate_) {
        delegate_->swatchMatrixDidSelectSwatchWithKey(*this, key);
    }
}
