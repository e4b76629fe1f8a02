// Clang's thread-safety annotations for the note store's own locks, and a mutex with its scoped holder that the
// analysis knows. Under Clang a field marked VD_GUARDED_BY(m) may only be touched while m is held, and a function
// marked VD_REQUIRES(m) only be called so; other compilers (GCC builds the project) see macros that expand to
// nothing.
//
// To check a file, compile it with Clang and the analysis on, with the flags of its usual build:
//   ninja -C <build> -t commands <object>.o | tail -1     (the file's compile command)
//   then run it with clang++ in place of the compiler, plus -fsyntax-only -Wthread-safety -Werror=thread-safety.
// A whole build with Clang works the same way: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-Wthread-safety.
// std::mutex of libstdc++ carries no annotations, which is why guarded fields use VDMutex.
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

// A std::mutex known to the analysis as a capability.
class VD_CAPABILITY("mutex") VDMutex {
public:
    void lock() VD_ACQUIRE() { mutex_.lock(); }
    void unlock() VD_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a VDMutex for its scope, as std::lock_guard does.
class VD_SCOPED_CAPABILITY VDMutexLock {
public:
    explicit VDMutexLock(VDMutex& mutex) VD_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~VDMutexLock() VD_RELEASE() { mutex_.unlock(); }
    VDMutexLock(const VDMutexLock&) = delete;
    VDMutexLock& operator=(const VDMutexLock&) = delete;

private:
    VDMutex& mutex_;
};
