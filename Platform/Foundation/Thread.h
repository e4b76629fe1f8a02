// Threads, locks and once-only guards of the foundation layer.
// Thread: a named thread that runs one function; its name is set on the system thread (visible to debuggers and
// `ps -L`, cut to 15 bytes there) and through currentThreadName(). The owner joins it, or its destructor does.
// Exceptions that escape the function are reported on stderr and dropped. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fnd {

class Thread {
public:
    Thread(std::string name, std::function<void()> body);
    // Joins the thread.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    const std::string& name() const { return name_; }
    // Waits for the function to return. Joining from the thread itself is misuse and throws.
    void join();
    bool joinable() const { return thread_.joinable(); }

private:
    std::string name_;
    std::thread thread_;
};

// The name given to the calling thread by Thread or setCurrentThreadName(), else the system's name of it.
std::string currentThreadName();
// Names the calling thread, for threads not made by Thread (pool workers, the main thread).
void setCurrentThreadName(const std::string& name);

using Lock = std::mutex;

// Once-only initialisation: callOnce(flag, fn) runs fn the first time any thread reaches it with that flag;
// other threads wait until it has finished. If fn throws, the next caller runs it again.
using OnceFlag = std::once_flag;
template <typename F> void callOnce(OnceFlag& flag, F&& fn) {
    std::call_once(flag, std::forward<F>(fn));
}

} // namespace fnd
