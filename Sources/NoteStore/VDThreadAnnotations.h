// The note store's names for the annotated mutexes of Foundation/ThreadAnnotations.h (which also defines the
// VD_GUARDED_BY family of macros). The CTest NoteStoreThreadSafety runs Clang's analysis over every source of the
// store (scripts/check-thread-safety BUILD_DIR Sources/NoteStore).
#pragma once

#include "Foundation/ThreadAnnotations.h"

using VDMutex = fnd::Mutex;
using VDMutexLock = fnd::MutexLock;
using VDRecursiveMutex = fnd::RecursiveMutex;
using VDRecursiveMutexLock = fnd::RecursiveMutexLock;
