// A fresh sandbox and standard user defaults per test, and a manual clock when asked for.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"

class SandboxedTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() / ("vindel-app-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        fnd::UserDefaults::resetStandard();
    }
    void TearDown() override {
        fnd::MainLoop::drain();
        if (clock_) {
            fnd::Clock::setShared(nullptr);
        }
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root_);
    }
    // Installs a manual clock starting at `date`.
    fnd::ManualClock& manualClock(fnd::Date date = fnd::Date{700000000.0}) {
        clock_ = std::make_shared<fnd::ManualClock>(date);
        fnd::Clock::setShared(clock_);
        return *clock_;
    }
    // Advances the manual clock and runs what fell due on the main queue.
    void advance(double seconds) {
        clock_->advance(seconds);
        fnd::MainLoop::drain();
    }
    std::filesystem::path root_;
    std::shared_ptr<fnd::ManualClock> clock_;
};
