// OperationTestSupport: helpers for the tests of operation queues and of the queues built on them — a journal
// that records the order in which operations ran, operations that write to it, and an operation that holds a
// queue's slot until it is released. Test code only; any thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/OperationQueue.h"
#include "Foundation/Semaphore.h"

namespace fnd::test {

// The bound, in seconds, of every wait in these tests.
inline constexpr double kTimeout = 5;

// Records the order in which operations ran.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// An operation that adds its name to the journal when it runs.
inline std::shared_ptr<BlockOperation> logging(Journal& journal, const std::string& name) {
    return BlockOperation::create([&journal, name] { journal.add(name); });
}

// An operation that runs until released, so a test can hold a queue's slot for as long as it needs.
struct HeldOperation {
    Semaphore started;
    Semaphore release;
    std::shared_ptr<BlockOperation> operation = BlockOperation::create([this] {
        started.signal();
        EXPECT_TRUE(release.wait(kTimeout));
    });
};

} // namespace fnd::test
