// StoreSandboxTest: the fixture base of store tests that run in a sandbox of their own under a manual clock, so
// that a store's delayed work (the feeding of its transaction queue, retries) runs only when a test moves the clock
// on; the log can be captured as well. Test code only; main queue.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "EXDebugInternal.h"
#include "EXLogCapture.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"

class StoreSandboxTest : public ::testing::Test {
protected:
    // Points the sandbox at `root` (emptied first) and the shared clock at a manual clock. With `captureLog` the
    // logging facility is put back to its unconfigured state and its lines are captured in log_.
    void setUpSandbox(const std::filesystem::path& root, bool captureLog = false) {
        root_ = root;
        std::filesystem::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
        fnd::Clock::setShared(clock_);
        if (captureLog) {
            EXDebugResetForTesting();
            log_ = EXLogCapture::add();
        }
    }

    // Moves the clock on and runs the main loop for `settle` seconds, so that the work scheduled on the clock runs
    // and lets go of the stores it holds; then takes the clock, the log capture and the sandbox away and removes the
    // folder. The test's own stores are to be released before.
    void tearDownSandbox(double settle) {
        clock_->advance(2);
        fnd::MainLoop::runUntil([] { return false; }, settle);
        fnd::Clock::setShared(nullptr);
        fnd::MainLoop::drain();
        if (log_) {
            EXDebugResetForTesting();
        }
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
    std::shared_ptr<fnd::ManualClock> clock_;
    std::shared_ptr<EXLogCapture> log_;
};
