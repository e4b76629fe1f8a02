// Run-time checks of the thread rules that headers state ("main queue only", "on the store's queue"): a call made
// on another queue stops the process at once with a message naming the object and both queues, where it would
// otherwise corrupt state now and then. The checks are on in builds made with VINDEL_QUEUE_CHECKS (the default
// whenever the tests are built, so that every test run checks the rules) and cost one call and a comparison where
// they are off.
#pragma once

#include <initializer_list>

namespace fnd {

class DispatchQueue;
class OperationQueue;

// Whether this build checks the rules.
bool queueChecksEnabled();

// Stops the process unless the caller runs on the main queue (the main thread). `what` names the object or call,
// e.g. "a view in a window".
void checkMainQueue(const char* what);

// Stops the process unless the caller runs a block of `queue` (the main queue: the main thread).
void checkQueue(const DispatchQueue& queue, const char* what);

// Stops the process unless the caller runs an operation of one of `queues` (null entries are left out).
void checkOperationQueue(std::initializer_list<const OperationQueue*> queues, const char* what);

// Stops the process when the caller runs on the main queue: for calls that block (they wait for a service or for
// another queue) and would freeze the program there.
void checkNotMainQueue(const char* what);

} // namespace fnd
