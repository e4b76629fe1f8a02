// A test hook of the dispatch layer: a function called at each hand-off of a block between threads (when a block is
// added to a queue, and when a worker or the main thread is about to run one), so that a test can stir the threads'
// timing there with short pauses and yields and bring out races that the usual timing hides. No hook is set unless a
// test sets one; the cost is then one atomic load per hand-off.
//
// Any thread. The hook runs on the thread of the hand-off, possibly on many threads at once, and with no lock of the
// dispatch layer held.
#pragma once

namespace fnd {

using DispatchHandOffHook = void (*)();
// Sets the hook (null: none) and returns the one it replaces.
DispatchHandOffHook setDispatchHandOffHook(DispatchHandOffHook hook);

} // namespace fnd
