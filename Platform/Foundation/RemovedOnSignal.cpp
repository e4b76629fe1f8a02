#include "RemovedOnSignal.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace fnd {

namespace {

constexpr int kSlots = 64;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is free (0), being filled or read by the handler (1), or holds a path the handler removes (2). The handler
// takes a slot from 2 to 1 while it reads the path, so that its owner cannot free it and another path be written
// there meanwhile; nothing in the handler allocates or locks.
enum : int { kFree = 0, kBusy = 1, kArmed = 2 };
std::atomic<int> gState[kSlots];
char gPaths[kSlots][PATH_MAX];

struct sigaction gPrevious[NSIG];

void removeAndPassOn(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = kArmed;
        if (gState[slot].compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) {
            ::unlink(gPaths[slot]);
            gState[slot].store(kArmed, std::memory_order_release);
        }
    }
    const struct sigaction& previous = gPrevious[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(signal);
    } else {
        // The default action, as if this handler had not been there: the process ends by this signal (its status
        // says so to whoever waits for it). The signal is blocked while the handler runs and arrives on return.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : kSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
                continue; // an ignored signal (nohup) does not end the process: nothing to clean up
            }
            gPrevious[signal] = current;
            struct sigaction action {};
            action.sa_sigaction = removeAndPassOn;
            sigemptyset(&action.sa_mask);
            for (const int other : kSignals) {
                sigaddset(&action.sa_mask, other); // one handler at a time
            }
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

} // namespace

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.size() >= PATH_MAX) {
        return;
    }
    installHandlers();
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = kFree;
        if (gState[slot].compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) {
            std::memcpy(gPaths[slot], text.c_str(), text.size() + 1);
            gState[slot].store(kArmed, std::memory_order_release);
            slot_ = slot;
            return;
        }
    }
}

RemovedOnSignal::~RemovedOnSignal() {
    if (slot_ < 0) {
        return;
    }
    // A handler reading the slot on another thread is done in a moment.
    for (int expected = kArmed; !gState[slot_].compare_exchange_weak(expected, kFree, std::memory_order_acq_rel);
         expected = kArmed) {
    }
}

} // namespace fnd
