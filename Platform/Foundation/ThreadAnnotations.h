// Clang's thread-safety annotations, and the mutexes (plain and recursive) with their scoped holders that the
// analysis knows. Under Clang a field marked VD_GUARDED_BY(m) may only be touched while m is held, and a function
// marked VD_REQUIRES(m) only be called so; other compilers (GCC builds the project) see macros that expand to nothing.
//
// scripts/check-thread-safety BUILD_DIR SOURCE_DIR runs the analysis over the sources of one folder with the flags of
// their usual build (CTests named ...ThreadSafety do so for the folders whose locks are annotated); a file is checked
// by hand the same way, with clang++ in place of the compiler plus -fsyntax-only -Wthread-safety
// -Werror=thread-safety. A whole build with Clang works too: -DCMAKE_CXX_COMPILER=clang++
// -DCMAKE_CXX_FLAGS=-Wthread-safety. std::mutex of libstdc++ carries no annotations, which is why guarded fields use
// fnd::Mutex (or fnd::RecursiveMutex) and their scoped holders in place of std::lock_guard.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VD_THREAD_ANNOTATION(x)
#endif

#define VD_CAPABILITY(x) VD_THREAD_ANNOTATION(capability(x))
#define VD_SCOPED_CAPABILITY VD_THREAD_ANNOTATION(scoped_lockable)
#define VD_GUARDED_BY(x) VD_THREAD_ANNOTATION(guarded_by(x))
#define VD_REQUIRES(...) VD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VD_ACQUIRE(...) VD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VD_RELEASE(...) VD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VD_EXCLUDES(...) VD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VD_RETURN_CAPABILITY(x) VD_THREAD_ANNOTATION(lock_returned(x))

namespace fnd {

// A standard mutex known to the analysis as a capability.
template <typename Native> class VD_CAPABILITY("mutex") CapabilityMutex {
public:
    void lock() VD_ACQUIRE() { mutex_.lock(); }
    void unlock() VD_RELEASE() { mutex_.unlock(); }

private:
    Native mutex_;
};

// Holds a mutex of the analysis for its scope, as std::lock_guard does.
template <typename Mutex> class VD_SCOPED_CAPABILITY CapabilityLock {
public:
    explicit CapabilityLock(Mutex& mutex) VD_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~CapabilityLock() VD_RELEASE() { mutex_.unlock(); }
    CapabilityLock(const CapabilityLock&) = delete;
    CapabilityLock& operator=(const CapabilityLock&) = delete;

private:
    Mutex& mutex_;
};

using Mutex = CapabilityMutex<std::mutex>;
using MutexLock = CapabilityLock<Mutex>;
// A recursive one: a thread that holds it may take it again. The analysis itself does not count re-entries, so a
// function that takes it while its caller holds it is written without VD_REQUIRES (a function that needs it held says
// VD_REQUIRES and takes nothing).
using RecursiveMutex = CapabilityMutex<std::recursive_mutex>;
using RecursiveMutexLock = CapabilityLock<RecursiveMutex>;

} // namespace fnd
