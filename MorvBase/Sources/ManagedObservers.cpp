/*
 * Ties an observation to the lifetime of a token: releasing or ending the token ends the
 * registration behind it. A key-value token is entered in a table attached to the observed object,
 * then registered on the property; a change comes back through a weak reference to the token,
 * which runs its block at once or hands it to its queue. Ending a token while its object lives
 * goes through the object's table, otherwise the token clears itself alone. Where both locks are
 * needed, the class lock is taken before the token's own mutex. Notification tokens follow the
 * same pattern without a table.
 */
#include "ManagedObservers.h"

#include <algorithm>
#include <map>
#include <typeindex>
#include <utility>
#include <vector>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Foundation/ThreadAnnotations.h"
#include "ObjectAdditions.h"

namespace {

constexpr const char* kObserversKey = "__MV_KVO_Observers";

// The live tokens of one observed object, held weakly; kept as that object's associated object.
struct ObserverTable {
    // The raw address finds a token's entry while its destructor runs, when the weak reference can
    // no longer be locked. It is compared, never dereferenced.
    std::vector<std::pair<const MVManagedKVOObserver*, std::weak_ptr<MVManagedKVOObserver>>> tokens;
};

// One lock per class of observed object, shared by all its instances; it guards the observer tables of those
// objects. Never destroyed. Recursive: adding an observer holds it while the registration delivers the initial
// value (the initial option) to the observer's block, which may add or remove observers of an object of the same
// class and so take it again.
fnd::RecursiveMutex& classLock(const fnd::Object& object) {
    static fnd::Mutex tableMutex;
    // Entries are never erased and each lock sits behind its own pointer, so the returned
    // reference stays valid after tableMutex is released.
    static auto* locks = new std::map<std::type_index, std::unique_ptr<fnd::RecursiveMutex>>;
    fnd::MutexLock lock(tableMutex);
    auto& entry = (*locks)[std::type_index(typeid(object))];
    if (!entry) {
        entry = std::make_unique<fnd::RecursiveMutex>();
    }
    return *entry;
}

// The object's table; created when `create` is set and it has none. The class lock is held.
std::shared_ptr<ObserverTable> observerTable(fnd::Object& object, bool create) {
    auto table = ex_associatedObjectForKey<ObserverTable>(object, kObserversKey);
    if (!table && create) {
        table = std::make_shared<ObserverTable>();
        ex_setStrongAssociatedObject(object, table, kObserversKey);
    }
    return table;
}

std::vector<MVManagedKVOObserverPtr> snapshot(const fnd::KeyValueObservable& object) {
    // The cast only satisfies observerTable(), which changes the object when asked to create a
    // table; here it is asked only to look one up.
    auto& object_ = const_cast<fnd::KeyValueObservable&>(object);
    std::vector<MVManagedKVOObserverPtr> tokens;
    fnd::RecursiveMutexLock lock(classLock(object));
    if (auto table = observerTable(object_, false)) {
        for (const auto& [raw, weak] : table->tokens) {
            // An expired entry belongs to a token whose last reference is gone but whose
            // destructor has not yet taken the entry off, so it is skipped.
            if (auto token = weak.lock()) {
                tokens.push_back(std::move(token));
            }
        }
    }
    return tokens;
}

} // namespace

// MARK: Key-value tokens

MVManagedKVOObserver::~MVManagedKVOObserver() {
    removeObserver();
}

// The key path doubles as the live mark: it is set before registration and cleared when the
// observation ends.
bool MVManagedKVOObserver::isLive() const {
    std::lock_guard lock(mutex_);
    return keyPath_.has_value();
}

void MVManagedKVOObserver::removeObserver() {
    std::shared_ptr<fnd::KeyValueObservable> object;
    {
        // The token's mutex is not recursive and ex_removeManagedKeyValueObserver() takes it after
        // the class lock, so it must be released before that call.
        std::lock_guard lock(mutex_);
        if (!keyPath_) {
            return;
        }
        object = observedObject_.lock();
    }
    if (object) {
        ex_removeManagedKeyValueObserver(*object, this);
        return;
    }
    // The observed object went first: there is nothing left to unregister from.
    std::unique_ptr<fnd::ObservationToken> registration;
    // Declared outside the locked scope so that the block, and whatever it captured, is destroyed
    // with the mutex free.
    Block block;
    std::optional<std::string> keyPath;
    {
        std::lock_guard lock(mutex_);
        // The exchange lets one caller take the path: if two threads get this far, the second
        // finds nullopt and logs no second warning.
        keyPath = std::exchange(keyPath_, std::nullopt);
        registration = std::move(registration_);
        block = std::move(block_);
    }
    if (keyPath) {
        EXLogWarning("Observed object has been released before observer (keyPath: %s)", keyPath->c_str());
    }
}

std::shared_ptr<fnd::KeyValueObservable> MVManagedKVOObserver::observedObject() const {
    std::lock_guard lock(mutex_);
    return observedObject_.lock();
}

std::optional<std::string> MVManagedKVOObserver::keyPath() const {
    std::lock_guard lock(mutex_);
    return keyPath_;
}

fnd::OperationQueuePtr MVManagedKVOObserver::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

std::string MVManagedKVOObserver::description() const {
    // The address is kept after the observation ends, so an ended token still prints its object's
    // address, with "(null)" as key path.
    std::lock_guard lock(mutex_);
    return ex_format("<MVManagedKVOObserver 0x%lx observing: 0x%lx keypath: \"%s\">",
                     static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)),
                     static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(observedAddress_)),
                     keyPath_ ? keyPath_->c_str() : "(null)");
}

void MVManagedKVOObserver::observeValueForKeyPath(const std::string& keyPath,
                                                  const std::shared_ptr<fnd::KeyValueObservable>& object,
                                                  const fnd::Dictionary& change) {
    Block block;
    fnd::OperationQueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        if (!keyPath_ || !block_) {
            return;
        }
        // Block and queue are copied so that the block runs without the mutex; it may then end its
        // own token, which locks that mutex.
        block = block_;
        queue = queue_;
    }
    if (queue && fnd::OperationQueue::current() != queue) {
        // The operation holds the observed object strongly, so the object lives until the
        // operation has run, but the token only weakly, so pending work does not prolong the
        // observation.
        queue->addOperationWithBlock([weak = weak_from_this(), block, object, keyPath, change] {
            // A token that ended meanwhile takes no more callbacks: its owner may be gone.
            auto token = weak.lock();
            if (token && token->isLive()) {
                block(object, keyPath, change);
            }
        });
        return;
    }
    block(object, keyPath, change);
}

std::shared_ptr<MVManagedKVOObserver>
ex_addManagedKeyValueObserverForKeyPath(const std::shared_ptr<fnd::KeyValueObservable>& object,
                                        const std::string& keyPath, fnd::ObservationOptions options,
                                        fnd::OperationQueuePtr queue, MVManagedKVOObserver::Block block) {
    if (keyPath.empty()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "keyPath == ((void *)0) || keyPath.length == 0");
    }
    FND_RAISE_IF(!object);
    const auto* property = object->observableForKeyPath(keyPath);
    if (!property) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "no observable property at key path " + keyPath);
    }
    // The constructor is private and open to this friend function, which std::make_shared could
    // not use.
    std::shared_ptr<MVManagedKVOObserver> token(new MVManagedKVOObserver);
    token->observedObject_ = object;
    token->observedAddress_ = object.get();
    token->keyPath_ = keyPath;
    token->block_ = std::move(block);
    token->queue_ = std::move(queue);

    fnd::RecursiveMutexLock lock(classLock(*object));
    // The entry is made before registering. Should the registration throw, the token's destructor
    // takes the entry off again.
    observerTable(*object, true)->tokens.emplace_back(token.get(), token);
    std::weak_ptr<MVManagedKVOObserver> weakToken = token;
    std::weak_ptr<fnd::KeyValueObservable> weakObject = object;
    // The token's fields must be filled in by now and its mutex free, because an initial value is
    // delivered inside this call and observeValueForKeyPath() locks the mutex and ignores a token
    // without key path or block. A strong token reference here would let the registration keep its
    // own token alive, and dropping the caller's reference would no longer end it.
    auto registration = (*property)(options, [weakToken, weakObject, keyPath](const fnd::Dictionary& change) {
        if (auto token = weakToken.lock()) {
            token->observeValueForKeyPath(keyPath, weakObject.lock(), change);
        }
    });
    std::lock_guard tokenLock(token->mutex_);
    token->registration_ = std::move(registration);
    return token;
}

void ex_removeManagedKeyValueObserver(fnd::KeyValueObservable& object, MVManagedKVOObserver* observer) {
    if (!observer) {
        return;
    }
    // Released after both locks: ending the registration waits for a callback running on another thread.
    std::unique_ptr<fnd::ObservationToken> registration;
    MVManagedKVOObserver::Block block;
    {
        fnd::RecursiveMutexLock lock(classLock(object));
        std::lock_guard tokenLock(observer->mutex_);
        // Covers a token that has already ended and one that observes a different object; neither
        // is touched.
        if (!observer->keyPath_ || observer->observedAddress_ != &object) {
            return;
        }
        if (auto table = observerTable(object, false)) {
            std::erase_if(table->tokens, [&](const auto& entry) { return entry.first == observer; });
        }
        registration = std::move(observer->registration_);
        block = std::move(observer->block_);
        observer->keyPath_.reset();
        observer->observedObject_.reset();
    }
}

void ex_removeAllManagedKeyValueObservers(fnd::KeyValueObservable& object) {
    // Works on a copy holding strong references, since each removal erases from the table. With
    // tokens A and B, ending A shrinks the table to B while the loop still holds both; a token
    // added after the copy was taken stays.
    for (const auto& token : snapshot(object)) {
        ex_removeManagedKeyValueObserver(object, token.get());
    }
}

std::vector<MVManagedKVOObserverPtr> ex_managedKeyValueObservers(const fnd::KeyValueObservable& object) {
    return snapshot(object);
}

// MARK: Notification tokens

// The centre is kept for identity only: the registration stays safe to end should the centre go first.
MVManagedNotificationObserver::~MVManagedNotificationObserver() {
    removeObserver();
}

// The centre pointer is the live mark here, because an empty name is valid and means all names.
bool MVManagedNotificationObserver::isLive() const {
    std::lock_guard lock(mutex_);
    return notificationCenter_ != nullptr;
}

void MVManagedNotificationObserver::removeObserver() {
    // Destroyed after the mutex is released, so a callback still running can call the token's
    // methods without blocking on it.
    std::unique_ptr<fnd::ObservationToken> registration;
    {
        std::lock_guard lock(mutex_);
        EXLogVerbose("Removing observer (%s) [DBG]", name_.empty() ? "(null)" : name_.c_str());
        // The registration is missing when the centre gave none; the discarded token then has
        // nothing to end.
        if (notificationCenter_ && observer_) {
            registration = std::move(observer_);
            notificationCenter_ = nullptr;
            name_.clear();
        }
    }
}

std::string MVManagedNotificationObserver::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

fnd::NotificationCenter* MVManagedNotificationObserver::notificationCenter() const {
    std::lock_guard lock(mutex_);
    return notificationCenter_;
}

std::shared_ptr<MVManagedNotificationObserver>
ex_addManagedObserverForName(fnd::NotificationCenter& center, const std::string& name, const void* object,
                             fnd::OperationQueuePtr queue, std::function<void(const fnd::Notification&)> block) {
    std::shared_ptr<MVManagedNotificationObserver> token(new MVManagedNotificationObserver);
    // Set before registering, since a queued callback may run on another thread before
    // addObserver() returns and is dropped unless isLive() finds a centre.
    token->notificationCenter_ = &center;
    token->name_ = name;
    std::weak_ptr<MVManagedNotificationObserver> weak = token;
    auto registration =
        center.addObserver(name, object, nullptr, [weak, queue, block](const fnd::Notification& notification) {
            if (queue && fnd::OperationQueue::current() != queue) {
                queue->addOperationWithBlock([weak, block, notification] {
                    // The token is looked up when the operation runs, not when it is queued, so
                    // one ended in between gets no callback.
                    auto token = weak.lock();
                    if (token && token->isLive()) {
                        block(notification);
                    }
                });
                return;
            }
            block(notification);
        });
    if (!registration) {
        return nullptr;
    }
    // Locked because a callback already queued may be reading the token through isLive().
    std::lock_guard lock(token->mutex_);
    token->observer_ = std::move(registration);
    return token;
}

// The centre argument is ignored: the token ends the registration it holds, whichever centre is
// passed.
void ex_removeManagedObserver(fnd::NotificationCenter&, MVManagedNotificationObserver& observer) {
    observer.removeObserver();
}
