#include "Foundation/FolderMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "Foundation/Thread.h"

namespace fnd {

namespace {

// Entries added, removed, or renamed within, into or out of the folder.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

} // namespace

struct FolderMonitor::State {
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<Handler> handler;
    std::shared_ptr<DispatchQueue> queue;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::unique_ptr<Thread> thread;
};

namespace {

// Hands one batch to the queue. The block looks again when it runs, so a cancel in between drops it.
void deliver(const std::weak_ptr<FolderMonitor::State>& weakState) {
    auto state = weakState.lock();
    if (!state) {
        return;
    }
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) {
            return;
        }
        queue = state->queue;
    }
    queue->async([weakState] {
        auto state = weakState.lock();
        if (!state) {
            return;
        }
        std::shared_ptr<FolderMonitor::Handler> handler;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) {
                return;
            }
            handler = state->handler;
        }
        // Our own reference: the handler may cancel the monitor, which lets go of the state's.
        (*handler)();
    });
}

// Waits for inotify events until the wake descriptor is signalled or the watch goes away (folder removed).
void watchLoop(int inotifyFd, int wakeFd, const std::weak_ptr<FolderMonitor::State>& weakState) {
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        bool changed = false;
        bool watchGone = false;
        for (;;) {
            ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                changed = changed || (event->mask & kWatchedEvents) != 0;
                watchGone = watchGone || (event->mask & IN_IGNORED) != 0;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (changed) {
            deliver(weakState);
        }
        if (watchGone) {
            return;
        }
    }
}

} // namespace

std::shared_ptr<FolderMonitor> FolderMonitor::start(const std::filesystem::path& folder,
                                                    std::shared_ptr<DispatchQueue> queue, Handler handler,
                                                    Error* error) {
    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        setError(error, Error::posix(errno, folder.string()));
        return nullptr;
    }
    if (::inotify_add_watch(inotifyFd, folder.c_str(), kWatchedEvents | IN_ONLYDIR) < 0) {
        int errnum = errno;
        ::close(inotifyFd);
        setError(error, Error::posix(errnum, folder.string()));
        return nullptr;
    }
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        int errnum = errno;
        ::close(inotifyFd);
        setError(error, Error::posix(errnum, folder.string()));
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->handler = std::make_shared<Handler>(std::move(handler));
    state->queue = std::move(queue);
    state->inotifyFd = inotifyFd;
    state->wakeFd = wakeFd;
    std::weak_ptr<State> weakState = state;
    state->thread = std::make_unique<Thread>(
        "Folder Monitor", [inotifyFd, wakeFd, weakState] { watchLoop(inotifyFd, wakeFd, weakState); });
    return std::make_shared<FolderMonitor>(folder, std::move(state));
}

FolderMonitor::FolderMonitor(std::filesystem::path folder, std::shared_ptr<State> state)
    : folder_(std::move(folder)), state_(std::move(state)) {}

FolderMonitor::~FolderMonitor() {
    cancel();
}

void FolderMonitor::cancel() {
    std::unique_ptr<Thread> thread;
    std::shared_ptr<Handler> handler;
    int inotifyFd = -1;
    int wakeFd = -1;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) {
            return;
        }
        state_->cancelled = true;
        thread = std::move(state_->thread);
        handler = std::move(state_->handler);
        inotifyFd = state_->inotifyFd;
        wakeFd = state_->wakeFd;
        state_->inotifyFd = state_->wakeFd = -1;
    }
    std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
    thread->join();
    ::close(inotifyFd);
    ::close(wakeFd);
    // The handler goes last, outside the lock: what it captures may cancel other monitors as it is destroyed.
    handler.reset();
}

bool FolderMonitor::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

} // namespace fnd
