// Managed observers: observation tokens that end their observation when they are released. The caller keeps the
// returned token (std::shared_ptr) and drops it, or calls removeObserver(), to stop observing; ending is
// idempotent.
//
// Key-value tokens watch a property of a fnd::KeyValueObservable by key path. The observed object is held weakly
// and keeps a table of its live tokens (the associated object "__MV_KVO_Observers", weak references) so that all
// of them can be ended at once; the table does not keep them alive. A token that outlives its observed object
// logs a warning when it ends. Adding and removing lock a re-entrant lock shared by all objects of the observed
// object's class.
//
// Callbacks run on the thread that changed the value or posted the notification; with an operation queue they are
// handed to it unless they already run on it. A callback queued that way is dropped when its token has ended
// before it runs. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/KeyValueObservable.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/OperationQueue.h"

class MVManagedKVOObserver : public std::enable_shared_from_this<MVManagedKVOObserver> {
public:
    using Block = std::function<void(const std::shared_ptr<fnd::KeyValueObservable>& object, const std::string& keyPath,
                                     const fnd::Dictionary& change)>;

    ~MVManagedKVOObserver();
    MVManagedKVOObserver(const MVManagedKVOObserver&) = delete;
    MVManagedKVOObserver& operator=(const MVManagedKVOObserver&) = delete;

    // Ends the observation. When the observed object has gone first, logs "Observed object has been released
    // before observer (keyPath: <key path>)".
    void removeObserver();

    std::shared_ptr<fnd::KeyValueObservable> observedObject() const;
    // nullopt once the observation has ended.
    std::optional<std::string> keyPath() const;
    fnd::OperationQueuePtr queue() const;
    // "<MVManagedKVOObserver 0x… observing: 0x… keypath: "…">"
    std::string description() const;

    // Delivers one change: to the block at once, or through the token's queue when the caller is not on it.
    void observeValueForKeyPath(const std::string& keyPath, const std::shared_ptr<fnd::KeyValueObservable>& object,
                                const fnd::Dictionary& change);

private:
    friend std::shared_ptr<MVManagedKVOObserver>
    ex_addManagedKeyValueObserverForKeyPath(const std::shared_ptr<fnd::KeyValueObservable>&, const std::string&,
                                            fnd::ObservationOptions, fnd::OperationQueuePtr, Block);
    friend void ex_removeManagedKeyValueObserver(fnd::KeyValueObservable&, MVManagedKVOObserver*);
    friend void ex_removeAllManagedKeyValueObservers(fnd::KeyValueObservable&);

    MVManagedKVOObserver() = default;
    bool isLive() const;

    mutable std::mutex mutex_;
    std::weak_ptr<fnd::KeyValueObservable> observedObject_;
    const void* observedAddress_ = nullptr;
    std::optional<std::string> keyPath_;
    Block block_;
    fnd::OperationQueuePtr queue_;
    std::unique_ptr<fnd::ObservationToken> registration_;
};

using MVManagedKVOObserverPtr = std::shared_ptr<MVManagedKVOObserver>;

// Observes the property of `object` at `keyPath` (see KeyValueObservable) with the options given; `queue` may be
// null. An empty key path, or one the object cannot observe, is misuse and throws fnd::Exception
// (kInvalidArgumentException).
std::shared_ptr<MVManagedKVOObserver>
ex_addManagedKeyValueObserverForKeyPath(const std::shared_ptr<fnd::KeyValueObservable>& object,
                                        const std::string& keyPath, fnd::ObservationOptions options,
                                        fnd::OperationQueuePtr queue, MVManagedKVOObserver::Block block);
// Ends the token's observation of `object`; a null or ended token changes nothing.
void ex_removeManagedKeyValueObserver(fnd::KeyValueObservable& object, MVManagedKVOObserver* observer);
// Ends every managed observation of `object`.
void ex_removeAllManagedKeyValueObservers(fnd::KeyValueObservable& object);
// The live tokens observing `object`.
std::vector<MVManagedKVOObserverPtr> ex_managedKeyValueObservers(const fnd::KeyValueObservable& object);

class MVManagedNotificationObserver {
public:
    ~MVManagedNotificationObserver();
    MVManagedNotificationObserver(const MVManagedNotificationObserver&) = delete;
    MVManagedNotificationObserver& operator=(const MVManagedNotificationObserver&) = delete;

    // Logs "Removing observer (<name>) [DBG]" and, the first time, unregisters from the centre.
    void removeObserver();

    // The notification name observed; empty for all names.
    std::string name() const;
    fnd::NotificationCenter* notificationCenter() const;

private:
    friend std::shared_ptr<MVManagedNotificationObserver>
    ex_addManagedObserverForName(fnd::NotificationCenter&, const std::string&, const void*, fnd::OperationQueuePtr,
                                 std::function<void(const fnd::Notification&)>);
    MVManagedNotificationObserver() = default;
    bool isLive() const;

    mutable std::mutex mutex_;
    std::unique_ptr<fnd::ObservationToken> observer_;
    fnd::NotificationCenter* notificationCenter_ = nullptr;
    std::string name_;
};

using MVManagedNotificationObserverPtr = std::shared_ptr<MVManagedNotificationObserver>;

// Observes notifications named `name` (empty: all) from `object` (null: any sender) on `center`; the block runs
// on the posting thread or, with a queue, on that queue. Null when the centre gave no registration.
std::shared_ptr<MVManagedNotificationObserver>
ex_addManagedObserverForName(fnd::NotificationCenter& center, const std::string& name, const void* object,
                             fnd::OperationQueuePtr queue, std::function<void(const fnd::Notification&)> block);
// The same as the token's removeObserver().
void ex_removeManagedObserver(fnd::NotificationCenter& center, MVManagedNotificationObserver& observer);
