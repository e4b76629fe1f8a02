// A fresh sandbox and standard user defaults per test, and a manual clock when asked for; and the launch of the
// application delegate in such a sandbox.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "UI/Animation.h"
#include "UI/Application.h"
#include "VDAppDelegate.h"
#include "VDNotesController.h"

class SandboxedTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fnd::test::freshTestFolder("vindel-app");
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

// A launch of the application delegate in a fresh sandbox (created) without time servers, so nothing leaves the
// machine; standard user defaults, the alert queue and the application start fresh and are put back afterwards.
class ApplicationLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VINDEL_NTP_SERVERS", "", 1);
        root_ = fnd::test::freshTestFolder("vindel-launch");
        std::filesystem::create_directories(root_);
        fnd::Sandbox::setRoot(root_);
        fnd::UserDefaults::resetStandard();
        MVAlertControllerStack::sharedStack().resetForTesting();
        ui::Application::sharedApplication().resetForTesting();
    }
    void TearDown() override {
        // A presentation the test left animating (the welcome sheet, an alert) holds its controllers and views
        // until its animation ends: it ends before the application and the alert queue start afresh.
        fnd::MainLoop::runUntil([] { return !ui::AnimationEngine::hasRunningAnimations(); }, 5);
        MVAlertControllerStack::sharedStack().resetForTesting();
        ui::Application::sharedApplication().resetForTesting();
        fnd::Sandbox::setRoot({});
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The process's one notes controller keeps its stores: a launch needs a process of its own (ctest runs each
    // test alone).
    bool freshProcess() const { return VDNotesController::sharedController()->noteStores().empty(); }

    // Launches the application with a new delegate, which it returns.
    std::shared_ptr<VDAppDelegate> launch() {
        auto delegate = VDAppDelegate::create();
        // Plenty of room, whatever this machine has: no low-disk alert unless a test asks for one.
        delegate->setAvailableDiskSpaceProvider([] { return std::uint64_t(1) << 40; });
        ui::Application::sharedApplication().setDelegate(delegate);
        ui::Application::sharedApplication().launch();
        return delegate;
    }

    std::filesystem::path root_;
};
