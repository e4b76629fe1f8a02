// vd_onMainThread: runs a block on the main queue, at once when the caller is already on it, else queued. The
// store hands its in-memory updates to the main queue this way from any thread.
#pragma once

#include <functional>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"

inline void vd_onMainThread(std::function<void()> block) {
    if (fnd::isMainThread()) {
        block();
    } else {
        fnd::DispatchQueue::main()->async(std::move(block));
    }
}
