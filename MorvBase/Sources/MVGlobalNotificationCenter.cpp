#include "MVGlobalNotificationCenter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Foundation/TextEncoding.h"

namespace {

namespace fs = std::filesystem;

bool isValidName(std::string_view name) {
    return !name.empty() && name.size() <= kMVGlobalNotificationNameMaxLength && fnd::isValidUTF8(name);
}

// The folder, made when missing; nullopt (with an error logged) when it cannot be made or is not ours.
std::optional<fs::path> usableFolder() {
    const fs::path folder = MVGlobalNotificationCenter::notificationFolder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        EXLogError("[NOTIFY] Cannot make the notification folder %s: %s", folder.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        EXLogError("[NOTIFY] Cannot read the notification folder %s: %s", folder.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        EXLogError("[NOTIFY] The notification folder %s is not a folder", folder.c_str());
        return std::nullopt;
    }
    if (info.st_uid != ::geteuid()) {
        EXLogError("[NOTIFY] The notification folder %s belongs to another user (%u)", folder.c_str(),
                   unsigned(info.st_uid));
        return std::nullopt;
    }
    if ((info.st_mode & 077) != 0) {
        // Other users could drop sockets in, or read which processes observe: keep it to ourselves.
        ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The bound socket of this process and the state its delivery thread reads. The socket is closed when both the
// registry and the thread have let go, so a stop never touches a descriptor number that was reused meanwhile.
struct Listener {
    ~Listener() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd = -1;
    fs::path path;
    std::atomic<bool> stopped{false};
};

// The process-wide table of registered observers, and the listener that serves them while there are any.
struct Registry {
    std::mutex mutex;
    std::uint64_t nextRegistration = 1;
    std::map<std::uint64_t, std::pair<std::string, MVRemoteObserver*>> observers;
    std::shared_ptr<Listener> listener;
};

Registry& registry() {
    // Never destroyed: the delivery thread may still read it while statics are torn down at exit.
    static auto* table = new Registry;
    return *table;
}

// Runs the blocks of the observers registered for `name`. Each observer is looked up again just before its block
// runs, so one that an earlier block removed or destroyed is skipped; the class lock keeps other threads from
// destroying an observer in between.
void deliver(const std::string& name) {
    fnd::RecursiveMutexLock classLock(MVRemoteObserver::classLock());
    auto& table = registry();
    std::vector<std::uint64_t> registrations;
    {
        std::lock_guard lock(table.mutex);
        for (const auto& [registration, entry] : table.observers) {
            if (entry.first == name) {
                registrations.push_back(registration);
            }
        }
    }
    for (auto registration : registrations) {
        MVRemoteObserver* observer = nullptr;
        {
            std::lock_guard lock(table.mutex);
            auto it = table.observers.find(registration);
            if (it == table.observers.end()) {
                continue;
            }
            observer = it->second.second;
        }
        if (auto block = observer->block()) {
            try {
                block();
            } catch (const std::exception& e) {
                EXLogError("[NOTIFY] An observer of %s threw: %s", name.c_str(), e.what());
            } catch (...) {
                EXLogError("[NOTIFY] An observer of %s threw", name.c_str());
            }
        }
    }
}

void runDelivery(const std::shared_ptr<Listener>& listener) {
    std::string buffer(kMVGlobalNotificationNameMaxLength + 1, '\0');
    while (!listener->stopped.load()) {
        pollfd ready{listener->fd, POLLIN, 0};
        // The timeout only bounds how long a stop waits when the wake-up is missed.
        if (::poll(&ready, 1, 250) <= 0) {
            continue;
        }
        const ssize_t length = ::recv(listener->fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (listener->stopped.load()) {
            break;
        }
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            EXLogError("[NOTIFY] Reading %s failed: %s", listener->path.c_str(), std::strerror(errno));
            break;
        }
        const std::string_view name(buffer.data(), std::min(std::size_t(length), buffer.size()));
        if (std::size_t(length) > kMVGlobalNotificationNameMaxLength || !isValidName(name)) {
            EXLogWarning("[NOTIFY] Dropped a notification that is not a valid name (%zd bytes)", length);
            continue;
        }
        deliver(std::string(name));
    }
}

// Binds this process's socket and starts its delivery thread; null (with an error logged) when it cannot.
std::shared_ptr<Listener> startListener() {
    auto folder = usableFolder();
    if (!folder) {
        return nullptr;
    }
    auto listener = std::make_shared<Listener>();
    listener->path = *folder / std::to_string(::getpid());
    auto address = socketAddress(listener->path);
    if (!address) {
        EXLogError("[NOTIFY] The notification folder %s has too long a path for a socket", folder->c_str());
        return nullptr;
    }
    listener->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listener->fd < 0) {
        EXLogError("[NOTIFY] Cannot make a socket in %s: %s", folder->c_str(), std::strerror(errno));
        return nullptr;
    }
    // A socket of this name was left by an ended process that had the same id.
    ::unlink(listener->path.c_str());
    if (::bind(listener->fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        EXLogError("[NOTIFY] Cannot listen in the notification folder %s: %s", folder->c_str(), std::strerror(errno));
        return nullptr;
    }
    std::thread([listener] { runDelivery(listener); }).detach();
    // A program that ends normally takes its socket away; one that is killed leaves it to the next post.
    static std::once_flag cleanUpAtExit;
    std::call_once(cleanUpAtExit, [] {
        std::atexit([] {
            auto& table = registry();
            std::lock_guard lock(table.mutex);
            if (table.listener) {
                ::unlink(table.listener->path.c_str());
            }
        });
    });
    return listener;
}

void stopListener(const std::shared_ptr<Listener>& listener) {
    listener->stopped.store(true);
    ::unlink(listener->path.c_str());
    // Wakes the delivery thread.
    ::shutdown(listener->fd, SHUT_RDWR);
}

std::uint64_t addRegistration(const std::string& name, MVRemoteObserver* observer) {
    auto& table = registry();
    std::lock_guard lock(table.mutex);
    const auto registration = table.nextRegistration++;
    table.observers[registration] = {name, observer};
    if (!table.listener) {
        table.listener = startListener();
    }
    return registration;
}

void removeRegistration(std::uint64_t registration) {
    auto& table = registry();
    std::lock_guard lock(table.mutex);
    table.observers.erase(registration);
    if (table.observers.empty() && table.listener) {
        stopListener(table.listener);
        table.listener = nullptr;
    }
}

// Sends `name` to the socket at `path`; removes the socket when its process has ended. A receiver whose queue is
// full holds the post back for at most a second.
void sendTo(const fs::path& path, const std::string& name) {
    auto address = socketAddress(path);
    struct stat before {};
    if (!address || ::lstat(path.c_str(), &before) != 0) {
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        EXLogError("[NOTIFY] Cannot make a socket to post %s: %s", name.c_str(), std::strerror(errno));
        return;
    }
    const timeval bound{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        error = errno;
    } else if (::send(fd, name.data(), name.size(), MSG_NOSIGNAL) != ssize_t(name.size())) {
        error = errno;
    }
    ::close(fd);
    if (error == ECONNREFUSED) {
        // Nobody listens: the socket's process has ended. Remove it unless a new process has just bound the name.
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && now.st_ino == before.st_ino && now.st_dev == before.st_dev) {
            ::unlink(path.c_str());
            EXLogVerbose("[NOTIFY] Removed %s, left by an ended process", path.c_str());
        }
    } else if (error != 0 && error != ENOENT) {
        EXLogWarning("[NOTIFY] %s not sent to %s: %s", name.c_str(), path.c_str(), std::strerror(error));
    }
}

} // namespace

MVRemoteObserver::~MVRemoteObserver() {
    unregisterNotifications();
}

std::string MVRemoteObserver::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void MVRemoteObserver::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

MVRemoteObserver::Block MVRemoteObserver::block() const {
    std::lock_guard lock(mutex_);
    return block_;
}

void MVRemoteObserver::setBlock(Block block) {
    std::lock_guard lock(mutex_);
    block_ = std::move(block);
}

bool MVRemoteObserver::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

void MVRemoteObserver::registerNotifications() {
    std::lock_guard lock(mutex_);
    if (registered_) {
        return;
    }
    registration_ = addRegistration(name_, this);
    registered_ = true;
}

void MVRemoteObserver::unregisterNotifications() {
    fnd::RecursiveMutexLock classLock(MVRemoteObserver::classLock());
    std::lock_guard lock(mutex_);
    if (!registered_) {
        return;
    }
    removeRegistration(std::exchange(registration_, 0));
    registered_ = false;
}

fnd::RecursiveMutex& MVRemoteObserver::classLock() {
    static auto* lock = new fnd::RecursiveMutex;
    return *lock;
}

MVGlobalNotificationCenter& MVGlobalNotificationCenter::defaultGlobalNotificationCenter() {
    static auto* center = new MVGlobalNotificationCenter;
    return *center;
}

fs::path MVGlobalNotificationCenter::notificationFolder() {
    if (const char* folder = std::getenv("VINDEL_NOTIFY_DIR"); folder && *folder) {
        return folder;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return fs::path(runtime) / "vindel-notify";
    }
    return fs::path("/tmp") / ("vindel-notify-" + std::to_string(::getuid()));
}

void MVGlobalNotificationCenter::postNotificationName(const std::string& name) {
    if (!isValidName(name)) {
        EXLogError("[NOTIFY] Refused to post a notification name of %zu bytes that is empty, longer than %zu bytes "
                   "or not UTF-8",
                   name.size(), kMVGlobalNotificationNameMaxLength);
        return;
    }
    auto folder = usableFolder();
    if (!folder) {
        return;
    }
    std::error_code ec;
    for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_socket(typeError)) {
            sendTo(it->path(), name);
        }
    }
    if (ec) {
        EXLogError("[NOTIFY] Cannot list the notification folder %s: %s", folder->c_str(), ec.message().c_str());
    }
}

MVRemoteObserverPtr MVGlobalNotificationCenter::addObserverForName(const std::string& name,
                                                                   MVRemoteObserver::Block block) {
    auto observer = std::make_shared<MVRemoteObserver>();
    if (name.empty()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "name == ((void *)0)");
    }
    if (!block) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "block == ((void *)0)");
    }
    observer->setName(name);
    observer->setBlock(std::move(block));
    std::lock_guard lock(mutex_);
    observers_.push_back({observer, observer.get()});
    observer->registerNotifications();
    return observer;
}

void MVGlobalNotificationCenter::removeObserver(MVRemoteObserver& observer) {
    auto isEntry = [&](const Entry& entry) { return entry.address == &observer && !entry.observer.expired(); };
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        found = std::any_of(observers_.begin(), observers_.end(), isEntry);
    }
    // Outside the centre's lock: unregistering waits for a running block, which may itself be adding or removing.
    observer.unregisterNotifications();
    if (!found) {
        EXLogWarning("trying to remove non exisiting observers");
        return;
    }
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Entry& entry) { return isEntry(entry) || entry.observer.expired(); });
}

std::vector<std::weak_ptr<MVRemoteObserver>> MVGlobalNotificationCenter::observers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::weak_ptr<MVRemoteObserver>> list;
    for (const auto& entry : observers_) {
        list.push_back(entry.observer);
    }
    return list;
}
