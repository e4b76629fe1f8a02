// Cross-process notifications: bare names that one process posts and every process of the same user that observes
// the name sees, the poster included. A notification carries no object and no data; names pass through unchanged
// (callers choose them) and the centre keeps no list of names.
//
// The path between processes is a folder of UNIX-domain datagram sockets, one folder per user:
// $VINDEL_NOTIFY_DIR when set, else $XDG_RUNTIME_DIR/vindel-notify, else /tmp/vindel-notify-<uid>. It is made with
// mode 0700 and refused when another user owns it. While a process has registered observers it binds one socket
// there, named by its process id, and one delivery thread reads it; a post sends the name's UTF-8 bytes to every
// socket of the folder, and removes a socket that nobody listens to any more (its process has ended). There is no
// daemon: a process that is not running misses what is posted meanwhile. When the folder cannot be used, adding an
// observer and posting log an error naming it and the program goes on without cross-process notifications.
//
// Ownership: the caller keeps the observer it asked for; the centre refers to its observers weakly, and an observer
// stops observing when it is destroyed. Threads: any thread. Blocks run on the delivery thread while the lock of
// MVRemoteObserver (one recursive lock for the process) is held: a block may remove or release its own observer, and
// destroying or unregistering an observer waits for a block that is running to return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/ThreadAnnotations.h"

// The longest name in bytes that can be posted.
inline constexpr std::size_t kMVGlobalNotificationNameMaxLength = 4096;

class MVRemoteObserver {
public:
    using Block = std::function<void()>;

    MVRemoteObserver() = default;
    // Unregisters the observer.
    ~MVRemoteObserver();
    MVRemoteObserver(const MVRemoteObserver&) = delete;
    MVRemoteObserver& operator=(const MVRemoteObserver&) = delete;

    std::string name() const;
    void setName(std::string name);
    Block block() const;
    void setBlock(Block block);
    bool registered() const;

    // Starts receiving the name's notifications; a registered observer stays as it is. The name is the one set now.
    void registerNotifications();
    // Stops receiving them, under the class lock; an unregistered observer stays as it is.
    void unregisterNotifications();

    // The lock held while blocks run, so that no other thread destroys an observer between its look-up and its
    // block; it guards no field. Recursive: a block may unregister or destroy an observer, and
    // unregisterNotifications() takes it again on the delivering thread.
    static fnd::RecursiveMutex& classLock();

private:
    mutable std::mutex mutex_;
    std::string name_;
    Block block_;
    bool registered_ = false;
    std::uint64_t registration_ = 0;
};

using MVRemoteObserverPtr = std::shared_ptr<MVRemoteObserver>;

class MVGlobalNotificationCenter {
public:
    // The shared centre, made on first use and never destroyed.
    static MVGlobalNotificationCenter& defaultGlobalNotificationCenter();

    MVGlobalNotificationCenter() = default;
    MVGlobalNotificationCenter(const MVGlobalNotificationCenter&) = delete;
    MVGlobalNotificationCenter& operator=(const MVGlobalNotificationCenter&) = delete;

    // Posts `name` to every observing process. A name that is empty, longer than
    // kMVGlobalNotificationNameMaxLength bytes or not valid UTF-8 is refused with an error log.
    void postNotificationName(const std::string& name);

    // A new registered observer that runs `block` for each notification named `name`. An empty name or a missing
    // block is misuse and throws fnd::Exception (kInvalidArgumentException).
    [[nodiscard]] MVRemoteObserverPtr addObserverForName(const std::string& name, MVRemoteObserver::Block block);

    // Unregisters the observer and takes it off the list; an observer this centre did not hand out is unregistered
    // all the same, with the warning "trying to remove non exisiting observers".
    void removeObserver(MVRemoteObserver& observer);

    // The observers in the order added; the entry of one that was destroyed stays, expired, until removeObserver()
    // next takes an entry off.
    std::vector<std::weak_ptr<MVRemoteObserver>> observers() const;

    // The folder of sockets, as chosen from the environment now (it is not made).
    static std::filesystem::path notificationFolder();

private:
    struct Entry {
        std::weak_ptr<MVRemoteObserver> observer;
        // For finding the entry without taking a reference (which could make this thread the one that destroys it).
        const MVRemoteObserver* address;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> observers_;
};
