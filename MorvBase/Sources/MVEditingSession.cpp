/*
 * Snapshots an object's properties by key, then either replays the edited values over that
 * snapshot or restores it. Starting fills the key list and the values that commit and cancel walk
 * later, and both finish through end(). If the object is already gone, they only reset the session
 * state.
 */
#include "MVEditingSession.h"

#include <algorithm>
#include <utility>

namespace {

// A missing key reads as null, matching how both tables here leave null values out.
fnd::Value startValue(const fnd::Dictionary& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? fnd::Value() : it->second;
}

} // namespace

void MVEditingSession::startEditingObject(const std::shared_ptr<fnd::KeyValueObservable>& object,
                                          std::vector<std::string> keys) {
    keys_ = std::move(keys);
    started_ = true;
    object_ = object;
    // Starting again discards the earlier snapshot without restoring anything.
    values_.clear();
    if (!object) {
        return;
    }
    for (const auto& key : keys_) {
        fnd::Value value = object->valueForKey(key);
        if (!value.isNull()) {
            values_[key] = std::move(value);
        }
    }
}

void MVEditingSession::commitEditing() {
    commiting_ = true;
    if (auto object = object_.lock()) {
        // Back to the start values, remembering the edited ones...
        fnd::Dictionary edited;
        // With start 1 and edited 5, this loop saves 5 and sets 1; the next loop sets 5 again.
        for (const auto& key : keys_) {
            fnd::Value value = object->valueForKey(key);
            if (!value.isNull()) {
                edited[key] = std::move(value);
            }
            object->setValueForKey(key, startValue(values_, key));
        }
        started_ = false;
        // ...and forward to the edited ones, as one change from the start.
        for (const auto& key : keys_) {
            const fnd::Value value = startValue(edited, key);
            // A key edited back to its start value already holds it, so it is not set twice.
            if (object->valueForKey(key) != value) {
                object->setValueForKey(key, value);
            }
        }
    }
    end();
}

void MVEditingSession::cancelEditing() {
    if (auto object = object_.lock()) {
        for (const auto& key : keys_) {
            auto it = values_.find(key);
            // Unchanged keys are skipped, so cancelling sets only what differs.
            if (it != values_.end() && object->valueForKey(key) != it->second) {
                object->setValueForKey(key, it->second);
            }
        }
    }
    end();
}

bool MVEditingSession::shouldNotifyValueChangeForKey(const std::string& key) const {
    return !commiting_ || std::find(keys_.begin(), keys_.end(), key) == keys_.end();
}

// With the object reference dropped, a repeated commit or cancel changes no properties.
void MVEditingSession::end() {
    started_ = false;
    keys_.clear();
    object_.reset();
    commiting_ = false;
}
