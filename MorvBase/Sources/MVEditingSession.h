// MVEditingSession: lets an object change live while it is being edited and then puts its properties in order at
// once. start snapshots chosen properties by key-value coding; commit sets the edited values again as one change
// (first back to the start values, then once more to the edited ones), so that whoever records changes sees one
// step from start to end; cancel puts the start values back. While committing, shouldNotifyValueChangeForKey()
// tells the edited object not to announce the intermediate settings of the session's keys.
//
// Ownership: the session refers to the edited object weakly; an object released during the session is left alone.
// Threads: one thread at a time, the edited object's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Foundation/KeyValueObservable.h"
#include "Foundation/Value.h"

class MVEditingSession {
public:
    MVEditingSession() = default;
    MVEditingSession(const MVEditingSession&) = delete;
    MVEditingSession& operator=(const MVEditingSession&) = delete;

    bool started() const { return started_; }
    bool commiting() const { return commiting_; }
    const std::vector<std::string>& keys() const { return keys_; }
    // The values at the start by key; keys whose value was nil are missing. Kept after the session ends.
    const fnd::Dictionary& values() const { return values_; }
    std::shared_ptr<fnd::KeyValueObservable> object() const { return object_.lock(); }

    void startEditingObject(const std::shared_ptr<fnd::KeyValueObservable>& object, std::vector<std::string> keys);
    // Ends the session with the edited values, set once more after the start values.
    void commitEditing();
    // Ends the session with the start values; a key that was nil at the start keeps its current value.
    void cancelEditing();

    // NO for a key of the session while committing, YES otherwise.
    bool shouldNotifyValueChangeForKey(const std::string& key) const;

private:
    void end();

    bool started_ = false;
    bool commiting_ = false;
    std::vector<std::string> keys_;
    fnd::Dictionary values_;
    std::weak_ptr<fnd::KeyValueObservable> object_;
};
