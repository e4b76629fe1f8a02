// The main of every test program: GoogleTest's, and then, before the program returns and the statics of the
// libraries it links are destroyed, a bounded wait for the blocks still running on the worker threads. A test may
// end while work it started goes on (a cancelled page detection inside OpenCV, say), and that work must not meet a
// library torn down under it.
#include <gtest/gtest.h>

#include <cstdio>

#include "Foundation/DispatchQueue.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    constexpr double kWorkersWait = 10;
    if (!fnd::DispatchQueue::quiesceWorkersForExit(kWorkersWait)) {
        std::fprintf(stderr, "blocks still ran on the worker threads %g s after the tests ended\n", kWorkersWait);
    }
    return result;
}
